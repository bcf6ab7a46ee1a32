// Host-side helpers for the tests (not part of the product): running the
// built program as a process, on a pipe or on a pseudo-terminal, and making
// the kinds of entries that the standard library cannot make.
#pragma once

#include <string>
#include <vector>

namespace torsk::testing {

struct ProcessResult {
    int exitCode = -1;   // -1 when the process did not end normally
    std::string output;  // everything it wrote to standard output
    std::string errors;  // everything it wrote to standard error
};

// Runs argv[0] with the arguments in the directory cwd. Standard input is
// the given bytes (then end of input); with noInput it is /dev/null.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& input = "", bool noInput = false);

// Runs the program on a pseudo-terminal: waits until the terminal output so
// far ends with prompt before typing each of the keys strings in turn, then
// collects everything until the program ends.
ProcessResult runInTerminal(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& keys,
                            const std::string& prompt = " y/N? ");

void makeFifo(const std::string& path);
bool runningAsRoot();

}  // namespace torsk::testing

// Starts a program of a cross build under its emulator, for the tests that
// run the built program as a process: a native executable standing where
// the program would, so that no binfmt handler is needed. The argv[0] it
// was started with is the program's argv[0] (qemu-user's -0), since the
// program names itself by it.
//
// Built with the host compiler; launch.h (generated) gives
//   kEmulator: the emulator and its options, ending in nullptr
//   kProgram:  the cross-built program
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launch.h"

int main(int argc, char** argv) {
    std::vector<char*> command;
    for (const char* const* word = kEmulator; *word != nullptr; ++word) command.push_back(const_cast<char*>(*word));
    const char* self = argc > 0 ? argv[0] : kProgram;
    command.push_back(const_cast<char*>("-0"));
    command.push_back(const_cast<char*>(self));
    command.push_back(const_cast<char*>(kProgram));
    for (int i = 1; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    execvp(command[0], command.data());
    std::fprintf(stderr, "launcher: cannot run %s: %s\n", command[0], std::strerror(errno));
    return 127;
}

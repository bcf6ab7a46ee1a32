// The directory syncs of the name scrub, as the system calls of the built
// program show it (strace): an fsync of the file's directory right after
// its rename to the same-length name, before anything else happens to the
// file, and one more per directory after its last removal, whatever the
// passes; none at all in a plain deletion, which syncs nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/system_tools.h"
#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::toolPath;

// Why the system calls cannot be watched here, or "".
std::string straceMissing() {
    if (toolPath("strace").empty()) return "no strace (the strace package; .ci/deps tests installs it)";
    auto probe = testing::runProcess({toolPath("strace"), "-f", "-o", "/dev/null", "/bin/true"}, "/", "", true);
    if (probe.exitCode != 0) return "strace cannot trace here: " + probe.errors;
    return "";
}

// One traced call: its name, the path of its descriptor argument (strace -y)
// or of its path argument.
struct Call {
    std::string name;
    std::string path;
};

// The calls of a trace written with -y: "123 fsync(5</a/b>) = 0",
// "123 unlinkat(4</a/b>, "x", 0) = 0", "123 unlink("/a/b/x") = 0". Only the
// calls that succeeded.
std::vector<Call> callsIn(const std::string& trace) {
    static const std::regex line(R"(^(?:\d+ +)?(\w+)\((.*)\) += 0\s*$)");
    static const std::regex descriptor(R"(^\d+<([^>]*)>(?:, \"([^\"]*)\")?)");
    static const std::regex quoted(R"(^\"([^\"]*)\")");
    std::vector<Call> calls;
    std::istringstream lines(trace);
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch match;
        if (!std::regex_match(text, match, line)) continue;
        Call call{match[1], ""};
        std::string arguments = match[2];
        std::smatch argument;
        if (std::regex_search(arguments, argument, descriptor)) {
            call.path = argument[1];
            if (argument[2].matched) call.path += "/" + argument[2].str();
        } else if (std::regex_search(arguments, argument, quoted)) {
            call.path = argument[1];
        }
        calls.push_back(call);
    }
    return calls;
}

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

class DirectorySync : public ::testing::Test {
protected:
    void SetUp() override {
        missing_ = straceMissing();
        if (!missing_.empty()) GTEST_SKIP() << missing_;
        top_ = fs::canonical(tree_.path()) / "top";
        for (const char* name : {"a.dat", "b-with-a-longer-name.dat", "sub/c.dat", "sub/keep.txt"})
            testing::writeFile(top_ / name, std::string(std::string(name).size() * 7, 'x'));
    }

    // Runs torsk with the switches over top\*.dat and its subdirectories
    // under strace; gives the calls of interest.
    std::vector<Call> traced(const std::vector<std::string>& switches) {
        const fs::path trace = tree_.path() / "trace.txt";
        // The leak check cannot run under ptrace.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan ? ":" : "") +
                              "detect_leaks=0";
        std::vector<std::string> argv{toolPath("strace"), "-f", "-y", "-qq", "-o", trace.string(),
                                      "-e", "trace=fsync,fdatasync,sync,syncfs,unlink,unlinkat,renameat2",
                                      "-E", "ASAN_OPTIONS=" + options, testing::torskBinary()};
        argv.insert(argv.end(), switches.begin(), switches.end());
        argv.push_back("/S");
        argv.push_back("/Q");
        argv.push_back(testing::dosPath(top_) + "\\*.dat");
        ProcessResult result = testing::runProcess(argv, tree_.path().string(), "", true);
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
        EXPECT_FALSE(fs::exists(top_ / "a.dat"));
        EXPECT_FALSE(fs::exists(top_ / "sub" / "c.dat"));
        EXPECT_TRUE(fs::exists(top_ / "sub" / "keep.txt"));
        return callsIn(testing::readFile(trace));
    }

    testing::TempTree tree_{"torsk-dirsync"};
    fs::path top_;
    std::string missing_;
};

TEST_F(DirectorySync, AfterEachSameLengthNameAndAfterEachLevelsLastRemoval) {
    for (const std::vector<std::string>& switches : {std::vector<std::string>{"/O"}, {"/G"}, {"/G2"}}) {
        SCOPED_TRACE(switches[0]);
        std::vector<Call> calls = traced(switches);
        std::map<std::string, int> directorySyncs;
        std::string renamedIn;       // the directory of a same-length rename, until its sync
        std::string lastUnlinkedIn;  // the directory of the last name removed, until a sync covers it
        for (const Call& call : calls) {
            if (call.name == "renameat2") {
                EXPECT_EQ(renamedIn, "") << "a rename before the same-length name was synced: " << call.path;
                // The one-character rename starts from the same-length name,
                // a run of "~"; every other rename is to the same-length name.
                std::string from = fs::path(call.path).filename().string();
                if (from.find_first_not_of('~') != std::string::npos) renamedIn = parentOf(call.path);
            } else if (call.name == "unlink" || call.name == "unlinkat") {
                EXPECT_EQ(renamedIn, "") << "a removal before the same-length name was synced: " << call.path;
                lastUnlinkedIn = parentOf(call.path);
            } else if (call.name == "fsync" && fs::is_directory(call.path)) {
                ++directorySyncs[call.path];
                if (!renamedIn.empty()) {
                    EXPECT_EQ(renamedIn, call.path);
                    renamedIn.clear();
                } else {
                    // After the last removal in that directory.
                    EXPECT_EQ(lastUnlinkedIn, call.path);
                    lastUnlinkedIn.clear();
                }
            }
        }
        // Two files above and one in sub, and a sync for each level.
        EXPECT_EQ(directorySyncs, (std::map<std::string, int>{{top_.string(), 3}, {(top_ / "sub").string(), 2}}));
        EXPECT_EQ(lastUnlinkedIn, "");  // the last deletion was synced too
        // Put the files back for the next round.
        for (const char* name : {"a.dat", "b-with-a-longer-name.dat", "sub/c.dat"})
            testing::writeFile(top_ / name, "again");
    }
}

TEST_F(DirectorySync, NoneInAPlainDeletion) {
    std::vector<Call> calls = traced({});
    int unlinks = 0;
    for (const Call& call : calls) {
        if (call.name == "unlink" || call.name == "unlinkat") {
            ++unlinks;
            continue;
        }
        ADD_FAILURE() << call.name << " " << call.path;
    }
    EXPECT_EQ(unlinks, 3);  // so the trace did see the run
}

}  // namespace
}  // namespace torsk

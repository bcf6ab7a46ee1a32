// What the kernel is asked during a sweep: below the directory a pattern
// names, no call takes a path of more than one component. Every entry is
// reached by its bare name through the descriptor of the directory that
// holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/system_tools.h"
#include "support/host_tree.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;

// The quoted path arguments of the traced calls that name something below
// the tree by more than its own name: an absolute path into the tree, or a
// relative one with a separator.
std::vector<std::string> pathsBelow(const std::string& trace, const std::string& tree) {
    static const std::regex quoted("\"((?:[^\"\\\\]|\\\\.)*)\"");
    std::vector<std::string> found;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // The program's own start, and calls whose quoted text is what the
        // kernel gave back (a link's target), name nothing of the tree.
        if (line.find("execve(") != std::string::npos || line.find("readlink") != std::string::npos) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it) {
            std::string argument = (*it)[1];
            bool intoTree = argument.starts_with(tree + "/");
            bool relativeWithSeparator = !argument.starts_with("/") && argument.find('/') != std::string::npos;
            if (intoTree || relativeWithSeparator) found.push_back(line);
        }
    }
    return found;
}

TEST(WalkSystemCalls, BelowTheAnchorEveryCallTakesABareName) {
    std::string strace = testing::toolPath("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    testing::TempTree temp("torsk-strace");
    fs::path tree = temp / "tree";
    testing::writeFile(tree / "a" / "b" / "f.tmp", "deep");
    testing::writeFile(tree / "a" / "g.tmp", "middle");
    testing::writeFile(tree / "h.tmp", "top, read-only");
    fs::permissions(tree / "h.tmp", fs::perms::owner_read);
    fs::path trace = temp / "trace.txt";

    // The sanitizers' leak check cannot run under ptrace.
    testing::ProcessResult result = testing::runProcess(
        {strace, "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=%file", "-o",
         trace.string(), TORSK_BINARY, "/R", "/O", "/Z", "tree"},
        temp.path().string(), "", true);
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    ASSERT_TRUE(result.output.ends_with("3 files deleted and 2 directories removed.\n")) << result.output;
    EXPECT_TRUE(testing::treeOf(tree).empty());

    std::string calls = testing::readFile(trace);
    ASSERT_NE(calls.find("renameat2("), std::string::npos) << "the trace holds the scrub";
    std::vector<std::string> offending = pathsBelow(calls, fs::canonical(tree).string());
    EXPECT_TRUE(offending.empty()) << offending.size() << " calls, the first: " << offending.front();
}

}  // namespace
}  // namespace torsk

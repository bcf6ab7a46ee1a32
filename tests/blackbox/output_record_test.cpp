// The listing on standard output is the run's record. Where it cannot be
// written (a full device, a reader that went away, a descriptor closed when
// the program began) the run still goes on to its end, then says once on
// standard error that standard output could not be written and why, and a
// run that would have ended 0 ends 4; every other exit code keeps its
// meaning. A closed standard descriptor is never taken by a file the run
// opens.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

// Runs a shell line in dir with T set to the built program; standard output
// of the shell line itself is collected.
ProcessResult shell(const fs::path& dir, const std::string& line) {
    return runProcess({"/bin/sh", "-c", "T='" + torskBinary() + "'; " + line}, dir.string(), "", true);
}

struct LostOutputCase {
    const char* label;
    const char* redirection;  // standard output of the program
    int error;                // what the write met
};

void PrintTo(const LostOutputCase& c, std::ostream* out) { *out << c.label; }

class LostOutput : public ::testing::TestWithParam<LostOutputCase> {
protected:
    TempTree tree_{"torsk-lost-output"};
};

TEST_P(LostOutput, TheRunGoesOnSaysSoOnceAndEnds4) {
    const LostOutputCase& c = GetParam();
    for (int i = 0; i < 20; ++i) tree_.write("d/f" + std::to_string(i), "secret " + std::to_string(i));
    auto result = shell(tree_.path(), std::string("\"$T\" /O d ") + c.redirection + " 2> err; echo $?");
    EXPECT_EQ(result.output, "4\n");
    EXPECT_TRUE(namesIn(tree_ / "d").empty()) << "the run stopped halfway";
    EXPECT_EQ(withoutOwnDiskWarning(readFile(tree_ / "err")),
              std::string("torsk: standard output could not be written: ") + std::strerror(c.error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Destinations, LostOutput,
                         ::testing::Values(LostOutputCase{"full", "> /dev/full", ENOSPC},
                                           LostOutputCase{"closed", ">&-", EBADF}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(LostOutputPipe, AReaderThatGoesAwayIsALostListing) {
    // More listing than a pipe holds: once the reader has gone, the writes
    // that follow fail.
    TempTree tree("torsk-lost-pipe");
    for (int i = 0; i < 3000; ++i) tree.write("d/file-" + std::to_string(i), "");
    auto result = runProcess({"/bin/bash", "-c",
                              "'" + torskBinary() + "' d 2> err | head -c 1 > /dev/null; echo ${PIPESTATUS[0]}"},
                             tree.path().string(), "", true);
    EXPECT_EQ(result.output, "4\n");
    EXPECT_TRUE(namesIn(tree / "d").empty());
    EXPECT_EQ(withoutOwnDiskWarning(readFile(tree / "err")),
              std::string("torsk: standard output could not be written: ") + std::strerror(EPIPE) + "\n");
}

TEST(LostOutputExitCodes, AnExitCodeOtherThan0KeepsItsMeaning) {
    TempTree tree("torsk-lost-codes");
    struct Case {
        const char* line;
        const char* status;
    } cases[] = {
        {"\"$T\" > /dev/full 2> err; echo $?", "1\n"},                  // the help text of a usage error
        {"printf '\\033' | \"$T\" /P d > /dev/full 2> err; echo $?", "2\n"},  // Esc at the question
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        tree.write("d/a", "a");
        auto result = shell(tree.path(), c.line);
        EXPECT_EQ(result.output, c.status);
        EXPECT_EQ(withoutOwnDiskWarning(readFile(tree / "err")),
                  std::string("torsk: standard output could not be written: ") + std::strerror(ENOSPC) + "\n");
    }
}

TEST(ClosedDescriptors, AClosedStandardErrorIsNeverAFileTheRunOpens) {
    // On tmpfs the overwrite warns on standard error while the file is open:
    // with standard error closed, the file would have taken its descriptor
    // and the warning would have gone into it.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempTree shm(TempTree::Made{makeUniqueDirectory("/dev/shm", "torsk-closed-stderr")});
    shm.write("d/a.bin", std::string(8192, 'S'));
    auto result = shell(shm.path(), "\"$T\" /O d > out 2>&-; echo $?");
    EXPECT_EQ(result.output, "0\n");
    std::string listing = readFile(shm / "out");
    EXPECT_NE(listing.find(" A DELETED\n1 file deleted.\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("OVERWRITE FAILED!"), std::string::npos) << listing;
    EXPECT_FALSE(fs::exists(shm / "d" / "a.bin"));
}

}  // namespace
}  // namespace torsk

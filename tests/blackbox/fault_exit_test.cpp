// Every way the program ends leaves both generators zero: the probe build
// (tests/probe) looks at their bytes after the static destructors have run,
// for each exit code, including the ends that come in the middle of a run
// after the generators were keyed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempTree;

struct ExitCase {
    const char* name;
    const char* mode;
    std::vector<std::string> arguments;
    const char* input;  // standard input; nullptr for none
    int exitCode;
    bool keyed;            // the generators were keyed during the run
    bool keyedAtExitCall;  // the run ends before the driver wipes them
    bool firstDeleted;     // a.txt is gone at the end
    std::string printed;   // a part of what the run printed
    std::string notPrinted;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

ProcessResult runProbe(const TempTree& tree, const ExitCase& c) {
    std::vector<std::string> argv{TORSK_PROBE, c.mode};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    bool noInput = c.input == nullptr;
    return testing::runProcess(argv, tree.path().string(), noInput ? "" : c.input, noInput);
}

bool reports(const ProcessResult& result, const std::string& line) {
    return result.errors.find("probe: " + line + "\n") != std::string::npos;
}

class GeneratorsAtExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(GeneratorsAtExit, AreZeroWhenTheProgramEnds) {
    const ExitCase& c = GetParam();
    TempTree tree("torsk-exit");
    const std::string first = "first file's contents\n";
    const std::string second = "second file's contents\n";
    testing::writeFile(tree / "a.txt", first);
    testing::writeFile(tree / "b.txt", second);

    ProcessResult result = runProbe(tree, c);

    ASSERT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
    EXPECT_TRUE(reports(result, std::string("keyed during the run: ") + (c.keyed ? "yes" : "no")))
        << result.errors;
    EXPECT_TRUE(reports(result, std::string("at the exit call: ") + (c.keyedAtExitCall ? "nonzero" : "zero")))
        << result.errors;
    EXPECT_TRUE(reports(result, "at the end: zero")) << result.errors;

    // What the end leaves on the disk and on the console.
    EXPECT_EQ(fs::exists(tree / "a.txt"), !c.firstDeleted);
    if (!c.firstDeleted) {
        EXPECT_EQ(testing::readFile(tree / "a.txt"), first);
    }
    EXPECT_EQ(testing::readFile(tree / "b.txt"), second);
    EXPECT_NE(result.output.find(c.printed), std::string::npos) << result.output;
    if (!c.notPrinted.empty()) {
        EXPECT_EQ(result.output.find(c.notPrinted), std::string::npos) << result.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryExitCode, GeneratorsAtExit,
    ::testing::Values(
        ExitCase{"UsageError", "plain", {"/O", "/X", "a.txt"}, nullptr, 1, false, false, false,
                 "\nTORSK [switches] [filespec...]\n", ""},
        ExitCase{"BadDate", "plain", {"/O", "/A13-1-99", "a.txt"}, nullptr, 11, false, false, false,
                 "\nVELMAR [switches] [filespec...]\n", ""},
        // The read-back buffer is asked for before the generators are keyed.
        ExitCase{"OutOfMemory", "no-memory", {"/O", "a.txt"}, nullptr, 3, false, false, false, "Out of RAM.\n",
                 "a.txt"},
        // Keyed, then ended by the driver before any target.
        ExitCase{"ReferenceNotQualified", "plain", {"/O", "/MB:\\KEEP", "a.txt"}, nullptr, 1, true, true, false,
                 "Unable to fully qualify source directory path:\nB:\\KEEP\n", "a.txt"},
        // "y" for the first file, which is overwritten and deleted; the end
        // of input at the second prompt reads as Esc: no summary.
        ExitCase{"PromptAbortedMidRun", "plain", {"/O", "/P", "*.txt"}, "y", 2, true, true, true,
                 "a.txt", "deleted."},
        ExitCase{"NormalEnd", "plain", {"/O", "a.txt"}, nullptr, 0, true, false, true, "\n1 file deleted.\n", ""}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torsk

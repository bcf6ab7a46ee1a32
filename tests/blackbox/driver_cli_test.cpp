// The built program's command line on real directories: help and usage
// errors, the exit codes, and the way each argument becomes a pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

TEST(CommandLine, UsageErrorsPrintTheHelpTextWithTheirExitCode) {
    TempTree tree("torsk-cli");
    writeFile(tree / "keep.txt", "k");
    struct Case {
        std::vector<std::string> arguments;
        bool velmar;
        int exitCode;
        std::string errors = "";
    } cases[] = {
        {{}, false, 1},
        {{"/?"}, false, 1},
        {{"/H"}, false, 1},
        {{"/X"}, false, 1, "torsk: \"X\" in /X is not a switch letter\n"},
        {{"/PQ"}, false, 1},
        {{"/G12"}, false, 1, "torsk: \"2\" in /G12 is not a switch letter (/G takes a single digit, 0 to 9)\n"},
        {{"/Tx"}, false, 1, "torsk: \"T\" in /Tx is not a switch letter\n"},
        {{"/A13-1-1999"}, true, 11},
        {{"/A12-25.1999"}, true, 11},
        {{"/A1-32-1999"}, true, 11},
        {{"/PQ/A13-1-99"}, true, 11},
        {{"/PQ", "/A13-1-99"}, false, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("keep.txt");  // a usage error ends the run before any file
        if (c.arguments.empty()) arguments.clear();
        auto result = tree.run(arguments);
        std::string shown = arguments.empty() ? "(none)" : arguments[0];
        EXPECT_EQ(result.exitCode, c.exitCode) << shown;
        std::string name = c.velmar ? "VELMAR" : torskBinary();
        EXPECT_EQ(result.output, expectedHelp(name)) << shown;
        EXPECT_EQ(result.errors, c.errors) << shown;
        EXPECT_TRUE(fs::exists(tree / "keep.txt")) << shown;
    }
}

TEST(CommandLine, EachArgumentBecomesAPattern) {
    // Current directory WORK holds SUB (with two files) and A.TXT.
    struct Case {
        std::string argument;
        // Paths relative to the tree, directories included. SUB stays in every row, even when both
        // its files go, because no row asks for directories to be removed.
        std::set<std::string> left;
        // Expected end of the output; empty marks the row that must exit with 1 instead of
        // finishing a run.
        std::string summary;
    } cases[] = {
        {"*.TXT", {"SUB", "SUB/x.TXT", "SUB/y.dat"}, "1 file deleted.\n"},
        {"A.TXT", {"SUB", "SUB/x.TXT", "SUB/y.dat"}, "1 file deleted.\n"},
        {"SUB", {"A.TXT", "SUB"}, "2 files deleted.\n"},
        {"SUB\\", {"A.TXT", "SUB"}, "2 files deleted.\n"},
        {"SUB/*.TXT", {"A.TXT", "SUB", "SUB/y.dat"}, "1 file deleted.\n"},
        {"SUB*", {"A.TXT", "SUB", "SUB/x.TXT", "SUB/y.dat"}, "No files deleted.\n"},
        {"NOSUCH.TXT", {"A.TXT", "SUB", "SUB/x.TXT", "SUB/y.dat"}, "No files deleted.\n"},
        {"*.txt", {"A.TXT", "SUB", "SUB/x.TXT", "SUB/y.dat"}, "No files deleted.\n"},  // case-sensitive
        {".", {"SUB", "SUB/x.TXT", "SUB/y.dat"}, "1 file deleted.\n"},
        {"Q:\\A.TXT", {"A.TXT", "SUB", "SUB/x.TXT", "SUB/y.dat"}, ""},  // no target: the help text
    };
    for (const auto& c : cases) {
        // A new tree for each row, since the run before has deleted files from its own.
        TempTree tree("torsk-cli");
        writeFile(tree / "A.TXT", "a");
        writeFile(tree / "SUB" / "x.TXT", "x");
        writeFile(tree / "SUB" / "y.dat", "y");
        auto result = tree.run({c.argument});
        EXPECT_EQ(treeOf(tree.path()), c.left) << c.argument;
        if (c.summary.empty()) {
            EXPECT_EQ(result.exitCode, 1) << c.argument;
        } else {
            EXPECT_EQ(result.exitCode, 0) << c.argument << result.errors;
            // Must be fatal: with output shorter than the summary the unsigned subtraction below
            // would wrap and substr would throw.
            ASSERT_GE(result.output.size(), c.summary.size()) << c.argument;
            EXPECT_EQ(result.output.substr(result.output.size() - c.summary.size()), c.summary) << c.argument;
        }
    }
}

TEST(CommandLine, OnlySwitchesIsNoRun) {
    TempTree tree("torsk-cli");
    writeFile(tree / "keep.txt", "k");
    for (const char* only : {"/O", "/Q", "/R/S/Z"}) {
        auto result = tree.run({only});
        EXPECT_EQ(result.exitCode, 1) << only;
        EXPECT_EQ(result.output, expectedHelp(torskBinary())) << only;
        EXPECT_TRUE(fs::exists(tree / "keep.txt")) << only;
    }
}

// Giving rfind the position 0 makes it match at the very start only, so the path has to open the
// first listing line. SUB itself is left behind, empty.
TEST(CommandLine, AbsoluteDirectoryArgumentsKeepTheirTypedForm) {
    TempTree tree("torsk-cli");
    writeFile(tree / "SUB" / "x.TXT", "x");
    auto result = tree.run({dosPath(tree / "SUB")});
    EXPECT_EQ(result.exitCode, 0);
    // The listing shows the qualified path of the file.
    EXPECT_EQ(result.output.rfind(dosPath(tree / "SUB" / "x.TXT"), 0), 0u) << result.output;
    EXPECT_EQ(treeOf(tree.path()), std::set<std::string>{"SUB"});
}

// The first run also has to remove a/old, or the second would list it and could not print the bare
// "No files deleted." The third deletes 4.tmp, 5.tmp and 6.tmp and removes a/x, hence 3 files and
// 1 directory: a and b are the targets themselves, and a sweep removes only directories beneath
// its target.
TEST(CommandLine, SeveralTargetsShareOneSummary) {
    TempTree tree("torsk-cli");
    writeFile(tree / "a" / "1.tmp", "1");
    writeFile(tree / "a" / "old" / "2.tmp", "2");
    writeFile(tree / "b" / "3.tmp", "3");
    auto result = tree.run({"/R", "/Q", "a", "b\\*.tmp"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    result = tree.run({"/R", "a", "b"});
    EXPECT_EQ(result.output, "No files deleted.\n");
    writeFile(tree / "a" / "x" / "4.tmp", "4");
    writeFile(tree / "b" / "5.tmp", "5");
    writeFile(tree / "b" / "6.tmp", "6");
    result = tree.run({"/R", "a", "b"});
    // The leading newline makes sure that the summary starts a line of its own.
    const std::string summary = "\n3 files deleted and 1 directory removed.\n";
    ASSERT_GE(result.output.size(), summary.size());
    EXPECT_EQ(result.output.substr(result.output.size() - summary.size()), summary);
}

// The reference directory is checked before any sweep, so a.tmp survives although the pattern
// matches it. The message repeats the path as typed after /M.
TEST(CommandLine, AnUnreadableReferenceDriveEndsTheRunUntouched) {
    TempTree tree("torsk-cli");
    writeFile(tree / "a.tmp", "a");
    auto result = tree.run({"/MQ:\\keep", "*.tmp"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "Unable to fully qualify source directory path:\nQ:\\keep\n");
    EXPECT_TRUE(fs::exists(tree / "a.tmp"));
}

TEST(CommandLine, NoStandardInputAtAPromptEndsTheRunWithCode2) {
    TempTree tree("torsk-cli");
    writeFile(tree / "a.tmp", "a");
    writeFile(tree / "b.tmp", "b");
    // One byte per answer: "y" deletes a.tmp, then the input ends.
    auto result = tree.runWithInput({"/P", "*.tmp"}, "y");
    // The same code that Ctrl-C or Esc gives at the question.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_FALSE(fs::exists(tree / "a.tmp"));
    EXPECT_TRUE(fs::exists(tree / "b.tmp"));
    // The search is case-sensitive: the "DELETED" on the line of a.tmp does not match, only the
    // lower-case word of a summary would.
    EXPECT_EQ(result.output.find("deleted"), std::string::npos) << result.output;  // no summary
    result = tree.run({"/P", "*.tmp"});  // /dev/null: no one is there to answer
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(fs::exists(tree / "b.tmp"));
}

}  // namespace
}  // namespace torsk

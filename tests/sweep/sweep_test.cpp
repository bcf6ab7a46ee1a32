// The directory sweep in whole runs on the in-memory volume: the order of
// the two phases, which subdirectories are visited and removed, the paths
// the lines show, the selection rules level by level, prompts and the
// summary.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "run/run_settings.h"
#include "support/test_support.h"
#include "sweep/sweep.h"

namespace torsk {
namespace {

using testing::runOnVolume;

// Listing lines as they stand for entries stamped with the volume's default
// date and time (3 March 1998, 9:05:08). Paths here are shorter than 29.
std::string column(const std::string& path) { return path + std::string(29 - path.size(), ' '); }
// size11 comes already right-aligned to the eleven characters of the size field. rest begins with
// the four attribute letters and a space, so "   A DELETED\n" is an archive file with its outcome,
// and "   A  y/N? " is the same line with a question after it.
std::string fileLine(const std::string& path, const std::string& size11, const std::string& rest) {
    return column(path) + size11 + "  3/ 3/1998  9:05:08 " + rest;
}
// The six spaces after the time are the separator, four blank attribute letters and the space
// behind them, so this fits directories without read-only, hidden, system or archive attributes.
std::string directoryLine(const std::string& path, const std::string& rest) {
    return column(path) + "  DIRECTORY  3/ 3/1998  9:05:08      " + rest;
}

// OLD's subtree is taken before the files of TEMP itself: B.TMP goes, OLD is then empty and can be
// removed, and A.TMP follows. A.TMP is added to the volume first, so the expected order cannot
// come from the order of creation.
TEST(Sweep, SubdirectoriesComeFirstAndAreRemovedRightAfterTheirSubtree) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\TEMP");
    volume.addFile("C:\\TEMP\\A.TMP", "a");
    volume.makeDirectory("C:\\TEMP\\OLD");
    volume.addFile("C:\\TEMP\\OLD\\B.TMP", "bb");

    // /R both descends into subdirectories and removes them. The pattern selects files; OLD does
    // not match *.TMP and is visited and removed all the same.
    auto result = runOnVolume(volume, {"/R", "C:\\TEMP\\*.TMP"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, fileLine("C:\\TEMP\\OLD\\B.TMP", "          2", "   A DELETED\n") +
                                 directoryLine("C:\\TEMP\\OLD", "REMOVED\n") +
                                 fileLine("C:\\TEMP\\A.TMP", "          1", "   A DELETED\n") +
                                 "2 files deleted and 1 directory removed.\n");
    EXPECT_EQ(volume.listDirectory("C:\\TEMP"), std::vector<std::string>{});
    EXPECT_TRUE(volume.exists("C:\\TEMP"));  // the starting directory is never removed
}

TEST(Sweep, ASubdirectoryThatStillHoldsAFileIsSkippedAndNotCounted) {
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        const char* leftPath;
        std::uint8_t leftAttrib;
        std::vector<int> keys;
        std::string output;
    } cases[] = {
        {"a file that does not match", {"/R"}, "C:\\TEMP\\OLD\\KEEP.TXT", kAttrArchive, {},
         directoryLine("C:\\TEMP\\OLD", "skipped\n") + "No files deleted.\n"},
        {"a read-only file", {"/R"}, "C:\\TEMP\\OLD\\KEEP.TMP", kAttrReadOnly | kAttrArchive, {},
         directoryLine("C:\\TEMP\\OLD", "skipped\n") + "No files deleted.\n"},
        {"a hidden file", {"/R"}, "C:\\TEMP\\OLD\\KEEP.TMP", kAttrHidden | kAttrArchive, {},
         directoryLine("C:\\TEMP\\OLD", "skipped\n") + "No files deleted.\n"},
        // Declined at its own question; the directory question is answered
        // yes, so the removal is tried and fails.
        {"a declined file", {"/R", "/P"}, "C:\\TEMP\\OLD\\KEEP.TMP", kAttrArchive, {'n', 'y'},
         fileLine("C:\\TEMP\\OLD\\KEEP.TMP", "          1", "   A  y/N? N\bskipped\n") +
             directoryLine("C:\\TEMP\\OLD", " y/N? skipped\n") + "No files deleted.\n"},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.makeDirectory("C:\\TEMP");
        volume.makeDirectory("C:\\TEMP\\OLD");
        volume.addFile(c.leftPath, "k", c.leftAttrib);
        for (int key : c.keys) volume.pushKeys({key});
        std::vector<std::string> arguments = c.switches;
        arguments.push_back("C:\\TEMP\\*.TMP");
        auto result = runOnVolume(volume, arguments);
        EXPECT_EQ(result.exitCode, 0) << c.what;
        EXPECT_EQ(result.output, c.output) << c.what;
        EXPECT_TRUE(volume.exists(c.leftPath)) << c.what;
        EXPECT_EQ(result.tally.dirsRemoved, 0u) << c.what;
    }
}

// /S visits the same subdirectories as /R but removes none of them. OLD\DEEP is left empty and
// EMPTY was empty from the start, yet both stay, get no line and do not appear in the summary.
TEST(Sweep, RecurseAloneVisitsWithoutAnyDirectoryLine) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\TEMP");
    volume.makeDirectory("C:\\TEMP\\OLD");
    volume.makeDirectory("C:\\TEMP\\OLD\\DEEP");
    volume.makeDirectory("C:\\TEMP\\EMPTY");
    volume.addFile("C:\\TEMP\\OLD\\DEEP\\C.TMP", "c");
    volume.addFile("C:\\TEMP\\A.TMP", "a");

    auto result = runOnVolume(volume, {"/S", "C:\\TEMP\\*.TMP"});
    EXPECT_EQ(result.output, fileLine("C:\\TEMP\\OLD\\DEEP\\C.TMP", "          1", "   A DELETED\n") +
                                 fileLine("C:\\TEMP\\A.TMP", "          1", "   A DELETED\n") +
                                 "2 files deleted.\n");
    EXPECT_TRUE(volume.exists("C:\\TEMP\\OLD\\DEEP"));
    EXPECT_TRUE(volume.exists("C:\\TEMP\\EMPTY"));
}

TEST(Sweep, APatternWithoutWildcardsIsLookedForAtEveryLevel) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\TEMP");
    volume.makeDirectory("C:\\TEMP\\OLD");
    volume.addFile("C:\\TEMP\\OLD\\A.TMP", "a");
    volume.addFile("C:\\TEMP\\OLD\\B.TMP", "b");
    volume.addFile("C:\\TEMP\\A.TMP", "a");

    auto result = runOnVolume(volume, {"/S", "/Q", "C:\\TEMP\\A.TMP"});
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(volume.exists("C:\\TEMP\\OLD\\A.TMP"));
    EXPECT_FALSE(volume.exists("C:\\TEMP\\A.TMP"));
    EXPECT_TRUE(volume.exists("C:\\TEMP\\OLD\\B.TMP"));
    EXPECT_EQ(result.tally.filesDeleted, 2u);
}

TEST(Sweep, HiddenAndSystemSubdirectoriesAreNeverVisitedEvenWithForce) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\TEMP");
    volume.makeDirectory("C:\\TEMP\\HID", kAttrDirectory | kAttrHidden);
    volume.makeDirectory("C:\\TEMP\\SYS", kAttrDirectory | kAttrSystem);
    volume.addFile("C:\\TEMP\\HID\\X.TMP", "x");
    volume.addFile("C:\\TEMP\\SYS\\Y.TMP", "y");
    volume.makeDirectory("C:\\TEMP\\SYS\\INNER");

    // /Z brings protected files into the selection, but not hidden or system directories. "*.*"
    // would match X.TMP and Y.TMP if the sweep got that far.
    auto result = runOnVolume(volume, {"/R", "/Z", "C:\\TEMP\\*.*"});
    EXPECT_EQ(result.output, "No files deleted.\n");
    EXPECT_TRUE(volume.exists("C:\\TEMP\\HID\\X.TMP"));
    EXPECT_TRUE(volume.exists("C:\\TEMP\\SYS\\Y.TMP"));
    // INNER has ordinary attributes and is empty. It stays because the way to it leads through
    // SYS.
    EXPECT_TRUE(volume.exists("C:\\TEMP\\SYS\\INNER"));
    // Not a single removal is tried; a failed attempt would also have left the directories in
    // place, so their existence alone would not show this.
    EXPECT_EQ(volume.countCalls("removeDirectory"), 0);
}

TEST(Sweep, FileLinesShowQualifiedPathsAndDirectoryLinesTheComposedOne) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\WORK");
    volume.makeDirectory("C:\\WORK\\TOP");
    volume.makeDirectory("C:\\WORK\\TOP\\OLD");
    volume.addFile("C:\\WORK\\TOP\\OLD\\B.TMP", "b");
    volume.addFile("C:\\WORK\\TOP\\A.TMP", "a");
    // The relative argument below is resolved against this directory.
    volume.setCurrentDirectory("C:\\WORK");

    // A directory argument becomes the relative pattern TOP\*.*.
    auto result = runOnVolume(volume, {"/R", "TOP"});
    // A file's line shows the full path from the drive on. The directory's line shows the
    // argument's own directory with the name added, "TOP\" and "OLD", so one run mixes both
    // styles.
    EXPECT_EQ(result.output, fileLine("C:\\WORK\\TOP\\OLD\\B.TMP", "          1", "   A DELETED\n") +
                                 directoryLine("TOP\\OLD", "REMOVED\n") +
                                 fileLine("C:\\WORK\\TOP\\A.TMP", "          1", "   A DELETED\n") +
                                 "2 files deleted and 1 directory removed.\n");
}

TEST(Sweep, ReferenceTestGoesLevelByLevel) {
    MemoryVolume volume;
    volume.addDrive('D');
    volume.makeDirectory("C:\\WORK");
    volume.makeDirectory("C:\\WORK\\SUB");
    volume.addFile("C:\\WORK\\A.TXT", "a");
    volume.addFile("C:\\WORK\\SUB\\A.TXT", "a");
    volume.addFile("C:\\WORK\\SUB\\B.TXT", "b");
    volume.makeDirectory("D:\\SAVE");
    volume.makeDirectory("D:\\SAVE\\SUB");
    volume.addFile("D:\\SAVE\\SUB\\A.TXT", "a");
    volume.addFile("D:\\SAVE\\B.TXT", "b");  // a namesake at another level counts for nothing

    // /M takes the reference directory directly behind the letter, here D:\SAVE, and files without
    // a namesake there are deleted. The reference path grows along with the walk: files in
    // WORK\SUB are looked up in SAVE\SUB. A.TXT is therefore deleted in WORK but kept in SUB, and
    // B.TXT in SUB is deleted although SAVE has one.
    auto result = runOnVolume(volume, {"/S", "/Q", "/MD:\\SAVE", "C:\\WORK\\*.*"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(volume.exists("C:\\WORK\\A.TXT"));
    EXPECT_TRUE(volume.exists("C:\\WORK\\SUB\\A.TXT"));
    EXPECT_FALSE(volume.exists("C:\\WORK\\SUB\\B.TXT"));
}

TEST(Sweep, ReferenceTestCountsHiddenFileNamesakesButNotHiddenDirectories) {
    MemoryVolume volume;
    volume.addDrive('D');
    volume.makeDirectory("C:\\WORK");
    volume.addFile("C:\\WORK\\H.TXT", "h");          // namesake is a hidden file: present
    volume.addFile("C:\\WORK\\S.TXT", "s");          // namesake is a system file: present
    volume.addFile("C:\\WORK\\D.TXT", "d");          // namesake is a directory: missing
    volume.makeDirectory("C:\\WORK\\GONE");          // namesake is a hidden directory: missing
    volume.makeDirectory("C:\\WORK\\KEPT");          // namesake is an ordinary file: present
    volume.makeDirectory("C:\\WORK\\TWIN");          // namesake is a directory: present
    volume.makeDirectory("D:\\SAVE");
    volume.addFile("D:\\SAVE\\H.TXT", "", kAttrHidden | kAttrArchive);
    volume.addFile("D:\\SAVE\\S.TXT", "", kAttrSystem);
    volume.makeDirectory("D:\\SAVE\\D.TXT");
    volume.makeDirectory("D:\\SAVE\\GONE", kAttrDirectory | kAttrHidden);
    volume.addFile("D:\\SAVE\\KEPT", "");
    volume.makeDirectory("D:\\SAVE\\TWIN");

    auto result = runOnVolume(volume, {"/R", "/Q", "/MD:\\SAVE\\", "C:\\WORK\\*.*"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(volume.exists("C:\\WORK\\H.TXT"));
    EXPECT_TRUE(volume.exists("C:\\WORK\\S.TXT"));
    EXPECT_FALSE(volume.exists("C:\\WORK\\D.TXT"));
    EXPECT_FALSE(volume.exists("C:\\WORK\\GONE"));
    EXPECT_TRUE(volume.exists("C:\\WORK\\KEPT"));
    EXPECT_TRUE(volume.exists("C:\\WORK\\TWIN"));
    EXPECT_EQ(result.tally.filesDeleted, 1u);
    EXPECT_EQ(result.tally.dirsRemoved, 1u);
}

TEST(Sweep, AMissingReferenceTreeMakesEveryEntryMissing) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\WORK");
    volume.makeDirectory("C:\\WORK\\SUB");
    volume.addFile("C:\\WORK\\SUB\\A.TXT", "a");
    volume.makeDirectory("C:\\SAVE");  // holds no SUB

    // The look-up of A.TXT goes to C:\SAVE\SUB, which does not exist, and this counts as a missing
    // namesake, not as an error. The file is deleted, and SUB, now empty and without a namesake of
    // its own, is removed after it.
    auto result = runOnVolume(volume, {"/R", "/Q", "/MC:\\SAVE", "C:\\WORK\\*.*"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(volume.exists("C:\\WORK\\SUB"));
}

TEST(Sweep, APathThatDoesNotFitIsNeitherActedOnNorVisited) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\T");
    volume.addFile("C:\\T\\X", "x");
    volume.addFile("C:\\T\\ABCD", "x");
    volume.addFile("C:\\T\\ABCDE", "x");
    volume.addFile("C:\\T\\SUB\\A.TXT", "a");
    volume.addFile("C:\\T\\SUBDI\\A.TXT", "a");

    // A reference directory of 4091 characters on a drive that cannot be
    // read: every look-up that can be made finds nothing. "%s%s" with
    // ABCD just fits the 4095 characters of a path, with ABCDE it does not;
    // so does the child reference directory of SUB ("%s%s\\"), and that of
    // SUBDI does not.
    std::string reference = "D:\\" + std::string(4087, 'A') + "\\";
    ASSERT_EQ(reference.size(), 4091u);
    RunSettings settings;
    settings.recurse = true;
    settings.removeDirs = true;
    settings.missingMode = true;
    RunTally tally;
    EXPECT_TRUE(sweepDirectory(volume, torsk::Run{settings, tally}, "C:\\T\\*.*", reference.c_str()));

    // SUB is visited, but its A.TXT cannot be looked up and is kept; SUBDI
    // is not visited at all, and is named as left: the run was asked to
    // sweep it.
    EXPECT_EQ(volume.output(), directoryLine("C:\\T\\SUB", "skipped\n") +
                                   fileLine("C:\\T\\X", "          1", "   A DELETED\n") +
                                   fileLine("C:\\T\\ABCD", "          1", "   A DELETED\n"));
    EXPECT_TRUE(volume.exists("C:\\T\\ABCDE"));
    EXPECT_TRUE(volume.exists("C:\\T\\SUB\\A.TXT"));
    EXPECT_TRUE(volume.exists("C:\\T\\SUBDI\\A.TXT"));
    EXPECT_EQ(volume.countCalls("removeDirectory"), 1);
    int visits = 0;
    for (const auto& call : volume.calls())
        if (call.rfind("findFirst C:\\T\\SUB", 0) == 0) ++visits;
    EXPECT_EQ(visits, 2);  // SUB's two phases; nothing for SUBDI
    EXPECT_EQ(volume.errors(),
              std::vector<std::string>{
                  "C:\\T\\SUBDI: its path in the reference directory would be longer than 4095 bytes"});
    EXPECT_EQ(volume.leftCount(), 1u);
}

TEST(Sweep, DateWindowIsInclusiveAtBothEnds) {
    struct Dated {
        const char* path;
        PackedDate date;
    } files[] = {
        {"C:\\T\\EARLY.TXT", packDate(1998, 3, 2)}, {"C:\\T\\FIRST.TXT", packDate(1998, 3, 3)},
        {"C:\\T\\LAST.TXT", packDate(1998, 3, 5)},  {"C:\\T\\LATE.TXT", packDate(1998, 3, 6)},
    };
    struct Case {
        const char* what;
        std::vector<std::string> window;
        // One flag for each entry of files, in the same order; true means that the file is still
        // there after the run.
        std::vector<bool> kept;
    } cases[] = {
        {"window", {"/A3-3-1998", "/D3-5-1998"}, {true, false, false, true}},
        {"from only", {"/A3-5-1998"}, {true, true, false, false}},
        {"until only", {"/D3-3-1998"}, {false, false, true, true}},
        {"reversed window", {"/A3-5-1998", "/D3-3-1998"}, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.makeDirectory("C:\\T");
        // All files carry the last time a day can have in this format. LAST.TXT is deleted under
        // /D3-5-1998 even so, which shows that the limits compare dates and leave the time out.
        for (const auto& f : files) volume.addFile(f.path, "x", kAttrArchive, f.date, packTime(23, 59, 58));
        std::vector<std::string> arguments = c.window;
        arguments.push_back("/Q");
        arguments.push_back("C:\\T\\*.*");
        auto result = runOnVolume(volume, arguments);
        EXPECT_EQ(result.exitCode, 0) << c.what;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(volume.exists(files[i].path), c.kept[i]) << c.what << " " << files[i].path;
    }
}

TEST(Sweep, ASubdirectoryOutsideTheWindowIsStillVisited) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\T");
    volume.makeDirectory("C:\\T\\OLDDIR", kAttrDirectory, packDate(1990, 1, 1));
    volume.makeDirectory("C:\\T\\NEWDIR", kAttrDirectory, packDate(1999, 1, 1));
    // The file lies inside the window although its directory does not.
    volume.addFile("C:\\T\\OLDDIR\\A.TXT", "a", kAttrArchive, packDate(1999, 1, 1));

    // The window decides about removal, not about the visit. OLDDIR of 1990 is entered and its
    // file deleted, but the directory stays, empty and without a line. NEWDIR is dated on the
    // first day of the window itself and is removed.
    auto result = runOnVolume(volume, {"/R", "/A1-1-1999", "C:\\T\\*.*"});
    EXPECT_EQ(result.output,
              column("C:\\T\\OLDDIR\\A.TXT") + "          1  1/ 1/1999  9:05:08    A DELETED\n" +
                  column("C:\\T\\NEWDIR") + "  DIRECTORY  1/ 1/1999  9:05:08      REMOVED\n" +
                  "1 file deleted and 1 directory removed.\n");
    EXPECT_TRUE(volume.exists("C:\\T\\OLDDIR"));
}

TEST(Sweep, NullOnlySelectsEmptyFilesAndLeavesDirectoriesAlone) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\T");
    volume.makeDirectory("C:\\T\\SUB");
    volume.addFile("C:\\T\\EMPTY.TXT", "");
    volume.addFile("C:\\T\\ONE.TXT", "1");

    auto result = runOnVolume(volume, {"/R", "/N", "C:\\T\\*.*"});
    EXPECT_EQ(result.output, directoryLine("C:\\T\\SUB", "REMOVED\n") +
                                 fileLine("C:\\T\\EMPTY.TXT", "          0", "   A DELETED\n") +
                                 "1 file deleted and 1 directory removed.\n");
    EXPECT_TRUE(volume.exists("C:\\T\\ONE.TXT"));
}

TEST(Sweep, ForceListsAndDeletesProtectedFilesClearingTheirAttributesFirst) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\T");
    volume.addFile("C:\\T\\RO.TXT", "r", kAttrReadOnly | kAttrArchive);
    volume.addFile("C:\\T\\HID.TXT", "h", kAttrHidden);

    // The first run changes nothing on the volume, so the second can use the same files and the
    // difference comes from /Z alone.
    auto plain = runOnVolume(volume, {"C:\\T\\*.*"});
    EXPECT_EQ(plain.output, "No files deleted.\n");  // passed over without a line

    // Drops the calls of the first run, so that the list below describes the forced run alone.
    volume.clearCalls();
    auto forced = runOnVolume(volume, {"/Z", "C:\\T\\*.*"});
    EXPECT_EQ(forced.output, fileLine("C:\\T\\RO.TXT", "          1", "R  A DELETED\n") +
                                 fileLine("C:\\T\\HID.TXT", "          1", " H   DELETED\n") +
                                 "2 files deleted.\n");
    std::vector<std::string> touches;
    // Reduces each logged call to its name and path: the first word, then the text from "C:" up to
    // the next space or the end. The other arguments are left out, because what is checked is the
    // order: for each file the attributes change before the deletion.
    for (const auto& call : volume.calls())
        if (call.rfind("setAttributes", 0) == 0 || call.rfind("deleteFile", 0) == 0)
            touches.push_back(call.substr(0, call.find(' ')) + " " +
                              call.substr(call.find("C:"), call.find(' ', call.find("C:")) - call.find("C:")));
    EXPECT_EQ(touches, (std::vector<std::string>{"setAttributes C:\\T\\RO.TXT", "deleteFile C:\\T\\RO.TXT",
                                                 "setAttributes C:\\T\\HID.TXT", "deleteFile C:\\T\\HID.TXT"}));
}

TEST(Sweep, QuietRemovesAndCountsWithoutAnyOutput) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\T");
    volume.makeDirectory("C:\\T\\A");
    volume.makeDirectory("C:\\T\\A\\B");
    volume.addFile("C:\\T\\A\\B\\X.TXT", "x");
    volume.addFile("C:\\T\\Y.TXT", "y");

    auto result = runOnVolume(volume, {"/R", "/Q", "C:\\T\\*.*"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(volume.listDirectory("C:\\T"), std::vector<std::string>{});
    EXPECT_EQ(result.tally.filesDeleted, 2u);
    EXPECT_EQ(result.tally.dirsRemoved, 2u);
}

TEST(Sweep, TheSummaryCountsEveryTarget) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\A");
    volume.makeDirectory("C:\\B");
    volume.makeDirectory("C:\\B\\SUB");
    for (const char* path : {"C:\\A\\1.TMP", "C:\\A\\2.TMP", "C:\\B\\3.TMP", "C:\\B\\SUB\\4.TMP"})
        volume.addFile(path, "x");

    // Two targets in one run, with /R standing between them. The files of both add up to one
    // summary: 1.TMP to 4.TMP make four, and SUB is the one directory.
    auto result = runOnVolume(volume, {"C:\\A\\*.TMP", "/R", "C:\\B\\*.TMP"});
    EXPECT_EQ(result.exitCode, 0);
    // Guards the subtraction below, which would wrap around for an output shorter than two
    // characters.
    ASSERT_GE(result.output.size(), 2u);
    // The output ends in a newline, so the backward search starts one character before it and
    // finds the end of the line above. If there were no such line, npos + 1 would be 0 and the
    // whole output would be taken.
    std::string summary = result.output.substr(result.output.rfind('\n', result.output.size() - 2) + 1);
    EXPECT_EQ(summary, "4 files deleted and 1 directory removed.\n");
}

// Prompts in whole runs: what the answers do to the walk.
struct PromptTree {
    MemoryVolume volume;
    // A run changes the volume, so each case builds a tree of its own. One subdirectory with a
    // file and one file beside it give three questions, enough to see what an answer does to the
    // later ones.
    PromptTree() {
        volume.makeDirectory("C:\\T");
        volume.makeDirectory("C:\\T\\SUB");
        volume.addFile("C:\\T\\SUB\\B.TXT", "b");
        volume.addFile("C:\\T\\A.TXT", "a");
    }
};

// The three prompts of C:\T in a /R /P run: SUB\B.TXT, then SUB, then A.TXT.
const std::string kPromptB = fileLine("C:\\T\\SUB\\B.TXT", "          1", "   A  y/N? ");
// The directory's question follows the blank attribute letters. Its answer has no echo, so in the
// expected texts the outcome comes directly after this string, while a "Y\b" or "N\b" stands
// between for files.
const std::string kPromptSub = directoryLine("C:\\T\\SUB", " y/N? ");
const std::string kPromptA = fileLine("C:\\T\\A.TXT", "          1", "   A  y/N? ");

TEST(SweepPrompt, TheKeysDecideEachEntryAndWhetherTheRunGoesOn) {
    struct Case {
        const char* what;
        // Codes in the order they are read. An extended key takes two of them, so four codes
        // answer three questions.
        std::vector<int> keys;
        int exitCode;
        std::string output;
        std::set<std::string> survivors;  // of SUB\B.TXT, SUB and A.TXT
        // Counts attempts, not successes: a declined directory must give 0, because the removal is
        // not even tried.
        int removals;                     // removeDirectory calls
    };
    // In the first case "y" deletes B.TXT, "Y" removes SUB, which is empty by then, and Enter
    // keeps A.TXT. When a key ends the run, the output stops at that question, with the "N" echoed
    // for a file but not for a directory, and the entries not yet reached survive.
    const Case cases[] = {
        {"y and Y answer yes, Enter no", {'y', 'Y', '\r'}, 0,
         kPromptB + "Y\bDELETED\n" + kPromptSub + "REMOVED\n" + kPromptA + "N\bskipped\n" +
             "1 file deleted and 1 directory removed.\n",
         {"C:\\T\\A.TXT"}, 1},
        {"a declined directory is kept without an echo", {'y', ' ', 'y'}, 0,
         kPromptB + "Y\bDELETED\n" + kPromptSub + "skipped\n" + kPromptA + "Y\bDELETED\n" + "2 files deleted.\n",
         {"C:\\T\\SUB"}, 0},
        {"Ctrl-C at a file ends the run without a summary", {3, 'y', 'y'}, 2, kPromptB + "N\b",
         {"C:\\T\\SUB\\B.TXT", "C:\\T\\SUB", "C:\\T\\A.TXT"}, 0},
        {"Esc at a directory ends the run right after the prompt", {'y', 27, 'y'}, 2,
         kPromptB + "Y\bDELETED\n" + kPromptSub, {"C:\\T\\SUB", "C:\\T\\A.TXT"}, 0},
        // An extended key whose second code is "y" at B.TXT, then "n" for
        // SUB and A.TXT. Were the "y" taken as SUB's answer, its removal
        // would be tried.
        {"an extended key answers only its own question", {0, 'y', 'n', 'n'}, 0,
         kPromptB + "N\bskipped\n" + kPromptSub + "skipped\n" + kPromptA + "N\bskipped\n" + "No files deleted.\n",
         {"C:\\T\\SUB\\B.TXT", "C:\\T\\SUB", "C:\\T\\A.TXT"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PromptTree tree;
        // Keys left over when a run ends early stay with this case's volume and cannot reach the
        // next case.
        for (int key : c.keys) tree.volume.pushKeys({key});
        auto result = runOnVolume(tree.volume, {"/R", "/P", "C:\\T\\*.*"});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.output, c.output);
        // Checks both directions: an entry listed in survivors must exist and an unlisted one must
        // be gone.
        for (const char* entry : {"C:\\T\\SUB\\B.TXT", "C:\\T\\SUB", "C:\\T\\A.TXT"})
            EXPECT_EQ(tree.volume.exists(entry), c.survivors.count(entry) == 1) << entry;
        EXPECT_EQ(tree.volume.countCalls("removeDirectory"), c.removals);
    }
}

TEST(SweepPrompt, EachKeyIsReadWithItsWholeLineOut) {
    PromptTree tree;
    tree.volume.pushKeys({'y', 'y', 'y'});
    auto result = runOnVolume(tree.volume, {"/R", "/P", "C:\\T\\*.*"});
    EXPECT_EQ(result.exitCode, 0);
    // Each element is the whole output so far, not just the latest line, so every string repeats
    // the one before it and adds the outcome and the next question. The "Y\b" for B.TXT first
    // appears in the second element, after its key was read.
    EXPECT_EQ(tree.volume.outputAtKeyReads(),
              (std::vector<std::string>{kPromptB, kPromptB + "Y\bDELETED\n" + kPromptSub,
                                        kPromptB + "Y\bDELETED\n" + kPromptSub + "REMOVED\n" + kPromptA}));
}

}  // namespace
}  // namespace torsk

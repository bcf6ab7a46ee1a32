// Whole runs of the program on the in-memory volume: the order of the run,
// the patterns handed to the sweep, the reference directory, the summary and
// the exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cipher/generators.h"
#include "run/run_settings.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using testing::runOnVolume;

// Looks at 261 bytes from stateBytes(), so the generator must expose at least that many; one
// nonzero byte makes the result false. The callers pass the process-wide workingGenerator and
// savedGenerator, so the answer describes whatever the latest run left in them.
bool allZero(const morvane& generator) {
    const std::uint8_t* bytes = generator.stateBytes();
    return std::all_of(bytes, bytes + 261, [](std::uint8_t b) { return b == 0; });
}

// The pattern of the sweep's file phase, as the call log shows it.
std::vector<std::string> fileSearches(const MemoryVolume& volume) {
    std::vector<std::string> searches;
    // A kept entry reads "findFirst ", the pattern, then " 0x27 = "; searches logged with another
    // attribute value are left out. The prefix is 10 characters and find() counts from the start
    // of the entry, hence the subtraction: with C:\WORK\*.TMP the mark stands at 23, and
    // substr(10, 13) gives the pattern.
    for (const auto& call : volume.calls())
        if (call.rfind("findFirst ", 0) == 0 && call.find(" 0x27 = ") != std::string::npos)
            searches.push_back(call.substr(10, call.find(" 0x27 = ") - 10));
    return searches;
}

// A name that is an existing directory gets \*.* appended and otherwise stays as typed, so SUB
// becomes SUB\*.* without the current directory in front. Other names are qualified, whether they
// exist or not. SUB* has a wildcard and stays a pattern, although a directory would match it.
TEST(Driver, TurnsEachArgumentIntoThePatternOfTheSweep) {
    struct Case {
        const char* argument;
        const char* pattern;
    } cases[] = {
        {"*.TMP", "C:\\WORK\\*.TMP"},
        {"A.TXT", "C:\\WORK\\A.TXT"},
        {"SUB", "SUB\\*.*"},
        {"C:\\WORK\\SUB", "C:\\WORK\\SUB\\*.*"},
        {"SUB*", "C:\\WORK\\SUB*"},
        {"NOSUCH.TXT", "C:\\WORK\\NOSUCH.TXT"},
    };
    // Each case needs its own volume: the call log grows with every run, and fileSearches would
    // return the patterns of earlier cases too.
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.makeDirectory("C:\\WORK");
        volume.makeDirectory("C:\\WORK\\SUB");
        volume.addFile("C:\\WORK\\SUB\\KEEP.BIN", "k");
        volume.addFile("C:\\WORK\\A.TXT", "a");
        volume.setCurrentDirectory("C:\\WORK");
        // /N keeps every non-empty file: the sweep searches but deletes nothing.
        auto result = runOnVolume(volume, {"/N", c.argument});
        EXPECT_EQ(result.exitCode, 0) << c.argument;
        EXPECT_EQ(result.output, "No files deleted.\n") << c.argument;
        // Comparing the whole vector also checks that there was exactly one file search, so a
        // second target or a descent into SUB would fail here.
        EXPECT_EQ(fileSearches(volume), std::vector<std::string>{c.pattern}) << c.argument;
    }
}

// One argument names a drive the volume does not have, the other climbs above the root. Both are
// dropped, and a run left without targets ends like one that was given no filespec: help text and
// exit code 1.
TEST(Driver, ArgumentsThatCannotBeQualifiedAreNoTargets) {
    MemoryVolume volume;
    volume.addFile("C:\\A.TMP", "a");
    auto result = runOnVolume(volume, {"Q:\\X.TMP", "..\\..\\X"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, testing::expectedHelp("TORSK"));

    // With one target left, the run goes on silently past the others.
    result = runOnVolume(volume, {"Q:\\X.TMP", "A.TMP"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(volume.exists("C:\\A.TMP"));
    EXPECT_EQ(result.output.find("Q:"), std::string::npos);
}

// A backslash is added unless the text is empty or already ends in a colon, a backslash or a
// slash. So BACKUP becomes BACKUP\, while A: and C:/OLD/ stay as they are.
TEST(Driver, CompletesTheReferenceDirectory) {
    struct Case {
        const char* typed;
        const char* completed;
    } cases[] = {
        {"BACKUP", "BACKUP\\"}, {"A:", "A:"},         {"A:\\", "A:\\"},
        {"C:\\OLD\\", "C:\\OLD\\"}, {"C:\\OLD", "C:\\OLD\\"}, {"", ""},
        {"C:/OLD/", "C:/OLD/"},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        // The cases that name A: need this drive, since a reference directory that cannot be
        // qualified ends the run with 1 instead of 0.
        volume.addDrive('A');
        auto result = runOnVolume(volume, {std::string("/M") + c.typed, "*.TMP"});
        EXPECT_EQ(result.exitCode, 0) << c.typed;
        EXPECT_STREQ(result.settings.referenceDir, c.completed) << c.typed;
    }
}

TEST(Driver, AReferenceDirectoryThatCannotBeQualifiedEndsTheRun) {
    MemoryVolume volume;
    volume.addDrive('B');
    volume.setDriveUnreadable('B');
    volume.addFile("C:\\A.TMP", "a");
    // /O is given so that the keying leaves a trace in the call log. The error text shows the
    // directory as typed, without a completing backslash.
    auto result = runOnVolume(volume, {"/O", "/MB:\\keep", "*.TMP"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "Unable to fully qualify source directory path:\nB:\\keep\n");
    EXPECT_TRUE(volume.exists("C:\\A.TMP"));
    EXPECT_EQ(volume.countCalls("openReadWrite"), 0);
    EXPECT_EQ(volume.countCalls("deleteFile"), 0);
    // It comes after the keying.
    EXPECT_EQ(volume.countCalls("readTimerCounter"), 1);
}

// /X is refused with the help text, so even a run that fails on its arguments must have read the
// clock first.
TEST(Driver, SeedsFromTheClockBeforeAnythingElse) {
    MemoryVolume volume;
    volume.setTime(0x12345678);
    runOnVolume(volume, {"/X"});
    ASSERT_FALSE(volume.calls().empty());
    EXPECT_EQ(volume.calls().front().rfind("currentTime", 0), 0u);
    // The seed is the low 16 bits of the clock.
    volume.seedRandom(0x5678);
    // Taken before the second run, this is the first number after the seed 0x5678, the low half of
    // 0x12345678. The run must seed again and draw nothing itself, or the next number would
    // differ.
    int expected = volume.nextRandom();
    runOnVolume(volume, {"/X"});
    EXPECT_EQ(volume.nextRandom(), expected);
}

TEST(Driver, SummaryCountsEveryTargetTogether) {
    struct Case {
        int files;
        int dirs;
        const char* summary;
    } cases[] = {
        {0, 0, "No files deleted.\n"},
        {1, 0, "1 file deleted.\n"},
        {12, 1, "12 files deleted and 1 directory removed.\n"},
        {0, 3, "No files deleted and 3 directories removed.\n"},
        {2, 2, "2 files deleted and 2 directories removed.\n"},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.makeDirectory("C:\\T1");
        volume.makeDirectory("C:\\T2");
        for (int i = 0; i < c.files; ++i) {
            // Even numbers go to T2 and odd ones to T1, so 12 files are split six and six and the
            // summary is right only if it adds both targets. The directories are all empty ones in
            // T1, which /R removes.
            std::string name = std::string(i % 2 ? "C:\\T1\\F" : "C:\\T2\\F") + std::to_string(i) + ".TMP";
            volume.addFile(name.c_str(), "x");
        }
        for (int i = 0; i < c.dirs; ++i)
            volume.makeDirectory(("C:\\T1\\D" + std::to_string(i)).c_str());
        auto result = runOnVolume(volume, {"/R", "C:\\T1\\*.TMP", "C:\\T2\\*.TMP"});
        EXPECT_EQ(result.exitCode, 0);
        // The sizes are unsigned: with an output shorter than the summary the subtraction below
        // would wrap and substr would throw. Only the end is compared because the listing comes
        // first.
        ASSERT_GE(result.output.size(), std::string(c.summary).size());
        EXPECT_EQ(result.output.substr(result.output.size() - std::string(c.summary).size()), c.summary);
        EXPECT_EQ(result.tally.filesDeleted, static_cast<std::uint32_t>(c.files));
        EXPECT_EQ(result.tally.dirsRemoved, static_cast<std::uint32_t>(c.dirs));
    }
}

TEST(Driver, QuietRunsPrintNothing) {
    MemoryVolume volume;
    volume.addFile("C:\\A.TMP", "a");
    volume.addFile("C:\\B.TMP", "b");
    auto result = runOnVolume(volume, {"/Q", "*.TMP"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(volume.exists("C:\\A.TMP"));
    EXPECT_FALSE(volume.exists("C:\\B.TMP"));
    // /Q silences the summary but not the counting behind it.
    EXPECT_EQ(result.tally.filesDeleted, 2u);
}

TEST(Driver, OverwriteWithoutTargetKeysAndWipesTheGenerators) {
    MemoryVolume volume;
    auto result = runOnVolume(volume, {"/O"});
    EXPECT_EQ(result.exitCode, 1);
    // These two counts prove that the keying took place before the missing target ended the run.
    // Without them, zeroed generators could just as well mean that they were never keyed.
    EXPECT_EQ(volume.countCalls("readTimerCounter"), 1);
    EXPECT_EQ(volume.countCalls("allocateMemory"), 1);
    EXPECT_TRUE(allZero(workingGenerator));
    EXPECT_TRUE(allZero(savedGenerator));
}

// What a run leaves in the process's static state (the write buffer full of
// keystream, the generators keyed, the engine running from a run that ended
// at its question) is not what the next run in the same process starts
// from: it starts as the first run of a process.
TEST(Driver, EveryRunStartsAsTheFirstOfAProcess) {
    MemoryVolume overwritten;
    overwritten.addFile("C:\\A.TMP", std::string(300000, 'a'));
    ASSERT_EQ(runOnVolume(overwritten, {"/O", "/Q", "A.TMP"}).exitCode, 0);
    MemoryVolume asked;
    asked.addFile("C:\\A.TMP", std::string(300000, 'a'));
    asked.pushKeys({kKeyEscape});
    ASSERT_EQ(runOnVolume(asked, {"/O", "/P", "A.TMP"}).exitCode, 2);
    // A run ended by Esc leaves the generators keyed. If they were zero already, the checks after
    // the next run would prove nothing.
    ASSERT_FALSE(allZero(workingGenerator));

    MemoryVolume fresh;
    // This run has no /O and does not key, so nonzero bytes after it could only be left over from
    // the runs above.
    auto result = runOnVolume(fresh, {"/X"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, testing::expectedHelp("TORSK"));
    EXPECT_TRUE(allZero(workingGenerator));
    EXPECT_TRUE(allZero(savedGenerator));
}

// /G0 counts as plain deletion: the file goes without a timer read, an allocation or any change to
// the generator.
TEST(Driver, PlainDeletionNeverKeys) {
    MemoryVolume volume;
    volume.addFile("C:\\A.TMP", "a");
    auto result = runOnVolume(volume, {"/G0", "A.TMP"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(volume.countCalls("readTimerCounter"), 0);
    EXPECT_EQ(volume.countCalls("allocateMemory"), 0);
    EXPECT_TRUE(allZero(workingGenerator));
}

// The memory is requested before the timer is read and before any file is touched, so a failed
// allocation ends with 3, no keying done and A.TMP still there.
TEST(Driver, OutOfMemoryEndsTheRunBeforeAnyTarget) {
    MemoryVolume volume;
    volume.addFile("C:\\A.TMP", "a");
    volume.failAllocation();
    auto result = runOnVolume(volume, {"/O", "A.TMP"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "Out of RAM.\n");
    EXPECT_TRUE(volume.exists("C:\\A.TMP"));
    EXPECT_EQ(volume.countCalls("readTimerCounter"), 0);
}

TEST(Driver, ADirectoryArgumentSweepsItsWholeContent) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\WORK");
    volume.addFile("C:\\WORK\\A.TXT", "a");
    volume.addFile("C:\\WORK\\B", "b");
    // WORK is relative to the root here and is swept as WORK\*.*, which also matches B, a name
    // without an extension.
    auto result = runOnVolume(volume, {"WORK"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(volume.listDirectory("C:\\WORK").size() <= 2u);  // only . and .. are left
    EXPECT_EQ(result.tally.filesDeleted, 2u);
    EXPECT_TRUE(volume.exists("C:\\WORK"));  // the named directory itself stays
}

}  // namespace
}  // namespace torsk

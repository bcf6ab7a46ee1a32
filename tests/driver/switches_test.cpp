// The switch pass and the date reader.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run/run_settings.h"
#include "driver/switches.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using testing::runOnVolume;

std::string expectedHelp(const std::string& programName) {
    return "TORSK (formerly VELMAR) version 1.22\n"
           "\n"
           "Syntax:\n" +
           programName +
           " [switches] [filespec...]\n"
           "Switches start with / (not -), and are case insensitive.\n"
           "  /? or /H Help: show this message\n"
           "  /Amm-dd-yyyy /Add.mm.yyyy or /Adaysago: delete files dated on or after date\n"
           "  /Dmm-dd-yyyy /Ddd.mm.yyyy or /Ddaysago: delete files dated on or before date\n"
           "  /G Overwrite eight times, then delete\n"
           "  /Mdirectory Delete files only if they are Missing from specified directory\n"
           "  /N Null files only -- delete only if zero length.\n"
           "  /O Overwrite twice then delete\n"
           "  /P or /C Prompt Y/N to Confirm delete each file\n"
           "  /Q Quiet: don't display names of deleted files\n"
           "  /R Recursively delete files here & in subdirs; remove empty subdirectories\n"
           "  /S Recurse through subdirectories but don't remove empty ones\n"
           "  /Z or /F Zap or Force: delete hidden, system, and read-only files also\n"
           "Note: /P cannot be used with /Q.\n"
           "Note: doesn't ask \"Are you sure?\" to delete a directory without /P\n";
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string programName;
    int exitCode;
};

TEST(UsageErrors, PrintTheWholeHelpTextAndEndWithTheirCode) {
    const UsageCase cases[] = {
        {{}, "TORSK", 1},
        {{"/?"}, "TORSK", 1},
        {{"/H"}, "TORSK", 1},
        {{"/h"}, "TORSK", 1},
        {{"/X"}, "TORSK", 1},
        {{"/PQ"}, "TORSK", 1},
        {{"/P", "X.TMP", "/Q"}, "TORSK", 1},
        {{"/G12"}, "TORSK", 1},
        {{"/A1-2x"}, "TORSK", 1},
        {{"/A13-1-1999"}, "VELMAR", 11},
        {{"/A12-25.1999"}, "VELMAR", 11},
        {{"/A1-32-1999"}, "VELMAR", 11},
        {{"/A0-5-1999"}, "VELMAR", 11},
        {{"/A1.13.1999"}, "VELMAR", 11},
        {{"/PQ/A13-1-99"}, "VELMAR", 11},  // the date error comes first in the argument
        {{"/PQ", "/A13-1-99"}, "TORSK", 1},
        {{"/Q"}, "TORSK", 1},              // only switches: no target
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.addFile("C:\\KEEP.TMP", "x");
        auto result = runOnVolume(volume, c.arguments);
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        EXPECT_EQ(result.exitCode, c.exitCode) << shown;
        EXPECT_EQ(result.output, expectedHelp(c.programName)) << shown;
        EXPECT_TRUE(volume.exists("C:\\KEEP.TMP")) << shown;
        EXPECT_EQ(volume.countCalls("deleteFile"), 0) << shown;
    }
}

TEST(UsageErrors, NoFileIsTouchedBeforeALaterSwitchFails) {
    MemoryVolume volume;
    volume.addFile("C:\\A.TMP", "x");
    auto result = runOnVolume(volume, {"A.TMP", "/X"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(volume.exists("C:\\A.TMP"));
    EXPECT_EQ(volume.countCalls("findFirst"), 0);
}

// Reads the switches of one command line into a fresh runSettings.
RunSettings settingsFor(std::vector<std::string> arguments, MemoryVolume& volume) {
    resetRunState();
    arguments.insert(arguments.begin(), "TORSK");
    std::vector<const char*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());
    parseSwitches(volume, static_cast<int>(argv.size()), argv.data());
    return runSettings;
}

bool sameSettings(const RunSettings& a, const RunSettings& b) {
    return a.searchAttributes == b.searchAttributes && a.overwritePasses == b.overwritePasses &&
           a.newestDate == b.newestDate && a.oldestDate == b.oldestDate &&
           a.showNames == b.showNames && a.promptEach == b.promptEach && a.force == b.force &&
           a.recurse == b.recurse && a.removeDirs == b.removeDirs && a.nullOnly == b.nullOnly &&
           a.missingMode == b.missingMode && a.verbose == b.verbose &&
           std::string(a.referenceDir) == b.referenceDir;
}

TEST(Switches, GroupedSeparatedAndFoldedFormsAgree) {
    MemoryVolume volume;
    const std::vector<std::vector<std::string>> same[] = {
        {{"/RQZ"}, {"/R", "/Q", "/Z"}, {"/R/Q/Z"}, {"/rqz"}, {"/F", "/r", "/q"}},
        {{"/"}, {}},
        {{"/P"}, {"/C"}, {"/c"}},
        {{"/G", "/O"}, {"/O"}, {"/G1"}},
        {{"/O", "/G"}, {"/G4"}},
        {{"/G", "/G0"}, {"/O", "/G0"}, {}},
    };
    for (const auto& group : same) {
        RunSettings first = settingsFor(group[0], volume);
        for (const auto& other : group) EXPECT_TRUE(sameSettings(first, settingsFor(other, volume)));
    }
}

TEST(Switches, EachLetterSetsItsField) {
    MemoryVolume volume;
    RunSettings s = settingsFor({"/RQZ"}, volume);
    EXPECT_EQ(s.removeDirs, 1);
    EXPECT_EQ(s.recurse, 1);
    EXPECT_EQ(s.showNames, 0);
    EXPECT_EQ(s.force, 1);
    EXPECT_EQ(s.searchAttributes, 0x27);

    s = settingsFor({"/S"}, volume);
    EXPECT_EQ(s.recurse, 1);
    EXPECT_EQ(s.removeDirs, 0);

    s = settingsFor({"/NV"}, volume);
    EXPECT_EQ(s.nullOnly, 1);
    EXPECT_EQ(s.verbose, 1);
    EXPECT_EQ(s.searchAttributes, 0x20);

    EXPECT_EQ(settingsFor({"/G"}, volume).overwritePasses, 4);
    EXPECT_EQ(settingsFor({"/G0"}, volume).overwritePasses, 0);
    EXPECT_EQ(settingsFor({"/G9"}, volume).overwritePasses, 9);
    EXPECT_EQ(settingsFor({"/O"}, volume).overwritePasses, 1);
}

TEST(Switches, ReferenceDirectoryTakesTheRestOfTheArgumentAsTyped) {
    MemoryVolume volume;
    RunSettings s = settingsFor({"/MQ"}, volume);
    EXPECT_EQ(s.missingMode, 1);
    EXPECT_STREQ(s.referenceDir, "Q");
    EXPECT_EQ(s.showNames, 1);

    s = settingsFor({"/M"}, volume);
    EXPECT_EQ(s.missingMode, 1);
    EXPECT_STREQ(s.referenceDir, "");

    s = settingsFor({"/Rmc:\\Old/Sub"}, volume);
    EXPECT_EQ(s.removeDirs, 1);
    EXPECT_STREQ(s.referenceDir, "c:\\Old/Sub");
    EXPECT_EQ(s.recurse, 1);

    // A value never spans arguments.
    s = settingsFor({"/M", "C:\\OLD"}, volume);
    EXPECT_STREQ(s.referenceDir, "");
}

TEST(Switches, ReferenceDirectoryLongerThanAPathIsRefused) {
    MemoryVolume volume;
    std::string tooLong = "/M" + std::string(kMaxPath + 1, 'q');
    auto result = runOnVolume(volume, {tooLong, "X"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, expectedHelp("TORSK"));

    std::string longest = "/M" + std::string(kMaxPath, 'q');
    EXPECT_STREQ(settingsFor({longest}, volume).referenceDir, std::string(kMaxPath, 'q').c_str());
}

TEST(Switches, DatesMayBeFollowedByMoreLetters) {
    MemoryVolume volume;
    volume.setTime(1710504000);  // 15 March 2024, 12:00 UTC
    RunSettings s = settingsFor({"/A12-25-1999Q"}, volume);
    EXPECT_EQ(s.oldestDate, 0x2799);
    EXPECT_EQ(s.showNames, 0);

    s = settingsFor({"/A5/Q"}, volume);
    EXPECT_EQ(s.oldestDate, packDate(2024, 3, 10));
    EXPECT_EQ(s.showNames, 0);

    s = settingsFor({"/D12-31-1999/A1-1-99"}, volume);
    EXPECT_EQ(s.newestDate, packDate(1999, 12, 31));
    EXPECT_EQ(s.oldestDate, packDate(1999, 1, 1));

    // "/A" alone is today; the date that follows in the next argument is a
    // filespec.
    s = settingsFor({"/A", "12-25-1999"}, volume);
    EXPECT_EQ(s.oldestDate, packDate(2024, 3, 15));
}

// Every record of the date vectors: argument, clock, zone, packed date (or
// MALFORMED), position after the date.
TEST(DateReader, MatchesEveryKnownAnswer) {
    std::istringstream lines(testing::readTestData("dates.txt"));
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string argument, now, zone, packed, position;
        fields >> argument >> now >> zone >> packed >> position;
        // The argument "/A" with a clock is written as "/A"; the field
        // itself never holds spaces.
        MemoryVolume volume;
        if (now != "-") volume.setTime(static_cast<std::uint32_t>(std::stoul(now)));
        if (zone != "-") volume.setZoneOffset(std::stoi(zone) * 3600);
        resetRunState();
        try {
            DateReading reading = parseDateSwitch(volume, argument.c_str(), 2);
            EXPECT_NE(packed, "MALFORMED") << line;
            EXPECT_EQ(reading.date, std::stoul(packed, nullptr, 16)) << line;
            EXPECT_EQ(reading.position, std::stoi(position)) << line;
        } catch (const ProgramEnded& ended) {
            EXPECT_EQ(packed, "MALFORMED") << line;
            EXPECT_EQ(ended.exitCode, 11) << line;
            EXPECT_EQ(volume.output(), expectedHelp("VELMAR")) << line;
        }
        ++checked;
    }
    EXPECT_GE(checked, 40);
}

TEST(DateReader, WorkedValues) {
    struct Case {
        const char* argument;
        PackedDate date;
    } cases[] = {
        {"/A12-25-1999", 0x2799}, {"/A25.12.1999", 0x2799}, {"/A12/25/99", 0x2799},
        {"/A:12-25-99", 0x2799},  {"/A1-15", 0x282F},       {"/A1-15-05", 0x322F},
        {"/A1-15-1975", 0xBE2F},  {"/A2-31-1999", 0x265F},  {"/A1-1-2108", 0x0021},
    };
    MemoryVolume volume;
    for (const auto& c : cases) {
        resetRunState();
        EXPECT_EQ(parseDateSwitch(volume, c.argument, 2).date, c.date) << c.argument;
    }
}

TEST(DateReader, DaysAgoUseTheLocalDate) {
    MemoryVolume volume;
    volume.setTime(1710504000);  // 12:00 UTC
    volume.setZoneOffset(13 * 3600);  // already the 16th there
    EXPECT_EQ(parseDateSwitch(volume, "/A", 2).date, packDate(2024, 3, 16));
    EXPECT_EQ(parseDateSwitch(volume, "/A1", 2).date, packDate(2024, 3, 15));
    // Reaching back before 1970 gives 1 January 1970, read as 2070.
    EXPECT_EQ(parseDateSwitch(volume, "/A60000", 2).date, packDate(2070, 1, 1));
    volume.setZoneOffset(-13 * 3600);
    EXPECT_EQ(parseDateSwitch(volume, "/A19797", 2).date, packDate(2070, 1, 1));
}

}  // namespace
}  // namespace torsk

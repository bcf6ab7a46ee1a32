// The switch pass and the date reader.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "run/help_text.h"
#include "run/run_settings.h"
#include "driver/switches.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using testing::expectedHelp;
using testing::runOnVolume;

// The text is compared raw, with its "%s" slot for the program name still unfilled, so a change of
// wording has to be made in help_text.txt as well.
TEST(HelpText, TheGoldenCopyIsTheProgramsOwnText) {
    EXPECT_EQ(testing::readTestData("help_text.txt"), std::string(helpText));
}

// An unknown letter is named on standard error beside the help text; the
// help switches are asked for and get no note, and quiet silences it.
TEST(UsageErrors, AnUnknownLetterIsNamedBesideTheHelpText) {
    // The errors list is the whole of standard error, so an empty list demands silence. Letters
    // take effect from left to right: in /QX quiet is already on when X is met, while in /XQ the
    // note comes out first. /G takes one digit at most, so in /G12 the 1 is its value and the 2 is
    // read as the next letter.
    struct NoteCase {
        std::vector<std::string> arguments;
        std::vector<std::string> errors;
    };
    const NoteCase cases[] = {
        {{"/X"}, {"\"X\" in /X is not a switch letter"}},
        {{"/rx", "A.TMP"}, {"\"x\" in /rx is not a switch letter"}},
        {{"/G12"}, {"\"2\" in /G12 is not a switch letter (/G takes a single digit, 0 to 9)"}},
        {{"/O", "/g9-"}, {"\"-\" in /g9- is not a switch letter (/G takes a single digit, 0 to 9)"}},
        {{"/G", "/1"}, {"\"1\" in /1 is not a switch letter"}},
        {{"/?"}, {}},
        {{"/H"}, {}},
        {{"/h"}, {}},
        {{"/QX"}, {}},
        {{"/Q", "/X"}, {}},
        {{"/XQ"}, {"\"X\" in /XQ is not a switch letter"}},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        auto result = runOnVolume(volume, c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.arguments[0];
        EXPECT_EQ(result.output, expectedHelp("TORSK")) << c.arguments[0];
        EXPECT_EQ(result.errors, c.errors) << c.arguments[0];
    }
}

// programName is the name that must appear in the printed help text. It goes with the exit code: 1
// with TORSK for usage errors, 11 with VELMAR for malformed dates.
struct UsageCase {
    std::vector<std::string> arguments;
    std::string programName;
    int exitCode;
};

// The cases fix which error wins. Prompt and quiet together are refused only once an argument has
// been read to its end: in /PQ/A13-1-99 the bad month is met first and gives 11, but as two
// arguments /PQ already fails with 1. In /A1-2x the date 1-2 is good and the x after it is an
// unknown letter, hence 1 and not 11.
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
        // The label is joined from all arguments because the first case has none, so arguments[0]
        // could not be used here.
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        EXPECT_EQ(result.exitCode, c.exitCode) << shown;
        EXPECT_EQ(result.output, expectedHelp(c.programName)) << shown;
        EXPECT_TRUE(volume.exists("C:\\KEEP.TMP")) << shown;
        // The count also catches a delete that was tried and failed, which the exists check would
        // miss.
        EXPECT_EQ(volume.countCalls("deleteFile"), 0) << shown;
    }
}

TEST(UsageErrors, NoFileIsTouchedBeforeALaterSwitchFails) {
    MemoryVolume volume;
    volume.addFile("C:\\A.TMP", "x");
    auto result = runOnVolume(volume, {"A.TMP", "/X"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(volume.exists("C:\\A.TMP"));
    // A.TMP stands before the bad switch, so a search for it would show that targets are handled
    // before the whole command line has been checked.
    EXPECT_EQ(volume.countCalls("findFirst"), 0);
}

// The settings that the switches of one command line give.
RunSettings settingsFor(std::vector<std::string> arguments, MemoryVolume& volume) {
    arguments.insert(arguments.begin(), "TORSK");
    std::vector<const char*> argv;
    // The pointers lead into the strings of arguments, so they are gathered after the insert,
    // which may move the strings, and are good only while this function runs.
    for (const auto& a : arguments) argv.push_back(a.c_str());
    return parseSwitches(volume, static_cast<int>(argv.size()), argv.data());
}

// Every field of the settings, to compare whole settings and show the
// fields that differ.
std::string describe(const RunSettings& s) {
    // A field left out here is compared by no test that uses describe, so a new setting must be
    // added. std::hex stays in force until std::dec, which keeps the masks and dates in hex and
    // the counts in decimal.
    std::ostringstream text;
    text << std::hex << "searchAttributes=0x" << s.searchAttributes << " newestDate=0x" << s.newestDate
         << " oldestDate=0x" << s.oldestDate << std::dec << " overwritePasses=" << s.overwritePasses
         << " showNames=" << s.showNames << " promptEach=" << s.promptEach << " force=" << s.force
         << " recurse=" << s.recurse << " removeDirs=" << s.removeDirs << " nullOnly=" << s.nullOnly
         << " missingMode=" << s.missingMode << " verbose=" << s.verbose << " referenceDir=\""
         << s.referenceDir << "\"";
    return text.str();
}

// Within a group only agreement is checked. The /G and /O groups show that the last one wins: /G
// alone means 4 passes, /O means 1, and /G0 puts the count back to its default.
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
        const std::string first = describe(settingsFor(group[0], volume));
        for (const auto& other : group) EXPECT_EQ(describe(settingsFor(other, volume)), first);
    }
}

// Each command line against the settings it gives: the defaults with the
// fields its switches set; every other field keeps its default.
TEST(Switches, EachSwitchSetsItsFields) {
    // set changes a default RunSettings into the expected one. It is a plain function pointer, so
    // the lambdas in the table cannot capture anything.
    struct Case {
        std::vector<std::string> arguments;
        void (*set)(RunSettings&);
    };
    const Case cases[] = {
        {{"/RQZ"},
         [](RunSettings& s) {
             s.removeDirs = s.recurse = s.force = true;
             s.showNames = false;
             // Force also widens the search mask, from 0x20 to 0x27, so the two fields must change
             // together.
             s.searchAttributes = 0x27;
         }},
        {{"/S"}, [](RunSettings& s) { s.recurse = true; }},
        {{"/NV"}, [](RunSettings& s) { s.nullOnly = s.verbose = true; }},
        {{"/G"}, [](RunSettings& s) { s.overwritePasses = 4; }},
        {{"/G0"}, [](RunSettings&) {}},
        {{"/G9"}, [](RunSettings& s) { s.overwritePasses = 9; }},
        {{"/O"}, [](RunSettings& s) { s.overwritePasses = 1; }},
        // The reference directory takes the rest of the argument as typed.
        {{"/MQ"},
         [](RunSettings& s) {
             s.missingMode = true;
             std::strcpy(s.referenceDir, "Q");
         }},
        {{"/M"}, [](RunSettings& s) { s.missingMode = true; }},
        {{"/Rmc:\\Old/Sub"},
         [](RunSettings& s) {
             s.removeDirs = s.recurse = s.missingMode = true;
             // Once m is read, the slash in the value no longer starts a new switch, and neither
             // case nor separators are changed.
             std::strcpy(s.referenceDir, "c:\\Old/Sub");
         }},
        {{"/M", "C:\\OLD"}, [](RunSettings& s) { s.missingMode = true; }},  // a value never spans arguments
        // Dates may be followed by more letters. The clock stands at 15
        // March 2024, 12:00 UTC.
        {{"/A12-25-1999Q"},
         [](RunSettings& s) {
             s.oldestDate = 0x2799;
             s.showNames = false;
         }},
        {{"/A5/Q"},
         [](RunSettings& s) {
             // Five days before 15 March. The slash after the 5 has no digit behind it, so it ends
             // the date and Q is read as a switch.
             s.oldestDate = packDate(2024, 3, 10);
             s.showNames = false;
         }},
        {{"/D12-31-1999/A1-1-99"},
         [](RunSettings& s) {
             s.newestDate = packDate(1999, 12, 31);
             s.oldestDate = packDate(1999, 1, 1);
         }},
        // "/A" alone is today; the date in the next argument is a filespec.
        {{"/A", "12-25-1999"}, [](RunSettings& s) { s.oldestDate = packDate(2024, 3, 15); }},
    };
    MemoryVolume volume;
    volume.setTime(1710504000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        RunSettings expected;
        c.set(expected);
        EXPECT_EQ(describe(settingsFor(c.arguments, volume)), describe(expected));
    }
}

TEST(Switches, ReferenceDirectoryLongerThanAPathIsRefused) {
    MemoryVolume volume;
    std::string tooLong = "/M" + std::string(kMaxPath + 1, 'q');
    // The target X is there so that the length of the directory is the only reason left for exit
    // code 1.
    auto result = runOnVolume(volume, {tooLong, "X"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, expectedHelp("TORSK"));

    // Exactly kMaxPath characters must still be accepted and kept whole, which pins the limit from
    // the other side.
    std::string longest = "/M" + std::string(kMaxPath, 'q');
    EXPECT_STREQ(settingsFor({longest}, volume).referenceDir, std::string(kMaxPath, 'q').c_str());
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
        // A "-" leaves the volume's own clock or zone in place. Zones are written in whole hours
        // and set in seconds.
        if (now != "-") volume.setTime(static_cast<std::uint32_t>(std::stoul(now)));
        if (zone != "-") volume.setZoneOffset(std::stoi(zone) * 3600);
        try {
            // Reading starts at index 2, just behind "/A", and the position given back counts from
            // the start of the argument.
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
    // Without a minimum, an empty or cut-off data file would pass with nothing checked.
    EXPECT_GE(checked, 40);
}

TEST(DateReader, WorkedValues) {
    // A packed date is (year - 1980) * 512 + month * 32 + day: 25 December 1999 is 19 * 512 + 12 *
    // 32 + 25 = 0x2799. Dots put the day first, dashes and slashes the month.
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
        // The odd rows: 1-15 without a year gives 2000, 1975 is read as 2075 (95 * 512 + 47 =
        // 0xBE2F), 31 February is packed as it stands, and 2108 needs year value 128, which
        // overflows the 16 bits and leaves only month and day, 0x0021.
        EXPECT_EQ(parseDateSwitch(volume, c.argument, 2).date, c.date) << c.argument;
    }
}

TEST(DateReader, DaysAgoUseTheLocalDate) {
    MemoryVolume volume;
    volume.setTime(1710504000);  // 12:00 UTC
    volume.setZoneOffset(13 * 3600);  // already the 16th there
    // 12:00 UTC plus 13 hours is 01:00 on 16 March, so the zone must be added before the time is
    // cut down to a day.
    EXPECT_EQ(parseDateSwitch(volume, "/A", 2).date, packDate(2024, 3, 16));
    EXPECT_EQ(parseDateSwitch(volume, "/A1", 2).date, packDate(2024, 3, 15));
    // Reaching back before 1970 gives 1 January 1970, read as 2070.
    EXPECT_EQ(parseDateSwitch(volume, "/A60000", 2).date, packDate(2070, 1, 1));
    volume.setZoneOffset(-13 * 3600);
    // At 13 hours behind, it is 23:00 on 14 March, day 19796 since 1 January 1970. Going back
    // 19797 days lands one day too early and is held at that first day.
    EXPECT_EQ(parseDateSwitch(volume, "/A19797", 2).date, packDate(2070, 1, 1));
}

}  // namespace
}  // namespace torsk

// Listing lines and the y/N question: the exact columns of file and
// directory lines, and what each key answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "run/run_settings.h"
#include "support/memory_volume.h"
#include "sweep/listing.h"

namespace torsk {
namespace {

// Sets the four values that the listing lines show. The path is not among them, because the
// listing functions take it as an argument of its own.
FindRecord record(std::uint64_t size, std::uint8_t attrib, PackedDate date, PackedTime time) {
    FindRecord entry;
    entry.size = size;
    entry.attrib = attrib;
    entry.date = date;
    entry.time = time;
    return entry;
}

TEST(NameColumn, ShortPathsArePaddedTo29AndLongOnesKeepTheirOwnLine) {
    // The lengths surround the width of 29. A path of 28 gets one space and one of 29 fills the
    // column exactly. From 30 on, a newline and 29 spaces follow, so that the next field begins in
    // column 30 in each case.
    struct Case {
        std::size_t length;
        std::string expectedTail;  // what follows the path
    } cases[] = {
        {1, std::string(28, ' ')},
        {28, " "},
        {29, ""},
        {30, "\n" + std::string(29, ' ')},
        {200, "\n" + std::string(29, ' ')},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        std::string path(c.length, 'X');
        nameColumn(volume, path.c_str());
        EXPECT_EQ(volume.output(), path + c.expectedTail) << c.length;
    }
}

TEST(ListFile, FieldsStandInTheirColumns) {
    const PackedDate march3 = packDate(1998, 3, 3);
    // DOS times count seconds in steps of two, so the even 8 comes back unchanged, while the 59 of
    // a later case is shown as 58.
    const PackedTime nineOhFive = packTime(9, 5, 8);
    struct Case {
        const char* what;
        // The letters follow the attribute bits: 0x27 is read-only 1, hidden 2, system 4 and
        // archive 0x20, hence "RHSA", and 0x05 is "R S ". 0x18 holds the label bit 8 and the
        // directory bit 0x10, which leave the letters blank.
        FindRecord entry;
        // Eleven characters of size, then date, time and letters. Sizes of up to eleven digits are
        // right-aligned; a longer one is printed in full and pushes the rest to the right. An
        // all-ones date gives year 1980 + 127 = 2107, and all-ones seconds give 31 * 2 = 62.
        const char* fields;  // columns 30 to 66
    } cases[] = {
        {"all four letters", record(1, 0x27, march3, nineOhFive), "          1  3/ 3/1998  9:05:08 RHSA "},
        {"archive only", record(1, 0x20, march3, nineOhFive), "          1  3/ 3/1998  9:05:08    A "},
        {"read-only and system", record(1, 0x05, march3, nineOhFive), "          1  3/ 3/1998  9:05:08 R S  "},
        {"no letters; the directory and label bits have none",
         record(1, 0x18, march3, nineOhFive), "          1  3/ 3/1998  9:05:08      "},
        {"largest 32-bit size", record(4294967295ull, 0x20, march3, nineOhFive),
         " 4294967295  3/ 3/1998  9:05:08    A "},
        {"empty file", record(0, 0x20, march3, nineOhFive), "          0  3/ 3/1998  9:05:08    A "},
        {"a size past 32 bits widens the field", record(10000000000000ull, 0x20, march3, nineOhFive),
         "10000000000000  3/ 3/1998  9:05:08    A "},
        {"two-digit month and day, afternoon, odd seconds round down",
         record(12345, 0x20, packDate(2107, 12, 31), packTime(23, 59, 59)),
         "      12345 12/31/2107 23:59:58    A "},
        {"midnight of the first day", record(7, 0x20, packDate(1980, 1, 1), packTime(0, 0, 0)),
         "          7  1/ 1/1980  0:00:00    A "},
        {"the largest size", record(18446744073709551615ull, 0x20, march3, nineOhFive),
         "18446744073709551615  3/ 3/1998  9:05:08    A "},
        {"eleven digits fill the field", record(99999999999ull, 0x20, march3, nineOhFive),
         "99999999999  3/ 3/1998  9:05:08    A "},
        // Every bit of the packed fields set: month 15, hour 31, minute 63
        // and 62 seconds are shown as they are.
        {"packed fields at their widest", record(0, 0x3f, 0xFFFF, 0xFFFF), "          0 15/31/2107 31:63:62 RHSA "},
        {"packed fields at zero", record(0, 0x20, 0, 0), "          0  0/ 0/1980  0:00:00    A "},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        listFile(volume, "C:\\TEMP\\A.TMP", c.entry);
        // The path has 13 characters, so 16 spaces bring it to the 29 of the name column.
        EXPECT_EQ(volume.output(), std::string("C:\\TEMP\\A.TMP") + std::string(16, ' ') + c.fields)
            << c.what;
    }
}

TEST(ListFile, ColumnsOfTheSizeDateAndAttributes) {
    MemoryVolume volume;
    listFile(volume, "C:\\TEMP\\A.TMP", record(0, 0x20, packDate(1998, 3, 3), packTime(9, 5, 8)));
    std::string line = volume.output();
    // The sum is 29 for the path, 11 for the size, 10 for the date, 8 for the time, 4 for the
    // letters, three single spaces between the fields and one at the end. It is asserted because
    // the positions below need a line of that length.
    ASSERT_EQ(line.size(), 66u);
    // Columns are counted from 1: a 0-byte size is a single "0" in column 40.
    EXPECT_EQ(line.substr(29, 11), "          0");
    EXPECT_EQ(line[39], '0');
    // Offset 41 is column 42: the size ends in column 40 and a space stands in 41.
    EXPECT_EQ(line.substr(41, 19), " 3/ 3/1998  9:05:08");
    EXPECT_EQ(line.substr(61, 4), "   A");
}

TEST(ListDirectory, DatesStandInTheColumnsOfFileLines) {
    // 0x11 is the directory bit 0x10 with read-only 1, so the line carries an "R".
    FindRecord entry = record(0, 0x11, packDate(1998, 3, 3), packTime(9, 5, 8));
    MemoryVolume volume;
    listDirectory(volume, "OLD", entry);
    // "  DIRECTORY" is eleven characters wide, just like the size field it replaces, and that
    // keeps the dates aligned with those of files.
    EXPECT_EQ(volume.output(), "OLD" + std::string(26, ' ') + "  DIRECTORY  3/ 3/1998  9:05:08 R    ");

    // A long path puts the fields on the next line, from column 30.
    MemoryVolume longVolume;
    // 31 characters, two more than the name column holds.
    std::string path = "C:\\A-RATHER-LONG-DIRECTORY-NAME";
    listDirectory(longVolume, path.c_str(), record(0, 0x10, packDate(1998, 3, 3), packTime(9, 5, 8)));
    EXPECT_EQ(longVolume.output(),
              path + "\n" + std::string(29, ' ') + "  DIRECTORY  3/ 3/1998  9:05:08      ");
}

// The keys a question reads, as the call log shows them.
int keyReads(const MemoryVolume& volume) { return volume.countCalls("readKey"); }

TEST(AskConfirmation, OnlyYAnswersYes) {
    // The odd keys are one bit away from a yes: Ctrl-Y (0x19) differs from "Y" (0x59) and "9"
    // (0x39) from "y" (0x79) in bit 0x40, and 0xD9 differs from "Y" in bit 0x80. A comparison that
    // masked too much would accept them.
    struct Case {
        const char* what;
        int key;
        bool yes;
    } cases[] = {
        {"y", 'y', true}, {"Y", 'Y', true},   {"Enter", '\r', false}, {"Space", ' ', false},
        {"n", 'n', false}, {"Ctrl-Y", 25, false}, {"9 (0x39)", '9', false}, {"0xD9", 0xD9, false},
    };
    for (const auto& c : cases) {
        for (bool echo : {true, false}) {
            MemoryVolume volume;
            volume.pushKeys({c.key});
            EXPECT_EQ(askConfirmation(volume, echo), c.yes) << c.what;
            std::string expected = " y/N? ";
            // echo changes the output but not the answer. The backspace puts the cursor back on
            // the letter, so that text printed next on a terminal covers it.
            if (echo) expected += c.yes ? "Y\b" : "N\b";
            EXPECT_EQ(volume.output(), expected) << c.what << " echo " << echo;
            EXPECT_EQ(keyReads(volume), 1) << c.what;
        }
    }
}

TEST(AskConfirmation, AnExtendedKeyAnswersNoAndTakesItsSecondCodeWithIt) {
    MemoryVolume volume;
    // An extended key whose second code happens to be "y", then "n".
    volume.pushKeys({0, 'y', 'n'});
    EXPECT_FALSE(askConfirmation(volume, true));
    EXPECT_EQ(volume.output(), " y/N? N\b");
    // Two reads for one question: the 0 and the code after it. The "n" is still queued and answers
    // the second question.
    EXPECT_EQ(keyReads(volume), 2);
    EXPECT_FALSE(askConfirmation(volume, true));
    EXPECT_EQ(volume.output(), " y/N? N\b y/N? N\b");

    // Its second code is not checked either: a 3 there ends nothing.
    MemoryVolume second;
    // After a 0, the 3 is not Ctrl-C. The first question is answered no, and "Y" remains for the
    // second.
    second.pushKeys({0, 3, 'Y'});
    EXPECT_FALSE(askConfirmation(second, false));
    EXPECT_TRUE(askConfirmation(second, false));
}

TEST(AskConfirmation, CtrlCAndEscEndTheProgramWithExitCode2) {
    struct Case {
        const char* what;
        int key;
        bool echo;
        const char* output;
    } cases[] = {
        {"Ctrl-C at a file", 3, true, " y/N? N\b"},
        {"Esc at a file", 27, true, " y/N? N\b"},
        {"Ctrl-C at a directory", 3, false, " y/N? "},
        {"Esc at a directory", 27, false, " y/N? "},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.pushKeys({c.key, 'y'});
        int exitCode = -1;
        try {
            static_cast<void>(askConfirmation(volume, c.echo));
        } catch (const ProgramEnded& ended) {
            exitCode = ended.exitCode;
        }
        EXPECT_EQ(exitCode, 2) << c.what;
        EXPECT_EQ(volume.output(), c.output) << c.what;
        EXPECT_EQ(keyReads(volume), 1) << c.what;
    }
}

TEST(AskConfirmation, TheWholeQuestionIsOutBeforeTheKeyIsRead) {
    MemoryVolume volume;
    volume.print("C:\\TEMP\\A.TMP");
    volume.pushKeys({'y'});
    EXPECT_TRUE(askConfirmation(volume, true));
    EXPECT_EQ(volume.outputAtKeyReads(), (std::vector<std::string>{"C:\\TEMP\\A.TMP y/N? "}));
    // The key read shows the question; a flush of its own before it would
    // show it while a terminal still echoes.
    EXPECT_EQ(volume.countCalls("flushOutput"), 0);
}

}  // namespace
}  // namespace torsk

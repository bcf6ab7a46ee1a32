// The in-memory DOS volume: matching, search order, paths, faults and the
// DOS refusals that the core's tests rely on.
#include "support/memory_volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace torsk {
namespace {

// Names that a search gives, in order.
std::vector<std::string> searchAll(MemoryVolume& volume, const char* pattern, std::uint8_t mask) {
    // The record carries the place of the search from call to call, so the same one goes back to
    // findNext until a result is nonzero. A search that fails at once gives an empty list, just
    // like one that matches nothing.
    std::vector<std::string> names;
    FindRecord record;
    for (int result = volume.findFirst(pattern, mask, record); result == 0; result = volume.findNext(record))
        names.push_back(record.name);
    return names;
}

using Names = std::vector<std::string>;

// ---- wildcard matching

struct MatchCase {
    // Both strings are last parts of a path; the test puts the same directory before them.
    const char* pattern;
    const char* name;
    bool found;
};

TEST(MemoryVolumeMatching, DosWildcardRules) {
    // Name and extension are compared apart, as if padded with blanks to 8 and 3. "A?" takes "A"
    // because the ? meets a blank, and takes "AB", but with "ABC" the C meets a blank of the
    // pattern and the match fails.
    const MatchCase cases[] = {
        {"*.*", "A.TXT", true},
        {"*.*", "README", true},          // *.* matches names without extension
        {"*", "README", true},
        {"*", "A.TXT", false},            // * alone: names without extension only
        {"*.", "README", true},
        {"*.", "A.TXT", false},
        {"A?.TXT", "A.TXT", true},        // ? matches the padding at the end of a part
        {"A?.TXT", "AB.TXT", true},
        {"A?.TXT", "ABC.TXT", false},
        {"?", "A", true},
        {"?", "AB", false},
        {"???.T?", "ABC.T", true},
        {"*.tmp", "X.TMP", true},         // the pattern is folded
        {"x.tmp", "X.TMP", true},
        {"A*B.TXT", "AXYZ.TXT", true},    // * fills its part, what follows it is ignored
        {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},  // parts are cut to 8 and 3
        {"*.TEXT", "A.TEX", true},
        {"A.*", "A", true},
        {"A", "A.TXT", false},
        {"A.TX", "A.TXT", false},
        {"B*.*", "A.TXT", false},
        {"????????.???", "ABCDEFGH.XYZ", true},
        {".TXT", "A.TXT", false},
        {"*.*.*", "A.TXT", false},        // DOS refuses a pattern with two dots
        {"?", "\xFF", true},
    };
    for (const MatchCase& c : cases) {
        // A new volume for each row leaves one file that could match, so an earlier name cannot
        // answer for a later one.
        MemoryVolume volume;
        volume.addFile((std::string("C:\\D\\") + c.name).c_str(), "x");
        FindRecord record;
        // The mask lacks the directory bit. With it, "*.*" would give the "." entry of C:\D before
        // the file.
        int result = volume.findFirst((std::string("C:\\D\\") + c.pattern).c_str(), kAttrArchive, record);
        EXPECT_EQ(result == 0, c.found) << c.pattern << " against " << c.name;
        if (result == 0) {
            EXPECT_STREQ(record.name, c.name);
        }
    }
}

TEST(MemoryVolumeMatching, NamesAreStoredUpperCaseAndFoundInAnyCase) {
    MemoryVolume volume;
    // C:\TEMP was not made beforehand: addFile makes the missing directory, and folds its name as
    // well.
    volume.addFile("c:\\temp\\mixed.Txt", "abc");
    EXPECT_EQ(volume.listDirectory("C:\\TEMP"), Names{"MIXED.TXT"});
    EXPECT_TRUE(volume.exists("C:/Temp/MiXeD.tXt"));
    FindRecord record;
    ASSERT_EQ(volume.findFirst("c:\\TEMP\\mixed.txt", 0, record), 0);
    EXPECT_STREQ(record.name, "MIXED.TXT");
    EXPECT_EQ(record.size, 3u);
    // addFile was given no date or time, so these two are the stamp that a new volume uses by
    // default.
    EXPECT_EQ(record.date, packDate(1998, 3, 3));
    EXPECT_EQ(record.time, packTime(9, 5, 8));
    EXPECT_EQ(record.attrib, kAttrArchive);

    // Longer parts are cut to 8 and 3 on creation and on every look-up.
    volume.addFile("C:\\TEMP\\longfilename.text", "long");
    EXPECT_EQ(volume.listDirectory("C:\\TEMP"), (Names{"MIXED.TXT", "LONGFILE.TEX"}));
    // LONGFILEXYZ.TEXTS is cut to LONGFILE.TEX, which is also what longfilename.text became.
    // Different long names can therefore reach one entry.
    int handle = volume.openReadWrite("C:\\TEMP\\LONGFILEXYZ.TEXTS");
    EXPECT_GE(handle, 0);
    volume.closeFile(handle);
}

// ---- the mask rule

struct MaskCase {
    // The bits that the entry is stored with; the directory bit also decides how the test creates
    // it.
    std::uint8_t attrib;
    std::uint8_t mask;
    bool found;
};

TEST(MemoryVolumeMatching, MaskRule) {
    // The hidden, system and directory bits of an entry must be present in the mask, while extra
    // mask bits exclude nothing. Hidden and system together with a mask of hidden alone leave
    // system uncovered, so the entry is passed over; 0x27 covers both but has no directory bit, so
    // a directory fails against it.
    const MaskCase cases[] = {
        {kAttrArchive, 0, true},
        {0, kAttrArchive, true},
        {kAttrReadOnly, 0, true},  // read-only entries are found whatever the mask
        {kAttrHidden, 0, false},
        {kAttrHidden, kAttrHidden, true},
        {kAttrSystem, kAttrHidden, false},
        {kAttrSystem, kAttrSystem, true},
        {kAttrHidden | kAttrSystem, kAttrHidden, false},
        {kAttrHidden | kAttrSystem, 0x27, true},
        {kAttrDirectory, kAttrArchive, false},
        {kAttrDirectory, 0x27, false},
        {kAttrDirectory, kAttrDirectory, true},
        {kAttrDirectory | kAttrHidden, kAttrDirectory, false},  // a hidden subdirectory needs both bits
        {kAttrDirectory | kAttrHidden, kAttrDirectory | kAttrHidden, true},
        {kAttrVolumeLabel, 0x3F, false},  // volume labels never
    };
    for (const MaskCase& c : cases) {
        MemoryVolume volume;
        if (c.attrib & kAttrDirectory)
            volume.makeDirectory("C:\\E", c.attrib);
        else
            volume.addFile("C:\\E", "", c.attrib);
        FindRecord record;
        // The search is in the root because it has no dot entries. In a subdirectory "." would
        // answer the rows whose mask has the directory bit.
        int result = volume.findFirst("C:\\*.*", c.mask, record);
        EXPECT_EQ(result == 0, c.found) << "attrib " << int(c.attrib) << " mask " << int(c.mask);
        if (result == 0) {
            // The record must show the stored bits unchanged, not the part of them that the mask
            // asked for.
            EXPECT_EQ(record.attrib, c.attrib);
        }
    }
}

// ---- directory order and searches

TEST(MemoryVolumeSearch, SubdirectoriesBeginWithDotEntriesAndNewEntriesTakeTheFirstFreeSlot) {
    MemoryVolume volume;
    volume.addFile("C:\\D\\A", "");
    volume.addFile("C:\\D\\B", "");
    volume.addFile("C:\\D\\C", "");
    // B held the middle slot. Its deletion leaves a gap that NEW fills, which gives A, NEW, C;
    // adding at the end would give A, C, NEW.
    ASSERT_EQ(volume.deleteFile("C:\\D\\B"), 0);
    volume.addFile("C:\\D\\NEW", "");
    EXPECT_EQ(volume.listDirectory("C:\\D"), (Names{"A", "NEW", "C"}));

    FindRecord record;
    // listDirectory leaves the dot entries out, so they can be seen only through a search whose
    // mask has the directory bit.
    ASSERT_EQ(volume.findFirst("C:\\D\\*.*", kAttrDirectory, record), 0);
    EXPECT_STREQ(record.name, ".");
    EXPECT_EQ(record.attrib & kAttrDirectory, kAttrDirectory);
    ASSERT_EQ(volume.findNext(record), 0);
    EXPECT_STREQ(record.name, "..");
    EXPECT_EQ(record.attrib & kAttrDirectory, kAttrDirectory);
    EXPECT_EQ(searchAll(volume, "C:\\*.*", kAttrDirectory), Names{"D"});  // the root has no dot entries
}

TEST(MemoryVolumeSearch, ChangesDuringASearchBehaveAsOnDos) {
    MemoryVolume volume;
    for (const char* name : {"C:\\D\\A", "C:\\D\\B", "C:\\D\\C", "C:\\D\\E"}) volume.addFile(name, "");
    FindRecord record;
    // Mask 0 keeps "." and ".." out, so A is the first result and the search now stands just
    // behind its slot.
    ASSERT_EQ(volume.findFirst("C:\\D\\*.*", 0, record), 0);
    ASSERT_STREQ(record.name, "A");
    ASSERT_EQ(volume.deleteFile("C:\\D\\B"), 0);             // a freed slot is passed over
    // A rename within a directory keeps the slot. Z therefore lies behind the search, while F
    // below takes the slot of E, still ahead of it.
    ASSERT_EQ(volume.renameFile("C:\\D\\A", "C:\\D\\Z"), 0);  // already passed: not seen again
    ASSERT_EQ(volume.renameFile("C:\\D\\E", "C:\\D\\F"), 0);  // not yet passed: seen under its new name
    Names rest;
    while (volume.findNext(record) == 0) rest.push_back(record.name);
    EXPECT_EQ(rest, (Names{"C", "F"}));
    // A search that has ended stays ended; asking again does not start it over.
    EXPECT_NE(volume.findNext(record), 0);
}

TEST(MemoryVolumeSearch, NestedSearchesDoNotDisturbEachOther) {
    MemoryVolume volume;
    volume.addFile("C:\\D\\A", "");
    volume.makeDirectory("C:\\D\\SUB");
    volume.addFile("C:\\D\\B", "");
    volume.addFile("C:\\D\\SUB\\X", "");
    volume.addFile("C:\\D\\SUB\\Y", "");
    // The place of a search lives in its record, so each level needs its own. With one shared
    // record the inner loop would leave the outer one at its end.
    FindRecord outer;
    FindRecord inner;
    Names seen;
    for (int o = volume.findFirst("C:\\D\\*.*", kAttrDirectory, outer); o == 0; o = volume.findNext(outer)) {
        seen.push_back(outer.name);
        // The dot entries arrive here too and are listed but not entered.
        if (std::strcmp(outer.name, "SUB") != 0) continue;
        for (int i = volume.findFirst("C:\\D\\SUB\\?", 0, inner); i == 0; i = volume.findNext(inner))
            seen.push_back(std::string("SUB\\") + inner.name);
    }
    EXPECT_EQ(seen, (Names{".", "..", "A", "SUB", "SUB\\X", "SUB\\Y", "B"}));
}

TEST(MemoryVolumeSearch, TheDirectorySearchIsFindFirstAndFindNextWithoutTheFiles) {
    MemoryVolume volume;
    volume.addFile("C:\\D\\A", "");
    volume.makeDirectory("C:\\D\\SUB1");
    volume.addFile("C:\\D\\B", "");
    volume.makeDirectory("C:\\D\\SUB2");
    volume.addFile("C:\\D\\C", "");
    volume.clearCalls();
    Names found;
    FindRecord record;
    // The mask cannot do this filtering: the directory bit adds directories to the result and does
    // not take files away. The two directory calls have to step over A, B and C themselves.
    for (int result = volume.findFirstDirectory("C:\\D\\*.*", kAttrDirectory, record); result == 0;
         result = volume.findNextDirectory(record))
        found.push_back(record.name);
    EXPECT_EQ(found, (Names{".", "..", "SUB1", "SUB2"}));
    // The same calls as the whole search: one findFirst, one findNext per
    // further slot and the one that ends it.
    EXPECT_EQ(volume.countCalls("findFirst"), 1);
    // The slots are ".", "..", A, SUB1, B, SUB2 and C. findFirst takes the first, six calls of
    // findNext take the others and the seventh reports the end.
    EXPECT_EQ(volume.countCalls("findNext"), 7);

    MemoryVolume files;
    files.addFile("C:\\X", "");
    files.addFile("C:\\Y", "");
    files.makeDirectory("C:\\DIR");
    // "?" fits X and Y but not the three letters of DIR. The result 2 is the DOS error for a file
    // not found; 3, two lines on, is the one for a path not found.
    EXPECT_EQ(files.findFirstDirectory("C:\\?", kAttrDirectory, record), 2);  // files only: not found
    EXPECT_EQ(files.findFirstDirectory("C:\\X", kAttrDirectory, record), 2);
    EXPECT_EQ(files.findFirstDirectory("C:\\NONE\\*.*", kAttrDirectory, record), 3);
    // X and Y lie in the slots before DIR, so the first call has to pass both and still report
    // success.
    ASSERT_EQ(files.findFirstDirectory("C:\\*.*", kAttrDirectory, record), 0);
    EXPECT_STREQ(record.name, "DIR");
    EXPECT_NE(files.findNextDirectory(record), 0);
}

TEST(MemoryVolumeSearch, NothingFoundGivesNonzero) {
    MemoryVolume volume;
    volume.addFile("C:\\D\\A.TXT", "");
    volume.addDrive('E');
    volume.addFile("E:\\A.TXT", "");
    // E: holds a file that "*.*" would match, so the failure below comes from the drive and not
    // from an empty root.
    volume.setDriveUnreadable('E');
    FindRecord record;
    EXPECT_NE(volume.findFirst("C:\\D\\*.BAK", 0x27, record), 0);
    EXPECT_NE(volume.findFirst("C:\\NONE\\*.*", 0x27, record), 0);
    EXPECT_NE(volume.findFirst("C:\\D\\A.TXT\\*.*", 0x27, record), 0);  // a file is no directory
    EXPECT_NE(volume.findFirst("C:\\?\\*.*", 0x27, record), 0);          // wildcards in the last part only
    EXPECT_NE(volume.findFirst("Q:\\*.*", 0x27, record), 0);
    EXPECT_NE(volume.findFirst("E:\\*.*", 0x27, record), 0);
    // The path ends with a separator and leaves no last part to match; it does not stand for the
    // whole directory.
    EXPECT_NE(volume.findFirst("C:\\D\\", 0x27, record), 0);
    // A findFirst that failed leaves no search to go on with, and a record that was never used, as
    // below, is treated the same way.
    EXPECT_NE(volume.findNext(record), 0);
    FindRecord fresh;
    EXPECT_NE(volume.findNext(fresh), 0);
}

TEST(MemoryVolumeSearch, RelativePatternsUseTheDrivesCurrentDirectory) {
    MemoryVolume volume;
    volume.addFile("C:\\WORK\\A.TMP", "");
    volume.addDrive('d');
    volume.addFile("D:\\DATA\\B.TMP", "");
    // Each drive keeps a current directory of its own. Setting the one of D: next does not make D:
    // the current drive, so "*.TMP" still means C:\WORK until setCurrentDrive is called.
    volume.setCurrentDirectory("C:\\WORK");
    volume.setCurrentDirectory("D:\\DATA");
    EXPECT_EQ(searchAll(volume, "*.TMP", 0), Names{"A.TMP"});
    EXPECT_EQ(searchAll(volume, "d:*.tmp", 0), Names{"B.TMP"});
    EXPECT_EQ(searchAll(volume, "..\\WORK\\*.TMP", 0), Names{"A.TMP"});
    volume.setCurrentDrive('D');
    EXPECT_EQ(searchAll(volume, "*.TMP", 0), Names{"B.TMP"});
    EXPECT_EQ(searchAll(volume, "C:*.TMP", 0), Names{"A.TMP"});
}

// ---- paths

struct FullPathCase {
    const char* path;
    const char* expected;  // nullptr: fullPath fails
};

TEST(MemoryVolumePaths, FullPath) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\WORK");
    volume.addDrive('D');
    volume.makeDirectory("D:\\DATA");
    volume.addDrive('E');
    // E: exists and Q: does not, yet a path on either must fail, even one that is complete and
    // needs no current directory.
    volume.setDriveUnreadable('E');
    volume.setCurrentDirectory("C:\\WORK");
    volume.setCurrentDirectory("D:\\DATA");
    // The work is on the text: C:\TEMP is not made here and still resolves. From C:\WORK one ".."
    // reaches the root and a second would leave it, so "..\.." fails. A trailing separator is
    // dropped except after the drive, where it marks the root.
    const FullPathCase cases[] = {
        {"a.tmp", "C:\\WORK\\A.TMP"},
        {"", "C:\\WORK"},
        {"\\", "C:\\"},
        {"C:", "C:\\WORK"},
        {"\\temp\\x", "C:\\TEMP\\X"},
        {"c:/temp//x/", "C:\\TEMP\\X"},
        {"C:\\TEMP\\.\\..\\", "C:\\"},
        {"..\\x", "C:\\X"},
        {"*.tmp", "C:\\WORK\\*.TMP"},
        {"d:name", "D:\\DATA\\NAME"},
        {"D:", "D:\\DATA"},
        {"D:\\", "D:\\"},
        {"..\\..", nullptr},
        {"C:\\..", nullptr},
        {"Q:\\X", nullptr},
        {"e:\\X", nullptr},
    };
    for (const FullPathCase& c : cases) {
        // No row expects this text, so a call that returned the pointer without writing would fail
        // the comparison.
        char destination[kPathCapacity] = "untouched";
        char* result = volume.fullPath(destination, c.path, sizeof destination);
        if (c.expected) {
            EXPECT_EQ(result, destination) << c.path;
            EXPECT_STREQ(destination, c.expected) << c.path;
        } else {
            EXPECT_EQ(result, nullptr) << c.path;
        }
    }
}

TEST(MemoryVolumePaths, FullPathCapacityCountsTheNul) {
    MemoryVolume volume;
    // Longer than both capacities passed below, so the limit under test is the argument and not
    // the array.
    char destination[16];
    EXPECT_NE(volume.fullPath(destination, "C:\\TEMP\\A", 10), nullptr);  // 9 characters and the NUL
    EXPECT_STREQ(destination, "C:\\TEMP\\A");
    EXPECT_EQ(volume.fullPath(destination, "C:\\TEMP\\A", 9), nullptr);
}

struct SplitCase {
    // This and the directory are std::string because some rows build them at run time; the other
    // parts are plain literals.
    std::string path;
    const char* drive;
    std::string directory;
    const char* name;
    const char* extension;
    int flags;
};

TEST(MemoryVolumePaths, SplitPath) {
    // The directory part holds 65 characters, so the row with this path loses the last six D's and
    // the closing separator, while its name and extension stay whole.
    const std::string deep = "\\" + std::string(70, 'D') + "\\";  // 72 characters of directory
    // Slashes turn into backslashes but letters keep their case, unlike in fullPath. The last dot
    // starts the extension, so "a.b.c" splits into "a.b" and ".c". A wildcard in the directory
    // part does not set the flag. In the last row "\", 78 X's and "\" make exactly 80 characters,
    // so nothing remains for the name.
    const SplitCase cases[] = {
        {"C:\\TEMP\\*.TMP", "C:", "\\TEMP\\", "*", ".TMP", kSplitHasWildcards},
        {"work/sub/a.b.c", "", "work\\sub\\", "a.b", ".c", 0},
        {"LONGFILENAME.TEXT", "", "", "LONGFILE", ".TEX", 0},
        {"README", "", "", "README", "", 0},
        {"c:", "c:", "", "", "", 0},
        {"C:A?", "C:", "", "A?", "", kSplitHasWildcards},
        {"X.T*", "", "", "X", ".T*", kSplitHasWildcards},
        {"DIR?\\A.TXT", "", "DIR?\\", "A", ".TXT", 0},
        {"\\", "", "\\", "", "", 0},
        {deep + "A.B", "", deep.substr(0, 65), "A", ".B", 0},
        // Only the first 80 characters count: the name starts after them.
        {"\\" + std::string(78, 'X') + "\\NAME.TXT", "", "\\" + std::string(64, 'X'), "", "", 0},
    };
    MemoryVolume volume;
    for (const SplitCase& c : cases) {
        PathParts parts;
        EXPECT_EQ(volume.splitPath(c.path.c_str(), parts), c.flags) << c.path;
        EXPECT_STREQ(parts.drive, c.drive) << c.path;
        EXPECT_EQ(std::string(parts.directory), c.directory) << c.path;
        EXPECT_STREQ(parts.name, c.name) << c.path;
        EXPECT_STREQ(parts.extension, c.extension) << c.path;
    }
}

// ---- files: writes, reads, faults

class MemoryVolumeFile : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so handles, faults and capacity do
    // not carry over.
    MemoryVolume volume;
    // As long as the largest write here, and filled with a byte that the files do not start with,
    // so written data can be told from old data.
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(8192, 0xA5);
};

TEST_F(MemoryVolumeFile, WritesComeBackShortAtTheCapacity) {
    volume.addFile("C:\\OTHER", std::string(1000, 'o'));
    volume.addFile("C:\\A.TMP", std::string(100, 'a'));
    // OTHER keeps 1000 of the 10000 bytes, which leaves A.TMP room to grow to 9000. The first
    // write covers the old 100 bytes and brings it to 8192, the second gets the last 808 and the
    // third gets 0, not an error.
    volume.setCapacity(10000);  // all data together: 1100 used
    int handle = volume.openReadWrite("C:\\A.TMP");
    ASSERT_EQ(handle, 5);
    EXPECT_EQ(volume.writeBlock(handle, block.data(), 8192), 8192);
    EXPECT_EQ(volume.writeBlock(handle, block.data(), 8192), 10000 - 1000 - 8192);
    EXPECT_EQ(volume.writeBlock(handle, block.data(), 8192), 0);
    EXPECT_EQ(volume.closeFile(handle), 0);
    EXPECT_EQ(volume.contents("C:\\A.TMP"), std::string(9000, '\xA5'));

    // Writing over bytes the file already has needs no room.
    handle = volume.openReadWrite("C:\\A.TMP");
    // The volume is full now, but a new handle starts at position 0 and these 8192 bytes lie
    // inside the 9000 that the file has.
    EXPECT_EQ(volume.writeBlock(handle, block.data(), 8192), 8192);
    EXPECT_EQ(volume.closeFile(handle), 0);
}

TEST_F(MemoryVolumeFile, ScheduledWriteResults) {
    volume.addFile("C:\\A.TMP", "");
    int handle = volume.openReadWrite("C:\\A.TMP");
    // The numbers count writes from one, and a scheduled result serves for one write: the fourth
    // succeeds again.
    volume.scheduleWriteResult(2, 100);
    volume.scheduleWriteResult(3, -1);
    EXPECT_EQ(volume.writeBlock(handle, block.data(), 512), 512);
    EXPECT_EQ(volume.writeBlock(handle, block.data(), 512), 100);
    EXPECT_EQ(volume.writeBlock(handle, block.data(), 512), -1);
    EXPECT_EQ(volume.writeBlock(handle, block.data(), 512), 512);
    volume.closeFile(handle);
    // The short write stored the 100 bytes it reported, and the failed one stored nothing and did
    // not move the position, so the last block follows directly: 1124 bytes.
    EXPECT_EQ(volume.contents("C:\\A.TMP").size(), 512u + 100u + 512u);
}

TEST_F(MemoryVolumeFile, WritesSetTheArchiveBitAndAreReported) {
    // Created without the archive bit, so finding it at the end shows that the writes set it.
    volume.addFile("C:\\D\\A.TMP", "abcdef", 0);
    struct Seen {
        std::string path;
        std::uint64_t offset;
        std::string data;
    };
    std::vector<Seen> seen;
    volume.onWrite = [&](const std::string& path, std::uint64_t offset, const std::uint8_t* data, std::size_t count) {
        // The callback gets a pointer and a length, so the bytes are copied here to be compared
        // after the later write.
        seen.push_back({path, offset, std::string(reinterpret_cast<const char*>(data), count)});
    };
    // Opened through a roundabout path in lower case; the report must still give the full path in
    // upper case.
    int handle = volume.openReadWrite("c:\\d\\..\\d\\a.tmp");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(volume.writeBlock(handle, "XY", 2), 2);
    EXPECT_EQ(volume.writeBlock(handle, "1234567", 7), 7);
    volume.closeFile(handle);
    // "XY" replaces "ab", then seven bytes from offset 2 run past the old end at 6 and make the
    // file 9 long. The reported offsets are the positions before each write.
    EXPECT_EQ(volume.contents("C:\\D\\A.TMP"), "XY1234567");
    EXPECT_EQ(volume.attributes("C:\\D\\A.TMP"), kAttrArchive);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "C:\\D\\A.TMP");
    EXPECT_EQ(seen[0].offset, 0u);
    EXPECT_EQ(seen[0].data, "XY");
    EXPECT_EQ(seen[1].offset, 2u);
    EXPECT_EQ(seen[1].data, "1234567");
}

TEST_F(MemoryVolumeFile, AWriteOfNoBytesCutsTheFileAtThePosition) {
    volume.addFile("C:\\A.TMP", "0123456789", 0);
    int handle = volume.openReadWrite("C:\\A.TMP");
    char buffer[4];
    // Reading moves the position that writing uses. It stands at 4 afterwards, and that is where
    // the empty write cuts.
    ASSERT_EQ(volume.readBlock(handle, buffer, 4), 4);
    // Here 0 equals the count asked for and means success; on a full volume the same 0 is a short
    // write.
    EXPECT_EQ(volume.writeBlock(handle, buffer, 0), 0);
    volume.closeFile(handle);
    EXPECT_EQ(volume.contents("C:\\A.TMP"), "0123");
    EXPECT_EQ(volume.attributes("C:\\A.TMP"), kAttrArchive);
}

TEST_F(MemoryVolumeFile, ReadsFromThePositionWithFaultsAndCorruption) {
    volume.addFile("C:\\A.TMP", "0123456789");
    // The fault belongs to the path, not to a handle, and can be set before the file is opened.
    // The byte at offset 5 is combined with 0xFF by exclusive or.
    volume.corruptReads("c:\\a.tmp", 5, 0xFF);
    volume.failReadAt(2);
    int handle = volume.openReadWrite("C:\\A.TMP");
    char buffer[8];
    EXPECT_EQ(volume.readBlock(handle, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(volume.readBlock(handle, buffer, 4), -1);  // the scheduled fault moves nothing
    // The failed read left the position at 4, so this one gets offsets 4 to 7, with the changed
    // byte in second place.
    EXPECT_EQ(volume.readBlock(handle, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), std::string("4") + char('5' ^ 0xFF) + "67");
    // Two bytes are left, so the count is short; at the end itself the next read gives 0, which is
    // distinct from the -1 of a fault.
    EXPECT_EQ(volume.readBlock(handle, buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(volume.readBlock(handle, buffer, 8), 0);
    volume.closeFile(handle);
    EXPECT_EQ(volume.contents("C:\\A.TMP"), "0123456789");  // the stored data is untouched
    EXPECT_EQ(volume.readBlock(handle, buffer, 8), -1);      // closed
}

TEST_F(MemoryVolumeFile, CreateTruncateCutsOrCreates) {
    volume.addFile("C:\\A.TMP", "contents", kAttrHidden);
    volume.addFile("C:\\RO", "keep", kAttrReadOnly | kAttrArchive);
    volume.makeDirectory("C:\\DIR");
    // Time 0 lies in 1970, before the first date that a DOS directory entry can hold.
    volume.setTime(0);
    int handle = volume.createTruncate("C:\\A.TMP", 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(volume.closeFile(handle), 0);
    EXPECT_EQ(volume.contents("C:\\A.TMP"), "");
    EXPECT_TRUE(volume.exists("C:\\A.TMP"));

    handle = volume.createTruncate("C:\\DIR\\NEW", kAttrHidden);
    ASSERT_GE(handle, 0);
    volume.closeFile(handle);
    // The attributes asked for are kept, and the archive bit is added because the file is new.
    EXPECT_EQ(volume.attributes("C:\\DIR\\NEW"), kAttrHidden | kAttrArchive);
    FindRecord record;
    // The entry is hidden, so a mask of 0 would not find it.
    ASSERT_EQ(volume.findFirst("C:\\DIR\\NEW", kAttrHidden, record), 0);
    EXPECT_EQ(record.date, packDate(1980, 1, 1));  // a clock before 1980 reads as 1 Jan 1980

    // The four refusals differ in cause: a read-only file, a directory, a missing parent and a
    // wildcard in the name. The read-only one must come before the file is cut, which the contents
    // show.
    EXPECT_LT(volume.createTruncate("C:\\RO", 0), 0);
    EXPECT_EQ(volume.contents("C:\\RO"), "keep");
    EXPECT_LT(volume.createTruncate("C:\\DIR", 0), 0);
    EXPECT_LT(volume.createTruncate("C:\\NONE\\X", 0), 0);
    EXPECT_LT(volume.createTruncate("C:\\BAD*", 0), 0);
    // Neither the refused calls nor the closed files may keep a handle, since a lost one would
    // shorten the small table for good.
    EXPECT_EQ(volume.openFileCount(), 0);
}

TEST_F(MemoryVolumeFile, HandlesStartAtFiveAndTheLowestFreeComesFirst) {
    volume.addFile("C:\\A", "");
    EXPECT_EQ(volume.openReadWrite("C:\\A"), 5);
    // One file can be open more than once, with a separate handle for each.
    EXPECT_EQ(volume.openReadWrite("C:\\A"), 6);
    EXPECT_EQ(volume.closeFile(5), 0);
    EXPECT_EQ(volume.openReadWrite("C:\\A"), 5);
    // Handle 42 lies beyond the table and 7 inside it but not yet in use; closing either one
    // fails.
    EXPECT_NE(volume.closeFile(42), 0);
    EXPECT_NE(volume.closeFile(7), 0);
    // 15 handles at most, as in a DOS process.
    for (int handle = 7; handle < 20; ++handle) EXPECT_EQ(volume.openReadWrite("C:\\A"), handle);
    EXPECT_LT(volume.openReadWrite("C:\\A"), 0);
    EXPECT_EQ(volume.openFileCount(), 15);
}

// ---- the DOS refusals

TEST(MemoryVolumeRefusals, OpenReadWrite) {
    MemoryVolume volume;
    volume.addFile("C:\\RO", "", kAttrReadOnly);
    // Hidden and system do not stop an open, as the last line shows; the read-only bit does.
    volume.addFile("C:\\HIDDEN", "", kAttrHidden | kAttrSystem);
    volume.addFile("C:\\FAILS", "");
    volume.makeDirectory("C:\\DIR");
    // The path is folded like the others, so lower case reaches C:\FAILS. That file has no
    // attribute that would make the open fail otherwise.
    volume.failOpens("c:\\fails");
    EXPECT_LT(volume.openReadWrite("C:\\RO"), 0);
    EXPECT_LT(volume.openReadWrite("C:\\DIR"), 0);
    EXPECT_LT(volume.openReadWrite("C:\\MISSING"), 0);
    EXPECT_LT(volume.openReadWrite("C:\\FAILS"), 0);
    EXPECT_LT(volume.openReadWrite("C:\\"), 0);
    EXPECT_FALSE(volume.exists("C:\\MISSING"));  // never creates
    EXPECT_GE(volume.openReadWrite("C:\\HIDDEN"), 0);
}

TEST(MemoryVolumeRefusals, DeleteFile) {
    MemoryVolume volume;
    volume.addFile("C:\\RO", "", kAttrReadOnly);
    volume.addFile("C:\\KEPT", "");
    volume.addFile("C:\\HIDDEN", "", kAttrHidden);
    volume.makeDirectory("C:\\DIR");
    // KEPT is an ordinary file, so its refusal comes from this setting alone.
    volume.refuseDelete("C:\\KEPT");
    EXPECT_NE(volume.deleteFile("C:\\RO"), 0);
    EXPECT_NE(volume.deleteFile("C:\\KEPT"), 0);
    EXPECT_NE(volume.deleteFile("C:\\DIR"), 0);
    EXPECT_NE(volume.deleteFile("C:\\MISSING"), 0);
    // Wildcards are not expanded: the call fails as a whole and removes nothing, not even HIDDEN,
    // which could be deleted.
    EXPECT_NE(volume.deleteFile("C:\\*.*"), 0);
    // The list takes no mask and includes the hidden file, so it can prove that nothing was lost.
    EXPECT_EQ(volume.listDirectory("C:\\"), (Names{"RO", "KEPT", "HIDDEN", "DIR"}));
    EXPECT_EQ(volume.deleteFile("C:\\HIDDEN"), 0);
    // The bit has to go first; the same delete failed above while it was set.
    EXPECT_EQ(volume.setAttributes("C:\\RO", 0), 0);
    EXPECT_EQ(volume.deleteFile("C:\\RO"), 0);
    EXPECT_EQ(volume.listDirectory("C:\\"), (Names{"KEPT", "DIR"}));
}

TEST(MemoryVolumeRefusals, RemoveDirectory) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\FULL");
    // A hidden file keeps the directory from being empty, though a search with mask 0 would show
    // nothing in it.
    volume.addFile("C:\\FULL\\F", "", kAttrHidden);
    volume.makeDirectory("C:\\WORK");
    // The read-only bit protects a file from deletion but does not protect a directory from
    // removal.
    volume.makeDirectory("C:\\EMPTY", kAttrDirectory | kAttrReadOnly);
    volume.addFile("C:\\FILE", "");
    volume.setCurrentDirectory("C:\\WORK");
    EXPECT_NE(volume.removeDirectory("C:\\FULL"), 0);
    EXPECT_NE(volume.removeDirectory("C:\\WORK"), 0);
    // This names C:\WORK again, by way of the current directory, so the rule cannot depend on how
    // the path is written.
    EXPECT_NE(volume.removeDirectory("."), 0);
    EXPECT_NE(volume.removeDirectory("C:\\"), 0);
    EXPECT_NE(volume.removeDirectory("C:\\MISSING"), 0);
    EXPECT_NE(volume.removeDirectory("C:\\FILE"), 0);
    EXPECT_EQ(volume.removeDirectory("..\\EMPTY"), 0);
    EXPECT_EQ(volume.listDirectory("C:\\"), (Names{"FULL", "WORK", "FILE"}));
    // WORK was empty all along; it can be removed once it is no longer the current directory.
    volume.setCurrentDirectory("C:\\");
    EXPECT_EQ(volume.removeDirectory("C:\\WORK"), 0);
}

TEST(MemoryVolumeRefusals, RenameFile) {
    MemoryVolume volume;
    volume.addFile("C:\\D\\A.TMP", "a");
    volume.addFile("C:\\D\\B.TMP", "b");
    volume.addFile("C:\\D\\C.TMP", "c");
    volume.makeDirectory("C:\\OTHER");
    volume.addFile("C:\\OTHER\\X", "");
    volume.addDrive('E');
    EXPECT_NE(volume.renameFile("C:\\D\\A.TMP", "C:\\D\\B.TMP"), 0);  // never replaces
    // The new name folds to the old one, which exists, so a rename to itself is refused like any
    // other taken name.
    EXPECT_NE(volume.renameFile("C:\\D\\A.TMP", "c:\\d\\a.tmp"), 0);
    // The target drive exists and has no such file, so the refusal is for the change of drive.
    EXPECT_NE(volume.renameFile("C:\\D\\A.TMP", "E:\\A.TMP"), 0);
    EXPECT_NE(volume.renameFile("C:\\D\\MISSING", "C:\\D\\NEW"), 0);
    EXPECT_NE(volume.renameFile("C:\\D\\A.TMP", "C:\\NONE\\NEW"), 0);
    EXPECT_EQ(volume.contents("C:\\D\\A.TMP"), "a");
    EXPECT_EQ(volume.contents("C:\\D\\B.TMP"), "b");

    // Within the directory the slot stays; into another one the entry
    // takes the first free slot there.
    EXPECT_EQ(volume.renameFile("C:\\D\\A.TMP", "C:\\D\\Z"), 0);
    EXPECT_EQ(volume.listDirectory("C:\\D"), (Names{"Z", "B.TMP", "C.TMP"}));
    // Y is added while X still holds the first slot. Deleting X then opens a gap before Y, and B
    // moves into it, which gives B, Y.
    volume.addFile("C:\\OTHER\\Y", "");
    EXPECT_EQ(volume.deleteFile("C:\\OTHER\\X"), 0);
    EXPECT_EQ(volume.renameFile("C:\\D\\B.TMP", "C:\\OTHER\\B"), 0);
    EXPECT_EQ(volume.listDirectory("C:\\D"), (Names{"Z", "C.TMP"}));
    EXPECT_EQ(volume.listDirectory("C:\\OTHER"), (Names{"B", "Y"}));
    EXPECT_EQ(volume.contents("C:\\OTHER\\B"), "b");
}

TEST(MemoryVolumeRefusals, DirectoriesAreRenamedInTheirParentOnly) {
    MemoryVolume volume;
    volume.addFile("C:\\OLD\\A", "a");
    volume.makeDirectory("C:\\OTHER");
    volume.makeDirectory("C:\\WORK\\SUB");
    volume.setCurrentDirectory("C:\\WORK\\SUB");
    // OTHER exists and has no OLD, so this fails only because the parent would change. A file may
    // make the same move, as B.TMP did in the test before.
    EXPECT_NE(volume.renameFile("C:\\OLD", "C:\\OTHER\\OLD"), 0);
    // The current directory is two levels down, in C:\WORK\SUB, and still holds WORK in place.
    EXPECT_NE(volume.renameFile("C:\\WORK", "C:\\PLAY"), 0);  // it holds the current directory
    EXPECT_EQ(volume.renameFile("C:\\OLD", "C:\\NEW"), 0);
    // What the directory contains moves with it and answers to the new path.
    EXPECT_EQ(volume.contents("C:\\NEW\\A"), "a");
    EXPECT_EQ(volume.listDirectory("C:\\"), (Names{"NEW", "OTHER", "WORK"}));
}

TEST(MemoryVolumeRefusals, InvalidNamesAndCharacter255) {
    MemoryVolume volume;
    volume.addFile("C:\\A.TMP", "");
    std::vector<std::string> invalid;
    for (char c : std::string("\"*+,./:;<=>?[\\]| ")) invalid.push_back(std::string(1, c));
    // Counting starts at 1 because a NUL would end the C string and give the empty name, which has
    // its own row.
    for (int c = 1; c < 0x20; ++c) invalid.push_back(std::string(1, static_cast<char>(c)));
    invalid.push_back("");
    invalid.push_back("A.B.C");
    invalid.push_back(".X");
    for (const std::string& name : invalid) {
        // The message gives the code of the first character, since many of these names cannot be
        // printed; 0 stands for the empty name.
        EXPECT_NE(volume.renameFile("C:\\A.TMP", ("C:\\" + name).c_str()), 0) << int(name.empty() ? 0 : name[0]);
        EXPECT_TRUE(volume.exists("C:\\A.TMP"));
    }
    // The rest of the character set must be accepted. The blank was refused above, so the range
    // starts behind it and the list below can leave it out.
    for (int c = 0x21; c <= 0xFF; ++c) {
        std::string name(1, static_cast<char>(c));
        if (std::string("\"*+,./:;<=>?[\\]|").find(name) != std::string::npos) continue;
        std::string path = "C:\\" + name;
        ASSERT_EQ(volume.renameFile("C:\\A.TMP", path.c_str()), 0) << c;
        // Renaming back gives the next round its source again; without it the following rename
        // would find no A.TMP.
        ASSERT_EQ(volume.renameFile(path.c_str(), "C:\\A.TMP"), 0) << c;
    }
    // Character 255 is an ordinary name for the calls that follow: it can be listed, opened and
    // cut, and deleted.
    ASSERT_EQ(volume.renameFile("C:\\A.TMP", "C:\\\xFF"), 0);
    EXPECT_EQ(volume.listDirectory("C:\\"), Names{"\xFF"});
    int handle = volume.createTruncate("C:\\\xFF", 0);
    EXPECT_GE(handle, 0);
    volume.closeFile(handle);
    EXPECT_EQ(volume.deleteFile("C:\\\xFF"), 0);
}

TEST(MemoryVolumeRefusals, SetAttributesZeroClearsTheStoredBits) {
    MemoryVolume volume;
    volume.addFile("C:\\F", "", kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
    volume.makeDirectory("C:\\DIR", kAttrDirectory | kAttrHidden | kAttrReadOnly);
    EXPECT_EQ(volume.setAttributes("C:\\F", 0), 0);
    EXPECT_EQ(volume.attributes("C:\\F"), 0);
    EXPECT_EQ(volume.setAttributes("c:\\dir", 0), 0);
    // The directory bit is the kind of the entry and survives a value of 0, while hidden and
    // read-only are cleared.
    EXPECT_EQ(volume.attributes("C:\\DIR"), kAttrDirectory);
    EXPECT_NE(volume.setAttributes("C:\\MISSING", 0), 0);
}

// ---- the call log and the console

TEST(MemoryVolumeLog, OneLinePerCallInTheDocumentedFormat) {
    MemoryVolume volume;
    volume.addFile("C:\\TEMP\\A.TMP", std::string(10, 'a'));
    volume.makeDirectory("C:\\TEMP\\OLD");
    // The one key that readKey takes at the end, logged by its code, 121.
    volume.pushKeys({'y'});
    FindRecord record;
    char path[kPathCapacity];
    std::uint8_t block[8192] = {};
    std::uint8_t timer[4];
    volume.findFirst("C:\\TEMP\\*.TMP", 0x20, record);
    volume.findNext(record);
    volume.fullPath(path, "C:\\TEMP\\A.TMP", sizeof path);
    volume.fullPath(path, "Q:\\X", sizeof path);
    volume.setAttributes("C:\\TEMP\\A.TMP", 0);
    int handle = volume.openReadWrite("C:\\TEMP\\A.TMP");
    volume.writeBlock(handle, block, 8192);
    volume.readBlock(handle, block, 8192);
    volume.closeFile(handle);
    volume.flushDiskBuffers();
    volume.renameFile("C:\\TEMP\\A.TMP", "C:\\TEMP\\\xFF");
    handle = volume.createTruncate("C:\\TEMP\\\xFF", 0);
    volume.closeFile(handle);
    volume.deleteFile("C:\\TEMP\\\xFF");
    volume.removeDirectory("C:\\TEMP\\OLD");
    volume.currentTime();
    volume.diskFree(0);
    volume.readTimerCounter(timer);
    volume.allocateMemory(8192);
    volume.print("Delete? ");
    volume.flushOutput();
    volume.readKey();
    // The calls that prepare the volume leave no line, and print leaves none either, though
    // flushOutput does. The first search matches one file, so findNext gives 18, the DOS code for
    // no more files. The write moves the position to the end of the file, so the read gives 0. The
    // clock was not set and reads 0.
    const std::vector<std::string> expected = {
        "findFirst C:\\TEMP\\*.TMP 0x20 = 0",
        "findNext = 18",
        "fullPath C:\\TEMP\\A.TMP = C:\\TEMP\\A.TMP",
        "fullPath Q:\\X = null",
        "setAttributes C:\\TEMP\\A.TMP 0x00 = 0",
        "openReadWrite C:\\TEMP\\A.TMP = 5",
        "writeBlock 5 8192 = 8192",
        "readBlock 5 8192 = 0",
        "closeFile 5 = 0",
        "flushDiskBuffers",
        "renameFile C:\\TEMP\\A.TMP C:\\TEMP\\\xFF = 0",
        "createTruncate C:\\TEMP\\\xFF 0x00 = 5",
        "closeFile 5 = 0",
        "deleteFile C:\\TEMP\\\xFF = 0",
        "removeDirectory C:\\TEMP\\OLD = 0",
        "currentTime = 0",
        "diskFree 0",
        "readTimerCounter",
        "allocateMemory 8192",
        "flushOutput",
        "readKey = 121",
    };
    EXPECT_EQ(volume.calls(), expected);
    EXPECT_EQ(volume.countCalls("closeFile"), 2);
    // The whole name is compared: "close" must not count the lines of closeFile that begin with
    // it.
    EXPECT_EQ(volume.countCalls("close"), 0);
    EXPECT_EQ(volume.countCalls("fullPath"), 2);
    volume.clearCalls();
    EXPECT_TRUE(volume.calls().empty());
}

TEST(MemoryVolumeConsole, KeysClockTimerMemoryAndEnd) {
    MemoryVolume volume;
    // A key without a character arrives as two reads, first 0 and then its code, so both are
    // queued.
    volume.pushKeys({'n', 0, 59});
    EXPECT_EQ(volume.readKey(), 'n');
    EXPECT_EQ(volume.readKey(), 0);
    EXPECT_EQ(volume.readKey(), 59);
    // With no keys left each read gives 27, the Escape character, so a program waiting for an
    // answer does not hang.
    EXPECT_EQ(volume.readKey(), 27);
    EXPECT_EQ(volume.readKey(), 27);

    volume.setTime(0x12345678u);
    std::uint8_t stored[4] = {};
    // The time is both returned and stored, lowest byte first: 0x78, 0x56, 0x34, 0x12.
    EXPECT_EQ(volume.currentTime(stored), 0x12345678u);
    EXPECT_EQ(stored[0], 0x78);
    EXPECT_EQ(stored[3], 0x12);
    LocalDate date = volume.localDate(951782400u + 86399u);  // 2000-02-29 23:59:59 UTC
    // The fields count as in the C library: days from 1, months from 0 and years from 1900, so
    // February 2000 is month 1 of year 100.
    EXPECT_EQ(date.day, 29);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.year, 100);
    volume.setZoneOffset(-3600);
    // The offset is added in seconds, and 0 - 3600 is below zero. Unsigned arithmetic would land
    // in 2106 instead of at 23:00 on 31 December 1969.
    date = volume.localDate(0);  // an hour west of UTC it is still 1969
    EXPECT_EQ(date.day, 31);
    EXPECT_EQ(date.month, 11);
    EXPECT_EQ(date.year, 69);
    volume.setZoneOffset(3600);
    // The other end of the range: in 32 bits the sum would wrap to 3599, a time in January 1970.
    date = volume.localDate(0xFFFFFFFFu);  // 2106-02-07 06:28:15 UTC, one hour on
    EXPECT_EQ(date.day, 7);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.year, 206);

    volume.setTimerBytes(1, 2, 3, 4);
    std::uint8_t timer[4];
    volume.readTimerCounter(timer);
    EXPECT_EQ(std::vector<int>(timer, timer + 4), (std::vector<int>{1, 2, 3, 4}));
    volume.setDiskFigures({7, 8, 512, 4});
    EXPECT_EQ(volume.diskFree(0).bytesPerSector, 512);

    void* block = volume.allocateMemory(8192);
    ASSERT_NE(block, nullptr);
    // Writing the full length shows that the block really has the size asked for.
    std::memset(block, 0, 8192);
    // The size is the same as in the call that succeeded, so the null that follows is due to this
    // setting.
    volume.failAllocation();
    EXPECT_EQ(volume.allocateMemory(8192), nullptr);

    volume.print("a\n");
    // The escape sequence is kept as it is, and both print calls add to one output in the order
    // they were made.
    volume.printName("\x1b[2J");
    EXPECT_EQ(volume.output(), "a\n\x1b[2J");
    volume.clearOutput();
    EXPECT_EQ(volume.output(), "");

    try {
        // The call does not come back: it throws ProgramEnded, so code behind it is not reached.
        // The exit code travels in the exception and also stays in the volume, where it can be
        // read after the catch.
        volume.endProgram(2);
        FAIL() << "endProgram returned";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, 2);
    }
    EXPECT_EQ(volume.exitCode(), 2);
}

}  // namespace
}  // namespace torsk

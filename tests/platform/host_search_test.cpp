// The directory search of the host layer on real directories: attributes,
// the mask rule, dates, sizes, the snapshot and direct look-ups.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/host/host_entries.h"
#include "platform/host/host_services.h"
#include "support/host_testing.h"
#include "support/host_tree.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// The volume label bit is left out, so a look-up with this mask can be refused only for the name,
// never for the kind of entry.
constexpr std::uint8_t kEverything = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory |
                                     kAttrArchive;

// Each test gets a fresh directory and a fresh host layer, since the framework builds a new
// fixture object per test. The tests can therefore count on exact listings with nothing left over
// from another test.
class HostSearch : public ::testing::Test {
protected:
    // The names a search of pattern returns, in order.
    std::vector<std::string> names(const std::string& pattern, std::uint8_t mask) {
        // A search that fails at once gives an empty list, the same as one that matches nothing:
        // the helper does not tell the two apart.
        std::vector<std::string> found;
        FindRecord record;
        for (int status = dos->findFirst(pattern.c_str(), mask, record); status == 0;
             status = dos->findNext(record))
            found.emplace_back(record.name);
        return found;
    }
    // The attributes a direct look-up finds, or -1.
    int attributesOf(const std::string& path, std::uint8_t mask = kEverything) {
        // Only the first record is read, so this suits patterns without wildcards. The result -1
        // stays distinct from 0, which would be an entry found with no attribute set.
        FindRecord record;
        if (dos->findFirst(path.c_str(), mask, record) != 0) return -1;
        return record.attrib;
    }

    // Declared before the services and so destroyed after them: the host layer goes while the
    // directory still exists.
    TempTree dir{"torsk-host"};
    std::unique_ptr<DosServices> dos = makeHostServices();
};

// Every kind of entry is made once, then its attributes are compared twice: by direct look-up and
// by one scan of the whole directory. The two ways must agree, since callers mix them.
TEST_F(HostSearch, AttributesTellWhatReachesBeyondTheName) {
    dir.write("plain.txt", "p");
    dir.write("locked.txt", "l");
    // The given permissions replace the old ones, so no one keeps a write bit.
    fs::permissions(dir / "locked.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    dir.write(".profile", "h");
    dir.write("shared.txt", "s");
    // The second link changes the first name too: both must now read as system, because
    // overwriting the contents through one name would reach the other.
    fs::create_hard_link(dir / "shared.txt", dir / "other-name.txt");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / ".cache");
    fs::create_symlink(dir / "plain.txt", dir / "file-link");
    fs::create_directory_symlink(dir / "sub", dir / "dir-link");
    // The target is never created. A look-up that followed the link would find nothing here, so
    // finding a system entry shows that the link itself is described.
    fs::create_symlink(dir / "missing", dir / "dangling");
    testing::makeFifo((dir / "pipe").string());

    struct Case {
        const char* name;
        int attributes;
    };
    // Links and the pipe carry the system bit alone: neither archive nor directory, even where the
    // link leads to a plain file or a directory.
    const Case cases[] = {
        {"plain.txt", kAttrArchive},
        {"locked.txt", kAttrArchive | kAttrReadOnly},
        {".profile", kAttrArchive | kAttrHidden},
        {"shared.txt", kAttrArchive | kAttrSystem},
        {"other-name.txt", kAttrArchive | kAttrSystem},
        {"sub", kAttrDirectory},
        {".cache", kAttrDirectory | kAttrHidden},
        {"file-link", kAttrSystem},
        {"dir-link", kAttrSystem},
        {"dangling", kAttrSystem},
        {"pipe", kAttrSystem},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(attributesOf(dir.dos(c.name)), c.attributes) << c.name;
    }
    // The scan describes them the same way.
    FindRecord record;
    // Counting the matches catches an entry that the scan leaves out, which the comparisons inside
    // the loop would pass over in silence.
    int seen = 0;
    for (int status = dos->findFirst(dir.dos("*").c_str(), kEverything, record); status == 0;
         status = dos->findNext(record)) {
        for (const auto& c : cases) {
            if (std::string(record.name) == c.name) {
                EXPECT_EQ(record.attrib, c.attributes) << c.name;
                ++seen;
            }
        }
    }
    EXPECT_EQ(seen, static_cast<int>(std::size(cases)));
    // A device is a system entry.
    EXPECT_EQ(attributesOf("C:\\dev\\null") & (kAttrSystem | kAttrArchive | kAttrDirectory), kAttrSystem);
}

// Hidden, system and directory keep an entry out unless the mask has the same bit. Read-only and
// archive never keep anything out, and plain files come with every mask.
TEST_F(HostSearch, TheMaskLetsSpecialEntriesThroughOnlyByTheirBits) {
    dir.write("plain", "");
    dir.write("locked", "");
    fs::permissions(dir / "locked", fs::perms::owner_read);
    dir.write(".hidden", "");
    fs::create_symlink(dir / "plain", dir / "link");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / ".hidden-dir");
    // The pattern "*.*" also matches names without a dot, as in DOS; every name expected below
    // relies on that.
    std::string all = dir.dos("*.*");

    using Names = std::vector<std::string>;
    // Even with an empty mask the read-only file is given.
    EXPECT_EQ(names(all, 0), (Names{"locked", "plain"}));
    EXPECT_EQ(names(all, kAttrArchive), (Names{"locked", "plain"}));
    // The directory bit adds directories to the files and does not replace them. A caller that
    // wants directories alone must test the attributes of each record.
    EXPECT_EQ(names(all, kAttrDirectory), (Names{"locked", "plain", "sub"}));
    // Without the directory bit both directories stay out, while the symbolic link comes in by the
    // system bit.
    EXPECT_EQ(names(all, kAttrArchive | kAttrReadOnly | kAttrHidden | kAttrSystem),
              (Names{".hidden", "link", "locked", "plain"}));
    // A hidden directory needs both bits.
    EXPECT_EQ(names(all, kAttrHidden), (Names{".hidden", "locked", "plain"}));
    EXPECT_EQ(names(all, kAttrHidden | kAttrDirectory),
              (Names{".hidden", ".hidden-dir", "locked", "plain", "sub"}));
    // A direct look-up keeps the same rule.
    EXPECT_EQ(attributesOf(dir.dos("sub"), kAttrArchive), -1);
    EXPECT_EQ(attributesOf(dir.dos("link"), kAttrArchive), -1);
    // The mask decides only whether the entry is given, not which bits are reported: with mask 0
    // both of its bits still come back.
    EXPECT_EQ(attributesOf(dir.dos("locked"), 0), kAttrArchive | kAttrReadOnly);
}

// Byte order puts capitals before "_" and "_" before small letters, hence "README.md", "_x.tmp",
// "a.tmp". The host's file system must itself tell "b.tmp" from "B.TMP", or the two writes would
// make one file.
TEST_F(HostSearch, ScansMatchCaseSensitivelyInByteOrder) {
    for (const char* name : {"b.tmp", "B.TMP", "a.tmp", "_x.tmp", "a.tmp.old", "Makefile", "README",
                             "README.md", "c.TMP"})
        dir.write(name, "");
    using Names = std::vector<std::string>;
    // "a.tmp.old" stays out: the pattern must reach the end of the name.
    EXPECT_EQ(names(dir.dos("*.tmp"), kAttrArchive), (Names{"_x.tmp", "a.tmp", "b.tmp"}));
    EXPECT_EQ(names(dir.dos("*.TMP"), kAttrArchive), (Names{"B.TMP", "c.TMP"}));
    // The ".*" at the end also matches a name with no extension at all.
    EXPECT_EQ(names(dir.dos("README.*"), kAttrArchive), (Names{"README", "README.md"}));
    // A "?" stands for exactly one character here, so "_x.tmp" with its two is not given.
    EXPECT_EQ(names(dir.dos("?.tmp"), kAttrArchive), (Names{"a.tmp", "b.tmp"}));
    EXPECT_EQ(names(dir.dos("*.*"), kAttrArchive),
              (Names{"B.TMP", "Makefile", "README", "README.md", "_x.tmp", "a.tmp", "a.tmp.old", "b.tmp",
                     "c.TMP"}));
    // "/" separates as "\" does, and a relative pattern scans the working
    // directory.
    std::string forward = dir.path().string() + "/a*";
    EXPECT_EQ(names(forward, kAttrArchive), (Names{"a.tmp", "a.tmp.old"}));
    fs::current_path(dir.path());
    EXPECT_EQ(names("*.md", kAttrArchive), (Names{"README.md"}));
    // A drive letter without a separator after it is relative to the working directory, not to the
    // root.
    EXPECT_EQ(names("C:b*", kAttrArchive), (Names{"b.tmp"}));
}

// A pattern without wildcards names one entry, so the search ends after the first record. Wrong
// case, a missing name and a drive other than C: all fail at the first call.
TEST_F(HostSearch, DirectLookUpsFindOneEntryOrNothing) {
    dir.write("a.txt", "12345");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / ".dots");
    fs::create_directory_symlink(dir / "sub", dir / "link");

    FindRecord record;
    ASSERT_EQ(dos->findFirst(dir.dos("a.txt").c_str(), kAttrArchive, record), 0);
    EXPECT_STREQ(record.name, "a.txt");
    EXPECT_EQ(record.size, 5u);
    EXPECT_NE(dos->findNext(record), 0);
    EXPECT_NE(dos->findFirst(dir.dos("A.TXT").c_str(), kAttrArchive, record), 0);
    EXPECT_NE(dos->findFirst(dir.dos("none").c_str(), kEverything, record), 0);
    EXPECT_NE(dos->findFirst("D:\\tmp\\*.*", kEverything, record), 0);
    EXPECT_NE(dos->findFirst("D:a.txt", kEverything, record), 0);

    // A trailing separator looks up the directory itself, and never through
    // a link in its last component.
    EXPECT_EQ(attributesOf(dir.dos("sub") + "\\", kAttrDirectory), kAttrDirectory);
    // Following the link would give the directory bit of "sub"; the system bit shows that the link
    // was looked up despite the separator.
    EXPECT_EQ(attributesOf(dir.dos("link") + "\\"), kAttrSystem);
    // The same entry is now kept out by the mask, as a system entry needs the system bit.
    EXPECT_EQ(attributesOf(dir.dos("link") + "\\", kAttrDirectory), -1);
    EXPECT_EQ(attributesOf("C:\\", kAttrDirectory), kAttrDirectory);

    // "." and ".." stand for directories and are not hidden, even inside a
    // dot-directory; the same directory by its own name is.
    fs::create_directory(dir / ".dots" / "inner");
    // From here ".." is the dot-directory itself, so the checks below reach one directory both by
    // ".." and by its hidden name.
    fs::current_path(dir / ".dots" / "inner");
    EXPECT_EQ(attributesOf(".", kAttrDirectory), kAttrDirectory);
    EXPECT_EQ(attributesOf("..", kAttrDirectory), kAttrDirectory);
    EXPECT_EQ(attributesOf("..\\", kAttrDirectory), kAttrDirectory);
    EXPECT_EQ(attributesOf("C:.", kAttrDirectory), kAttrDirectory);
    // The same directory that ".." found with this mask is refused under its own name, which
    // begins with a dot.
    EXPECT_EQ(attributesOf(dir.dos(".dots"), kAttrDirectory), -1);
    EXPECT_EQ(attributesOf(dir.dos(".dots"), kAttrDirectory | kAttrHidden), kAttrDirectory | kAttrHidden);

    // An empty pattern and a bare drive name no entry (the driver would
    // otherwise turn "C:" into "C:\*.*", the root).
    EXPECT_EQ(attributesOf(""), -1);
    EXPECT_EQ(attributesOf("C:"), -1);
}

// The directory changes at each step while the scan runs. The scan must give no name twice,
// nothing that went before its turn and nothing that appeared after the start, yet miss no entry
// that stayed.
TEST_F(HostSearch, AScanNeverReturnsAnEntryTwiceWhileTheDirectoryEmpties) {
    std::vector<std::string> created;
    // Names run from f100 to f159, all of one length, so byte order is also numeric order and the
    // far end of the scan can be computed from the step.
    for (int i = 0; i < 60; ++i) {
        std::string name = "f" + std::to_string(100 + i);
        dir.write(name, "x");
        created.push_back(name);
    }
    std::set<std::string> returned;
    // Holds every name that must not be returned from now on: those deleted or renamed ahead,
    // their new names, and files created during the scan.
    std::set<std::string> goneAhead;
    FindRecord record;
    int step = 0;
    for (int status = dos->findFirst(dir.dos("*").c_str(), kAttrArchive, record); status == 0;
         status = dos->findNext(record), ++step) {
        std::string name = record.name;
        EXPECT_TRUE(returned.insert(name).second) << name << " came back";
        EXPECT_EQ(goneAhead.count(name), 0u) << name << " was removed before its turn";
        // As the removal does: the entry is renamed to a short name, which
        // sorts before it, then deleted.
        fs::rename(dir / name, dir / "A");
        fs::remove(dir / "A");
        // Other changes meanwhile: one entry ahead is deleted, another is
        // renamed to a later name, and a new file appears.
        if (step % 3 == 0) {
            // Counts down from the far end: step 0 takes f159, step 3 takes f156. Once this meets
            // the scan in the middle the name is already gone, remove gives false and nothing is
            // noted.
            std::string ahead = "f" + std::to_string(100 + 59 - step);
            if (fs::remove(dir / ahead)) goneAhead.insert(ahead);
        }
        if (step % 5 == 1) {
            std::string ahead = "f" + std::to_string(100 + 58 - step);
            // Step 1 renames f157, step 6 f152. The test is needed because renaming a missing name
            // throws, and late steps compute names that the scan has already removed.
            if (fs::exists(dir / ahead)) {
                fs::rename(dir / ahead, dir / ("z" + ahead));
                goneAhead.insert(ahead);
                goneAhead.insert("z" + ahead);
            }
        }
        // These names sort after the "f" names, so a scan that read the directory again would come
        // to them.
        dir.write("new" + std::to_string(step), "");
        goneAhead.insert("new" + std::to_string(step));
    }
    // Guards against a scan that ends early. Eight deletions and six renames take effect ahead of
    // the scan, so 46 of the 60 names should come back.
    EXPECT_GT(returned.size(), 30u);
    for (const auto& name : created) {
        EXPECT_TRUE(returned.count(name) || goneAhead.count(name)) << name << " was never returned";
    }
}

// The state of a search belongs to its record: a search in a subdirectory, or a second one over
// the same directory, must not move the outer one on.
TEST_F(HostSearch, NestedSearchesDoNotDisturbEachOther) {
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    dir.write("a/one", "");
    dir.write("a/two", "");
    dir.write("b/three", "");
    std::vector<std::string> outer;
    std::vector<std::string> inner;
    FindRecord record;
    for (int status = dos->findFirst(dir.dos("*.*").c_str(), kAttrDirectory, record); status == 0;
         status = dos->findNext(record)) {
        outer.emplace_back(record.name);
        // The helper uses a record of its own, so the outer record keeps its place.
        for (const auto& name : names(dir.dos(record.name) + "\\*.*", kAttrArchive)) inner.push_back(name);
        // The same directory again, within the outer search.
        EXPECT_EQ(names(dir.dos("*"), kAttrDirectory).size(), 2u);
    }
    EXPECT_EQ(outer, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(HostSearch, AnAbandonedSearchLeavesNothingOpen) {
    for (int i = 0; i < 5; ++i) dir.write("f" + std::to_string(i), "");
    // The layer keeps the newest scan's directory open, one descriptor
    // whatever the number of scans; a first scan takes it.
    FindRecord first;
    ASSERT_EQ(dos->findFirst(dir.dos("f0*").c_str(), kAttrArchive, first), 0);
    // Ends the record's own hold on the search, so that the baseline counts the descriptor the
    // layer keeps and no other.
    first.reserved.reset();
    int before = testing::countOpenDescriptors();
    for (int i = 0; i < 200; ++i) {
        FindRecord record;
        // The record dies with four of the five entries unread; its destruction alone must release
        // the search.
        ASSERT_EQ(dos->findFirst(dir.dos("*").c_str(), kAttrArchive, record), 0);
    }
    {
        // A record reused for a new search drops the old one.
        FindRecord record;
        for (int i = 0; i < 200; ++i) ASSERT_EQ(dos->findFirst(dir.dos("f*").c_str(), kAttrArchive, record), 0);
        // After 200 searches through one record just its last search is open, one descriptor above
        // the baseline.
        EXPECT_EQ(testing::countOpenDescriptors(), before + 1);
    }
    EXPECT_EQ(testing::countOpenDescriptors(), before);
}

TEST_F(HostSearch, SizesAreSixtyFourBitAndDirectoriesHaveNone) {
    auto big = dir.write("big.img", "");
    // 5368709120 bytes, above the 32-bit limit: a size cut to 32 bits would read 1073741824.
    std::uintmax_t fiveGiB = 5ull << 30;
    fs::resize_file(big, fiveGiB);  // sparse: no blocks are written
    fs::create_directory(dir / "sub");
    FindRecord record;
    ASSERT_EQ(dos->findFirst(dir.dos("big.*").c_str(), kAttrArchive, record), 0);
    EXPECT_EQ(record.size, fiveGiB);
    ASSERT_EQ(dos->findFirst(dir.dos("sub").c_str(), kAttrDirectory, record), 0);
    EXPECT_EQ(record.size, 0u);
}

// The host allows a backslash within a name, but in a DOS path it separates: "a\b" would be read
// as "b" in directory "a", a different entry. The scan leaves such a name out.
TEST_F(HostSearch, ScansSkipNamesThatNoDosPathCanName) {
    dir.write("a\\b", "");
    dir.write("plain", "");
    EXPECT_EQ(names(dir.dos("*"), kAttrArchive), (std::vector<std::string>{"plain"}));
}

using testing::localSeconds;

// Packed times count in steps of two seconds, so odd seconds round down. Moments before 1980
// become its first instant and those after 2107 its last, rather than wrapping round.
TEST(HostEntryStamp, LocalTimeToEvenSecondsWithinThePackedRange) {
    struct Case {
        long long seconds;
        PackedDate date;
        PackedTime time;
    };
    // The expected moments are built from local time, so the table holds in whatever time zone the
    // test runs. The pairs around 1980 and 2108 sit one second on either side of each limit.
    const Case cases[] = {
        {localSeconds(2001, 2, 3, 4, 5, 7), packDate(2001, 2, 3), packTime(4, 5, 6)},
        {localSeconds(2001, 2, 3, 4, 5, 6), packDate(2001, 2, 3), packTime(4, 5, 6)},
        {localSeconds(1999, 12, 31, 23, 59, 59), packDate(1999, 12, 31), packTime(23, 59, 58)},
        {localSeconds(1980, 1, 1, 0, 0, 0), packDate(1980, 1, 1), packTime(0, 0, 0)},
        {localSeconds(1979, 12, 31, 23, 59, 59), packDate(1980, 1, 1), packTime(0, 0, 0)},
        {0, packDate(1980, 1, 1), packTime(0, 0, 0)},
        {-1000000000, packDate(1980, 1, 1), packTime(0, 0, 0)},
        {localSeconds(2107, 12, 31, 23, 59, 59), packDate(2107, 12, 31), packTime(23, 59, 58)},
        {localSeconds(2108, 1, 1, 0, 0, 0), packDate(2107, 12, 31), packTime(23, 59, 58)},
        {localSeconds(2200, 6, 1, 12, 0, 0), packDate(2107, 12, 31), packTime(23, 59, 58)},
    };
    for (const auto& c : cases) {
        PackedStamp stamp = host::stampOf(c.seconds);
        EXPECT_EQ(stamp.date, c.date) << c.seconds;
        EXPECT_EQ(stamp.time, c.time) << c.seconds;
    }
}

// Sets real file times and reads them back through both kinds of search, so the rounding and the
// limits are checked on records too. The file system must be able to store a date in 2150.
TEST_F(HostSearch, RecordsCarryTheModificationStamp) {
    auto odd = dir.write("odd", "");
    // The time is set after the write, which would otherwise replace it with the present.
    testing::setModificationTime(odd.string(), localSeconds(2010, 7, 8, 9, 10, 11));
    auto old = dir.write("old", "");
    testing::setModificationTime(old.string(), localSeconds(1975, 5, 5, 5, 5, 5));
    auto late = dir.write("late", "");
    testing::setModificationTime(late.string(), localSeconds(2150, 1, 1, 0, 0, 0));

    FindRecord record;
    ASSERT_EQ(dos->findFirst(dir.dos("odd").c_str(), kAttrArchive, record), 0);
    EXPECT_EQ(record.date, packDate(2010, 7, 8));
    EXPECT_EQ(record.time, packTime(9, 10, 10));
    // The same file by a scan must carry the same stamp as by the direct look-up above.
    ASSERT_EQ(dos->findFirst(dir.dos("o*").c_str(), kAttrArchive, record), 0);
    ASSERT_STREQ(record.name, "odd");
    EXPECT_EQ(record.date, packDate(2010, 7, 8));
    EXPECT_EQ(record.time, packTime(9, 10, 10));
    ASSERT_STREQ(record.name, "odd");
    ASSERT_EQ(dos->findNext(record), 0);
    ASSERT_STREQ(record.name, "old");
    EXPECT_EQ(record.date, packDate(1980, 1, 1));
    // Midnight packs to 0, so the earliest stamp has a zero time but a date of its own.
    EXPECT_EQ(record.time, 0);
    ASSERT_EQ(dos->findFirst(dir.dos("late").c_str(), kAttrArchive, record), 0);
    EXPECT_EQ(record.date, packDate(2107, 12, 31));
    EXPECT_EQ(record.time, packTime(23, 59, 58));
}

}  // namespace
}  // namespace torsk

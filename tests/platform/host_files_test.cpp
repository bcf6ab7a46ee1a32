// Files, directories, disks and clock of the host layer on real entries.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/host_services.h"
#include "support/host_testing.h"
#include "support/host_tree.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Runs the services that makeHostServices returns against real entries in a temporary directory.
// The file tests set entries up with std::filesystem or the tree's write, act through dos on the
// paths that dir.dos gives, and then look at the disk directly, so the layer's own answers are not
// the sole evidence. A handle comes from openReadWrite or createTruncate, serves readBlock and
// writeBlock, and is dead after closeFile. Tree and services belong to the fixture, which
// GoogleTest builds anew for every test, so nothing left on disk by one test reaches the next.
class HostFiles : public ::testing::Test {
protected:
    // Reads from the handle's present position to the end and leaves it there. The loop stops at 0
    // and at -1 alike, so a failed read looks like the end of the file; callers must compare the
    // text they expect.
    std::string contents(int handle) {
        std::string text;
        // Kept shorter than the test's text so that several reads must join up: the 12 bytes of
        // "NEW contents" come as 7, then 5, then 0.
        char chunk[7];
        for (long got; (got = dos->readBlock(handle, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(got));
        return text;
    }

    // Declared before dos, so it is destroyed after it: the services are gone by the time the tree
    // goes.
    TempTree dir{"torsk-host"};
    std::unique_ptr<DosServices> dos = makeHostServices();
};

TEST_F(HostFiles, WritesReachTheFileAndReadBack) {
    dir.write("data", "old contents");
    int handle = dos->openReadWrite(dir.dos("data").c_str());
    ASSERT_GE(handle, 0);
    // Opening neither cuts the file nor moves to its end: 3 bytes replace "old" and the other 9
    // stay, which gives "NEW contents".
    EXPECT_EQ(dos->writeBlock(handle, "NEW", 3), 3);
    EXPECT_EQ(dos->closeFile(handle), 0);
    dos->flushDiskBuffers();
    EXPECT_EQ(testing::readFile(dir / "data"), "NEW contents");

    // A new open starts at the first byte again, so contents sees the whole text and leaves the
    // position at the end for the read of 0 that follows.
    handle = dos->openReadWrite(dir.dos("data").c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(contents(handle), "NEW contents");
    // At the end, a read gives 0; a whole-buffer read gives what there is.
    char buffer[64];
    EXPECT_EQ(dos->readBlock(handle, buffer, sizeof buffer), 0);
    EXPECT_EQ(dos->closeFile(handle), 0);

    handle = dos->openReadWrite(dir.dos("data").c_str());
    // 64 bytes are asked for and 12 exist: a short count is a success here, not an error.
    EXPECT_EQ(dos->readBlock(handle, buffer, sizeof buffer), 12);
    dos->closeFile(handle);
    // A handle that is closed, or was never opened here, is refused.
    EXPECT_EQ(dos->readBlock(handle, buffer, sizeof buffer), -1);
    EXPECT_EQ(dos->writeBlock(handle, "x", 1), -1);
    EXPECT_NE(dos->closeFile(handle), 0);
    // Descriptor 1 is normally open in the process as standard output, yet the layer did not hand
    // it out. Accepting it would let file data land there.
    EXPECT_EQ(dos->writeBlock(1, "x", 1), -1);
    EXPECT_NE(dos->closeFile(-1), 0);
}

TEST_F(HostFiles, AWrittenFileIsOnTheMediumAndOutOfTheCacheOnceClosed) {
    // Where synced pages stay cached, the count after the close could not be 0 whatever the layer
    // did, so the test would prove nothing.
    if (!testing::dropsSyncedPages(dir.path().string()))
        GTEST_SKIP() << "this file system keeps the pages of synced files";
    std::string block(8192, 'k');
    // Old and new contents have the same length, 8 blocks of 8192 or 65536 bytes, so the writes
    // replace every old byte and any 'o' found later is a byte that was not overwritten.
    auto file = dir.write("pass", std::string(8 * 8192, 'o'));
    ASSERT_GT(testing::cachedPages(file.string()), 0);  // what a plain write leaves behind

    int handle = dos->openReadWrite(dir.dos("pass").c_str());
    ASSERT_GE(handle, 0);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(dos->writeBlock(handle, block.data(), block.size()), 8192);
    // Pages must still be cached before the close; otherwise the 0 after it could not be credited
    // to closeFile.
    EXPECT_GT(testing::cachedPages(file.string()), 0);
    dos->closeFile(handle);
    // Synced and dropped: the read-back of the next step reads the medium.
    EXPECT_EQ(testing::cachedPages(file.string()), 0);
    // This comes after the count because a plain read brings the pages back into the cache.
    EXPECT_EQ(testing::readFile(file), std::string(8 * 8192, 'k'));
}

TEST_F(HostFiles, AFullDiskMakesWritesComeBackShort) {
    ::testing::GTEST_FLAG(death_test_style) = "fast";
    // The file must exist before the child starts, because openReadWrite does not create one.
    dir.write("file", "");
    std::string path = dir.dos("file");
    // In a child, whose file size limit stands in for a full disk: 10000
    // bytes fit, so the second block comes back short and the third gets
    // nothing at all.
    EXPECT_EXIT(
        {
            testing::limitFileSize(10000);
            std::string block(8192, 'b');
            int handle = dos->openReadWrite(path.c_str());
            long first = dos->writeBlock(handle, block.data(), block.size());
            long second = dos->writeBlock(handle, block.data(), block.size());
            long third = dos->writeBlock(handle, block.data(), block.size());
            dos->closeFile(handle);
            std::exit(handle >= 0 && first == 8192 && second == 10000 - 8192 && third == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The child wrote to the same file on disk, so the parent can measure it: 8192 bytes from the
    // first block and 1808 from the second make 10000. The child's std::exit does not destroy the
    // fixture, so the tree is still there to look at.
    EXPECT_EQ(fs::file_size(dir / "file"), 10000u);
}

TEST_F(HostFiles, OpenNeverCreatesAndCreateTruncateCuts) {
    EXPECT_LT(dos->openReadWrite(dir.dos("missing").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // An empty name leaves the path of the tree itself, which exists but is no file.
    EXPECT_LT(dos->openReadWrite(dir.dos("").c_str()), 0);  // the directory itself

    dir.write("full", "some bytes");
    int handle = dos->createTruncate(dir.dos("full").c_str(), 0);
    ASSERT_GE(handle, 0);
    dos->closeFile(handle);
    // Ten bytes were there and nothing was written, so the size of 0 comes from createTruncate
    // alone.
    EXPECT_EQ(fs::file_size(dir / "full"), 0u);

    // The cut never creates: a file that is not there stays away.
    EXPECT_LT(dos->createTruncate(dir.dos("fresh").c_str(), 0), 0);
    EXPECT_FALSE(fs::exists(dir / "fresh"));
    EXPECT_LT(dos->createTruncate("D:\\fresh", 0), 0);
}

TEST_F(HostFiles, EntriesWhoseContentsAreNotThisNamesAloneAreRefused) {
    auto target = dir.write("target", "precious");
    fs::create_symlink(target, dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // Both names of a hard-linked file are tried below, since neither is more the original than
    // the other.
    auto shared = dir.write("shared", "shared bytes");
    fs::create_hard_link(shared, dir / "second-name");
    testing::makeFifo((dir / "pipe").string());  // no writer: opening it must not wait
    fs::create_directory(dir / "sub");

    for (const char* name : {"link", "dangling", "shared", "second-name", "pipe", "sub"}) {
        std::string path = dir.dos(name);
        int handle = dos->openReadWrite(path.c_str());
        EXPECT_LT(handle, 0) << name;
        // Reached with an open handle only when the expectation above has failed; closing it keeps
        // one wrong row from disturbing the next.
        if (handle >= 0) dos->closeFile(handle);
        handle = dos->createTruncate(path.c_str(), 0);
        EXPECT_LT(handle, 0) << name;
        if (handle >= 0) dos->closeFile(handle);
    }
    // An error code is not enough: a call that cut the file first and refused it afterwards would
    // return a failure with the contents already gone.
    EXPECT_EQ(testing::readFile(target), "precious");
    EXPECT_EQ(testing::readFile(shared), "shared bytes");
    EXPECT_EQ(testing::readFile(dir / "second-name"), "shared bytes");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));  // not created through the link
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    // A device is refused as well.
    EXPECT_LT(dos->openReadWrite("C:\\dev\\null"), 0);
    EXPECT_LT(dos->createTruncate("C:\\dev\\null", 0), 0);
}

TEST_F(HostFiles, RenameNeverReplaces) {
    dir.write("a", "first");
    dir.write("b", "second");
    // rename on a POSIX system replaces an existing target silently, so the layer has to refuse by
    // itself and leave both files as they were.
    EXPECT_NE(dos->renameFile(dir.dos("a").c_str(), dir.dos("b").c_str()), 0);
    EXPECT_EQ(testing::readFile(dir / "a"), "first");
    EXPECT_EQ(testing::readFile(dir / "b"), "second");
    // Not onto itself, nor onto a directory or a link.
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "nowhere", dir / "link");
    EXPECT_NE(dos->renameFile(dir.dos("a").c_str(), dir.dos("a").c_str()), 0);
    EXPECT_NE(dos->renameFile(dir.dos("a").c_str(), dir.dos("sub").c_str()), 0);
    // The link points nowhere, so a check that follows it would find the name free. The name is
    // taken all the same.
    EXPECT_NE(dos->renameFile(dir.dos("a").c_str(), dir.dos("link").c_str()), 0);
    EXPECT_EQ(testing::readFile(dir / "a"), "first");

    EXPECT_EQ(dos->renameFile(dir.dos("a").c_str(), dir.dos("c").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(testing::readFile(dir / "c"), "first");
    // The source went away with the rename to "c", so this fails for want of a file, though "d" is
    // free.
    EXPECT_NE(dos->renameFile(dir.dos("a").c_str(), dir.dos("d").c_str()), 0);
}

TEST_F(HostFiles, DeleteTakesFilesAndLinksButNotDirectories) {
    auto target = dir.write("target", "kept");
    fs::create_symlink(target, dir / "link");
    dir.write("file", "");
    fs::create_directory(dir / "sub");
    EXPECT_EQ(dos->deleteFile(dir.dos("file").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "file"));
    EXPECT_NE(dos->deleteFile(dir.dos("file").c_str()), 0);
    // The link itself is removed, and the file it points to keeps its contents.
    EXPECT_EQ(dos->deleteFile(dir.dos("link").c_str()), 0);
    EXPECT_EQ(testing::readFile(target), "kept");
    // The directory is empty, so the refusal comes from its kind and not from what it holds.
    EXPECT_NE(dos->deleteFile(dir.dos("sub").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

TEST_F(HostFiles, InsideAWalkNamesGoFromTheDirectoriesThatWereEntered) {
    fs::create_directory(dir / "listed");
    fs::create_directory(dir / "other");
    dir.write("listed/f", "listed");
    dir.write("other/g", "other");
    // From here until endWalk, names are resolved through the directories that the searches have
    // entered, not by following the path afresh.
    dos->beginWalk(dir.dos("*").c_str(), "", false);
    FindRecord record;
    ASSERT_EQ(dos->findFirstDirectory(dir.dos("*.*").c_str(), kAttrDirectory, record), 0);
    ASSERT_STREQ(record.name, "listed");
    // Searching inside "listed" is what enters it, and finding "f" is what makes that name usable
    // for the deletion below. Nothing searches "other", so "g" stays out of reach there.
    ASSERT_EQ(dos->findFirst(dir.dos("listed\\*").c_str(), kAttrArchive, record), 0);
    // The entered directory moves away and a namesake takes its place: the
    // name goes from the directory that was entered.
    fs::rename(dir / "listed", dir / "moved");
    fs::create_directory(dir / "listed");
    dir.write("listed/f", "namesake");
    EXPECT_EQ(dos->deleteFile(dir.dos("listed\\f").c_str()), 0);
    // The file that was found has gone from the directory's new place, while the namesake under
    // the old path is untouched.
    EXPECT_FALSE(fs::exists(dir / "moved" / "f"));
    EXPECT_EQ(testing::readFile(dir / "listed" / "f"), "namesake");
    // A directory that the walk never entered is out of its reach, and so
    // is a name that no search there described.
    EXPECT_NE(dos->deleteFile(dir.dos("other\\g").c_str()), 0);
    EXPECT_EQ(testing::readFile(dir / "other" / "g"), "other");
    // Here the directory was entered but no search gave "g", so the open is refused for the name,
    // not for the directory.
    EXPECT_LT(dos->openReadWrite(dir.dos("listed\\g").c_str()), 0);
    dos->endWalk();
    // Outside a walk a path is a path again.
    EXPECT_EQ(dos->deleteFile(dir.dos("other\\g").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "other" / "g"));
    // A path that names a directory deletes nothing.
    EXPECT_NE(dos->deleteFile(dir.dos("other\\").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "other"));
}

TEST_F(HostFiles, RemoveDirectoryRefusesTheCurrentOneAndFullOnes) {
    fs::create_directory(dir / "work");
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "full");
    dir.write("full/x", "");
    // Relative paths start from the process's current directory, so "." and "..\work" below are
    // two more spellings of the absolute path tried first.
    fs::current_path(dir / "work");

    EXPECT_NE(dos->removeDirectory(dir.dos("work").c_str()), 0);
    EXPECT_NE(dos->removeDirectory("."), 0);
    EXPECT_NE(dos->removeDirectory("..\\work"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "work"));
    EXPECT_NE(dos->removeDirectory("..\\full"), 0);
    EXPECT_TRUE(fs::exists(dir / "full" / "x"));
    EXPECT_EQ(dos->removeDirectory("..\\empty"), 0);
    EXPECT_FALSE(fs::exists(dir / "empty"));

    // Stepping out is what makes "work" removable: the same empty directory was refused while it
    // was the current one.
    fs::current_path(dir.path());
    EXPECT_EQ(dos->removeDirectory("work"), 0);
    EXPECT_FALSE(fs::exists(dir / "work"));
}

TEST_F(HostFiles, ClearingAttributesGivesTheOwnerWriteBackButNotThroughALink) {
    constexpr auto readOnly = fs::perms::owner_read | fs::perms::group_read;
    auto locked = dir.write("locked", "x");
    fs::permissions(locked, readOnly);
    auto target = dir.write("target", "y");
    fs::permissions(target, readOnly);
    fs::create_symlink(target, dir / "link");
    fs::create_directory(dir / "sub");
    fs::permissions(dir / "sub", fs::perms::owner_read | fs::perms::owner_exec);

    dos->setAttributes(dir.dos("locked").c_str(), 0);
    // Only the owner's write bit is added: 0440 becomes 0640, and the group still cannot write.
    EXPECT_EQ(fs::status(locked).permissions(), readOnly | fs::perms::owner_write);
    dos->setAttributes(dir.dos("link").c_str(), 0);
    // A chmod that followed the link would have made the target 0640; it must still be 0440.
    EXPECT_EQ(fs::status(target).permissions(), readOnly);
    dos->setAttributes(dir.dos("sub").c_str(), 0);
    EXPECT_TRUE((fs::status(dir / "sub").permissions() & fs::perms::owner_write) != fs::perms::none);

    FindRecord record;
    ASSERT_EQ(dos->findFirst(dir.dos("locked").c_str(), kAttrArchive, record), 0);
    // Equality also shows that the read-only bit is gone from what a search reports.
    EXPECT_EQ(record.attrib, kAttrArchive);
}

TEST_F(HostFiles, DiskClockAndTimer) {
    DiskFigures figures = dos->diskFree(0);
    EXPECT_NE(figures.bytesPerSector, 0);
    EXPECT_NE(figures.sectorsPerCluster, 0);
    // A drive that is not there is reported through zero figures, not through an error code, so
    // callers must test for 0 before they divide.
    DiskFigures other = dos->diskFree(4);
    EXPECT_EQ(other.bytesPerSector, 0);
    EXPECT_EQ(other.totalClusters, 0);

    std::uint8_t stored[4] = {};
    std::uint32_t seconds = dos->currentTime(stored);
    // The four bytes hold the returned value with the lowest byte first: 1600000000, or
    // 0x5F5E1000, is stored as 00 10 5E 5F. The last byte is widened before its shift because 128
    // or more shifted by 24 would not fit a signed int.
    EXPECT_EQ(seconds, static_cast<std::uint32_t>(stored[0] | stored[1] << 8 | stored[2] << 16 |
                                                  static_cast<std::uint32_t>(stored[3]) << 24));
    EXPECT_GT(seconds, 1600000000u);
    LocalDate date = dos->localDate(seconds);
    EXPECT_GE(date.day, 1);
    EXPECT_LE(date.day, 31);
    EXPECT_GE(date.month, 0);
    EXPECT_LE(date.month, 11);
    // Months count from 0 and years from 1900, so 120 is 2020, the year in which the bound of
    // 1600000000 seconds falls.
    EXPECT_GE(date.year, 120);

    // Four bytes from the kernel's random source: two reads that agree in
    // all 64 bits would be a broken source.
    std::uint8_t first[4] = {};
    std::uint8_t second[4] = {};
    dos->readTimerCounter(first);
    dos->readTimerCounter(second);
    EXPECT_NE(std::memcmp(first, second, 4), 0);

    void* memory = dos->allocateMemory(8192);
    ASSERT_NE(memory, nullptr);
    // The block belongs to the caller and goes back through std::free, so allocateMemory must take
    // it from the malloc family.
    std::free(memory);
}

}  // namespace
}  // namespace torsk

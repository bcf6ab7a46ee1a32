// The services of a dry run over the in-memory volume: each change is taken
// as done and never reaches the volume, and what is asked afterwards is
// answered as if it had been.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dry_run_services.h"
#include "support/memory_volume.h"

namespace torsk {
namespace {

constexpr std::uint8_t kEvery = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;

// The names a search of the pattern gives, in order ("." and ".." of a
// subdirectory too, as DOS gives them).
std::vector<std::string> found(DosServices& dos, const char* pattern, std::uint8_t mask = kEvery) {
    std::vector<std::string> names;
    FindRecord record;
    for (int status = dos.findFirst(pattern, mask, record); status == 0; status = dos.findNext(record))
        names.emplace_back(record.name);
    return names;
}

std::vector<std::string> directoriesFound(DosServices& dos, const char* pattern) {
    std::vector<std::string> names;
    FindRecord record;
    for (int status = dos.findFirstDirectory(pattern, kEvery, record); status == 0;
         status = dos.findNextDirectory(record))
        names.emplace_back(record.name);
    return names;
}

class DryRunServicesTest : public ::testing::Test {
protected:
    DryRunServicesTest() {
        volume_.addFile("C:\\T\\A.TMP", "aaaa");
        volume_.addFile("C:\\T\\B.TMP", "bb");
        volume_.addFile("C:\\T\\SUB\\C.TMP", "c");
        volume_.addFile("C:\\T\\SUB\\H.SYS", "h", kAttrArchive | kAttrHidden | kAttrSystem);
        volume_.makeDirectory("C:\\T\\SUB\\INNER");
        volume_.setCurrentDirectory("C:\\T");
        volume_.clearCalls();
    }

    MemoryVolume volume_;
    DryRunServices dry_{volume_};
};

TEST_F(DryRunServicesTest, ADeletedFileIsNoLongerFoundAndStaysOnTheVolume) {
    EXPECT_EQ(dry_.deleteFile("A.TMP").value, 0);
    // Every way of asking: a wildcard search, the literal name, a look-up.
    EXPECT_EQ(found(dry_, "C:\\T\\*.*"), (std::vector<std::string>{".", "..", "B.TMP", "SUB"}));
    EXPECT_EQ(found(dry_, "*.TMP"), std::vector<std::string>{"B.TMP"});
    FindRecord record;
    EXPECT_NE(dry_.findFirst("C:\\T\\A.TMP", kEvery, record), 0);
    EXPECT_NE(dry_.findEntry("C:\\T\\A.TMP", kEvery, record), 0);
    // A second delete finds no such file, as after a real one.
    EXPECT_EQ(dry_.deleteFile("C:\\T\\A.TMP").value, kFileNotFound);

    EXPECT_EQ(volume_.contents("C:\\T\\A.TMP"), "aaaa");
    EXPECT_EQ(volume_.countCalls("deleteFile"), 0);
}

TEST_F(DryRunServicesTest, ARenamedFileIsFoundUnderItsNewName) {
    ASSERT_EQ(dry_.renameFile("C:\\T\\A.TMP", "C:\\T\\~~~~~"), 0);
    EXPECT_EQ(found(dry_, "C:\\T\\*.*"), (std::vector<std::string>{".", "..", "B.TMP", "SUB"}));
    FindRecord record;
    ASSERT_EQ(dry_.findEntry("C:\\T\\~~~~~", kEvery, record), 0);
    EXPECT_STREQ(record.name, "~~~~~");
    EXPECT_EQ(record.size, 4u);
    ASSERT_EQ(dry_.findFirst("C:\\T\\~~~~~", kEvery, record), 0);
    EXPECT_EQ(dry_.findNext(record), kNoMoreFiles);

    // The old name is gone; the new one is taken; the file moves on and is
    // deleted under the name it has.
    EXPECT_NE(dry_.renameFile("C:\\T\\A.TMP", "C:\\T\\X"), 0);
    EXPECT_NE(dry_.renameFile("C:\\T\\B.TMP", "C:\\T\\~~~~~"), 0);
    ASSERT_EQ(dry_.renameFile("C:\\T\\~~~~~", "C:\\T\\X"), 0);
    EXPECT_NE(dry_.findEntry("C:\\T\\~~~~~", kEvery, record), 0);
    EXPECT_EQ(dry_.deleteFile("C:\\T\\X").value, 0);
    EXPECT_NE(dry_.findEntry("C:\\T\\X", kEvery, record), 0);
    EXPECT_EQ(dry_.deleteFile("C:\\T\\X").value, kFileNotFound);

    EXPECT_EQ(volume_.listDirectory("C:\\T"), (std::vector<std::string>{"A.TMP", "B.TMP", "SUB"}));
    EXPECT_EQ(volume_.countCalls("renameFile"), 0);
}

TEST_F(DryRunServicesTest, ADirectoryIsRemovedOnceEverythingInItIsGone) {
    // A hidden system file, a file and a subdirectory hold it, each alone.
    EXPECT_NE(dry_.removeDirectory("C:\\T\\SUB"), 0);
    EXPECT_EQ(dry_.removeDirectory("C:\\T\\SUB\\INNER"), 0);
    EXPECT_NE(dry_.removeDirectory("C:\\T\\SUB"), 0);
    EXPECT_EQ(dry_.deleteFile("C:\\T\\SUB\\C.TMP").value, 0);
    EXPECT_NE(dry_.removeDirectory("C:\\T\\SUB"), 0);
    // A file renamed into it stays there under its new name.
    ASSERT_EQ(dry_.renameFile("C:\\T\\SUB\\H.SYS", "C:\\T\\SUB\\Z"), 0);
    EXPECT_NE(dry_.removeDirectory("C:\\T\\SUB"), 0);
    EXPECT_EQ(dry_.deleteFile("C:\\T\\SUB\\Z").value, 0);
    EXPECT_EQ(dry_.removeDirectory("C:\\T\\SUB"), 0);

    EXPECT_EQ(directoriesFound(dry_, "C:\\T\\*.*"), (std::vector<std::string>{".", ".."}));
    EXPECT_NE(dry_.removeDirectory("C:\\T\\SUB"), 0);
    EXPECT_TRUE(volume_.exists("C:\\T\\SUB\\INNER"));
    EXPECT_EQ(volume_.countCalls("removeDirectory"), 0);
}

TEST_F(DryRunServicesTest, TheCurrentDirectoryIsNotRemoved) {
    volume_.setCurrentDirectory("C:\\T\\SUB\\INNER");
    EXPECT_EQ(dry_.removeDirectory("C:\\T\\SUB\\INNER"), kCurrentDirectory);
    volume_.setCurrentDirectory("C:\\T");
    EXPECT_EQ(dry_.removeDirectory("C:\\T\\SUB\\INNER"), 0);
}

TEST_F(DryRunServicesTest, WritesCutsAndAttributesGoNowhere) {
    std::vector<std::string> written;
    volume_.onWrite = [&](const std::string& path, std::uint64_t, const std::uint8_t*, std::size_t) {
        written.push_back(path);
    };
    int handle = dry_.openReadWrite("C:\\T\\A.TMP");
    ASSERT_GE(handle, 0);
    // The volume was asked (the host warns at this open) and holds nothing
    // open now.
    EXPECT_EQ(volume_.countCalls("openReadWrite"), 1);
    EXPECT_EQ(volume_.openFileCount(), 0);
    EXPECT_EQ(dry_.fileLength(handle), 4);
    const char block[3] = {'x', 'y', 'z'};
    EXPECT_EQ(dry_.writeBlock(handle, block, sizeof block).value, 3);
    EXPECT_EQ(dry_.closeFile(handle), 0);
    EXPECT_NE(dry_.closeFile(handle), 0);

    handle = dry_.createTruncate("C:\\T\\B.TMP", 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(dry_.closeFile(handle), 0);
    EXPECT_EQ(dry_.setAttributes("C:\\T\\SUB\\H.SYS", 0), 0);
    dry_.flushDiskBuffers();
    dry_.syncDirectoryOf("C:\\T\\A.TMP");

    EXPECT_TRUE(written.empty());
    EXPECT_EQ(volume_.contents("C:\\T\\A.TMP"), "aaaa");
    EXPECT_EQ(volume_.contents("C:\\T\\B.TMP"), "bb");
    EXPECT_EQ(volume_.attributes("C:\\T\\SUB\\H.SYS"), kAttrArchive | kAttrHidden | kAttrSystem);
    for (const char* change : {"createTruncate", "writeBlock", "setAttributes", "flushDiskBuffers", "syncDirectoryOf"})
        EXPECT_EQ(volume_.countCalls(change), 0) << change;

    // A file that cannot be opened says so, as it would.
    volume_.failOpens("C:\\T\\B.TMP");
    EXPECT_LT(dry_.openReadWrite("C:\\T\\B.TMP").value, 0);
}

TEST_F(DryRunServicesTest, WhatIsLeftIsCountedBelow) {
    dry_.reportLeft("C:\\T\\SUB", "not entered");
    EXPECT_EQ(volume_.leftCount(), 1u);
    EXPECT_EQ(dry_.leftCount(), 1u);
    EXPECT_EQ(volume_.errors(), std::vector<std::string>{"C:\\T\\SUB: not entered"});
}

}  // namespace
}  // namespace torsk

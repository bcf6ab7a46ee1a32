#include "destroy/overwrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cipher/generators.h"
#include "cipher/morvane.h"
#include "run/buffers.h"
#include "run/run_settings.h"
#include "support/memory_volume.h"
#include "destroy/recording_volume.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::repeated;

constexpr std::size_t kBlock = 8192;
constexpr char kPath[] = "C:\\TEMP\\A.TMP";
constexpr char kOther[] = "C:\\TEMP\\B.TMP";
constexpr char kFailed[] = "\nOVERWRITE FAILED!\n";
constexpr char kCompareFailure[] = "Byte compare failure.\n\n";
constexpr char kLengthFailure[] = "Readback length check failed.\n\n";

// One writeBlock as the volume saw it, with the number of opens made so far,
// which tells the step it belongs to (open 1 is step A of pass 1, open 2 step
// B, open 3 step C, open 4 step A of pass 2 and so on).
struct SeenWrite {
    int openNumber;
    std::string path;
    std::uint64_t offset;
    Bytes data;
};

// The thrown value that stops a call in the middle, from inside onWrite.
struct StopHere {};

class OverwriteTest : public testing::FreshProcessTest {
protected:
    void SetUp() override {
        settings.overwritePasses = 1;
        const std::uint8_t key[] = "a key for the overwrite tests";
        workingGenerator.setKey(key, sizeof key - 1);
        savedGenerator.wipeState();
        start = workingGenerator;
        readBuffer = readArea.data();

        volume.makeDirectory("C:\\TEMP");
        volume.onWrite = [this](const std::string& path, std::uint64_t offset, const std::uint8_t* data,
                                std::size_t count) {
            seen.push_back({volume.countCalls("openReadWrite"), path, offset, Bytes(data, data + count)});
            if (stopAfterWrites > 0 && static_cast<int>(seen.size()) >= stopAfterWrites) throw StopHere{};
        };
    }

    // count keystream bytes of the start state from offset on, XORed with flip.
    Bytes keystream(std::size_t offset, std::size_t count, std::uint8_t flip = 0) const {
        morvane generator = start;
        for (std::size_t i = 0; i < offset; ++i) generator.encipher(0);
        Bytes bytes(count);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator.encipher(0) ^ flip);
        return bytes;
    }

    morvane advancedBy(std::size_t count) const {
        morvane generator = start;
        for (std::size_t i = 0; i < count; ++i) generator.encipher(0);
        return generator;
    }

    // The file image that the writes of one step laid down, from offset 0.
    Bytes writtenBy(int openNumber) const {
        Bytes image;
        for (const auto& write : seen) {
            if (write.openNumber != openNumber) continue;
            std::size_t end = static_cast<std::size_t>(write.offset) + write.data.size();
            if (image.size() < end) image.resize(end);
            std::copy(write.data.begin(), write.data.end(), image.begin() + static_cast<std::ptrdiff_t>(write.offset));
        }
        return image;
    }

    // The first word of every logged call, in order.
    std::vector<std::string> operations() const {
        std::vector<std::string> result;
        for (const auto& line : volume.calls()) result.push_back(line.substr(0, line.find(' ')));
        return result;
    }

    std::string contents(const char* path = kPath) const { return volume.contents(path); }

    static bool sameState(const morvane& a, const morvane& b) {
        return std::memcmp(a.stateBytes(), b.stateBytes(), 261) == 0;
    }

    // overwriteFile with the test's settings.
    Outcome<bool> overwrite(DosServices& dos, const char* path, std::uint64_t size) const {
        return overwriteFile(dos, settings, path, size);
    }

    RunSettings settings;
    MemoryVolume volume;
    morvane start;
    std::vector<SeenWrite> seen;
    int stopAfterWrites = 0;
    std::vector<unsigned char> readArea = std::vector<unsigned char>(kBlock);
};

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whole blocks in both write steps; one read more when the size is a multiple
// of the block; the file ends up a whole number of blocks long, holding the
// complement, and the generator stands after the bytes compared.
TEST_F(OverwriteTest, BlockCountsFollowTheSize) {
    struct Case {
        std::size_t size;
        int blocks;
        int reads;
    };
    const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {8191, 1, 1}, {8192, 1, 2}, {8193, 2, 2}, {16384, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        volume.addFile(kPath, std::string(c.size, 'x'));
        volume.clearCalls();
        seen.clear();
        workingGenerator = start;

        overwrite(volume, kPath, c.size);

        const std::size_t length = kBlock * static_cast<std::size_t>(c.blocks);
        EXPECT_EQ(volume.output(), "");
        EXPECT_EQ(volume.countCalls("openReadWrite"), 3);
        EXPECT_EQ(volume.countCalls("closeFile"), 3);
        EXPECT_EQ(volume.countCalls("flushDiskBuffers"), 2);
        EXPECT_EQ(volume.countCalls("writeBlockAt"), 2 * c.blocks);
        EXPECT_EQ(volume.countCalls("readBlock"), c.reads);
        EXPECT_EQ(writtenBy(1), keystream(0, length));
        EXPECT_EQ(writtenBy(2), keystream(0, length, 0xFF));
        EXPECT_EQ(contents(), asText(keystream(0, length, 0xFF)));
        EXPECT_TRUE(sameState(workingGenerator, advancedBy(length)));
        EXPECT_TRUE(sameState(savedGenerator, start));
        volume.deleteFile(kPath);
    }
}

// A look at what the entry holds, then open, write, close, flush; open,
// write, close, flush; open, read, close: no handle outlives its step and
// nothing is flushed after the verify.
TEST_F(OverwriteTest, EachStepOpensAndClosesItsOwnHandle) {
    volume.addFile(kPath, "x");
    volume.clearCalls();
    overwrite(volume, kPath, 1);
    const std::vector<std::string> expected = {
        "contentsOf",
        "openReadWrite", "fileLength", "writeBlockAt", "closeFile", "flushDiskBuffers",
        "openReadWrite", "writeBlockAt", "closeFile", "flushDiskBuffers",
        "openReadWrite", "readBlock",  "closeFile"};
    EXPECT_EQ(operations(), expected);
}

// Bytes appended after the listing are overwritten too: every pass covers
// the length the file had when the first keystream step opened it.
TEST_F(OverwriteTest, AFileThatGrewSinceTheListingIsOverwrittenWhole) {
    settings.overwritePasses = 2;
    volume.addFile(kPath, std::string(10000, 's'));
    EXPECT_TRUE(overwrite(volume, kPath, 1));
    std::string after = volume.contents(kPath);
    ASSERT_EQ(after.size(), 16384u);
    // Keystream holds an "s" about once in 256 bytes; the old contents
    // would be 10000 of them.
    EXPECT_LT(std::count(after.begin(), after.end(), 's'), 200);
    EXPECT_EQ(volume.countCalls("writeBlockAt"), 2 * 2 * 2);
    EXPECT_EQ(volume.output(), "");
}

TEST_F(OverwriteTest, PassCountGivesThreeOpensAndTwoFlushesEach) {
    for (std::int16_t passes : {std::int16_t{1}, std::int16_t{4}, std::int16_t{9}}) {
        SCOPED_TRACE(passes);
        settings.overwritePasses = passes;
        volume.addFile(kPath, "x");
        volume.clearCalls();
        overwrite(volume, kPath, 1);
        EXPECT_EQ(volume.countCalls("openReadWrite"), 3 * passes);
        EXPECT_EQ(volume.countCalls("closeFile"), 3 * passes);
        EXPECT_EQ(volume.countCalls("flushDiskBuffers"), 2 * passes);
        EXPECT_EQ(volume.countCalls("writeBlockAt"), 2 * passes);
        EXPECT_EQ(volume.output(), "");
        volume.deleteFile(kPath);
    }
}

// Pass 1 writes k0..k(L-1); every later step A goes on from where the verify
// before it left the generator, k(L)..k(2L-1); every step B writes the same
// complement of k0..k(L-1).
TEST_F(OverwriteTest, KeystreamOfEveryStepOverThreePasses) {
    settings.overwritePasses = 3;
    volume.addFile(kPath, std::string(10000, 'x'));
    const std::size_t length = 2 * kBlock;

    overwrite(volume, kPath, 10000);

    EXPECT_EQ(volume.output(), "");
    EXPECT_EQ(writtenBy(1), keystream(0, length));
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        if (pass > 0) {
            EXPECT_EQ(writtenBy(3 * pass + 1), keystream(length, length));
        }
        EXPECT_EQ(writtenBy(3 * pass + 2), keystream(0, length, 0xFF));
        EXPECT_TRUE(writtenBy(3 * pass + 3).empty());
    }
    EXPECT_TRUE(sameState(workingGenerator, advancedBy(length)));
    EXPECT_TRUE(sameState(savedGenerator, start));
}

// The next file's snapshot is taken where the last verify of the file before
// left the generator.
TEST_F(OverwriteTest, KeystreamRunsOnFromFileToFile) {
    volume.addFile(kPath, "x");
    volume.addFile(kOther, std::string(9000, 'y'));

    overwrite(volume, kPath, 1);
    overwrite(volume, kOther, 9000);

    EXPECT_EQ(volume.output(), "");
    EXPECT_EQ(writtenBy(4), keystream(kBlock, 2 * kBlock));
    EXPECT_EQ(writtenBy(5), keystream(kBlock, 2 * kBlock, 0xFF));
    EXPECT_EQ(contents(kOther), asText(keystream(kBlock, 2 * kBlock, 0xFF)));
    EXPECT_TRUE(sameState(savedGenerator, advancedBy(kBlock)));
    EXPECT_TRUE(sameState(workingGenerator, advancedBy(3 * kBlock)));
}

// Nothing can be opened: every pass fails all three steps, nothing is closed
// or flushed, and the failure line comes once at the end, also without
// verbose and in quiet mode.
TEST_F(OverwriteTest, FileThatCannotBeOpened) {
    const std::string perPass = std::string("Can't open ") + kPath + " to write.\n" + "Can't overwrite " + kPath +
                                "\n" + "Can't read " + kPath + "\n";
    struct Case {
        std::uint16_t verbose;
        std::uint16_t showNames;
        std::int16_t passes;
        std::string expected;
    };
    const Case cases[] = {
        {1, 1, 1, perPass + kFailed},
        {1, 1, 4, repeated(perPass, 4) + kFailed},
        {1, 0, 2, repeated(perPass, 2) + kFailed},
        {0, 1, 4, kFailed},
        {0, 0, 4, kFailed},
    };
    volume.addFile(kPath, "data");
    volume.failOpens(kPath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        settings.verbose = c.verbose;
        settings.showNames = c.showNames;
        settings.overwritePasses = c.passes;
        volume.clearOutput();
        volume.clearCalls();
        workingGenerator = start;

        overwrite(volume, kPath, 4);

        EXPECT_EQ(volume.output(), c.expected);
        EXPECT_EQ(volume.countCalls("openReadWrite"), 3 * c.passes);
        EXPECT_EQ(volume.countCalls("writeBlockAt"), 0);
        EXPECT_EQ(volume.countCalls("closeFile"), 0);
        EXPECT_EQ(volume.countCalls("flushDiskBuffers"), 0);
        EXPECT_EQ(contents(), "data");
        // Every verify restored the snapshot and compared nothing.
        EXPECT_TRUE(sameState(workingGenerator, start));
    }
}

TEST_F(OverwriteTest, MissingFileFailsLikeAnUnopenableOne) {
    settings.verbose = 1;
    overwrite(volume, "C:\\TEMP\\NONE.TMP", 1);
    EXPECT_EQ(volume.output(),
              "Can't open C:\\TEMP\\NONE.TMP to write.\nCan't overwrite C:\\TEMP\\NONE.TMP\n"
              "Can't read C:\\TEMP\\NONE.TMP\n\nOVERWRITE FAILED!\n");
    EXPECT_FALSE(volume.exists("C:\\TEMP\\NONE.TMP"));
}

// Every differing byte is reported once, and the checking goes on.
TEST_F(OverwriteTest, OneDifferingByteIsReportedOnce) {
    volume.addFile(kPath, std::string(20000, 'x'));
    volume.corruptReads(kPath, 12345, 0x10);

    settings.verbose = 1;
    overwrite(volume, kPath, 20000);
    EXPECT_EQ(volume.output(), std::string(kCompareFailure) + kFailed);

    volume.clearOutput();
    settings.verbose = 0;
    overwrite(volume, kPath, 20000);
    EXPECT_EQ(volume.output(), kFailed);
}

// When neither the complement block nor any of its slices lands, the file
// still holds the keystream, and no byte of it is its own complement.
TEST_F(OverwriteTest, WholeBadBlockReportsEveryByte) {
    settings.verbose = 1;
    volume.addFile(kPath, "x");
    for (int write = 2; write <= 18; ++write) volume.scheduleWriteResult(write, -1);

    overwrite(volume, kPath, 1);

    EXPECT_EQ(volume.output(), repeated(kCompareFailure, kBlock) + kFailed);
    EXPECT_EQ(contents(), asText(keystream(0, kBlock)));
}

// A short block is written again as sixteen 512-byte slices, each at its
// own offset in the block, so the bytes that did not land are written where
// they belong and the file does not grow past the block; whether that did
// harm is for the verify to say. Either write step's short block is mended.
TEST_F(OverwriteTest, ShortWriteFallsBackToSlicesAtTheBlocksOwnOffsets) {
    struct Case {
        const char* step;
        int shortWrite;   // the write that comes back short
        int firstSlice;   // the index in seen of its first slice
        std::uint8_t flip;
    };
    const Case cases[] = {{"keystream", 1, 1, 0x00}, {"complement", 2, 2, 0xFF}};
    settings.verbose = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        volume.addFile(kPath, "x");
        volume.clearCalls();
        volume.clearOutput();
        seen.clear();
        workingGenerator = start;
        volume.scheduleWriteResult(c.shortWrite, 4096);

        EXPECT_TRUE(overwrite(volume, kPath, 1));

        EXPECT_EQ(volume.output(), "");
        EXPECT_EQ(volume.countCalls("writeBlockAt"), 1 + 16 + 1);
        ASSERT_EQ(seen.size(), 18u);
        EXPECT_EQ(seen[static_cast<std::size_t>(c.firstSlice) - 1].data.size(), 4096u);
        for (std::size_t slice = 0; slice < 16; ++slice) {
            SCOPED_TRACE(slice);
            const auto& write = seen[static_cast<std::size_t>(c.firstSlice) + slice];
            EXPECT_EQ(write.offset, 512 * slice);
            EXPECT_EQ(write.data, keystream(512 * slice, 512, c.flip));
        }
        EXPECT_EQ(contents(), asText(keystream(0, kBlock, 0xFF)));
        volume.deleteFile(kPath);
    }
}

// A file of four blocks on a full disk whose block 1 begins a stretch that
// no write can fill (a hole of a sparse file): each block goes to its own
// offset, so block 0 takes its bytes where it stands; the hard error in
// block 1 (after its slices) fails the file, and from then on the step
// writes only the bytes that still hold data, each stretch of them at its
// own offset, and never a hole again. Data that takes no write either (a
// full copy-on-write file system) ends the step there. Each step tries
// again from its first block. The keystream stays where it belongs: every
// byte written is the complement of the keystream at its offset.
TEST_F(OverwriteTest, AHardErrorLeavesTheHolesAndWritesTheDataAfterThem) {
    struct Stretch {
        std::uint64_t offset;
        std::uint64_t length;
        bool holdsData;
    };
    struct Case {
        const char* name;
        std::vector<Stretch> unfillable;
        // Each write step's writes of more than a slice, and its questions.
        std::vector<std::string> stepCalls;
        // The file afterwards in 2048-byte pieces: c the complement, x as
        // it was.
        const char* pieces;
    };
    const Case cases[] = {
        {"a hole in blocks 1 and 2, data in block 3",
         {{kBlock, 2 * kBlock, false}},
         {"writeBlockAt 5 8192 0 = 8192", "writeBlockAt 5 8192 8192 = 0", "nextDataAt 5 16384 = 24576 32768",
          "writeBlockAt 5 8192 24576 = 8192"},
         "ccccxxxxxxxxcccc"},
        {"holes that begin and end inside blocks",
         {{kBlock, kBlock + 4096, false}, {28672, 2048, false}},
         {"writeBlockAt 5 8192 0 = 8192", "writeBlockAt 5 8192 8192 = 0", "nextDataAt 5 16384 = 20480 28672",
          "writeBlockAt 5 4096 20480 = 4096", "writeBlockAt 5 4096 24576 = 4096", "nextDataAt 5 28672 = 30720 32768",
          "writeBlockAt 5 2048 30720 = 2048"},
         "ccccxxxxxxccccxc"},
        {"a hole to the end of the file",
         {{kBlock, 3 * kBlock, false}},
         {"writeBlockAt 5 8192 0 = 8192", "writeBlockAt 5 8192 8192 = 0", "nextDataAt 5 16384 = none"},
         "ccccxxxxxxxxxxxx"},
        {"data after the hole that takes no write either",
         {{kBlock, kBlock, false}, {2 * kBlock, kBlock, true}},
         {"writeBlockAt 5 8192 0 = 8192", "writeBlockAt 5 8192 8192 = 0", "nextDataAt 5 16384 = 16384 32768",
          "writeBlockAt 5 8192 16384 = 0"},
         "ccccxxxxxxxxxxxx"},
    };
    const std::size_t size = 4 * kBlock;
    const std::size_t piece = 2048;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryVolume fresh;
        fresh.makeDirectory("C:\\TEMP");
        fresh.addFile(kPath, std::string(size, 'x'));
        for (const auto& stretch : c.unfillable)
            fresh.makeUnfillable(kPath, stretch.offset, stretch.length, stretch.holdsData);
        fresh.clearCalls();
        workingGenerator = start;

        Outcome<bool> result = overwrite(fresh, kPath, size);

        EXPECT_FALSE(result);
        EXPECT_STREQ(result.cause.reason, "the disk is full");
        EXPECT_EQ(fresh.output(), kFailed);
        std::vector<std::string> calls;
        int slices = 0;
        for (const auto& call : fresh.calls()) {
            if (call.rfind("writeBlockAt 5 512 ", 0) == 0)
                ++slices;
            else if (call.rfind("writeBlockAt ", 0) == 0 || call.rfind("nextDataAt ", 0) == 0)
                calls.push_back(call);
        }
        std::vector<std::string> expected = c.stepCalls;
        expected.insert(expected.end(), c.stepCalls.begin(), c.stepCalls.end());
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(slices, 2 * 16);
        const std::string after = fresh.contents(kPath);
        ASSERT_EQ(after.size(), size);
        std::string pieces;
        for (std::size_t i = 0; i < size / piece; ++i) {
            const std::string found = after.substr(i * piece, piece);
            pieces += found == asText(keystream(i * piece, piece, 0xFF)) ? 'c'
                      : found == std::string(piece, 'x')                 ? 'x'
                                                                         : '?';
        }
        EXPECT_EQ(pieces, c.pieces);
    }
}

// A last block that cannot grow past the end of a small file on a full disk
// has still covered the file's own bytes: no failure.
TEST_F(OverwriteTest, AHardErrorPastTheFilesOwnBytesIsNoFailure) {
    volume.addFile(kPath, std::string(100, 'x'));
    volume.setCapacity(4096);

    EXPECT_TRUE(overwrite(volume, kPath, 100));
    EXPECT_EQ(volume.output(), "");
    EXPECT_EQ(contents(), asText(keystream(0, 4096, 0xFF)));
}

// A flush that fails after a write step: the bytes may not be on the medium
// whatever the read-back of the cache says, so the overwrite fails with the
// flush's reason, though every byte read back matches.
TEST_F(OverwriteTest, AFailedFlushFailsTheOverwrite) {
    settings.verbose = 1;
    volume.addFile(kPath, "x");
    volume.failFlushes(kPath);

    Outcome<bool> result = overwrite(volume, kPath, 1);

    EXPECT_FALSE(result);
    EXPECT_STREQ(result.cause.reason, "the flush to the disk failed");
    EXPECT_EQ(volume.output(), kFailed);
    EXPECT_EQ(contents(), asText(keystream(0, kBlock, 0xFF)));
}

// An entry with no contents of its own is asked about and then left alone:
// no open, no progress, no message, and the keystream does not move.
TEST_F(OverwriteTest, AnEntryWithNoContentsOfItsOwnIsPassedOver) {
    for (std::int16_t passes : {std::int16_t{1}, std::int16_t{2}}) {
        SCOPED_TRACE(passes);
        settings.overwritePasses = passes;
        settings.verbose = 1;
        volume.addContentless(kPath, "C:\\TEMP\\TARGET.DAT");
        volume.clearCalls();
        workingGenerator = start;

        EXPECT_TRUE(overwrite(volume, kPath, 19));

        EXPECT_EQ(volume.calls(), std::vector<std::string>{std::string("contentsOf ") + kPath + " = none"});
        EXPECT_EQ(volume.output(), "");
        EXPECT_TRUE(sameState(workingGenerator, start));
        volume.deleteFile(kPath);
    }
}

// The disk fills up: the second block never lands, the total falls short.
TEST_F(OverwriteTest, FullDiskFailsTheLengthCheck) {
    settings.verbose = 1;
    volume.addFile(kPath, "x");
    volume.setCapacity(kBlock);

    overwrite(volume, kPath, 10000);

    EXPECT_EQ(volume.countCalls("writeBlockAt"), 2 * (1 + 1 + 16));
    EXPECT_EQ(volume.output(), std::string(kLengthFailure) + kFailed);
    EXPECT_EQ(contents(), asText(keystream(0, kBlock, 0xFF)));
}

// A read error compares nothing and draws no keystream, and lowers the total
// by one, so the length check catches it. The reads counted are step C's:
// the write steps read nothing.
TEST_F(OverwriteTest, ReadErrorLowersTheTotalAndIsNotCompared) {
    struct Case {
        std::size_t size;
        int failedRead;
        int reads;
    };
    const Case cases[] = {
        {2 * kBlock, 1, 3},  // the next two reads meet blocks 0 and 1, checked against k0 onwards
        {kBlock, 2, 2},      // the read that would meet the end of the file
        {8191, 1, 1},        // the only read: the total is -1, which is short too
        {0, 1, 1},           // likewise for an empty file
    };
    settings.verbose = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        volume.addFile(kPath, std::string(c.size, 'x'));
        volume.clearOutput();
        volume.clearCalls();
        workingGenerator = start;
        volume.failReadAt(c.failedRead);

        overwrite(volume, kPath, c.size);

        EXPECT_EQ(volume.countCalls("readBlock"), c.reads);
        EXPECT_EQ(volume.output(), std::string(kLengthFailure) + kFailed);
        volume.deleteFile(kPath);
    }
}

// A failed overwrite is told by the first thing that went wrong: a call
// that failed (with the volume's cause), or else the read-back that differed
// or came back short. A sound one has no cause.
TEST_F(OverwriteTest, TheFailureIsToldByTheFirstThingThatWentWrong) {
    struct Case {
        const char* what;
        std::function<void(MemoryVolume&, testing::RecordingVolume&)> fault;
        std::uint64_t size;
        const char* cause;  // nullptr: the overwrite is sound
        std::size_t fileBytes = 10000;
    };
    const Case cases[] = {
        {"sound", [](MemoryVolume&, testing::RecordingVolume&) {}, 10000, nullptr},
        {"an open refused", [](MemoryVolume& v, testing::RecordingVolume&) { v.failOpens(kPath); }, 10000,
         "access denied"},
        {"a byte that differs", [](MemoryVolume& v, testing::RecordingVolume&) { v.corruptReads(kPath, 9000, 1); },
         10000, kReadBackDiffers},
        // One block fits: the second write comes back short, and so does the
        // read-back after it.
        {"a full disk, then a short read-back",
         [](MemoryVolume& v, testing::RecordingVolume&) { v.setCapacity(kBlock); }, 10000, "the disk is full", 1},
        {"a read error", [](MemoryVolume& v, testing::RecordingVolume&) { v.failReadAt(1); }, 10000, "a read error"},
        {"a read-back cut short", [](MemoryVolume&, testing::RecordingVolume& r) { r.shortReadAt(2, 100); }, 10000,
         kReadBackShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryVolume disk;
        disk.addFile(kPath, std::string(c.fileBytes, 'x'));
        testing::RecordingVolume recording(disk);
        c.fault(disk, recording);
        workingGenerator = start;
        Outcome<bool> outcome = overwrite(recording, kPath, c.size);
        EXPECT_EQ(static_cast<bool>(outcome), c.cause == nullptr);
        if (c.cause == nullptr) {
            EXPECT_FALSE(outcome.cause.known());
        } else {
            ASSERT_NE(outcome.cause.reason, nullptr);
            EXPECT_STREQ(outcome.cause.reason, c.cause);
        }
    }
}

// Sizes of 2 GiB and more count in 64 bits. A 32-bit count would write no
// block for 2^31 or 2^32 and a single one for 2^32 + 1; here step A goes on
// block after block. The call is stopped after a few blocks, which is all a
// test can afford of a file that size.
TEST_F(OverwriteTest, LargeSizesAreNotCutTo32Bits) {
    const std::uint64_t sizes[] = {std::uint64_t{1} << 31, std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 1,
                                   std::uint64_t{5} << 30};
    int index = 0;
    for (std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string path = "C:\\TEMP\\BIG" + std::to_string(index++) + ".TMP";
        volume.addFile(path.c_str(), "x");
        volume.clearCalls();
        seen.clear();
        workingGenerator = start;
        stopAfterWrites = 3;

        EXPECT_THROW(overwrite(volume, path.c_str(), size), StopHere);

        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(volume.countCalls("closeFile"), 0);
        for (std::size_t block = 0; block < 3; ++block) {
            EXPECT_EQ(seen[block].openNumber, 1);
            EXPECT_EQ(seen[block].offset, block * kBlock);
            EXPECT_EQ(seen[block].data, keystream(block * kBlock, kBlock));
        }
    }
    stopAfterWrites = 0;
}

}  // namespace
}  // namespace torsk

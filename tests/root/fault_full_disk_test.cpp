// /O /V on a disk that is full: a small tmpfs that cannot hold a file's
// growth to whole 8192-byte blocks, with another file beside it that must
// come through untouched. The whole-block write comes back short, the slice
// writes follow (after a hard error, only what holds data is written), and
// the verify decides what is reported; the file is
// scrubbed and removed all the same, and the run goes on to the next file
// and its summary. The probe build's trace shows what the engine saw.
//
// Needs root (to mount); skipped elsewhere.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <unordered_set>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::occurrences;
using testing::ProcessResult;
using testing::randomContents;
using testing::TempTree;

constexpr std::size_t kBlock = 8192;

// A file of size bytes of which only the last is written: the rest is a
// hole that takes no space until it is written.
void writeSparse(const fs::path& path, std::size_t size) {
    std::ofstream file(path, std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - 1));
    file.put('\x7f');
}

// The probe's trace of block writes and reads, in order, as
// {count, result} pairs.
struct BlockCall {
    bool write;
    long count;
    long result;
};
std::vector<BlockCall> traceOf(const std::string& errors) {
    std::vector<BlockCall> calls;
    std::regex line("probe: (write|read) (\\d+) = (-?\\d+)");
    for (auto it = std::sregex_iterator(errors.begin(), errors.end(), line); it != std::sregex_iterator(); ++it)
        calls.push_back({(*it)[1] == "write", std::stol((*it)[2]), std::stol((*it)[3])});
    return calls;
}

// The calls of the first file's overwrite: its two write steps and its
// verify, up to the first write after a read, where the next file's begin.
std::vector<BlockCall> firstFileCalls(const std::vector<BlockCall>& trace) {
    std::vector<BlockCall> calls;
    bool reading = false;
    for (const BlockCall& call : trace) {
        if (call.write && reading) break;
        reading = reading || !call.write;
        calls.push_back(call);
    }
    return calls;
}

enum class Target { dense, sparse };

void PrintTo(Target target, std::ostream* out) { *out << (target == Target::dense ? "dense" : "sparse"); }

class FullDisk : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        if (!testing::runningAsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    }

    // Fills a fresh 64 KiB disk: the target a.dat, the next entry b.dat and
    // keep.bin, which takes every byte that is left. Then runs binary (torsk
    // or the probe with its arguments) with /O /V on *.dat.
    void runOnFullDisk(const std::vector<std::string>& command) {
        fs::path root = tree_ / "disk";
        fs::create_directories(root);
        disk_ = std::make_unique<testing::Mount>(
            std::vector<std::string>{"-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs"}, root);
        if (!disk_->mounted()) GTEST_SKIP() << "mount -t tmpfs failed: " << disk_->error();

        if (GetParam() == Target::dense) {
            // Three blocks and one byte: its last page can be written, the
            // page after it cannot.
            targetSize_ = 3 * kBlock + 1;
            testing::writeFile(root / "a.dat", randomContents(targetSize_, 1));
        } else {
            // Nothing of it is stored but its last page: every write before
            // that needs a page the disk does not have.
            targetSize_ = 3 * kBlock + 1;
            writeSparse(root / "a.dat", targetSize_);
        }
        // Both cases rest on the disk's pages being smaller than a block
        // (4 KiB on the usual hosts): the file must take less room than its
        // growth to whole blocks needs.
        std::uintmax_t taken = fs::space(root).capacity - fs::space(root).available;
        if (taken >= (GetParam() == Target::dense ? 4 * kBlock : kBlock + 1))
            GTEST_SKIP() << "this disk's pages are too large for the case (" << taken << " bytes for a.dat)";
        next_ = randomContents(1000, 2);
        testing::writeFile(root / "b.dat", next_);
        std::uintmax_t left = fs::space(root).available;
        keep_ = randomContents(static_cast<std::size_t>(left), 3);
        testing::writeFile(root / "keep.bin", keep_);
        ASSERT_EQ(fs::space(root).available, 0u) << "the disk is not full";

        std::vector<std::string> argv = command;
        argv.insert(argv.end(), {"/O", "/V", testing::dosPath(root) + "\\*.dat"});
        result_ = testing::runProcess(argv, tree_.path().string(), "", true);
    }

    void expectOutcome() {
        fs::path root = tree_ / "disk";
        // A failed overwrite ends the run with exit code 4.
        ASSERT_EQ(result_.exitCode, GetParam() == Target::dense ? 0 : 4) << result_.output << result_.errors;
        // Only keep.bin is left: no a.dat, no one-character name, and
        // keep.bin holds what it held, byte for byte.
        EXPECT_EQ(testing::treeOf(root), (std::set<std::string>{"keep.bin"}));
        EXPECT_EQ(testing::readFile(root / "keep.bin"), keep_);

        std::string a = testing::dosPath(root / "a.dat");
        std::string b = testing::dosPath(root / "b.dat");
        std::size_t aLine = result_.output.find(a);
        std::size_t bLine = result_.output.find(b);
        ASSERT_NE(aLine, std::string::npos) << result_.output;
        ASSERT_NE(bLine, std::string::npos) << result_.output;
        ASSERT_LT(aLine, bLine);
        std::string aPart = result_.output.substr(aLine, bLine - aLine);
        std::string bPart = result_.output.substr(bLine);

        if (GetParam() == Target::dense) {
            // Every byte of the file's own length was overwritten and read
            // back: nothing to report.
            EXPECT_EQ(occurrences(aPart, "OVERWRITE FAILED!"), 0u) << aPart;
            EXPECT_EQ(occurrences(aPart, "Byte compare failure."), 0u);
            EXPECT_EQ(occurrences(aPart, "Readback length check failed."), 0u);
            EXPECT_TRUE(aPart.ends_with(" A DELETED\n")) << aPart;
        } else {
            // The holes were never written: the verify reads zeros where it
            // expects the complement of the keystream.
            EXPECT_GT(occurrences(aPart, "Byte compare failure.\n\n"), 0u);
            EXPECT_EQ(occurrences(aPart, "Readback length check failed."), 0u);
            EXPECT_TRUE(aPart.ends_with("\n\nOVERWRITE FAILED!\nDELETED\n")) << aPart.substr(aPart.size() > 80 ? aPart.size() - 80 : 0);
            // The first call that failed tells why.
            std::string reason = "torsk: " + a + ": overwrite failed, its contents may remain on the disk: " +
                                 std::strerror(ENOSPC) + "\n";
            EXPECT_NE(result_.errors.find(reason), std::string::npos) << result_.errors;
        }
        // The next file had the room its predecessor left, and the run ends
        // with its summary.
        std::regex nextLine(" A DELETED\n2 files deleted\\.\n$");
        EXPECT_TRUE(std::regex_search(bPart, nextLine)) << bPart;
    }

    TempTree tree_{"torsk-full-disk"};
    std::unique_ptr<testing::Mount> disk_;  // a tmpfs of 64 KiB
    std::size_t targetSize_ = 0;
    std::string next_;
    std::string keep_;
    ProcessResult result_;
};

TEST_P(FullDisk, TheProgramReportsWhatTheVerifySawAndGoesOn) {
    runOnFullDisk({testing::torskBinary()});
    if (IsSkipped() || HasFatalFailure()) return;
    expectOutcome();
}

TEST_P(FullDisk, TheEngineSeesAShortWriteAndFallsBackToSlices) {
    runOnFullDisk({TORSK_PROBE, "trace"});
    if (IsSkipped() || HasFatalFailure()) return;
    expectOutcome();

    std::vector<BlockCall> calls = firstFileCalls(traceOf(result_.errors));
    // A whole block that found no room is followed at once by sixteen
    // slices of 512 bytes, each at its own place in the block: those within
    // the part that fitted land again, the others are refused.
    std::size_t shortBlocks = 0;
    std::size_t wholeBlocks = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const BlockCall& call = calls[i];
        if (!call.write || call.count != static_cast<long>(kBlock)) continue;
        ++wholeBlocks;
        if (call.result == call.count) continue;
        ++shortBlocks;
        ASSERT_LE(i + 16, calls.size() - 1);
        for (std::size_t slice = 1; slice <= 16; ++slice) {
            EXPECT_TRUE(calls[i + slice].write);
            EXPECT_EQ(calls[i + slice].count, 512);
            long fitted = call.result > 0 ? call.result : 0;
            EXPECT_EQ(calls[i + slice].result, static_cast<long>(slice - 1) * 512 < fitted ? 512 : -1) << slice;
        }
    }
    long readTotal = 0;
    for (const BlockCall& call : calls) {
        if (!call.write) readTotal += call.result;
    }
    if (GetParam() == Target::dense) {
        // Only the last block of each step runs into the full disk: the
        // part of it that fits in the file's last page is written, and the
        // rest lies past the file's own bytes, which is no failure.
        EXPECT_EQ(shortBlocks, 2u);
        EXPECT_EQ(wholeBlocks, 8u);
        long lastPage = calls[3].result;
        EXPECT_GT(lastPage, 0);
        EXPECT_LT(lastPage, static_cast<long>(kBlock));
        // The verify reads the whole file as it grew: more than the size.
        EXPECT_EQ(readTotal, static_cast<long>(3 * kBlock) + lastPage);
    } else {
        // The first block of each step fails outright, a hard error (no
        // space) within the file's own bytes: from then on the step writes
        // only what holds data: the file's last page, whose one byte of the
        // file takes its new byte in place, and nothing after it. The file
        // stays as long as it was.
        EXPECT_EQ(shortBlocks, 2u);
        EXPECT_EQ(wholeBlocks, 2u);
        EXPECT_EQ(calls[0].result, -1);
        std::size_t lastPageWrites = 0;
        for (const BlockCall& call : calls) lastPageWrites += call.write && call.count == 1 && call.result == 1;
        EXPECT_EQ(lastPageWrites, 2u);
        const std::string lastPage = "probe: data at 8192 = " + std::to_string(3 * kBlock) + " " +
                                     std::to_string(targetSize_) + "\n";
        const std::string pastIt = "probe: data at " + std::to_string(targetSize_) + " = none\n";
        EXPECT_EQ(occurrences(result_.errors, lastPage), 2u);
        EXPECT_EQ(occurrences(result_.errors, pastIt), 2u);
        EXPECT_EQ(occurrences(result_.errors, "probe: data at "), 4u);
        EXPECT_EQ(readTotal, static_cast<long>(targetSize_));
    }
    EXPECT_GE(readTotal, static_cast<long>(targetSize_));
}

INSTANTIATE_TEST_SUITE_P(Targets, FullDisk, ::testing::Values(Target::dense, Target::sparse),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param == Target::dense ? "DenseFile" : "SparseFile");
                         });

// A full ext4 image with a sparse file on it: data, then a hole that
// ends inside a block, then more data. The hole takes no write (it needs
// space the disk no longer has), but the data after it lies where it
// stands and takes its new bytes in place: after the run no piece of the
// file's old bytes is left anywhere in the image. The full disk costs no
// more than a moment.
class FullExt4 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::runningAsRoot()) GTEST_SKIP() << "a loop mount needs root";
        if (testing::toolPath("mkfs.ext4").empty()) GTEST_SKIP() << "no mkfs.ext4 (e2fsprogs)";
        image_ = tree_ / "ext4.img";
        { std::ofstream(image_, std::ios::binary | std::ios::trunc); }
        fs::resize_file(image_, 16ull << 20);
        auto made = testing::runTool({"mkfs.ext4", "-q", "-F", "-b", "4096", image_.string()});
        ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
        fs::create_directories(tree_ / "mnt");
        mount_ = std::make_unique<testing::Mount>(std::vector<std::string>{"-o", "loop", image_.string()},
                                                  tree_ / "mnt");
        if (!mount_->mounted()) GTEST_SKIP() << "mount -o loop failed: " << mount_->error();
    }

    // Writes bytes at offset into the file at path, made if missing, and
    // syncs it.
    static void writeAt(const fs::path& path, std::uint64_t offset, const std::string& bytes) {
        int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(descriptor, 0) << std::strerror(errno);
        ASSERT_EQ(pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(fsync(descriptor), 0);
        close(descriptor);
    }

    // Takes every block that is left, root's reserve too, into the file at
    // path: writes until the disk refuses, in smaller and smaller pieces,
    // syncing between rounds (a sync can give back blocks held for what was
    // still to be written). Gives the error of one more page's write: ENOSPC
    // when the disk is full (its free count still holds the blocks ext4 keeps
    // for itself).
    static int fill(const fs::path& path) {
        int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (descriptor < 0) return errno;
        const std::string zeros(1 << 20, '\0');
        for (int round = 0; round < 3; ++round) {
            for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{512}, std::size_t{1}})
                while (write(descriptor, zeros.data(), piece) == static_cast<ssize_t>(piece)) {
                }
            fsync(descriptor);
            sync();
        }
        int error = write(descriptor, zeros.data(), 4096) < 0 ? errno : 0;
        close(descriptor);
        return error;
    }

    // Whether any 512-byte piece of bytes (from its start, 512 apart)
    // stands anywhere in the image at a 512-byte boundary.
    bool imageHoldsAnyPieceOf(const std::string& bytes) const {
        const std::string image = testing::readFile(image_);
        std::unordered_set<std::string_view> pieces;
        for (std::size_t at = 0; at + 512 <= bytes.size(); at += 512) pieces.insert(std::string_view(bytes).substr(at, 512));
        for (std::size_t at = 0; at + 512 <= image.size(); at += 512)
            if (pieces.contains(std::string_view(image).substr(at, 512))) return true;
        return false;
    }

    TempTree tree_{"torsk-full-ext4"};
    fs::path image_;
    std::unique_ptr<testing::Mount> mount_;
};

TEST_F(FullExt4, TheDataAfterASparseFilesHoleIsOverwrittenAndTheRunIsQuick) {
    const fs::path root = tree_ / "mnt";
    const fs::path file = root / "a.dat";
    // Block 0 holds data, then a hole of three pages (up to the middle of
    // block 2), then data up to the end of block 12.
    const std::string head = randomContents(kBlock, 11);
    const std::uint64_t tailAt = kBlock + 3 * 4096;
    const std::string tail = randomContents(13 * kBlock - tailAt, 12);
    writeAt(file, 0, head);
    writeAt(file, tailAt, tail);
    if (HasFatalFailure()) return;
    ASSERT_EQ(fill(root / "fill"), ENOSPC) << "the disk is not full";
    ASSERT_TRUE(imageHoldsAnyPieceOf(tail)) << "the file's data is not where the test looks for it";

    const auto started = std::chrono::steady_clock::now();
    ProcessResult result =
        testing::runProcess({testing::torskBinary(), "/O", testing::dosPath(file)}, root.string(), "", true);
    const auto took = std::chrono::steady_clock::now() - started;

    // The hole could not be written: the overwrite failed, and says so.
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_NE(result.output.find("OVERWRITE FAILED!"), std::string::npos) << result.output;
    EXPECT_NE(result.errors.find(std::strerror(ENOSPC)), std::string::npos) << result.errors;
    EXPECT_LT(took, std::chrono::seconds(2));
    RecordProperty("milliseconds", static_cast<int>(
                                       std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    ASSERT_TRUE(mount_->unmount());
    EXPECT_FALSE(imageHoldsAnyPieceOf(head)) << "the file's first block is still in the image";
    EXPECT_FALSE(imageHoldsAnyPieceOf(tail)) << "the data after the hole is still in the image";
}

}  // namespace
}  // namespace torsk

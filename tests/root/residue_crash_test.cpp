// Proof after a crash: a file with a long, distinctive name is destroyed on
// a fresh xfs or ext4 image, the file system is shut down at once as a
// power cut would leave it (nothing more reaches the medium), recovered by
// a mount, and the raw image is searched for the old name. The name may
// remain in the file system's log or journal, which overwriting cannot
// reach; anywhere else it would mean that recovery brought the old
// directory entry back. xfs folds renames that were not synced into one log
// checkpoint with the removal, so the same-length name that writes over the
// old one must be synced on its own before anything else happens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runTool;
using testing::toolPath;

constexpr char kName[] = "Zq7Merger_plan_for_board_Kx81pQ_confidential.dat";
constexpr std::size_t kFileBytes = 256 * 1024;

struct CrashCase {
    const char* type;
    std::size_t imageBytes;  // the smallest that mkfs takes
    std::vector<std::string> tools;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.type; }

std::string capabilityMissing(const CrashCase& c) {
    if (!testing::runningAsRoot()) return "not root: no file-system image can be mounted";
    for (const std::string& tool : c.tools)
        if (toolPath(tool).empty()) return "no " + tool + (std::string(c.type) == "xfs" ? " (xfsprogs)" : " (e2fsprogs)");
    if (runTool({"losetup", "-f"}).exitCode != 0) return "no free loop device";
    return "";
}

// Numbers in a tool's output after "label = " (xfs_db) or "label: "
// (dumpe2fs), or 0.
std::uint64_t fieldOf(const std::string& text, const std::string& label) {
    std::size_t at = text.find(label);
    if (at == std::string::npos) return 0;
    at = text.find_first_of("0123456789", at + label.size());
    return at == std::string::npos ? 0 : std::stoull(text.substr(at));
}

// The byte ranges of the image that hold the log (xfs) or the journal
// (ext4): what the file system keeps of past metadata, out of the
// overwrite's reach.
testing::ByteRanges logRanges(const std::string& type, const fs::path& image) {
    if (type == "xfs") {
        auto sb = runTool({"xfs_db", "-r", "-c", "sb 0", "-c", "p logstart logblocks blocksize agblocks agblklog",
                           image.string()});
        std::uint64_t start = fieldOf(sb.output, "logstart =");
        std::uint64_t blocks = fieldOf(sb.output, "logblocks =");
        std::uint64_t blockSize = fieldOf(sb.output, "blocksize =");
        std::uint64_t agBlocks = fieldOf(sb.output, "agblocks =");
        std::uint64_t agLog = fieldOf(sb.output, "agblklog =");
        // A file-system block number holds the group above agblklog bits.
        std::uint64_t first = ((start >> agLog) * agBlocks + (start & ((1ull << agLog) - 1))) * blockSize;
        return {{first, first + blocks * blockSize}};
    }
    auto header = runTool({"dumpe2fs", "-h", image.string()});
    return testing::extJournalRanges(image, fieldOf(header.output, "Block size:"));
}

class ResidueAfterCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(ResidueAfterCrash, TheOldNameComesBackNowhereButInTheLog) {
    const CrashCase& c = GetParam();
    std::string missing = capabilityMissing(c);
    if (!missing.empty()) GTEST_SKIP() << missing;

    testing::TempTree temp("torsk-crash");
    fs::path image = temp / (std::string(c.type) + ".img");
    fs::path mountPoint = temp / "mnt";
    fs::create_directories(mountPoint);
    { std::ofstream(image, std::ios::binary | std::ios::trunc); }
    fs::resize_file(image, c.imageBytes);
    ProcessResult made = std::string(c.type) == "xfs"
                             ? runTool({"mkfs.xfs", "-f", "-q", image.string()})
                             : runTool({"mkfs.ext4", "-q", "-F", "-b", "4096", image.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;

    testing::LoopDevice loop(image);
    ASSERT_FALSE(loop.device().empty());
    {
        testing::Mount mount({loop.device()}, mountPoint);
        ASSERT_TRUE(mount.mounted()) << mount.error();
        testing::writeFile(mountPoint / kName, testing::randomContents(kFileBytes, 61));
        ASSERT_EQ(runTool({"sync"}).exitCode, 0);

        ProcessResult result = testing::runProcess(
            {testing::torskBinary(), "/O", testing::dosPath(mountPoint / kName)}, temp.path().string(), "", true);
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        ASSERT_TRUE(result.output.ends_with(" A DELETED\n1 file deleted.\n")) << result.output;

        // Down at once, as after a power cut: what was not on the medium
        // stays lost.
        ProcessResult down = runTool({"xfs_io", "-x", "-c", "shutdown", mountPoint.string()});
        ASSERT_EQ(down.exitCode, 0) << down.output << down.errors;
        ASSERT_TRUE(mount.unmount());
    }
    {
        // Recovery replays the log.
        testing::Mount again({loop.device()}, mountPoint);
        ASSERT_TRUE(again.mounted()) << again.error();
        EXPECT_TRUE(testing::treeOf(mountPoint).empty() || testing::treeOf(mountPoint) ==
                                                               std::set<std::string>{"lost+found"});
        ASSERT_TRUE(again.unmount());
    }

    const std::string raw = testing::readFile(image);
    const auto logs = logRanges(c.type, image);
    ASSERT_FALSE(logs.empty());
    std::size_t outside = 0;
    std::ostringstream where;
    for (std::size_t at = raw.find(kName); at != std::string::npos; at = raw.find(kName, at + 1)) {
        if (!testing::insideAny(logs, at)) {
            ++outside;
            where << " " << at;
        }
    }
    std::cout << "[ " << c.type << " ] copies of the old name outside the log after the crash: " << outside
              << "\n";
    EXPECT_EQ(outside, 0u) << "at bytes" << where.str();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ResidueAfterCrash,
                         ::testing::Values(CrashCase{"xfs", 300u << 20, {"mkfs.xfs", "xfs_io", "xfs_db", "losetup"}},
                                           CrashCase{"ext4", 16u << 20,
                                                     {"mkfs.ext4", "xfs_io", "dumpe2fs", "debugfs", "losetup"}}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.type); });

}  // namespace
}  // namespace torsk

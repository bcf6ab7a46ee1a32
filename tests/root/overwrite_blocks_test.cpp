// Whether each file's overwrite reached the blocks that held it, on
// loop-mounted images and an overlay: ext4 and xfs write in place (exit 0,
// nothing on standard error); btrfs writes elsewhere (the file named, exit
// 4) but not a nodatacow file; a reflinked copy or a snapshot keeps the old
// bytes (named, exit 4, the copy untouched); an overlay copies a lower
// layer's file up and leaves it whole below (named, exit 4). A disk that
// levels its wear is warned of once; the kernel's own files are never
// opened for writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/loop_rotational.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::ProcessResult;
using testing::runTool;
using testing::toolPath;
using testing::kernelHas;
using testing::linesOf;

constexpr std::uintmax_t kImageBytes = 320ull * 1024 * 1024;  // xfs's smallest is 300 MiB
constexpr std::size_t kSecretBytes = 65536;                  // far beyond what any file system keeps inline

// Bytes no file system compresses or finds elsewhere.
std::string secretBytes(unsigned seed) {
    std::string bytes(kSecretBytes, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

using Rotational = testing::LoopRotational;

class OverwriteBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::runningAsRoot()) GTEST_SKIP() << "not root: no file-system images can be mounted";
        for (const char* tool : {"losetup", "findmnt"})
            if (toolPath(tool).empty()) GTEST_SKIP() << "no " << tool << " (mount, util-linux)";
    }

    // An image of mkfs with its options, mounted at the mount point, or
    // why not.
    std::string mountImage(const std::string& mkfs, std::vector<std::string> options, const std::string& type) {
        if (toolPath(mkfs).empty()) return "no " + mkfs;
        if (!kernelHas(type)) return "the kernel has no " + type;
        const fs::path image = tree_.path() / (type + ".img");
        { std::ofstream(image, std::ios::binary | std::ios::trunc); }
        fs::resize_file(image, kImageBytes);
        options.insert(options.begin(), mkfs);
        options.push_back(image.string());
        auto made = runTool(options);
        if (made.exitCode != 0) return mkfs + " failed: " + made.output + made.errors;
        fs::create_directories(mountPoint_);
        mount_ = std::make_unique<Mount>(std::vector<std::string>{"-o", "loop", image.string()}, mountPoint_);
        if (!mount_->mounted()) return "the mount failed: " + mount_->error();
        // The warning of a disk that levels its wear is for its own test.
        rotational_ = std::make_unique<Rotational>(mountPoint_, true);
        return "";
    }

    // A file of the secret's bytes on the device, as old files are.
    static void placeSecret(const fs::path& path, unsigned seed) {
        testing::writeFile(path, secretBytes(seed));
        runTool({"sync", "-f", path.string()});
    }

    ProcessResult runTorsk(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{testing::torskBinary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testing::runProcess(argv, tree_.path().string(), "", true);
    }

    testing::TempTree tree_{"torsk-blocks"};
    fs::path mountPoint_ = tree_.path() / "mnt";
    std::unique_ptr<Mount> mount_;
    std::unique_ptr<Rotational> rotational_;
};

struct BlocksCase {
    std::string label;
    std::string mkfs;
    std::vector<std::string> options;
    std::string type;
    // Makes the target, mnt/a.bin, and whatever else the case needs; "" or
    // why it could not.
    std::function<std::string(const fs::path& mountPoint)> prepare;
    int exitCode;
    std::string warnedAs;  // the file system's warning ("<place> is " ...), "" for none
    std::string leftFor;   // the reason the file is named for, "" for none
    std::string copy = "";  // a file beside it whose bytes must stay the secret's
};

std::string plainFile(const fs::path& mountPoint) {
    testing::writeFile(mountPoint / "a.bin", secretBytes(1));
    return runTool({"sync", "-f", (mountPoint / "a.bin").string()}).exitCode == 0 ? "" : "sync failed";
}

const std::vector<BlocksCase>& blocksCases() {
    static const std::string kBtrfsWarning = "btrfs, copy-on-write: ";
    static const std::vector<BlocksCase> cases{
        {"ext4", "mkfs.ext4", {"-q", "-F"}, "ext4", plainFile, 0, "", ""},
        {"xfs", "mkfs.xfs", {"-q", "-f", "-m", "reflink=1"}, "xfs", plainFile, 0, "", ""},
        {"xfs with a reflinked copy", "mkfs.xfs", {"-q", "-f", "-m", "reflink=1"}, "xfs",
         [](const fs::path& m) {
             plainFile(m);
             auto copied = runTool({"cp", "--reflink=always", (m / "a.bin").string(), (m / "copy.bin").string()});
             runTool({"sync", "-f", (m / "copy.bin").string()});
             return copied.exitCode == 0 ? "" : "cp --reflink=always failed: " + copied.errors;
         },
         4, "", "its blocks were shared with another file or a snapshot", "copy.bin"},
        {"btrfs", "mkfs.btrfs", {"-q", "-f"}, "btrfs", plainFile, 4, kBtrfsWarning,
         "the file system wrote the overwrite to new blocks"},
        {"btrfs, the file nodatacow", "mkfs.btrfs", {"-q", "-f"}, "btrfs",
         [](const fs::path& m) {
             testing::writeFile(m / "a.bin", "");
             auto flagged = runTool({"chattr", "+C", (m / "a.bin").string()});
             if (flagged.exitCode != 0) return "chattr +C failed: " + flagged.errors;
             return plainFile(m);
         },
         0, kBtrfsWarning, ""},
        {"btrfs with a snapshot", "mkfs.btrfs", {"-q", "-f"}, "btrfs",
         [](const fs::path& m) {
             plainFile(m);
             auto snapshot = runTool({"btrfs", "-q", "subvolume", "snapshot", m.string(), (m / "snap").string()});
             runTool({"sync", "-f", (m / "a.bin").string()});
             return snapshot.exitCode == 0 ? "" : "btrfs subvolume snapshot failed: " + snapshot.errors;
         },
         4, kBtrfsWarning, "its blocks were shared with another file or a snapshot", "snap/a.bin"},
    };
    return cases;
}

TEST_F(OverwriteBlocks, EachFilesBlocksAreCheckedAfterItsOverwrite) {
    for (const char* tool : {"mkfs.ext4", "mkfs.xfs", "mkfs.btrfs", "btrfs", "chattr"})
        if (toolPath(tool).empty()) GTEST_SKIP() << "no " << tool << " (e2fsprogs, xfsprogs, btrfs-progs)";
    for (const char* type : {"ext4", "xfs", "btrfs"})
        if (!kernelHas(type)) GTEST_SKIP() << "the kernel has no " << type;
    for (const BlocksCase& c : blocksCases()) {
        SCOPED_TRACE(c.label);
        std::string trouble = mountImage(c.mkfs, c.options, c.type);
        if (!trouble.empty()) {
            ADD_FAILURE() << trouble;
            continue;
        }
        ASSERT_TRUE(rotational_->set());
        trouble = c.prepare(mountPoint_);
        ASSERT_EQ(trouble, "");
        const std::string target = testing::dosPath(mountPoint_ / "a.bin");
        auto result = runTorsk({"/O", target});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
        EXPECT_NE(result.output.find("DELETED\n1 file deleted.\n"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(mountPoint_ / "a.bin"));

        std::vector<std::string> expected;
        if (!c.warnedAs.empty()) expected.push_back("torsk: warning: " + testing::dosPath(mountPoint_) + " is " + c.warnedAs);
        if (!c.leftFor.empty()) expected.push_back("torsk: " + target + ": " + c.leftFor);
        std::vector<std::string> lines = linesOf(result.errors);
        ASSERT_EQ(lines.size(), expected.size()) << result.errors;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i] << "\nexpected: " << expected[i];
        if (!c.copy.empty()) {
            EXPECT_EQ(testing::readFile(mountPoint_ / c.copy), secretBytes(1)) << c.copy;
        }

        rotational_.reset();
        EXPECT_TRUE(mount_->unmount());
    }
}

// The overwrite goes to the upper layer's copy of a file that lies in a
// lower one; a file made in the upper layer is overwritten where it is.
TEST_F(OverwriteBlocks, AnOverlaysLowerFileIsNamedAndItsOriginalStaysWhole) {
    if (!kernelHas("overlay")) GTEST_SKIP() << "the kernel has no overlay";
    const fs::path base = tree_.path() / "ov";
    for (const char* part : {"lower/d", "upper", "work", "merged"}) fs::create_directories(base / part);
    placeSecret(base / "lower" / "d" / "low.bin", 2);
    Mount overlay({"-t", "overlay", "-o",
                   "lowerdir=" + (base / "lower").string() + ",upperdir=" + (base / "upper").string() +
                       ",workdir=" + (base / "work").string(),
                   "overlay"},
                  base / "merged");
    ASSERT_TRUE(overlay.mounted()) << overlay.error();
    placeSecret(base / "merged" / "d" / "up.bin", 3);

    const fs::path merged = base / "merged" / "d";
    const std::string warning = "torsk: warning: " + testing::dosPath(base / "merged") + " is overlay, a union file system: ";
    auto lower = runTorsk({"/O", testing::dosPath(merged / "low.bin")});
    EXPECT_EQ(lower.exitCode, 4) << lower.output << lower.errors;
    std::vector<std::string> lines = linesOf(lower.errors);
    ASSERT_EQ(lines.size(), 2u) << lower.errors;
    EXPECT_EQ(lines[0].rfind(warning, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "torsk: " + testing::dosPath(merged / "low.bin") + ": its original lies in a lower layer of the overlay, " +
                            testing::dosPath(base / "lower" / "d" / "low.bin") +
                            ", which no write here reaches: it stays whole there");
    EXPECT_EQ(testing::readFile(base / "lower" / "d" / "low.bin"), secretBytes(2));
    EXPECT_FALSE(fs::exists(merged / "low.bin"));

    auto upper = runTorsk({"/O", testing::dosPath(merged / "up.bin")});
    EXPECT_EQ(upper.exitCode, 0) << upper.output << upper.errors;
    lines = linesOf(upper.errors);
    ASSERT_EQ(lines.size(), 1u) << upper.errors;
    EXPECT_EQ(lines[0].rfind(warning, 0), 0u) << lines[0];
    EXPECT_FALSE(fs::exists(merged / "up.bin"));

    // Where the lower layer cannot be seen under the name the mount gives
    // it (an overlay made in another mount namespace, a container's), the
    // maps before the copy-up and after the overwrite still tell.
    placeSecret(base / "lower" / "d" / "hid.bin", 6);
    fs::rename(base / "lower", base / "hidden");
    auto hidden = runTorsk({"/O", testing::dosPath(merged / "hid.bin")});
    EXPECT_EQ(hidden.exitCode, 4) << hidden.output << hidden.errors;
    lines = linesOf(hidden.errors);
    ASSERT_EQ(lines.size(), 2u) << hidden.errors;
    EXPECT_EQ(lines[1], "torsk: " + testing::dosPath(merged / "hid.bin") +
                            ": the file system wrote the overwrite to new blocks: the old contents remain in the "
                            "blocks that held them");
    EXPECT_EQ(testing::readFile(base / "hidden" / "d" / "hid.bin"), secretBytes(6));
}

TEST_F(OverwriteBlocks, ADiskThatLevelsItsWearIsWarnedOfOnce) {
    std::string trouble = mountImage("mkfs.ext4", {"-q", "-F"}, "ext4");
    if (!trouble.empty()) GTEST_SKIP() << trouble;
    rotational_.reset();
    Rotational flash(mountPoint_, false);
    ASSERT_TRUE(flash.set());
    for (const char* name : {"one.dat", "two.dat", "sub/three.dat"}) placeSecret(mountPoint_ / name, 4);
    auto result = runTorsk({"/O", "/S", testing::dosPath(mountPoint_) + "\\*.dat"});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find("3 files deleted.\n"), std::string::npos) << result.output;
    std::vector<std::string> lines = linesOf(result.errors);
    ASSERT_EQ(lines.size(), 1u) << result.errors;
    EXPECT_EQ(lines[0].rfind("torsk: warning: " + testing::dosPath(mountPoint_) + " is on a non-rotational device (loop", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("wear levelling"), std::string::npos) << lines[0];

    // No overwrite, no warning.
    placeSecret(mountPoint_ / "four.dat", 5);
    auto plain = runTorsk({testing::dosPath(mountPoint_ / "four.dat")});
    EXPECT_EQ(plain.exitCode, 0) << plain.errors;
    EXPECT_EQ(plain.errors, "");
}

// Files of proc and sysfs whose writes would do no harm should the refusal
// fail: the process's own name, and a setting that takes only its words.
TEST_F(OverwriteBlocks, TheKernelsOwnFilesAreNeverOpenedForWriting) {
    if (toolPath("strace").empty()) GTEST_SKIP() << "no strace (the strace package; .ci/deps tests installs it)";
    std::vector<std::pair<std::string, std::string>> targets{{"/proc/self/comm", "proc"}};
    if (fs::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        targets.emplace_back("/sys/kernel/mm/transparent_hugepage/enabled", "sysfs");
    std::string setting = targets.size() > 1 ? testing::readFile(targets[1].first) : "";
    const fs::path trace = tree_.path() / "trace.txt";
    std::vector<std::string> argv{toolPath("strace"), "-f", "-y", "-qq", "-o", trace.string(), "-e",
                                  "trace=open,openat,openat2,creat,truncate", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                  testing::torskBinary(), "/O"};
    for (const auto& [path, type] : targets) argv.push_back(testing::dosPath(path));
    auto result = testing::runProcess(argv, tree_.path().string(), "", true);
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    for (const auto& [path, type] : targets)
        EXPECT_NE(result.errors.find("torsk: " + testing::dosPath(path) + ": overwrite failed, its contents may remain on the disk: it lies on " +
                                     type + ", one of the kernel's own file systems"),
                  std::string::npos)
            << result.errors;

    // Every open of a target, by its name in its directory or by its path
    // (the scrub's new names, which the kernel refuses, are no opens of it).
    std::ifstream lines(trace);
    std::string line;
    int reached = 0;  // the targets' directories, opened by the walk
    while (std::getline(lines, line)) {
        for (const auto& [path, type] : targets)
            if (line.find("\"" + fs::path(path).parent_path().string() + "\"") != std::string::npos) ++reached;
        bool target = false;
        for (const auto& [path, type] : targets) {
            std::string name = fs::path(path).filename().string();
            std::string directory = fs::path(path).parent_path().string();
            if (line.find("\"" + path + "\"") != std::string::npos || line.find(path + ">") != std::string::npos ||
                (line.find("\"" + name + "\"") != std::string::npos && line.find("</proc/") != std::string::npos) ||
                (line.find("\"" + name + "\"") != std::string::npos && line.find(directory + ">") != std::string::npos))
                target = true;
        }
        if (!target) continue;
        bool forWriting = line.find("O_RDWR") != std::string::npos || line.find("O_WRONLY") != std::string::npos ||
                          line.find("O_TRUNC") != std::string::npos || line.find("truncate(") != std::string::npos;
        EXPECT_FALSE(forWriting) << line;
    }
    EXPECT_GT(reached, 0);  // the trace saw the program go there
    if (targets.size() > 1) {
        EXPECT_EQ(testing::readFile(targets[1].first), setting);
    }
}

}  // namespace
}  // namespace torsk

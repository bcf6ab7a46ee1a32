// The warning where overwriting cannot reach, on loop-mounted images and a
// tmpfs: btrfs (copy-on-write), ext4 with data=journal (as a mount option or
// as the superblock's default), ext4 with inline_data and tmpfs get one line
// on standard error,
// once per file system, before the first byte is written there; ext4 and
// ext2 get none, nor does a plain deletion anywhere. Standard output is the
// same byte for byte with and without the warning: every file system is
// mounted at the same place in turn and holds the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/system_tools.h"
#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/loop_rotational.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::ProcessResult;
using testing::runTool;
using testing::toolPath;
using testing::kernelHas;

constexpr std::uintmax_t kImageBytes = 128ull * 1024 * 1024;  // btrfs's smallest is about 110 MiB
constexpr long long kFileTime = 946'728'000;                 // 2000-01-01 12:00 UTC

struct FileSystemCase {
    std::string label;
    std::string mkfs;                  // the mkfs program; "" for a tmpfs, no image
    std::vector<std::string> options;  // its options before the image
    std::string mountOptions;          // after "loop"
    std::string warnedAs;              // what follows "<place> is " in the warning; "" for none
    std::vector<std::string> tune = {};  // a tune2fs command line for the new image, if any
};

const std::vector<FileSystemCase>& fileSystems() {
    static const std::vector<FileSystemCase> cases{
        {"ext2", "mkfs.ext2", {"-q", "-F"}, "", ""},
        {"ext4", "mkfs.ext4", {"-q", "-F"}, "", ""},
        {"btrfs", "mkfs.btrfs", {"-q", "-f"}, "", "btrfs, copy-on-write: "},
        {"ext4 data=journal", "mkfs.ext4", {"-q", "-F"}, ",data=journal", "ext4 mounted data=journal: "},
        {"tmpfs", "", {}, "", "tmpfs, in memory: "},
        // data=journal as the superblock's default, which mountinfo does not show.
        {"ext4 journal_data by default", "mkfs.ext4", {"-q", "-F"}, "", "ext4 mounted data=journal: ",
         {"tune2fs", "-o", "journal_data"}},
        // Small files kept in their inodes.
        {"ext4 inline_data", "mkfs.ext4", {"-q", "-F", "-O", "inline_data"}, "", "ext4 with inline_data: "},
    };
    return cases;
}

std::string capabilityMissing() {
    if (!testing::runningAsRoot()) return "not root: no file-system images can be mounted";
    for (const char* tool : {"mkfs.ext2", "mkfs.ext4", "tune2fs", "mkfs.btrfs", "losetup"})
        if (toolPath(tool).empty()) return std::string("no ") + tool + " (e2fsprogs, btrfs-progs, mount)";
    if (!kernelHas("btrfs")) return "the kernel has no btrfs";
    if (runTool({"losetup", "-f"}).exitCode != 0) return "no free loop device";
    return "";
}

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class OverwriteWarning : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing = capabilityMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        mountPoint_ = tree_.path() / "mnt";
        fs::create_directories(mountPoint_);
    }

    // A fresh image of the case's file system, "" or why it failed.
    std::string makeImage(const FileSystemCase& c, const fs::path& image) {
        if (c.mkfs.empty()) return "";
        { std::ofstream(image, std::ios::binary | std::ios::trunc); }
        fs::resize_file(image, kImageBytes);
        std::vector<std::string> argv{c.mkfs};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(image.string());
        auto made = runTool(argv);
        if (made.exitCode != 0) return c.mkfs + " failed: " + made.output + made.errors;
        if (c.tune.empty()) return "";
        std::vector<std::string> tune = c.tune;
        tune.push_back(image.string());
        auto tuned = runTool(tune);
        return tuned.exitCode == 0 ? "" : "tune2fs failed: " + tuned.output + tuned.errors;
    }

    // The same tree on whatever is mounted at the mount point.
    void fillTree() {
        for (const char* name : {"a.dat", "b.dat", "sub/c.dat", "sub/keep.txt"}) {
            fs::path path = mountPoint_ / name;
            testing::writeFile(path, std::string(name) + " holds this");
            testing::setModificationTime(path.string(), kFileTime);
        }
    }

    // The case's file system mounted at place.
    static std::unique_ptr<Mount> mountOf(const FileSystemCase& c, const fs::path& image, const fs::path& place) {
        if (c.mkfs.empty())
            return std::make_unique<Mount>(std::vector<std::string>{"-t", "tmpfs", "-o", "size=4m", "tmpfs"}, place);
        return std::make_unique<Mount>(std::vector<std::string>{"-o", "loop" + c.mountOptions, image.string()}, place);
    }

    ProcessResult runTorsk(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{testing::torskBinary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testing::runProcess(argv, tree_.path().string(), "", true);
    }

    std::string warningFor(const FileSystemCase& c, const fs::path& place) {
        return "torsk: warning: " + testing::dosPath(place) + " is " + c.warnedAs;
    }

    testing::TempTree tree_{"torsk-warning"};
    fs::path mountPoint_;
};

TEST_F(OverwriteWarning, OneLineWhereOverwritingCannotReachAndTheSameStandardOutput) {
    std::string firstOutput;  // standard output of the first /O run: every other must match it
    for (const FileSystemCase& c : fileSystems()) {
        SCOPED_TRACE(c.label);
        const fs::path image = tree_.path() / "disk.img";
        std::string trouble = makeImage(c, image);
        ASSERT_EQ(trouble, "");
        auto mount = mountOf(c, image, mountPoint_);
        ASSERT_TRUE(mount->mounted());
        // A disk that levels its wear has a warning of its own.
        std::unique_ptr<testing::LoopRotational> rotational;
        if (!c.mkfs.empty()) {
            rotational = std::make_unique<testing::LoopRotational>(mountPoint_, true);
            ASSERT_TRUE(rotational->set());
        }

        // Three files on the file system, in two directories: one warning.
        fillTree();
        auto destroyed = runTorsk({"/O", "/S", testing::dosPath(mountPoint_) + "\\*.dat"});
        EXPECT_EQ(destroyed.exitCode, 0) << destroyed.output << destroyed.errors;
        EXPECT_EQ(destroyed.output.substr(destroyed.output.size() - std::min<std::size_t>(17, destroyed.output.size())),
                  "3 files deleted.\n");
        if (firstOutput.empty()) firstOutput = destroyed.output;
        EXPECT_EQ(destroyed.output, firstOutput);
        if (c.warnedAs.empty()) {
            EXPECT_EQ(destroyed.errors, "");
        } else {
            EXPECT_EQ(lines(destroyed.errors), 1u) << destroyed.errors;
            EXPECT_EQ(destroyed.errors.rfind(warningFor(c, mountPoint_), 0), 0u) << destroyed.errors;
            EXPECT_NE(destroyed.errors.find(" may remain "), std::string::npos) << destroyed.errors;
        }

        // A plain deletion writes nothing over: no warning.
        fillTree();
        auto plain = runTorsk({"/S", testing::dosPath(mountPoint_) + "\\*.dat"});
        EXPECT_EQ(plain.exitCode, 0) << plain.output << plain.errors;
        EXPECT_EQ(plain.output, firstOutput);
        EXPECT_EQ(plain.errors, "");
        fs::remove(mountPoint_ / "sub" / "keep.txt");
        rotational.reset();
        EXPECT_TRUE(mount->unmount());
        fs::remove(image);
    }
}

TEST_F(OverwriteWarning, OncePerFileSystemInOneRunEachNamedByItsMountPoint) {
    // btrfs and ext4 data=journal side by side, and a plain ext4 between.
    std::vector<const FileSystemCase*> order{&fileSystems()[2], &fileSystems()[1], &fileSystems()[3]};
    std::vector<std::unique_ptr<Mount>> mounts;
    std::vector<std::unique_ptr<testing::LoopRotational>> rotationals;
    std::vector<std::string> arguments{"/O", "/Q"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const FileSystemCase& c = *order[i];
        const fs::path image = tree_.path() / ("disk" + std::to_string(i) + ".img");
        const fs::path place = tree_.path() / ("mnt" + std::to_string(i));
        fs::create_directories(place);
        ASSERT_EQ(makeImage(c, image), "") << c.label;
        mounts.push_back(mountOf(c, image, place));
        ASSERT_TRUE(mounts.back()->mounted()) << c.label;
        rotationals.push_back(std::make_unique<testing::LoopRotational>(place, true));
        for (const char* name : {"one.dat", "two.dat"}) testing::writeFile(place / name, "secret");
        arguments.push_back(testing::dosPath(place) + "\\*.dat");
    }
    auto result = runTorsk(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "");
    ASSERT_EQ(lines(result.errors), 2u) << result.errors;
    std::string first = result.errors.substr(0, result.errors.find('\n') + 1);
    std::string second = result.errors.substr(first.size());
    EXPECT_EQ(first.rfind(warningFor(*order[0], tree_.path() / "mnt0"), 0), 0u) << first;
    EXPECT_EQ(second.rfind(warningFor(*order[2], tree_.path() / "mnt2"), 0), 0u) << second;
    for (std::size_t i = 0; i < order.size(); ++i)
        for (const char* name : {"one.dat", "two.dat"})
            EXPECT_FALSE(fs::exists(tree_.path() / ("mnt" + std::to_string(i)) / name)) << i << name;
}

TEST_F(OverwriteWarning, ComesBeforeTheFirstByteIsWrittenThere) {
    if (toolPath("strace").empty()) GTEST_SKIP() << "no strace (the strace package; .ci/deps tests installs it)";
    const FileSystemCase& btrfs = fileSystems()[2];
    const fs::path image = tree_.path() / "disk.img";
    ASSERT_EQ(makeImage(btrfs, image), "");
    auto mount = mountOf(btrfs, image, mountPoint_);
    ASSERT_TRUE(mount->mounted());
    testing::writeFile(mountPoint_ / "secret.dat", std::string(20000, 's'));
    // On the device, as an old file is: the overwrite then goes to new
    // blocks, and the file is named for it.
    runTool({"sync", "-f", (mountPoint_ / "secret.dat").string()});
    const fs::path trace = tree_.path() / "trace.txt";
    // The leak check cannot run under ptrace.
    auto result = testing::runProcess({toolPath("strace"), "-f", "-y", "-qq", "-o", trace.string(), "-e",
                                       "trace=write,pwrite64,writev", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                       testing::torskBinary(), "/O", "/Q",
                                       testing::dosPath(mountPoint_ / "secret.dat")},
                                      tree_.path().string(), "", true);
    ASSERT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_NE(result.errors.find("secret.dat: the file system wrote the overwrite to new blocks"), std::string::npos)
        << result.errors;
    std::ifstream lines(trace);
    std::string line;
    int at = 0, warnedAt = -1, firstWriteAt = -1;
    while (std::getline(lines, line)) {
        ++at;
        if (warnedAt < 0 && line.find("torsk: warning: ") != std::string::npos) warnedAt = at;
        if (firstWriteAt < 0 && line.find("<" + mountPoint_.string() + "/") != std::string::npos) firstWriteAt = at;
    }
    EXPECT_GT(warnedAt, 0);
    EXPECT_GT(firstWriteAt, 0);
    EXPECT_LT(warnedAt, firstWriteAt);
}

// Where standard error goes where standard output goes (2>&1), the warning
// stands on a line of its own after the open listing line; standard output
// alone is what it is without the warning.
TEST_F(OverwriteWarning, StandsOnALineOfItsOwnWhereBothStreamsMeet) {
    const FileSystemCase& tmpfs = fileSystems()[4];
    auto mount = mountOf(tmpfs, "", mountPoint_);
    ASSERT_TRUE(mount->mounted());
    const std::string target = testing::dosPath(mountPoint_ / "secret.dat");
    auto place = [&] {
        testing::writeFile(mountPoint_ / "secret.dat", "secret");
        testing::setModificationTime((mountPoint_ / "secret.dat").string(), kFileTime);
    };
    place();
    auto combined = testing::runProcess({"/bin/sh", "-c", "exec \"$0\" /O \"$1\" 2>&1", testing::torskBinary(), target},
                                        tree_.path().string(), "", true);
    ASSERT_EQ(combined.exitCode, 0) << combined.output << combined.errors;
    place();
    auto separate = runTorsk({"/O", target});
    ASSERT_EQ(separate.exitCode, 0) << separate.output << separate.errors;
    ASSERT_EQ(lines(separate.errors), 1u) << separate.errors;
    EXPECT_EQ(separate.errors.rfind(warningFor(tmpfs, mountPoint_), 0), 0u) << separate.errors;

    const std::string listing = separate.output.substr(0, separate.output.find("DELETED\n"));
    ASSERT_FALSE(listing.empty());
    EXPECT_NE(listing.back(), '\n');
    EXPECT_EQ(combined.output, listing + "\n" + separate.errors + separate.output.substr(listing.size()));
}

}  // namespace
}  // namespace torsk

// The dry run gives the storage warning of a file system where overwriting
// cannot reach every copy (here a tmpfs) as the real run gives it, and
// writes nothing there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;

TEST(DryRunWarning, TheStorageWarningComesAsInTheRealRun) {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "not root: no tmpfs can be mounted";
    testing::TempTree tree("torsk-dry-warning");
    const fs::path place = tree.path() / "mnt";
    fs::create_directories(place);
    testing::Mount mount({"-t", "tmpfs", "-o", "size=4m", "tmpfs"}, place);
    ASSERT_TRUE(mount.mounted()) << mount.error();
    for (const char* name : {"a.dat", "sub/b.dat"}) testing::writeFile(place / name, std::string(name) + " secret");

    auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), testing::torskBinary());
        return testing::runProcess(arguments, tree.path().string(), "", true);
    };
    const std::string pattern = testing::dosPath(place) + "\\*.dat";
    auto dry = run({"--dry-run", "/O", "/S", pattern});
    EXPECT_EQ(testing::readFile(place / "a.dat"), "a.dat secret");
    EXPECT_EQ(testing::readFile(place / "sub/b.dat"), "sub/b.dat secret");
    auto real = run({"/O", "/S", pattern});

    EXPECT_EQ(dry.exitCode, 0) << dry.errors;
    EXPECT_EQ(real.exitCode, 0) << real.errors;
    EXPECT_EQ(testing::occurrences(dry.errors, "\n"), 1u) << dry.errors;
    EXPECT_EQ(dry.errors.rfind("torsk: warning: " + testing::dosPath(place) + " is tmpfs", 0), 0u) << dry.errors;
    EXPECT_EQ(dry.errors, real.errors);
    EXPECT_TRUE(dry.output.ends_with("2 files would be deleted.\n")) << dry.output;
    EXPECT_FALSE(fs::exists(place / "a.dat"));
}

// An overlay copies a lower file up when it is opened for writing: the dry
// run only looks at the file, so the upper layer stays empty and the lower
// file whole, while the overlay's warning comes as in the real run.
TEST(DryRunWarning, AnOverlaysLowerFileIsNotCopiedUp) {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "not root: no overlay can be mounted";
    testing::TempTree tree("torsk-dry-overlay");
    for (const char* part : {"lower", "upper", "work", "merged"}) fs::create_directories(tree.path() / part);
    testing::writeFile(tree.path() / "lower" / "a.dat", "lower secret");
    std::string options = "lowerdir=" + (tree.path() / "lower").string() +
                          ",upperdir=" + (tree.path() / "upper").string() +
                          ",workdir=" + (tree.path() / "work").string();
    testing::Mount overlay({"-t", "overlay", "-o", options, "overlay"}, tree.path() / "merged");
    if (!overlay.mounted()) GTEST_SKIP() << "mount -t overlay failed: " << overlay.error();

    auto dry = testing::runProcess({testing::torskBinary(), "--dry-run", "/O", "a.dat"},
                                   (tree.path() / "merged").string(), "", true);
    EXPECT_TRUE(dry.output.ends_with("1 file would be deleted.\n")) << dry.output << dry.errors;
    EXPECT_NE(dry.errors.find("is overlay, a union file system"), std::string::npos) << dry.errors;
    EXPECT_TRUE(fs::is_empty(tree.path() / "upper")) << "the dry run copied the file up";
    EXPECT_EQ(testing::readFile(tree.path() / "merged" / "a.dat"), "lower secret");
    EXPECT_EQ(testing::readFile(tree.path() / "lower" / "a.dat"), "lower secret");
}

}  // namespace
}  // namespace torsk

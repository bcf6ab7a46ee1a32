// A selected file that is still there after the run is never reported gone.
// An immutable file (chattr +i, which only root can set) in a subdirectory
// refuses every write, rename and deletion; the scrub's failed attempts on
// it must not cost the walk its place in that directory, so the file after
// it is destroyed and deleted, and the run ends with 4 with the reason on
// standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

class ImmutableFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!runningAsRoot()) GTEST_SKIP() << "not root: chattr +i needs root";
        if (toolPath("chattr").empty()) GTEST_SKIP() << "no chattr (e2fsprogs)";
        writeFile(tree_ / "w" / "sub" / "a", "secret-a");
        writeFile(tree_ / "w" / "sub" / "b", "secret-b");
        if (runTool({"chattr", "+i", (tree_ / "w" / "sub" / "a").string()}).exitCode != 0)
            GTEST_SKIP() << "this file system has no immutable flag";
        immutable_ = true;
    }
    void TearDown() override {
        if (immutable_) runTool({"chattr", "-i", (tree_ / "w" / "sub" / "a").string()});
    }

    TempTree tree_{"torsk-immutable"};
    bool immutable_ = false;
};

TEST_F(ImmutableFile, TheFilesAfterItInItsDirectoryAreStillDestroyed) {
    for (const char* switches : {"/S", "/R"}) {
        SCOPED_TRACE(switches);
        writeFile(tree_ / "w" / "sub" / "b", "secret-b");
        auto result = tree_.run({switches, "/O", "w"});
        const std::string a = tree_.dos("w/sub/a");
        EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
        // a's line, then b's.
        std::size_t aLine = result.output.find(a + "\n");
        std::size_t bLine = result.output.find(tree_.dos("w/sub/b") + "\n");
        ASSERT_NE(aLine, std::string::npos) << result.output;
        ASSERT_NE(bLine, std::string::npos) << result.output;
        EXPECT_NE(result.output.find(" A \nOVERWRITE FAILED!\nskipped\n", aLine), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(" A DELETED\n", bLine), std::string::npos) << result.output;
        EXPECT_EQ(result.errors, "torsk: " + a + ": overwrite failed, its contents may remain on the disk: " +
                                     "Operation not permitted\ntorsk: " + a +
                                     ": not deleted: Operation not permitted\n");
        EXPECT_EQ(treeOf(tree_.path()), (std::set<std::string>{"w", "w/sub", "w/sub/a"}));
        EXPECT_EQ(readFile(tree_ / "w" / "sub" / "a"), "secret-a");
    }
}

}  // namespace
}  // namespace torsk

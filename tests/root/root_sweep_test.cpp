// A sweep with /R or /S whose directory is the host's root is refused before
// anything is touched, however the root was written: as C:\, as \ alone, as
// a path whose ".." leads back to it, or through a link to it. The program
// runs in a chroot of its own, whose root stands for the host's.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

struct RootCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::set<std::string> tmpLeft;  // which of the two .tmp files are left
};

class RootSweep : public ::testing::Test {
protected:
    void SetUp() override {
        if (!runningAsRoot()) GTEST_SKIP() << "chroot needs root";
        if (toolPath("chroot").empty() || toolPath("ldd").empty()) GTEST_SKIP() << "no chroot or ldd";
        fs::create_directories(root_ / "bin");
        fs::copy_file(torskBinary(), root_ / "bin" / "torsk");
        auto libraries = runTool({"ldd", torskBinary()});
        std::regex path("(/[^ \\t\\n]+)");
        for (auto it = std::sregex_iterator(libraries.output.begin(), libraries.output.end(), path);
             it != std::sregex_iterator(); ++it) {
            fs::path library = (*it)[1].str();
            fs::create_directories(root_ / library.relative_path().parent_path());
            fs::copy_file(fs::canonical(library), root_ / library.relative_path(), fs::copy_options::skip_existing);
        }
        fs::create_directories(root_ / "tmp");
        fs::create_symlink("/", root_ / "tmp" / "lnk");
        // A sanitized build reads its options and its threads there. The
        // sweep never enters it: a mount point is not walked into.
        fs::create_directories(root_ / "proc");
        proc_ = std::make_unique<Mount>(std::vector<std::string>{"-t", "proc", "proc"}, root_ / "proc");
        if (!proc_->mounted()) GTEST_SKIP() << "mount -t proc failed: " << proc_->error();
    }

    // The tree that a sweep of the root would reach, made anew.
    void plant() {
        writeFile(root_ / "home" / "u" / "thesis.tex", "thesis");
        writeFile(root_ / "top.tmp", "t");
        writeFile(root_ / "home" / "u" / "deep.tmp", "d");
    }

    std::set<std::string> tmpLeft() const {
        std::set<std::string> left;
        for (const char* name : {"top.tmp", "home/u/deep.tmp"})
            if (fs::exists(root_ / name)) left.insert(name);
        return left;
    }

    TempTree tree_{"torsk-root-sweep"};
    fs::path root_ = tree_ / "root";
    std::unique_ptr<Mount> proc_;
};

TEST_F(RootSweep, IsRefusedHoweverTheRootIsWrittenAndOnlyWithRecursion) {
    const std::set<std::string> both = {"top.tmp", "home/u/deep.tmp"};
    const RootCase cases[] = {
        {{"/R", "/Z", "C:\\"}, 1, both},
        {{"/R", "\\"}, 1, both},
        {{"/S", "C:/"}, 1, both},
        {{"/R", "C:\\tmp\\.."}, 1, both},
        {{"/S", "C:\\tmp\\lnk\\*.tmp"}, 1, both},  // a typed link to the root
        {{"/S", "C:\\*.tmp"}, 1, both},
        {{"/S", "C:\\tmp", "C:\\"}, 1, both},  // every target is looked at first
        // Goes on: without recursion the root's own *.tmp only; with
        // --no-preserve-root, every *.tmp below it.
        {{"C:\\*.tmp"}, 0, {"home/u/deep.tmp"}},
        {{"/S", "--no-preserve-root", "C:\\*.tmp"}, 0, {}},
    };
    for (const RootCase& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        plant();
        std::vector<std::string> argv = {"chroot", root_.string(), "/bin/torsk"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto result = runTool(argv);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
        EXPECT_EQ(tmpLeft(), c.tmpLeft) << result.output;
        EXPECT_TRUE(fs::exists(root_ / "home" / "u" / "thesis.tex"));
        EXPECT_TRUE(fs::exists(root_ / "bin" / "torsk"));
        if (c.exitCode == 1) {
            EXPECT_NE(result.errors.find(": a sweep of the root directory with /R or /S is refused"),
                      std::string::npos)
                << result.errors;
        }
    }
}

}  // namespace
}  // namespace torsk

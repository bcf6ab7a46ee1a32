// The built program on real trees, telling of every entry it passes over:
// a dot-directory that a sweep with /Z leaves and a hidden directory named
// as the argument are named on standard error as left, and the run ends
// with 4; without /Z one note counts what was passed over for its
// attributes, and a filespec that matched nothing names itself, with exit
// code 0. Standard output is the listing it always was; /Q silences the
// notes and never what is left.
#include <gtest/gtest.h>

#include <filesystem>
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
using testing::dosPath;
using testing::ProcessResult;
using testing::readFile;
using testing::TempTree;
using testing::treeOf;

std::string closedLine(const std::string& path) {
    return "torsk: " + path +
           ": a sweep never enters a hidden or system directory (a dot-directory, a mount point); to sweep it, "
           "name its contents: '" +
           path + "\\*.*'\n";
}

std::string passedOverLine(unsigned count) {
    if (count == 1)
        return "torsk: 1 entry was passed over for its attributes (hidden, system or read-only); /Z includes it\n";
    return "torsk: " + std::to_string(count) +
           " entries were passed over for their attributes (hidden, system or read-only); /Z includes them\n";
}

// A project as a user has it: its sources, a version-control directory, a
// secret in a dot-file, a read-only file and a link to a directory; and a
// key directory beside it.
class Notes : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.write("proj/config.py", "KEY = 'secret'\n");
        tree_.write("proj/src/main.py", "print()\n");
        tree_.write("proj/.git/objects/ab", "blob of config.py\n");
        tree_.write("proj/.env", "TOKEN=1\n");
        tree_.write("proj/ro.txt", "read only\n");
        fs::permissions(tree_ / "proj/ro.txt", fs::perms::owner_write | fs::perms::group_write |
                                                  fs::perms::others_write,
                        fs::perm_options::remove);
        fs::create_directory_symlink("src", tree_ / "proj/srclink");
        tree_.write(".ssh/id_ed25519", "PRIVATE KEY\n");
    }

    std::string tail(const ProcessResult& result, const std::string& summary) {
        if (result.output.size() < summary.size()) return result.output;
        return result.output.substr(result.output.size() - summary.size());
    }

    TempTree tree_{"torsk-notes"};
};

TEST_F(Notes, ARecursingRunWithForceNamesTheDotDirectoryItLeaves) {
    auto result = tree_.run({"/R", "/Z", "proj"});
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_EQ(result.errors, closedLine("proj\\.git"));
    // The link goes by its own name; the directory behind it is swept as
    // itself and was not taken for a closed one.
    EXPECT_EQ(treeOf(tree_ / "proj"), (std::set<std::string>{".git", ".git/objects", ".git/objects/ab"}));
    EXPECT_EQ(readFile(tree_ / "proj/.git/objects/ab"), "blob of config.py\n");
    EXPECT_EQ(tail(result, "5 files deleted and 1 directory removed.\n"), "5 files deleted and 1 directory removed.\n")
        << result.output;
    EXPECT_EQ(result.output.find("torsk:"), std::string::npos);

    // The line says how to reach it, and that works.
    result = tree_.run({"/O", "/R", "/Z", "/Q", "proj\\.git\\*.*"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(treeOf(tree_ / "proj"), (std::set<std::string>{".git"}));
}

TEST_F(Notes, AHiddenDirectoryArgumentIsNamedAndLeftWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string output;
        std::string errors;
        int exitCode;
    } cases[] = {
        {"under /Z, quiet", {"/O", "/R", "/Z", "/Q", ".ssh"}, "", closedLine(".ssh"), 4},
        {"under /Z", {"/R", "/Z", ".ssh"}, "No files deleted.\n", closedLine(".ssh"), 4},
        {"by its full path", {"/R", "/Z", dosPath(tree_ / ".ssh")}, "No files deleted.\n",
         closedLine(dosPath(tree_ / ".ssh")), 4},
        {"with a trailing separator, the hint adds none",
         {"/R", "/Z", ".ssh/"},
         "No files deleted.\n",
         "torsk: .ssh/: a sweep never enters a hidden or system directory (a dot-directory, a mount point); to "
         "sweep it, name its contents: '.ssh/*.*'\n",
         4},
        {"without /Z it is passed over", {"/R", ".ssh"}, "No files deleted.\n", passedOverLine(1), 0},
        {"quietly so", {"/R", "/Q", ".ssh"}, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = tree_.run(c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(readFile(tree_ / ".ssh/id_ed25519"), "PRIVATE KEY\n");
    }
}

TEST_F(Notes, WithoutForceOneNoteCountsWhatWasPassedOver) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string errors;
    } cases[] = {
        // .env, ro.txt and the link; recursing adds .git.
        {"one level", {"proj\\*.*"}, passedOverLine(3)},
        {"recursing", {"/R", "proj"}, passedOverLine(4)},
        {"a pattern that leaves the protected files out", {"/S", "proj\\*.py"}, passedOverLine(1)},
        {"quiet", {"/R", "/Q", "proj"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree copy{"torsk-notes-copy"};
        fs::copy(tree_ / "proj", copy / "proj", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        auto result = copy.run(c.arguments);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.output.find("torsk:"), std::string::npos);
        for (const char* kept : {"proj/.env", "proj/ro.txt", "proj/.git/objects/ab"})
            EXPECT_TRUE(fs::exists(copy / kept)) << kept;
        EXPECT_TRUE(fs::is_symlink(copy / "proj/srclink"));
        fs::permissions(copy / "proj/ro.txt", fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST_F(Notes, AFilespecThatMatchedNothingNamesItself) {
    auto result = tree_.run({"nothere.txt"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "No files deleted.\n");
    EXPECT_EQ(result.errors, "torsk: nothere.txt: no entry matched\n");

    result = tree_.run({"/Q", "nothere.txt"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");

    // Only the filespec that found nothing; "." is the directory itself,
    // never a hidden one.
    fs::create_directories(tree_ / "empty");
    result = tree_.run({"/R", "empty\\*.bak", "empty", "proj\\src\\main.py"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "torsk: empty\\*.bak: no entry matched\ntorsk: empty: no entry matched\n");
    EXPECT_FALSE(fs::exists(tree_ / "proj/src/main.py"));
}

TEST_F(Notes, TheCurrentDirectoryIsNoHiddenOne) {
    auto result = testing::runProcess({testing::torskBinary(), "/R", "/Z", "/Q", "."}, (tree_ / "proj").string(), "",
                                      true);
    EXPECT_EQ(result.exitCode, 4) << result.errors;
    EXPECT_EQ(result.errors, closedLine(".\\.git"));
    EXPECT_FALSE(fs::exists(tree_ / "proj/config.py"));
}

TEST_F(Notes, AMountPointIsNamedAsADotDirectoryIs) {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "mounting needs root";
    fs::create_directories(tree_ / "data/mnt");
    testing::Mount mount({"-t", "tmpfs", "none"}, tree_ / "data/mnt");
    if (!mount.mounted()) GTEST_SKIP() << mount.error();
    testing::writeFile(tree_ / "data/mnt/inside.txt", "inside\n");

    auto result = tree_.run({"/R", "/Z", "data"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.errors, closedLine("data\\mnt"));
    result = tree_.run({"/R", "/Z", "data\\mnt"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.errors, closedLine("data\\mnt"));
    result = tree_.run({"/R", "data"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, passedOverLine(1));
    EXPECT_EQ(readFile(tree_ / "data/mnt/inside.txt"), "inside\n");
}

TEST_F(Notes, TheDryRunTellsTheSame) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"/R", "/Z", "proj", ".ssh", "nothere.txt"},
          std::vector<std::string>{"/R", "proj", ".ssh"}}) {
        const std::set<std::string> before = treeOf(tree_.path());
        std::vector<std::string> dry = arguments;
        dry.insert(dry.begin(), "--dry-run");
        auto foreseen = tree_.run(dry);
        EXPECT_EQ(treeOf(tree_.path()), before);

        TempTree copy{"torsk-notes-copy"};
        fs::copy(tree_.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        auto real = copy.run(arguments);
        std::string realErrors = real.errors;
        for (std::size_t at = realErrors.find(dosPath(copy.path())); at != std::string::npos;
             at = realErrors.find(dosPath(copy.path()), at))
            realErrors.replace(at, dosPath(copy.path()).size(), dosPath(tree_.path()));
        EXPECT_EQ(foreseen.errors, realErrors);
        EXPECT_EQ(foreseen.exitCode, real.exitCode);
        EXPECT_NE(real.errors, "");
        std::error_code ignored;
        fs::permissions(copy / "proj/ro.txt", fs::perms::owner_write, fs::perm_options::add, ignored);
    }
}

}  // namespace
}  // namespace torsk

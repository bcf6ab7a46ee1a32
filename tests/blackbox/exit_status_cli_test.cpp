// Exit code 4 as an ordinary user meets it: a file the user may not write
// cannot be overwritten (its name goes, its contents stay), a file in a
// directory the user may not write cannot be deleted. Standard output is
// what it always was; standard error gives the reason. A run where every
// question was answered no ends with 0. As root the program runs as the
// user nobody (setpriv), since root may write and delete anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

class ExitStatusCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The program runs from a copy in the tree, where the user can reach it.
        fs::copy_file(torskBinary(), binary_);
        fs::permissions(binary_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(work_);
        fs::permissions(work_, fs::perms::all);
        // The tree is made 0700: the user may pass through it.
        fs::permissions(tree_.path(), fs::perms::others_exec, fs::perm_options::add);
        if (!runningAsRoot()) return;
        for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"})
            if (fs::exists(path)) user_ = {path, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        if (user_.empty()) GTEST_SKIP() << "running as root without setpriv: cannot drop to another user";
        writeFile(work_ / "reach.txt", "r");
        if (run({dosPath(work_ / "reach.txt")}).exitCode != 0 || fs::exists(work_ / "reach.txt"))
            GTEST_SKIP() << "the user nobody cannot work in " << work_;
    }
    void TearDown() override {
        std::error_code error;
        fs::permissions(work_ / "locked", fs::perms::owner_all, error);
    }

    ProcessResult run(const std::vector<std::string>& arguments, const std::string& input = "") {
        std::vector<std::string> argv = user_;
        argv.push_back(binary_.string());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runProcess(argv, work_.string(), input, input.empty());
    }

    TempTree tree_{"torsk-exit-status"};
    fs::path binary_ = tree_ / "torsk";
    fs::path work_ = tree_ / "work";
    std::vector<std::string> user_;
    const long long stamp_ = localSeconds(2022, 1, 2, 3, 4, 6);
};

TEST_F(ExitStatusCli, AFileThatCannotBeOverwrittenEndsTheRunWith4) {
    // Another user's file that its owner may write (so it is not read-only)
    // in a directory where the user may delete: only root can make one.
    if (user_.empty()) GTEST_SKIP() << "needs root to make another user's file";
    writeFile(work_ / "mine.txt", "overwritten");
    writeFile(work_ / "theirs.txt", "not writable by the user");
    fs::permissions(work_ / "mine.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::permissions(work_ / "theirs.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
    for (const char* name : {"mine.txt", "theirs.txt"}) setModificationTime((work_ / name).string(), stamp_);

    auto result = run({"/O", dosPath(work_) + "\\*.txt"});

    std::string theirs = dosPath(work_ / "theirs.txt");
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_EQ(result.output, listingLine(dosPath(work_ / "mine.txt"), 11, stamp_) + "DELETED\n" +
                                 listingLine(theirs, 24, stamp_) + "\nOVERWRITE FAILED!\nDELETED\n" +
                                 "2 files deleted.\n");
    EXPECT_EQ(result.errors,
              "torsk: " + theirs + ": overwrite failed, its contents may remain on the disk: Permission denied\n");
    EXPECT_TRUE(treeOf(work_).empty());
}

TEST_F(ExitStatusCli, AFileThatCannotBeDeletedEndsTheRunWith4) {
    writeFile(work_ / "free.txt", "free");
    writeFile(work_ / "locked" / "held.txt", "held");
    setModificationTime((work_ / "free.txt").string(), stamp_);
    setModificationTime((work_ / "locked" / "held.txt").string(), stamp_);
    fs::permissions(work_ / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    auto result = run({dosPath(work_ / "locked" / "held.txt"), dosPath(work_ / "free.txt")});

    std::string held = dosPath(work_ / "locked" / "held.txt");
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_EQ(result.output, listingLine(held, 4, stamp_) + "skipped\n" +
                                 listingLine(dosPath(work_ / "free.txt"), 4, stamp_) + "DELETED\n" +
                                 "1 file deleted.\n");
    EXPECT_EQ(result.errors, "torsk: " + held + ": not deleted: Permission denied\n");
    EXPECT_EQ(treeOf(work_), (std::set<std::string>{"locked", "locked/held.txt"}));
}

// A subdirectory where the user may not rename or delete: every scrub
// rename fails, and no failed attempt may cost the walk its place in that
// directory. Each selected file is overwritten, cut, left there, reported,
// and the run ends with 4.
TEST_F(ExitStatusCli, EveryFileOfAReadOnlySubdirectoryIsTriedAndReported) {
    for (const char* name : {"ro/a", "ro/b"}) {
        writeFile(work_ / name, std::string("secret of ") + name);
        fs::permissions(work_ / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        setModificationTime((work_ / name).string(), stamp_);
    }
    fs::permissions(work_ / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    auto result = run({"/S", "/O", dosPath(work_)});

    std::string a = dosPath(work_ / "ro" / "a");
    std::string b = dosPath(work_ / "ro" / "b");
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_EQ(result.output, listingLine(a, 14, stamp_) + "skipped\n" + listingLine(b, 14, stamp_) + "skipped\n" +
                                 "No files deleted.\n");
    EXPECT_EQ(result.errors, "torsk: " + a + ": not deleted: Permission denied\n" + "torsk: " + b +
                                 ": not deleted: Permission denied\n");
    // Both were destroyed and cut where they lie.
    EXPECT_EQ(readFile(work_ / "ro" / "a"), "");
    EXPECT_EQ(readFile(work_ / "ro" / "b"), "");
    fs::permissions(work_ / "ro", fs::perms::owner_all);
}

TEST_F(ExitStatusCli, AnswersOfNoAreNoFailure) {
    writeFile(work_ / "a.txt", "a");
    writeFile(work_ / "locked" / "b.txt", "b");
    fs::permissions(work_ / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // The file that could not be deleted is never tried: the answer is no.
    auto result = run({"/P", dosPath(work_ / "a.txt"), dosPath(work_ / "locked" / "b.txt")}, "nn");
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_NE(result.output.find("No files deleted.\n"), std::string::npos) << result.output;
    EXPECT_EQ(treeOf(work_), (std::set<std::string>{"a.txt", "locked", "locked/b.txt"}));
}

}  // namespace
}  // namespace torsk

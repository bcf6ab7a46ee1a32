// The walk cannot be steered: a tree that someone else can write is changed
// under the run at a chosen call (through torsk_probe), and nothing outside
// the tree changes in any way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempTree;

// Every entry below root with what it is: its kind, mode and modification
// time, and its contents or the target of a link.
std::map<std::string, std::string> stateOf(const fs::path& root) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status;
        if (lstat(entry.path().c_str(), &status) != 0) continue;
        std::string what = std::to_string(status.st_mode) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
                           std::to_string(status.st_mtim.tv_nsec);
        if (S_ISREG(status.st_mode)) what += " " + testing::readFile(entry.path());
        if (S_ISLNK(status.st_mode)) what += " -> " + fs::read_symlink(entry.path()).string();
        state[fs::relative(entry.path(), root).string()] = what;
    }
    return state;
}

class AnchoredWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // What the tree's writer must not reach: files of the same names as
        // the tree's, read-only ones among them, and a subdirectory.
        testing::writeFile(victim / "f.tmp", "victim's f");
        testing::writeFile(victim / "c.tmp", "victim's c");
        testing::writeFile(victim / "ro.tmp", "victim's read-only file");
        testing::writeFile(victim / "b" / "f.tmp", "victim's b/f");
        fs::permissions(victim / "ro.tmp", fs::perms::owner_read | fs::perms::group_read);
        fs::create_directories(tree);
        before = stateOf(victim);
    }
    void TearDown() override { EXPECT_EQ(stateOf(victim), before) << "outside the tree something changed"; }

    // torsk_probe with the change at the chosen call, in the temporary
    // directory; the tree is named "tree" there.
    ProcessResult run(const std::string& change, std::vector<std::string> arguments, const std::string& keys = "") {
        std::vector<std::string> argv{TORSK_PROBE, change};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testing::runProcess(argv, temp.path().string(), keys, keys.empty());
    }
    std::string at(const std::string& service, int call, const std::string& action, const fs::path& path,
                   const std::string& argument = "") {
        return "at=" + service + "," + std::to_string(call) + "," + action + "," + path.string() +
               (argument.empty() ? "" : "," + argument);
    }

    TempTree temp{"torsk-walk"};
    fs::path tree = temp / "tree";
    fs::path victim = temp / "victim";
    std::map<std::string, std::string> before;
};

// Between the listing of tree and the descent into sub, sub becomes a link
// to the victim: it is not entered (like an entry the listing never had),
// and its name is not removed.
TEST_F(AnchoredWalk, ASubdirectorySwappedBeforeItsDescentIsNotEntered) {
    testing::writeFile(tree / "sub" / "f.tmp", "tree's f");
    ProcessResult result =
        run(at("findFirstDirectory", 2, "swap-link", tree / "sub", victim.string()), {"/R", "tree"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    // One line: the subdirectory, listed from the listing and not removed.
    EXPECT_TRUE(result.output.starts_with("tree\\sub                       DIRECTORY ")) << result.output;
    EXPECT_TRUE(result.output.ends_with("skipped\nNo files deleted.\n")) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 2);
    EXPECT_EQ(testing::readFile(tree / "sub.moved" / "f.tmp"), "tree's f");
    EXPECT_TRUE(fs::is_symlink(tree / "sub"));
}

// Once the first subdirectory is removed, the tree itself becomes a link to
// the victim: the walk goes on in the tree it anchored.
TEST_F(AnchoredWalk, TheParentSwappedAfterTheFirstRemovalIsNotFollowed) {
    for (const char* switches : {"/R", "/RO"}) {
        SCOPED_TRACE(switches);
        fs::remove_all(tree);
        fs::remove_all(temp / "tree.moved");
        fs::create_directories(tree / "a");
        testing::writeFile(tree / "b" / "f.tmp", "tree's b/f");
        testing::writeFile(tree / "c.tmp", "tree's c");
        ProcessResult result =
            run(at("findFirstDirectory", 3, "swap-link", tree, victim.string()), {switches, "/Q", "tree"});
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        EXPECT_TRUE(testing::treeOf(temp / "tree.moved").empty());
        EXPECT_TRUE(fs::is_symlink(tree));
        fs::remove(tree);
    }
}

// The parent swapped right after the first overwrite step, and right after
// the file phase listed (under /Z, which clears the read-only attribute):
// every step stays with the file that was listed.
TEST_F(AnchoredWalk, TheParentSwappedDuringTheRemovalOfAFileIsNotFollowed) {
    struct Case {
        const char* service;
        int call;
        std::vector<std::string> switches;
        const char* file;
    };
    for (const Case& c : {Case{"openReadWrite", 2, {"/O"}, "f.tmp"}, Case{"renameFile", 1, {"/O"}, "f.tmp"},
                          Case{"setAttributes", 1, {"/Z"}, "ro.tmp"}, Case{"setAttributes", 1, {"/Z", "/O"}, "ro.tmp"},
                          Case{"deleteFile", 1, {}, "c.tmp"}}) {
        SCOPED_TRACE(std::string(c.service) + " " + c.file);
        fs::remove_all(temp / "tree.moved");
        fs::remove(tree);
        testing::writeFile(tree / c.file, "tree's file");
        if (std::string(c.file) == "ro.tmp") fs::permissions(tree / c.file, fs::perms::owner_read);
        std::vector<std::string> arguments = c.switches;
        arguments.push_back("tree\\*.tmp");
        ProcessResult result = run(at(c.service, c.call, "swap-link", tree, victim.string()), arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        EXPECT_TRUE(result.output.ends_with(" A DELETED\n1 file deleted.\n")) << result.output;
        EXPECT_TRUE(testing::treeOf(temp / "tree.moved").empty());
    }
}

// At a prompt the user moves a subdirectory away and links its name to the
// victim; the answer deletes the file that was asked about.
TEST_F(AnchoredWalk, AnAnswerAtAPromptActsOnTheFileThatWasAskedAbout) {
    testing::writeFile(tree / "b" / "f.tmp", "tree's b/f");
    ProcessResult result = run(at("readKey", 1, "swap-link", tree / "b", victim.string()), {"/P", "/R", "tree"}, "yn");
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find(" A  y/N? Y\bDELETED\n"), std::string::npos) << result.output;
    EXPECT_TRUE(result.output.ends_with("skipped\n1 file deleted.\n")) << result.output;
    EXPECT_TRUE(testing::treeOf(tree / "b.moved").empty());
}

// A directory put in a file's place before the scrub is never renamed, cut
// or removed (the file is not deleted: exit code 4); a file that vanished is
// not made again, and is no failure; a file that grew since the listing is
// overwritten whole.
TEST_F(AnchoredWalk, AFileThatChangedBeforeItsRemovalIsHandledAsItIsNow) {
    testing::writeFile(tree / "f.tmp", "0123456789");
    ProcessResult result = run(at("renameFile", 1, "to-dir", tree / "f.tmp"), {"/O", "tree\\*.tmp"});
    ASSERT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_TRUE(result.output.ends_with(" A skipped\nNo files deleted.\n")) << result.output;
    EXPECT_NE(result.errors.find(": not deleted: its name now stands for another entry than the one listed\n"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(testing::treeOf(tree), (std::set<std::string>{"f.tmp"}));
    EXPECT_TRUE(fs::is_directory(tree / "f.tmp"));
    fs::remove(tree / "f.tmp");

    testing::writeFile(tree / "f.tmp", "0123456789");
    result = run(at("renameFile", 1, "delete", tree / "f.tmp"), {"/O", "tree\\*.tmp"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_TRUE(result.output.ends_with(" A skipped\nNo files deleted.\n")) << result.output;
    EXPECT_TRUE(testing::treeOf(tree).empty());

    testing::writeFile(tree / "f.tmp", "0123456789");
    result = run("trace+" + at("openReadWrite", 1, "grow", tree / "f.tmp", "20000"), {"/O", "tree\\*.tmp"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_TRUE(result.output.ends_with(" A DELETED\n1 file deleted.\n")) << result.output;
    // 20010 bytes: three blocks for each write step, and the read-back
    // checks all of them.
    EXPECT_EQ(testing::occurrences(result.errors, "probe: write 8192 = 8192"), 6u) << result.errors;
    EXPECT_TRUE(testing::treeOf(tree).empty());
}

// While a prompt waits, another file takes the listed file's name: the
// answer was about the file that was listed, so the new one stays, with or
// without passes, and the run ends with 4.
TEST_F(AnchoredWalk, AFileReplacedDuringItsPromptIsNotDeleted) {
    for (const std::vector<std::string>& switches : {std::vector<std::string>{"/P"}, {"/P", "/O"}}) {
        SCOPED_TRACE(switches.back());
        testing::writeFile(tree / "f", "old");
        std::vector<std::string> arguments = switches;
        arguments.push_back("tree");
        ProcessResult result = run(at("readKey", 1, "replace", tree / "f", "new version"), arguments, "y");
        ASSERT_EQ(result.exitCode, 4) << result.output << result.errors;
        const std::string status = switches.size() == 1 ? "skipped\n" : "\nOVERWRITE FAILED!\nskipped\n";
        EXPECT_TRUE(result.output.ends_with(" A  y/N? Y\b" + status + "No files deleted.\n")) << result.output;
        EXPECT_EQ(testing::readFile(tree / "f"), "new version");
        EXPECT_EQ(testing::treeOf(tree), (std::set<std::string>{"f"}));
        EXPECT_NE(result.errors.find(": not deleted: its name now stands for another entry than the one listed\n"),
                  std::string::npos)
            << result.errors;
        fs::remove(tree / "f");
    }
}

// The directory named on the command line is looked at once. Swapped for a
// link between the driver's look and the walk's open, it is read as the
// look reads a link: with /Z the link's own name goes, and nothing behind
// it is touched; the directory that was moved away keeps all it holds.
TEST_F(AnchoredWalk, ADirectoryArgumentSwappedBeforeItsWalkIsNotFollowed) {
    testing::writeFile(tree / "t" / "f.tmp", "tree's t/f");
    testing::writeFile(tree / "t" / "b" / "f.tmp", "tree's t/b/f");
    ProcessResult result =
        run(at("beginWalk", 1, "swap-link", tree / "t", victim.string()), {"/R", "/Z", "/Q", "tree\\t"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree / "t")));
    EXPECT_EQ(testing::treeOf(tree), (std::set<std::string>{"t.moved", "t.moved/b", "t.moved/b/f.tmp",
                                                            "t.moved/f.tmp"}));

    // Unchanged, the same argument sweeps the directory.
    fs::remove_all(tree);
    testing::writeFile(tree / "t" / "f.tmp", "tree's t/f");
    result = run("plain", {"/R", "/Z", "/Q", "tree\\t"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(testing::treeOf(tree), (std::set<std::string>{"t"}));
}

// A file cut short by someone else between the complement and the verify:
// the read-back comes back short, and standard error says so.
TEST_F(AnchoredWalk, AReadBackCutShortSaysTheFileIsShorter) {
    testing::writeFile(tree / "f.tmp", std::string(20000, 'x'));
    ProcessResult result = run(at("openReadWrite", 3, "cut", tree / "f.tmp", "100"), {"/O", "tree\\*.tmp"});
    ASSERT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_TRUE(result.output.ends_with(" A \nOVERWRITE FAILED!\nDELETED\n1 file deleted.\n")) << result.output;
    EXPECT_NE(result.errors.find("f.tmp: overwrite failed, its contents may remain on the disk: the file is shorter "
                                 "than what was written\n"),
              std::string::npos)
        << result.errors;
    EXPECT_TRUE(testing::treeOf(tree).empty());
}

// A name that holds a wildcard is looked up in the reference directory as
// it is: "*" is present only when the reference holds a file called "*".
TEST_F(AnchoredWalk, AReferenceLookUpTakesTheNameLiterally) {
    testing::writeFile(tree / "*", "star");
    testing::writeFile(tree / "?", "question");
    testing::writeFile(tree / "a.tmp", "kept: the reference has it");
    testing::writeFile(victim / "a.tmp", "reference copy");
    before = stateOf(victim);
    ProcessResult result = run("plain", {"/Q", "/Mvictim", "tree"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(testing::treeOf(tree), (std::set<std::string>{"a.tmp"}));
}

// With few descriptors to spare, the walk still enters every level (never
// reaching one by path instead): the levels it let go are reached again
// from an open one.
TEST(WalkLimits, EveryLevelIsEnteredWithFewDescriptorsToSpare) {
    std::string prlimit = testing::toolPath("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    TempTree temp("torsk-deep");
    fs::path bottom = temp / "tree";
    for (int level = 1; level <= 40; ++level) bottom /= "d" + std::to_string(level);
    testing::writeFile(bottom / "f.tmp", "out of reach");
    testing::writeFile(temp / "tree" / "t.tmp", "top");
    testing::writeFile(temp / "tree" / "d1" / "d2" / "m.tmp", "near the top");
    ProcessResult result = testing::runProcess({prlimit, "--nofile=48:48", TORSK_BINARY, "/R", "tree"},
                                               temp.path().string(), "", true);
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_TRUE(result.output.ends_with("3 files deleted and 40 directories removed.\n")) << result.output;
    EXPECT_FALSE(fs::exists(bottom / "f.tmp"));
    EXPECT_FALSE(fs::exists(temp / "tree" / "t.tmp"));
    EXPECT_FALSE(fs::exists(temp / "tree" / "d1" / "d2" / "m.tmp"));
}

}  // namespace
}  // namespace torsk

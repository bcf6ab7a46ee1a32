// The built program on real temporary trees: what /R, /S, /Z, /M, /A and /D
// delete and remove, and what they never touch (dot entries, links to
// outside the tree, files that share their contents with another name).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runProcess;
using testing::torskBinary;
using testing::dosPath;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

// Each test gets a new temporary directory holding two siblings: tree, which the program is told
// to sweep, and outside, which stands for everything it must leave alone. A test fills them, calls
// run() one or more times, and compares what is left with the exact set of relative names from
// treeOf(), so both a missing deletion and an extra one fail.
class SweepTree : public ::testing::Test {
protected:
    SweepTree() : base_(tree_.path()), root_(base_ / "tree"), outside_(base_ / "outside") {
        fs::create_directories(root_);
        fs::create_directories(outside_);
    }

    // The list is taken by value because the program's path is put in front of it. The working
    // directory is the parent of tree and outside, so neither of them is in use as a current
    // directory during the sweep.
    ProcessResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), torskBinary());
        return runProcess(arguments, base_.string(), "", true);
    }

    // Members are initialised in the order they are declared here, not in that of the
    // constructor's list: tree_ must come first, then base_, then the two paths built from base_.
    testing::TempTree tree_{"torsk-sweep"};
    fs::path base_;
    fs::path root_;
    fs::path outside_;
};

// The four files are a.tmp, b.tmp, c.tmp and d.tmp. The four directories are sub1, sub3/deep, sub3
// (empty once deep has gone) and empty, which held nothing from the start.
TEST_F(SweepTree, RemoveDeletesExactlyTheMatchingFilesAndTheEmptiedSubdirectories) {
    writeFile(root_ / "a.tmp", "a");
    writeFile(root_ / "keep.txt", "k");
    writeFile(root_ / "UPPER.TMP", "u");  // matching on the host is case-sensitive
    writeFile(root_ / "sub1" / "b.tmp", "b");
    writeFile(root_ / "sub2" / "c.tmp", "c");
    writeFile(root_ / "sub2" / "keep.txt", "k");
    writeFile(root_ / "sub3" / "deep" / "d.tmp", "d");
    fs::create_directories(root_ / "empty");

    auto result = run({"/R", dosPath(root_ / "*.tmp")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(treeOf(root_), (std::set<std::string>{"keep.txt", "UPPER.TMP", "sub2", "sub2/keep.txt"}));
    EXPECT_NE(result.output.find("4 files deleted and 4 directories removed.\n"), std::string::npos)
        << result.output;
    // sub2 still holds keep.txt: its line (the long form of the name
    // column) ends in "skipped".
    std::string sub2Line = dosPath(root_ / "sub2") + "\n" + std::string(29, ' ') + "  DIRECTORY ";
    // The pattern spans two lines: the path alone, then the blank name column and the word
    // DIRECTORY. Searching for a newline from behind the match therefore finds the end of the
    // second line, and the 8 bytes ending there are the 7 of "skipped" and the newline.
    auto at = result.output.find(sub2Line);
    ASSERT_NE(at, std::string::npos) << result.output;
    auto end = result.output.find('\n', at + sub2Line.size());
    EXPECT_EQ(result.output.substr(end - 7, 8), "skipped\n") << result.output;
    EXPECT_TRUE(fs::exists(root_));
}

// The run empties both sub/deep and sub, yet both must stay, and no directory line may be printed
// for them.
TEST_F(SweepTree, RecurseAloneDeletesBelowButRemovesNothing) {
    writeFile(root_ / "sub" / "deep" / "x.dat", "x");
    auto result = run({"/S", dosPath(root_ / "*.*")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(treeOf(root_), (std::set<std::string>{"sub", "sub/deep"}));
    EXPECT_EQ(result.output.find("DIRECTORY"), std::string::npos) << result.output;
}

TEST_F(SweepTree, ADeepTreeIsSweptWhole) {
    // Close to the path limit: every level keeps its own buffers on the
    // stack, one frame per level.
    fs::path deepest = root_;
    std::size_t levels = 0;
    // The 2 is the "/d" about to be added; the 16 leaves room for "/bottom.txt", which takes 11
    // bytes. With a root path of 40 bytes the loop stops after 1971 levels, at 3982 bytes.
    while (deepest.string().size() + 2 + 16 < 4000) {
        deepest /= "d";
        fs::create_directory(deepest);
        ++levels;
    }
    // A very long temporary path would leave fewer levels and make the test prove little, so it
    // stops here instead of passing on a shallow tree.
    ASSERT_GT(levels, 1500u);
    writeFile(deepest / "bottom.txt", "b");
    // This file sits at the second level and does not match, so exactly d and d/d must survive
    // while all the levels below them are removed.
    writeFile(root_ / "d" / "d" / "keep.dat", "k");

    auto result = run({"/R", "/Q", dosPath(root_ / "*.txt")});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(treeOf(root_), (std::set<std::string>{"d", "d/d", "d/d/keep.dat"}));
}

TEST_F(SweepTree, DotEntriesAndTheirParentsStay) {
    writeFile(root_ / ".profile", "p");
    writeFile(root_ / ".git" / "config", "c");
    writeFile(root_ / "sub" / ".keep", "");
    writeFile(root_ / "sub" / "x.txt", "x");

    // Without force they are passed over, and counted in one note.
    auto result = run({"/R", dosPath(root_ / "*.*")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(treeOf(root_), (std::set<std::string>{".profile", ".git", ".git/config", "sub", "sub/.keep"}));
    EXPECT_EQ(result.errors,
              "torsk: 3 entries were passed over for their attributes (hidden, system or read-only); "
              "/Z includes them\n");

    // With force the dot-files themselves go, but a dot-directory is still
    // never entered: it is named as left, and the run ends with 4.
    result = run({"/R", "/Z", dosPath(root_ / "*.*")});
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_EQ(treeOf(root_), (std::set<std::string>{".git", ".git/config"}));
    EXPECT_EQ(result.errors, "torsk: " + dosPath(root_ / ".git") +
                                 ": a sweep never enters a hidden or system directory (a dot-directory, a mount "
                                 "point); to sweep it, name its contents: '" +
                                 dosPath(root_ / ".git") + "\\*.*'\n");
    EXPECT_EQ(readFile(root_ / ".git" / "config"), "c");
}

TEST_F(SweepTree, AReadOnlyFileNeedsForce) {
    writeFile(root_ / "ro.txt", "r");
    // On a POSIX host, deleting a name needs write permission on its directory, not on the file.
    // The system would allow this deletion, so the refusal has to come from the program's own look
    // at the mode.
    fs::permissions(root_ / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    auto result = run({dosPath(root_ / "ro.txt")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "No files deleted.\n");
    EXPECT_TRUE(fs::exists(root_ / "ro.txt"));

    result = run({"/Z", dosPath(root_ / "ro.txt")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_FALSE(fs::exists(root_ / "ro.txt"));
    EXPECT_NE(result.output.find("R  A DELETED\n1 file deleted.\n"), std::string::npos) << result.output;
}

TEST_F(SweepTree, LinksToOutsideTheTreeAreNeverFollowed) {
    writeFile(outside_ / "dir" / "precious.txt", "precious data");
    writeFile(outside_ / "dir" / "inner" / "more.txt", "more data");
    writeFile(outside_ / "file.txt", "outside file");
    fs::create_directory_symlink(outside_ / "dir", root_ / "linkdir");
    fs::create_symlink(outside_ / "file.txt", root_ / "linkfile.txt");
    writeFile(root_ / "plain.txt", "p");

    // Without force the links are system entries: left alone.
    auto result = run({"/R", dosPath(root_ / "*.*")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_TRUE(fs::is_symlink(root_ / "linkdir"));
    EXPECT_TRUE(fs::is_symlink(root_ / "linkfile.txt"));

    // With force and overwriting, at most the links themselves go.
    for (const char* passes : {"/G0", "/O"}) {
        fs::remove(root_ / "linkfile.txt");
        fs::remove(root_ / "linkdir");
        fs::create_directory_symlink(outside_ / "dir", root_ / "linkdir");
        fs::create_symlink(outside_ / "file.txt", root_ / "linkfile.txt");
        result = run({"/R", "/Z", passes, dosPath(root_ / "*.*")});
        // A link holds nothing of its own to overwrite: it goes like any
        // name, and nothing is written through it.
        EXPECT_EQ(result.exitCode, 0) << passes << result.output << result.errors;
        EXPECT_EQ(readFile(outside_ / "dir" / "precious.txt"), "precious data") << passes;
        EXPECT_EQ(readFile(outside_ / "dir" / "inner" / "more.txt"), "more data") << passes;
        EXPECT_EQ(readFile(outside_ / "file.txt"), "outside file") << passes;
        EXPECT_EQ(treeOf(outside_), (std::set<std::string>{"dir", "dir/precious.txt", "dir/inner",
                                                           "dir/inner/more.txt", "file.txt"}))
            << passes;
        EXPECT_EQ(fs::file_size(outside_ / "file.txt"), 12u) << passes;
    }
}

TEST_F(SweepTree, AFileSharingItsContentsWithAnotherNameIsLeftAlone) {
    writeFile(outside_ / "shared.txt", "shared contents");
    fs::create_hard_link(outside_ / "shared.txt", root_ / "shared.txt");

    auto result = run({"/R", dosPath(root_ / "*.*")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "No files deleted.\n");
    EXPECT_TRUE(fs::exists(root_ / "shared.txt"));
    // A count of 2 shows that both names still lead to the same file, not to a copy made under one
    // of them.
    EXPECT_EQ(fs::hard_link_count(outside_ / "shared.txt"), 2u);

    // Forced and overwritten, only this name may go; the other keeps its
    // contents.
    result = run({"/Z", "/O", dosPath(root_ / "*.*")});
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    // Both names share one set of data, so a single overwrite through the name in the tree would
    // show here. Whether that name itself is gone is deliberately left open.
    EXPECT_EQ(readFile(outside_ / "shared.txt"), "shared contents");
}

TEST_F(SweepTree, ANameHoldingABackslashNeverLeadsOutOfTheTree) {
    // On the host "\\" is an ordinary byte of a name, but in a composed path
    // it separates components: these names would point at outside/.
    writeFile(outside_ / "victim.txt", "victim");
    writeFile(outside_ / "inner" / "victim.txt", "inner victim");
    writeFile(root_ / "x\\..\\..\\outside\\victim.txt", "planted");
    fs::create_directories(root_ / "y\\..\\..\\outside\\inner");

    auto result = run({"/R", "/Z", "/O", dosPath(root_ / "*.*")});
    // No DOS path can name them: they are left, each named by its host path.
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    for (const char* name : {"x\\..\\..\\outside\\victim.txt", "y\\..\\..\\outside\\inner"})
        EXPECT_NE(result.errors.find((root_ / name).string() + ": no DOS path can name it"), std::string::npos)
            << result.errors;
    EXPECT_EQ(readFile(root_ / "x\\..\\..\\outside\\victim.txt"), "planted");
    EXPECT_EQ(readFile(outside_ / "victim.txt"), "victim");
    EXPECT_EQ(readFile(outside_ / "inner" / "victim.txt"), "inner victim");
    EXPECT_EQ(treeOf(outside_), (std::set<std::string>{"victim.txt", "inner", "inner/victim.txt"}));
}

// A file is looked up at its own relative place in the reference: a.txt and sub/d.txt are found
// and kept, while b.txt, sub/c.txt and gone/e.txt are deleted, and gone is removed once empty. The
// reference copies are empty, so the name decides and not the contents.
TEST_F(SweepTree, MissingModeKeepsExactlyTheFilesWithANamesakeInTheReference) {
    fs::path work = root_ / "work";
    fs::path reference = root_ / "reference";
    for (const char* name : {"a.txt", "b.txt", "sub/c.txt", "sub/d.txt", "gone/e.txt"}) writeFile(work / name, name);
    writeFile(reference / "a.txt", "");
    writeFile(reference / "sub" / "d.txt", "");
    writeFile(reference / "c.txt", "");  // at the wrong level: counts for nothing

    auto result = run({"/R", "/M" + dosPath(reference), dosPath(work / "*.*")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(treeOf(work), (std::set<std::string>{"a.txt", "sub", "sub/d.txt"}));
    EXPECT_EQ(readFile(work / "a.txt"), "a.txt");
    EXPECT_EQ(treeOf(reference), (std::set<std::string>{"a.txt", "c.txt", "sub", "sub/d.txt"}));
}

TEST_F(SweepTree, DateSwitchesSelectByModificationDate) {
    using namespace std::chrono;
    struct Dated {
        const char* name;
        sys_days day;
    } files[] = {
        {"may10.txt", sys_days{2001y / May / 10}},
        {"may11.txt", sys_days{2001y / May / 11}},
        {"may12.txt", sys_days{2001y / May / 12}},
        {"may13.txt", sys_days{2001y / May / 13}},
    };
    for (const auto& f : files) {
        writeFile(root_ / f.name, "x");
        // Noon, so that the local date is the same day in any usual zone.
        fs::last_write_time(root_ / f.name, file_clock::from_sys(system_clock::time_point(f.day + hours(12))));
    }
    // With hyphens the month comes first, with dots the day: the range is 11 May to 12 May 2001.
    // Both ends belong to it, so may11 and may12 go while the days on either side stay.
    auto result = run({"/A5-11-2001", "/D12.5.2001", dosPath(root_ / "*.txt")});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(treeOf(root_), (std::set<std::string>{"may10.txt", "may13.txt"}));
    EXPECT_NE(result.output.find(" 5/11/2001 "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(" 5/12/2001 "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("2 files deleted.\n"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace torsk

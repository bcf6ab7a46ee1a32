// A subdirectory that cannot be read (mode 000) in the middle of a /R run:
// the walk cannot list it, names it on standard error (what it holds is
// left), cannot remove it ("skipped"), and goes on with the next
// subdirectory and the files of its own level; the run ends with 4. Root reads
// every directory whatever its mode, so as root the program runs as the
// user nobody (setpriv); as any other user it runs as that user.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempTree;

constexpr char kNobody[] = "65534";

std::string setprivCommand() {
    for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"}) {
        if (fs::exists(path)) return path;
    }
    return "";
}

TEST(UnreadableDirectory, IsSkippedAndTheRunGoesOn) {
    TempTree tree("torsk-unreadable");
    fs::path work = tree / "work";
    testing::writeFile(work / "a.tmp", "a");
    testing::writeFile(work / "z.tmp", "z");
    testing::writeFile(work / "locked" / "inner.tmp", "inner");
    testing::writeFile(work / "open" / "c.tmp", "c");

    // The program itself is run from a copy inside the tree, where the user
    // it runs as can reach it.
    fs::path binary = tree / "torsk";
    fs::copy_file(testing::torskBinary(), binary);
    fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> argv;
    if (testing::runningAsRoot()) {
        std::string setpriv = setprivCommand();
        if (setpriv.empty()) GTEST_SKIP() << "running as root without setpriv: cannot drop to another user";
        argv = {setpriv, std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody, "--clear-groups", "--"};
        // nobody may pass through the tree (made 0700) and delete in these.
        fs::permissions(tree.path(), fs::perms::others_exec, fs::perm_options::add);
        for (const fs::path& directory : {work, work / "open"})
            fs::permissions(directory, fs::perms::all);
        // Whether nobody can reach the tree at all (the temporary directory
        // may lie where only root can go): one file deleted as nobody.
        testing::writeFile(work / "reach.tmp", "r");
        std::vector<std::string> reach = argv;
        reach.insert(reach.end(), {binary.string(), testing::dosPath(work / "reach.tmp")});
        ProcessResult probe = testing::runProcess(reach, tree.path().string(), "", true);
        if (probe.exitCode != 0 || fs::exists(work / "reach.tmp"))
            GTEST_SKIP() << "the user nobody cannot work in " << tree.path() << ": " << probe.output << probe.errors;
    }
    fs::permissions(work / "locked", fs::perms::none);
    argv.insert(argv.end(), {binary.string(), "/R", testing::dosPath(work) + "\\*.tmp"});

    ProcessResult result = testing::runProcess(argv, work.string(), "", true);
    fs::permissions(work / "locked", fs::perms::owner_all);

    ASSERT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_EQ(result.errors, "torsk: " + testing::dosPath(work / "locked") + ": its entries cannot be listed: " +
                                 std::strerror(EACCES) + "\n");
    // The unreadable directory first (byte order), then the readable one,
    // then the files of the level itself, each ended by its status word.
    std::string w = testing::dosPath(work);
    struct Entry {
        std::string path;
        std::string status;
    };
    std::vector<Entry> expected = {{w + "\\locked", "skipped"},
                                   {w + "\\open\\c.tmp", "DELETED"},
                                   {w + "\\open", "REMOVED"},
                                   {w + "\\a.tmp", "DELETED"},
                                   {w + "\\z.tmp", "DELETED"}};
    std::regex entry("(C:[^ \n]*)\n? +(DIRECTORY|\\d+) [^\n]*? (DELETED|REMOVED|skipped)\n");
    std::vector<Entry> seen;
    std::string rest = result.output;
    std::smatch match;
    while (std::regex_search(rest, match, entry)) {
        seen.push_back({match[1], match[3]});
        EXPECT_EQ(match[2] == "DIRECTORY", match[1] == w + "\\locked" || match[1] == w + "\\open") << match[0];
        rest = match.suffix();
    }
    ASSERT_EQ(seen.size(), expected.size()) << result.output;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].path, expected[i].path);
        EXPECT_EQ(seen[i].status, expected[i].status) << seen[i].path;
    }
    EXPECT_EQ(rest, "3 files deleted and 1 directory removed.\n") << result.output;

    // What the program could not read it left alone.
    EXPECT_EQ(testing::treeOf(work), (std::set<std::string>{"locked", "locked/inner.tmp"}));
    EXPECT_EQ(testing::readFile(work / "locked" / "inner.tmp"), "inner");

    // A directory that may be passed through but not read still lets a
    // file named in it go.
    testing::writeFile(work / "passage" / "p.tmp", "p");
    fs::permissions(work / "passage", fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                                          fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
    argv.resize(argv.size() - 2);
    argv.push_back(testing::dosPath(work / "passage" / "p.tmp"));
    result = testing::runProcess(argv, work.string(), "", true);
    fs::permissions(work / "passage", fs::perms::owner_all);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_TRUE(result.output.ends_with(" A DELETED\n1 file deleted.\n")) << result.output;
    EXPECT_FALSE(fs::exists(work / "passage" / "p.tmp"));
}

}  // namespace
}  // namespace torsk

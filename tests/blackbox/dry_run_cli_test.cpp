// The built program's dry run on real trees: each case makes its tree, runs
// torsk --dry-run on it, and then the real run on the same tree. The dry
// run's output is the real run's with the words of what was done changed to
// what would be, its standard error and exit code are the real run's, and
// after it every entry of the tree (and of what its links point to) is as it
// was, byte for byte: kind, mode, owner, links, size, contents, and the
// access, modification and change times.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempTree;
using testing::inDryRunWords;

// Reading a directory or a file to look at it must not move its access
// time either: the look is taken without one (as root, or as its owner).
constexpr int kLookFlags = O_RDONLY | O_NOATIME | O_CLOEXEC;

std::string timeText(const timespec& time) {
    return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

std::string contentsOf(const std::string& path) {
    int fd = open(path.c_str(), kLookFlags);
    if (fd < 0) return "(unreadable)";
    std::string contents;
    char block[65536];
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) contents.append(block, static_cast<std::size_t>(got));
    close(fd);
    return contents;
}

// Every entry at and below path, by its path, with everything stat says of
// it that a change would move, and a file's contents (as a hash, to keep a
// failure's message short).
void describeTree(const std::string& path, std::map<std::string, std::string>& state) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return;
    std::string what = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + ":" +
                       std::to_string(status.st_gid) + " links " + std::to_string(status.st_nlink) + " inode " +
                       std::to_string(status.st_ino) + " size " + std::to_string(status.st_size) + " atime " +
                       timeText(status.st_atim) + " mtime " + timeText(status.st_mtim) + " ctime " +
                       timeText(status.st_ctim);
    // A link's target is not read here: reading it moves its access time.
    // Its inode, size and times tell whether it was replaced.
    if (S_ISREG(status.st_mode)) what += " contents " + std::to_string(std::hash<std::string>{}(contentsOf(path)));
    state[path] = what;
    if (!S_ISDIR(status.st_mode)) return;
    int fd = open(path.c_str(), kLookFlags | O_DIRECTORY);
    if (fd < 0) return;
    DIR* directory = fdopendir(fd);
    if (directory == nullptr) {
        close(fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    for (const std::string& name : names) describeTree(path + "/" + name, state);
}

// Every entry at and below path gets the same old access and modification
// time (more than a day ago), so that a read of a file or a listing of a
// directory would move its access time.
void ageTree(const fs::path& path) {
    const timespec old[2] = {{1262347200, 0}, {1262347200, 0}};  // 2010-01-01 12:00 UTC
    std::vector<fs::path> entries{path};
    for (const auto& entry : fs::recursive_directory_iterator(path)) entries.push_back(entry.path());
    for (const auto& entry : entries) utimensat(AT_FDCWD, entry.c_str(), old, AT_SYMLINK_NOFOLLOW);
}

class DryRunCli : public ::testing::Test {
protected:
    // A project tree: files large and small, an empty one, a dot-file and a
    // read-only one; a subtree that every pattern empties, one that keeps a
    // file, an empty directory, a dot-directory; links to a file and to a
    // directory outside the tree; a reference tree for /M beside it.
    void buildTree() {
        const fs::path tree = tree_ / "tree";
        tree_.write("tree/big.tmp", testing::randomContents(200000, 1));
        tree_.write("tree/small.tmp", "small");
        tree_.write("tree/notes.txt", "notes");
        tree_.write("tree/empty.tmp", "");
        tree_.write("tree/.env", "SECRET=1");
        tree_.write("tree/locked.tmp", "locked");
        fs::permissions(tree / "locked.tmp", fs::perms::owner_read | fs::perms::group_read);
        tree_.write("tree/build/out.tmp", testing::randomContents(70000, 2));
        tree_.write("tree/build/deep/obj.tmp", "obj");
        tree_.write("tree/build/deep/zero.tmp", "");
        tree_.write("tree/src/main.c", "int main;");
        tree_.write("tree/src/main.tmp", "m");
        fs::create_directories(tree / "empty");
        tree_.write("tree/.git/HEAD", "ref");
        tree_.write("tree/.git/index.tmp", "index");
        tree_.write("outside/target.tmp", "target");
        fs::create_directories(tree_ / "outside/dir");
        tree_.write("outside/dir/inside.tmp", "inside");
        fs::create_symlink(tree_ / "outside/target.tmp", tree / "link.tmp");
        fs::create_symlink(tree_ / "outside/dir", tree / "linkdir");
        tree_.write("reference/small.tmp", "kept");
        tree_.write("reference/build/out.tmp", "kept");
        // Older and newer files for /A and /D.
        testing::setModificationTime((tree / "small.tmp").string(), 1262347200);    // 2010
        testing::setModificationTime((tree / "src/main.tmp").string(), 1577880000);  // 2020
        ageTree(tree_.path());
        // The dates of /A and /D are those of the files now.
        testing::setModificationTime((tree / "notes.txt").string(), 1577880000);
    }

    std::map<std::string, std::string> snapshot() {
        std::map<std::string, std::string> state;
        describeTree(tree_.path().string(), state);
        return state;
    }

    TempTree tree_{"torsk-dry-run"};
};

struct CliCase {
    const char* what;
    std::vector<std::string> arguments;  // "@" stands for the tree's DOS path
    std::string input;                  // the answers of /P
};

TEST_F(DryRunCli, ShowsTheRealRunAndLeavesTheTreeAsItWas) {
    const CliCase cases[] = {
        {"one level", {"@\\*.tmp"}, ""},
        {"a directory argument", {"/R", "@"}, ""},
        {"/S", {"/S", "@\\*.tmp"}, ""},
        {"/R: emptied, kept and empty subdirectories", {"/R", "@\\*.tmp"}, ""},
        {"/R /Z: dot-files and read-only files too", {"/R", "/Z", "@\\*.*"}, ""},
        {"/R /O /Z: the overwrite, the scrub and the cut", {"/R", "/O", "/Z", "@\\*.*"}, ""},
        {"/G2", {"/G2", "@\\*.tmp"}, ""},
        {"/N", {"/R", "/N", "@\\*.*"}, ""},
        {"/M", {"/R", "/M@\\..\\reference", "@\\*.tmp"}, ""},
        {"/A", {"/R", "/A1-1-2015", "@\\*.tmp"}, ""},
        {"/D", {"/R", "/D1-1-2015", "@\\*.tmp"}, ""},
        {"/P: answers shape the listing", {"/R", "/P", "@\\*.tmp"}, "ynyyyny"},
        {"/P: Esc ends the run", {"/R", "/P", "@\\*.tmp"}, "yy\x1b"},
        {"/Q", {"/R", "/Q", "@\\*.tmp"}, ""},
        {"a file named twice", {"@\\small.tmp", "@\\*.tmp"}, ""},
    };
    const std::string tree = tree_.dos("tree");
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tree_ / "tree");
        fs::remove_all(tree_ / "outside");
        fs::remove_all(tree_ / "reference");
        buildTree();
        std::vector<std::string> arguments;
        for (std::string argument : c.arguments) {
            if (std::size_t at = argument.find('@'); at != std::string::npos) argument.replace(at, 1, tree);
            arguments.push_back(argument);
        }
        std::vector<std::string> dryArguments = arguments;
        dryArguments.insert(dryArguments.begin(), "--dry-run");

        const auto before = snapshot();
        ProcessResult dry = tree_.runWithInput(dryArguments, c.input);
        EXPECT_EQ(snapshot(), before);

        ProcessResult real = tree_.runWithInput(arguments, c.input);
        EXPECT_EQ(dry.output, inDryRunWords(real.output));
        EXPECT_EQ(dry.errors, real.errors);
        EXPECT_EQ(dry.exitCode, real.exitCode);
        if (real.output.find("DELETED") != std::string::npos) {
            EXPECT_NE(snapshot(), before);
        }
    }
}

TEST_F(DryRunCli, AsksOnATerminalAsTheRealRunAsks) {
    // On a terminal the answers are read raw, one for each of the eleven
    // questions; the third declines build/deep, which then keeps build too.
    buildTree();
    const std::vector<std::string> keys = {"y", "y", "n", "y", "Y", "\r", "y", "y", "y", "n", "y"};
    std::vector<std::string> argv = {testing::torskBinary(), "/R", "/P", tree_.dos("tree") + "\\*.tmp"};
    std::vector<std::string> dryArgv = argv;
    dryArgv.insert(dryArgv.begin() + 1, "--dry-run");
    const auto before = snapshot();
    ProcessResult dry = testing::runInTerminal(dryArgv, tree_.path().string(), keys);
    EXPECT_EQ(snapshot(), before);
    ProcessResult real = testing::runInTerminal(argv, tree_.path().string(), keys);
    EXPECT_EQ(dry.exitCode, 0) << dry.output;
    EXPECT_EQ(dry.exitCode, real.exitCode);
    EXPECT_EQ(dry.promptsShownCooked, 0) << dry.output;
    EXPECT_NE(real.output.find("Y\bDELETED"), std::string::npos) << real.output;
    EXPECT_NE(dry.output.find("Y\bWOULD DELETE"), std::string::npos) << dry.output;
    // A terminal's line ends are CR LF: the words are changed before them.
    std::string expected = real.output;
    for (auto [from, to] : {std::pair<std::string, std::string>{"DELETED\r\n", "WOULD DELETE\r\n"},
                            {"REMOVED\r\n", "WOULD REMOVE\r\n"},
                            {"files deleted", "files would be deleted"},
                            {"1 file deleted", "1 file would be deleted"}}) {
        for (std::size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + to.size()))
            expected.replace(at, from.size(), to);
    }
    EXPECT_EQ(dry.output, expected);
}

TEST_F(DryRunCli, TheListingAndSummarySayWould) {
    buildTree();
    ProcessResult dry = tree_.run({"--dry-run", "/R", tree_.dos("tree") + "\\*.tmp"});
    EXPECT_EQ(dry.exitCode, 0) << dry.errors;
    EXPECT_EQ(testing::occurrences(dry.output, "WOULD DELETE\n"), 7u) << dry.output;
    EXPECT_EQ(testing::occurrences(dry.output, "WOULD REMOVE\n"), 3u) << dry.output;
    EXPECT_EQ(dry.output.find("DELETED"), std::string::npos);
    EXPECT_EQ(dry.output.find("REMOVED"), std::string::npos);
    EXPECT_TRUE(dry.output.ends_with("7 files would be deleted and 3 directories removed.\n")) << dry.output;
}

}  // namespace
}  // namespace torsk

// The built program on a hostile tree, under every combination of /R, /Z, /O
// and /S: links that lead out of the tree, to "/" and round in loops, a FIFO,
// device nodes, a tmpfs mount and bind mounts inside the tree, names with
// newlines, escape sequences and bytes over 0x7F, a name of 255 bytes and a
// chain of 300 directories.
//
// Whatever the switches, the run deletes exactly what it selects and changes
// nothing else: no byte of a surviving entry, nothing outside the tree, nothing
// behind a link, a second name or a mount. It never blocks, and it ends with
// its summary line and exit code 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::LoopDevice;
using testing::Mount;
using testing::occurrences;
using testing::namesIn;
using testing::ProcessResult;
using testing::runTool;
using testing::toolPath;

constexpr char kFailed[] = "\nOVERWRITE FAILED!\n";
constexpr int kChainDepth = 300;

// A name as a message can show it: control bytes and bytes over 0x7E escaped.
std::string shown(const std::string& name) {
    std::string text;
    for (unsigned char c : name) {
        if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

std::string summaryLine(unsigned files, unsigned dirs) {
    std::string line = files == 0 ? "No files deleted" : files == 1 ? "1 file deleted" : std::to_string(files) + " files deleted";
    if (dirs == 0) return line + ".\n";
    if (dirs == 1) return line + " and 1 directory removed.\n";
    return line + " and " + std::to_string(dirs) + " directories removed.\n";
}

// What the tree holds, entry by entry, and so what a run may do to it.
enum class Kind {
    Plain,            // a regular file of its own name: always selected
    ReadOnly,         // the owner's write permission is clear: only with /Z
    DotFile,          // hidden: only with /Z
    SecondName,       // a hard link to a file outside: only with /Z, never written
    Link,             // a symbolic link: only with /Z, never followed or written
    Fifo,             // only with /Z, never opened
    Device,           // only with /Z, never opened
    BoundFile,        // a file bind-mounted from outside: only with /Z, never written; its name cannot go
    Directory,        // visited with /S or /R, removed with /R once emptied
    HiddenDirectory,  // never visited, never removed
    MountPoint,       // never visited, never removed
};

struct Switches {
    bool remove = false;   // /R
    bool force = false;    // /Z
    bool overwrite = false;  // /O
    bool recurse = false;  // /S
    bool quiet = false;    // /Q

    bool recursing() const { return remove || recurse; }
    std::vector<std::string> arguments() const {
        std::vector<std::string> list;
        if (remove) list.push_back("/R");
        if (force) list.push_back("/Z");
        if (overwrite) list.push_back("/O");
        if (recurse) list.push_back("/S");
        if (quiet) list.push_back("/Q");
        return list;
    }
    std::string name() const {
        std::string text;
        for (const auto& argument : arguments()) text += argument.substr(1);
        return text.empty() ? "none" : text;
    }
};

void PrintTo(const Switches& switches, std::ostream* out) { *out << switches.name(); }

// What a run should do to the tree: which entries go, and the counts that
// its output reports.
struct Fate {
    std::set<std::string> gone;  // paths relative to the tree
    unsigned filesDeleted = 0;
    unsigned dirsRemoved = 0;
    unsigned skipped = 0;  // visited directories that stay, files whose deletion fails
    unsigned filesLeft = 0;  // files whose deletion fails
    unsigned overwriteFailures = 0;
    unsigned closedLeft = 0;  // hidden directories and mount points a recursing run with /Z leaves
    unsigned passedOver = 0;  // what a run without /Z passes over for its attributes
};

bool isDirectoryKind(Kind kind) {
    return kind == Kind::Directory || kind == Kind::HiddenDirectory || kind == Kind::MountPoint;
}

class TreeModel {
public:
    void add(const std::string& path, Kind kind) {
        kinds_[path] = kind;
        std::size_t slash = path.rfind('/');
        children_[slash == std::string::npos ? "" : path.substr(0, slash)].push_back(path);
    }

    Fate fateUnder(const Switches& switches) const {
        Fate fate;
        sweepLevel("", switches, fate);
        return fate;
    }

private:
    // Gives whether everything in directory goes.
    bool sweepLevel(const std::string& directory, const Switches& switches, Fate& fate) const {
        bool everythingGoes = true;
        auto found = children_.find(directory);
        if (found == children_.end()) return true;
        for (const std::string& child : found->second) {
            Kind kind = kinds_.at(child);
            if (isDirectoryKind(kind)) {
                // A recursing run never enters a hidden directory or a mount
                // point: with /Z it names each as left, without it counts
                // them among what it passed over.
                if (!switches.recursing() || kind != Kind::Directory) {
                    if (switches.recursing()) ++(switches.force ? fate.closedLeft : fate.passedOver);
                    everythingGoes = false;
                    continue;
                }
                bool emptied = sweepLevel(child, switches, fate);
                if (switches.remove && emptied) {
                    fate.gone.insert(child);
                    ++fate.dirsRemoved;
                } else {
                    if (switches.remove) ++fate.skipped;
                    everythingGoes = false;
                }
                continue;
            }
            if (kind != Kind::Plain && !switches.force) {
                ++fate.passedOver;
                everythingGoes = false;
                continue;
            }
            bool ownContents = kind == Kind::Plain || kind == Kind::ReadOnly || kind == Kind::DotFile;
            // A link, a FIFO or a device holds nothing to overwrite: passed over.
            bool nothingToOverwrite = kind == Kind::Link || kind == Kind::Fifo || kind == Kind::Device;
            if (switches.overwrite && !ownContents && !nothingToOverwrite) ++fate.overwriteFailures;
            if (kind == Kind::BoundFile) {
                ++fate.skipped;
                ++fate.filesLeft;
                everythingGoes = false;
            } else {
                fate.gone.insert(child);
                ++fate.filesDeleted;
            }
        }
        return everythingGoes;
    }

    std::map<std::string, Kind> kinds_;
    std::map<std::string, std::vector<std::string>> children_;
};

// Everything that a run could change about an entry: its type and mode, its
// inode, a regular file's bytes and modification time, a link's target, a
// device's numbers. (A directory's own time changes with its entries.)
struct EntryFacts {
    unsigned mode = 0;
    unsigned long long inode = 0;
    long long modified = 0;
    std::string contents;
    std::string linkTarget;
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;

    bool operator==(const EntryFacts&) const = default;
};

using Snapshot = std::map<std::string, EntryFacts>;

EntryFacts factsOf(const fs::path& path) {
    auto status = testing::entryStatus(path.string());
    EntryFacts facts;
    facts.mode = status.mode;
    facts.inode = status.inode;
    fs::file_status type = fs::symlink_status(path);
    if (fs::is_regular_file(type)) {
        facts.modified = status.modifiedNanoseconds;
        facts.contents = testing::readFile(path);
    } else if (fs::is_symlink(type)) {
        facts.linkTarget = fs::read_symlink(path).string();
    } else if (fs::is_character_file(type) || fs::is_block_file(type)) {
        facts.deviceMajor = status.deviceMajor;
        facts.deviceMinor = status.deviceMinor;
    }
    return facts;
}

// Every entry below root (root itself as ""), links not followed, mounts
// entered.
// (The standard recursive iterator looks through links, and a link loop
// makes it throw.)
void addEntriesBelow(const fs::path& directory, const std::string& prefix, Snapshot& snapshot) {
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string key = prefix + entry.path().filename().string();
        snapshot[key] = factsOf(entry.path());
        if (fs::is_directory(fs::symlink_status(entry.path()))) addEntriesBelow(entry.path(), key + "/", snapshot);
    }
}

Snapshot snapshotOf(const fs::path& root) {
    Snapshot snapshot;
    snapshot[""] = factsOf(root);
    addEntriesBelow(root, "", snapshot);
    return snapshot;
}

// The differences between what is and what should be, one line each.
std::string differences(const Snapshot& expected, const Snapshot& actual) {
    std::string report;
    for (const auto& [path, facts] : expected) {
        auto found = actual.find(path);
        if (found == actual.end()) report += "missing: " + shown(path) + "\n";
        else if (!(found->second == facts)) report += "changed: " + shown(path) + "\n";
    }
    for (const auto& [path, facts] : actual) {
        if (expected.count(path) == 0) report += "appeared: " + shown(path) + "\n";
    }
    return report;
}

class HostileTree : public ::testing::TestWithParam<Switches> {
protected:
    void SetUp() override {
        root_ = testing::runningAsRoot();
        fs::create_directories(tree_);
        fs::create_directories(outside_);
    }

    void TearDown() override {
        // Mounts first, innermost last made: the temporary tree goes after.
        while (!mounts_.empty()) mounts_.pop_back();
        loop_.reset();
    }

    ProcessResult run(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv;
        // A run that blocks ends with 124 under a time limit instead of
        // hanging the test.
        std::string timeout = toolPath("timeout");
        if (!timeout.empty()) argv = {timeout, "120"};
        argv.push_back(testing::torskBinary());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testing::runProcess(argv, base_.string(), "", true);
    }

    // The kinds of entries, each made in the tree and noted in the model.
    void plain(const std::string& path, const std::string& contents, Kind kind = Kind::Plain) {
        testing::writeFile(tree_ / path, contents);
        model_.add(path, kind);
    }
    void readOnly(const std::string& path, const std::string& contents) {
        plain(path, contents, Kind::ReadOnly);
        fs::permissions(tree_ / path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    void link(const std::string& path, const std::string& target) {
        fs::create_symlink(target, tree_ / path);
        model_.add(path, Kind::Link);
    }
    void secondName(const std::string& path, const fs::path& original) {
        fs::create_hard_link(original, tree_ / path);
        model_.add(path, Kind::SecondName);
    }
    void directory(const std::string& path, Kind kind = Kind::Directory) {
        fs::create_directory(tree_ / path);
        model_.add(path, kind);
    }
    void fifo(const std::string& path) {
        testing::makeFifo((tree_ / path).string());
        model_.add(path, Kind::Fifo);
    }
    bool device(const std::string& path, const char* type, unsigned major, unsigned minor) {
        if (runTool({"mknod", (tree_ / path).string(), type, std::to_string(major), std::to_string(minor)}).exitCode != 0)
            return false;
        model_.add(path, Kind::Device);
        return true;
    }
    bool mount(std::vector<std::string> arguments, const std::string& path, Kind kind) {
        auto made = std::make_unique<Mount>(std::move(arguments), tree_ / path);
        if (!made->mounted()) return false;
        mounts_.push_back(std::move(made));
        model_.add(path, kind);
        return true;
    }

    // The tree of every test: the hostile entries under the tree's own root
    // and in its subdirectories, and their targets outside.
    void plantTree() {
        testing::writeFile(outside_ / "target.txt", "the target of links");
        testing::writeFile(outside_ / "tdir" / "inner.tmp", "behind a link to a directory");
        testing::writeFile(outside_ / "tdir" / "deeper" / "x.tmp", "deeper behind it");
        testing::writeFile(outside_ / "shared.tmp", "contents shared with a name in the tree");
        // Read-only behind the tree: clearing the attributes of the name in
        // the tree must not make these writable.
        testing::writeFile(outside_ / "shared-ro.tmp", "read-only contents shared with a name in the tree");
        testing::writeFile(outside_ / "target-ro.txt", "a read-only target of a link");
        for (const char* name : {"shared-ro.tmp", "target-ro.txt"})
            fs::permissions(outside_ / name, fs::perms::owner_read | fs::perms::group_read);

        plain("plain.tmp", "plain");
        plain("empty.tmp", "");
        plain("big.tmp", std::string(20000, 'b'));
        plain("new\nline.tmp", "newline");
        plain("esc\x1b[31mred\x1b[0m.tmp", "escape");
        plain("high\xc3\xa9\xff\x80\x9b.tmp", "high bytes");
        plain("c1\xc2\x9b" "2J.tmp", "a C1 control as UTF-8");
        plain("\xff", "the first name the scrub tries");
        plain("\xfe", "the second one");
        plain(std::string(251, 'n') + ".tmp", "a name of 255 bytes");
        readOnly("readonly.tmp", "read-only");
        plain(".dotfile.tmp", "hidden", Kind::DotFile);
        secondName("hard.tmp", outside_ / "shared.tmp");
        secondName("hard-ro.tmp", outside_ / "shared-ro.tmp");
        link("link-file", "../outside/target.txt");
        link("link-ro", "../outside/target-ro.txt");
        link("link-abs", (outside_ / "target.txt").string());
        link("link-dir", "../outside/tdir");
        link("loop-a", "loop-b");
        link("loop-b", "loop-a");
        link("self", "self");
        link("dangling", "../outside/nothing-here");
        fifo("fifo");

        directory("sub");
        plain("sub/a.tmp", "in sub");
        plain("sub/.keep", "keeps sub without /Z", Kind::DotFile);
        link("sub/up", "..");
        link("sub/dir-link", "../../outside/tdir");
        secondName("sub/hard.tmp", outside_ / "shared.tmp");
        fifo("sub/fifo");

        directory("linkonly");
        link("linkonly/to-target", "../../outside/target.txt");
        directory("empty");
        directory("odd\ndir\x1b[7m\xff");
        plain("odd\ndir\x1b[7m\xff/file.tmp", "in an oddly named directory");

        std::string chain = "deep";
        directory(chain);
        for (int level = 1; level < kChainDepth; ++level) {
            chain += "/d";
            directory(chain);
        }
        plain(chain + "/bottom.tmp", "at the bottom of the chain");

        directory(".hiddendir", Kind::HiddenDirectory);
        plain(".hiddendir/inner.tmp", "never reached");
        directory(".hiddendir/sub");
        plain(".hiddendir/sub/x.tmp", "never reached either");

        if (!root_) return;
        auto null = testing::entryStatus("/dev/null");
        EXPECT_TRUE(device("null-copy", "c", null.deviceMajor, null.deviceMinor));
        if (loop_ && !loop_->device().empty()) {
            auto block = testing::entryStatus(loop_->device());
            EXPECT_TRUE(device("block-copy", "b", block.deviceMajor, block.deviceMinor));
        }

        fs::create_directory(tree_ / "mnt");
        ASSERT_TRUE(mount({"-t", "tmpfs", "-o", "size=1m", "tmpfs"}, "mnt", Kind::MountPoint));
        plain("mnt/inner.tmp", "on another file system");
        directory("mnt/sub");
        plain("mnt/sub/x.tmp", "further in");

        // The same file system seen a second time: the device number tells
        // nothing here.
        fs::create_directories(outside_ / "bindsrc");
        fs::create_directory(tree_ / "bind");
        ASSERT_TRUE(mount({"--bind", (outside_ / "bindsrc").string()}, "bind", Kind::MountPoint));
        plain("bind/inner.tmp", "outside, seen through a bind mount");
        directory("bind/sub");
        plain("bind/sub/x.tmp", "further in");

        testing::writeFile(outside_ / "bound.tmp", "a file bind-mounted into the tree");
        fs::permissions(outside_ / "bound.tmp", fs::perms::owner_read);
        testing::writeFile(tree_ / "bound.tmp", "");
        ASSERT_TRUE(mount({"--bind", (outside_ / "bound.tmp").string()}, "bound.tmp", Kind::BoundFile));
    }

    // A link to "/" is planted only once a link to a directory outside has
    // shown that the walk does not follow links: a walk that did would
    // otherwise reach the whole machine.
    void plantLinkToRootAfterACanary() {
        fs::path canary = base_ / "canary";
        fs::path behind = base_ / "behind-canary";
        testing::writeFile(behind / "alive.tmp", "alive");
        fs::create_directories(canary);
        fs::create_directory_symlink(behind, canary / "in");
        auto result = run({"/R", "/Z", "/Q", "canary"});
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        ASSERT_EQ(testing::readFile(behind / "alive.tmp"), "alive");
        ASSERT_FALSE(fs::exists(fs::symlink_status(canary / "in")));
        fs::remove_all(canary);
        fs::remove_all(behind);
        link("link-root", "/");
    }

    // A device of the host that a write through the tree's block node would
    // change.
    void attachLoopDevice() {
        if (!root_) return;
        fs::path image = base_ / "loop.img";
        testing::writeFile(image, std::string(256 * 1024, 'L'));
        loop_ = std::make_unique<LoopDevice>(image);
    }
    std::string loopContents() const {
        if (!loop_ || loop_->device().empty()) return "";
        return testing::readFile(loop_->device());
    }

    testing::TempTree temp_{"torsk-hostile"};
    fs::path base_ = temp_.path();
    fs::path tree_ = base_ / "tree";
    fs::path outside_ = base_ / "outside";
    bool root_ = false;
    TreeModel model_;
    std::unique_ptr<LoopDevice> loop_;
    std::vector<std::unique_ptr<Mount>> mounts_;
};

TEST_P(HostileTree, DeletesExactlyTheSelectionAndNothingElse) {
    const Switches switches = GetParam();
    attachLoopDevice();
    plantTree();
    if (HasFatalFailure()) return;
    plantLinkToRootAfterACanary();
    if (HasFatalFailure()) return;

    const Fate fate = model_.fateUnder(switches);
    const Snapshot before = snapshotOf(base_);
    const std::set<std::string> rootBefore = namesIn("/");
    const std::string deviceBefore = loopContents();

    auto arguments = switches.arguments();
    arguments.push_back("tree");
    auto result = run(arguments);

    // Every selected file that is still there, or whose contents may be, has
    // its line on standard error, and then the exit code is 4.
    // So does each directory that a recursing run with /Z leaves; without
    // /Z one note counts what was passed over, and the exit code stays.
    bool failures = fate.filesLeft > 0 || fate.overwriteFailures > 0 || fate.closedLeft > 0;
    EXPECT_EQ(result.exitCode, failures ? 4 : 0) << result.output << result.errors;
    EXPECT_EQ(occurrences(result.errors, ": not deleted: "), fate.filesLeft) << result.errors;
    EXPECT_EQ(occurrences(result.errors, ": overwrite failed, "), fate.overwriteFailures) << result.errors;
    EXPECT_EQ(occurrences(result.errors, ": a sweep never enters a hidden or system directory"), fate.closedLeft)
        << result.errors;
    const bool noted = fate.passedOver > 0 && !switches.quiet;
    if (noted) {
        EXPECT_EQ(occurrences(result.errors, "torsk: " + std::to_string(fate.passedOver) +
                                                 " entries were passed over for their attributes"),
                  1u)
            << result.errors;
    }
    EXPECT_EQ(occurrences(result.errors, "\n"),
              fate.filesLeft + fate.overwriteFailures + fate.closedLeft + (noted ? 1 : 0))
        << result.errors;

    // Outside the tree and in it: exactly the selection is gone, and every
    // byte of the rest is as it was.
    Snapshot expected = before;
    for (const std::string& path : fate.gone) expected.erase("tree/" + path);
    EXPECT_EQ(differences(expected, snapshotOf(base_)), "");
    const std::set<std::string> rootAfter = namesIn("/");
    for (const std::string& name : rootBefore) EXPECT_EQ(rootAfter.count(name), 1u) << "/" << name;
    EXPECT_EQ(loopContents(), deviceBefore);

    if (switches.quiet) {
        std::string failures;
        for (unsigned i = 0; i < fate.overwriteFailures; ++i) failures += kFailed;
        EXPECT_EQ(result.output, failures);
        return;
    }
    const std::string summary = summaryLine(fate.filesDeleted, fate.dirsRemoved);
    ASSERT_GE(result.output.size(), summary.size()) << result.output;
    EXPECT_EQ(result.output.substr(result.output.size() - summary.size()), summary);
    EXPECT_EQ(occurrences(result.output, "DELETED\n"), fate.filesDeleted);
    EXPECT_EQ(occurrences(result.output, "REMOVED\n"), fate.dirsRemoved);
    EXPECT_EQ(occurrences(result.output, "skipped\n"), fate.skipped);
    EXPECT_EQ(occurrences(result.output, kFailed), fate.overwriteFailures);
    // Through a pipe the names go out as they are stored.
    for (const char* name : {"new\nline.tmp", "esc\x1b[31mred\x1b[0m.tmp", "high\xc3\xa9\xff\x80\x9b.tmp"})
        EXPECT_NE(result.output.find(testing::dosPath(tree_ / name)), std::string::npos) << shown(name);
}

std::vector<Switches> everyCombination() {
    std::vector<Switches> combinations;
    for (int bits = 0; bits < 16; ++bits)
        combinations.push_back(Switches{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, false});
    // Quiet, the output is only what the overwrite cannot hold back.
    combinations.push_back(Switches{true, true, true, false, true});
    combinations.push_back(Switches{false, true, false, true, true});
    return combinations;
}

INSTANTIATE_TEST_SUITE_P(Switches, HostileTree, ::testing::ValuesIn(everyCombination()),
                         [](const ::testing::TestParamInfo<Switches>& info) { return info.param.name(); });

// Devices, mounts and the loop device need root; without it the tree above
// leaves them out, and this says so.
TEST(HostileTreeCapabilities, DevicesAndMountsArePlanted) {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "not root: the hostile tree holds no device nodes and no mounts";
    if (toolPath("losetup").empty()) GTEST_SKIP() << "no losetup: the hostile tree holds no block device";
    testing::TempTree temp("torsk-hostile-loop");
    testing::writeFile(temp / "probe.img", std::string(64 * 1024, 'p'));
    LoopDevice loop(temp / "probe.img");
    if (loop.device().empty()) GTEST_SKIP() << "no free loop device: the hostile tree holds no block device";
    EXPECT_EQ(testing::readFile(loop.device()), std::string(64 * 1024, 'p'));
}

// A terminal shows control characters in names as "?", so that no name can
// drive it; bytes over 0x7F that are no control characters pass.
TEST(HostileNames, ControlCharactersReachATerminalAsQuestionMarks) {
    testing::TempTree temp("torsk-hostile-names");
    const fs::path tree = temp / "tree";
    struct Name {
        std::string stored;
        std::string onTerminal;
    };
    const Name names[] = {
        {"new\nline.tmp", "new?line.tmp"},
        {"esc\x1b[2J\x1b]0;title\x07.tmp", "esc?[2J?]0;title?.tmp"},
        {"del\x7f.tmp", "del?.tmp"},
        {"c1\xc2\x9b" "31m.tmp", "c1?31m.tmp"},
        {"high\xc3\xa9\xff.tmp", "high\xc3\xa9\xff.tmp"},
        {"odd\x1b" "dir/file.tmp", "odd?dir\\file.tmp"},
    };
    for (const auto& name : names) testing::writeFile(tree / name.stored, "x");

    auto onTerminal = testing::runInTerminal({testing::torskBinary(), "/R", "tree"}, temp.path().string(), {});
    EXPECT_EQ(onTerminal.exitCode, 0) << shown(onTerminal.output);
    for (const auto& name : names) {
        EXPECT_NE(onTerminal.output.find(name.onTerminal), std::string::npos)
            << shown(name.onTerminal) << " in " << shown(onTerminal.output);
    }
    EXPECT_EQ(onTerminal.output.find('\x1b'), std::string::npos) << shown(onTerminal.output);
    EXPECT_EQ(onTerminal.output.find('\x7f'), std::string::npos) << shown(onTerminal.output);
    EXPECT_EQ(onTerminal.output.find('\x07'), std::string::npos) << shown(onTerminal.output);
    EXPECT_EQ(onTerminal.output.find("\xc2\x9b"), std::string::npos) << shown(onTerminal.output);
    EXPECT_NE(onTerminal.output.find("6 files deleted and 1 directory removed."), std::string::npos)
        << shown(onTerminal.output);

    // The same tree through a pipe: every name exactly as stored.
    for (const auto& name : names) testing::writeFile(tree / name.stored, "x");
    auto onPipe = testing::runProcess({testing::torskBinary(), "/R", "tree"}, temp.path().string(), "", true);
    EXPECT_EQ(onPipe.exitCode, 0) << onPipe.output;
    for (const auto& name : names) {
        std::string stored = name.stored;
        for (char& c : stored)
            if (c == '/') c = '\\';
        EXPECT_NE(onPipe.output.find(stored), std::string::npos) << shown(stored) << " in " << shown(onPipe.output);
    }
    const std::string summary = "6 files deleted and 1 directory removed.\n";
    ASSERT_GE(onPipe.output.size(), summary.size());
    EXPECT_EQ(onPipe.output.substr(onPipe.output.size() - summary.size()), summary);
}

}  // namespace
}  // namespace torsk

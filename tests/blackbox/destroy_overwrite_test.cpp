// The built program destroying real files: /O and /G on the host disk, the
// messages of /V, and entries whose contents reach beyond their own name
// (symbolic links, FIFOs, files with a second hard link), which are never
// written or cut even under /Z.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
using testing::occurrences;
using testing::ProcessResult;
using testing::randomContents;
using testing::repeated;
using testing::dosPath;
using testing::readFile;
using testing::writeFile;

constexpr char kFailed[] = "\nOVERWRITE FAILED!\n";

std::string perPassMessages(const std::string& path) {
    return "Can't open " + path + " to write.\n" + "Can't overwrite " + path + "\n" + "Can't read " + path + "\n";
}

class DestroyOverwrite : public ::testing::Test {
protected:
    DestroyOverwrite() : base_(tree_.path()), work_(base_ / "work"), other_(base_ / "other") {
        fs::create_directories(work_);
        fs::create_directories(other_);
    }

    // Under a time limit where the host has one, so that a run that blocks
    // fails the test (exit code 124) instead of hanging it.
    ProcessResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), testing::torskBinary());
        std::error_code error;
        if (fs::exists("/usr/bin/timeout", error)) {
            arguments.insert(arguments.begin(), {"/usr/bin/timeout", "60"});
        }
        return testing::runProcess(arguments, base_.string(), "", true);
    }

    std::set<std::string> entriesOf(const fs::path& directory) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
        return names;
    }

    testing::TempTree tree_{"torsk-destroy"};
    fs::path base_;
    fs::path work_;
    fs::path other_;
};

// Files of several sizes are overwritten, verified on the disk and removed;
// a descriptor kept on one of them finds its contents gone.
TEST_F(DestroyOverwrite, OverwriteDestroysAndRemovesTheFiles) {
    const std::string secret = randomContents(20000, 1);
    writeFile(work_ / "a.tmp", secret);
    writeFile(work_ / "b.tmp", randomContents(8192, 2));
    writeFile(work_ / "c.tmp", "");
    writeFile(work_ / "keep.txt", "kept");
    std::ifstream held(work_ / "a.tmp", std::ios::binary);
    ASSERT_TRUE(held.is_open());

    auto result = run({"/O", "/V", dosPath(work_ / "*.tmp")});

    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(result.output.find("OVERWRITE FAILED!"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Can't"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("failure"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("failed"), std::string::npos) << result.output;
    EXPECT_EQ(occurrences(result.output, "DELETED\n"), 3u) << result.output;
    EXPECT_NE(result.output.find("3 files deleted.\n"), std::string::npos) << result.output;
    EXPECT_EQ(entriesOf(work_), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(readFile(work_ / "keep.txt"), "kept");

    std::ostringstream left;
    left << held.rdbuf();
    EXPECT_EQ(left.str(), "");
}

// A file the host will not open for writing: the three open messages come
// once per pass, the failure line once, and the name still goes. /G is four
// passes, a digit after it that many.
TEST_F(DestroyOverwrite, VerboseReportsAFileThatCannotBeOpenedOncePerPass) {
    struct Case {
        const char* passSwitch;
        std::size_t passes;
    };
    const Case cases[] = {{"/O", 1}, {"/G", 4}, {"/G2", 2}};
    const bool root = testing::runningAsRoot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passSwitch);
        const fs::path file = work_ / "locked.dat";
        const std::string contents = randomContents(5000, 3);
        writeFile(file, contents);
        if (root) {
            // Root opens a file of any mode; a second name makes the host
            // refuse it instead.
            fs::create_hard_link(file, other_ / "second.dat");
        } else {
            fs::permissions(file, fs::perms::none);
        }

        auto result = run({c.passSwitch, "/V", "/Z", dosPath(file)});

        // The name is gone but the contents are not: exit code 4, and the
        // reason on standard error, once.
        EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
        const std::string reason = root ? "not a regular file with a single link" : "Permission denied";
        EXPECT_EQ(result.errors, "torsk: " + dosPath(file) + ": overwrite failed, its contents may remain on the disk: " +
                                     reason + "\n");
        const std::string messages = perPassMessages(dosPath(file));
        EXPECT_NE(result.output.find(repeated(messages, c.passes) + kFailed), std::string::npos) << result.output;
        EXPECT_EQ(occurrences(result.output, "Can't open "), c.passes) << result.output;
        EXPECT_EQ(occurrences(result.output, "OVERWRITE FAILED!"), 1u) << result.output;
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        if (root) {
            EXPECT_EQ(readFile(other_ / "second.dat"), contents);
            fs::remove(other_ / "second.dat");
        }
    }
}

// Without /V the failure line still comes, and in quiet mode too.
TEST_F(DestroyOverwrite, FailureLineDoesNotDependOnVerboseOrQuiet) {
    for (const char* mode : {"/Z", "/QZ"}) {
        SCOPED_TRACE(mode);
        writeFile(other_ / "shared.dat", "shared");
        fs::create_hard_link(other_ / "shared.dat", work_ / "shared.dat");

        auto result = run({"/G", mode, dosPath(work_ / "shared.dat")});

        EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
        EXPECT_EQ(occurrences(result.errors, ": overwrite failed, "), 1u) << result.errors;
        if (std::string(mode) == "/QZ") {
            EXPECT_EQ(result.output, kFailed);
        } else {
            EXPECT_EQ(occurrences(result.output, kFailed), 1u) << result.output;
            EXPECT_EQ(result.output.find("Can't"), std::string::npos) << result.output;
        }
        EXPECT_EQ(readFile(other_ / "shared.dat"), "shared");
        fs::remove(other_ / "shared.dat");
    }
}

// An entry that holds no contents of its own (a link to a file, to a
// directory or to nothing, a FIFO, a socket) is passed over by the
// overwrite under any passes and /V: never opened for writing (the probe
// traces every open and every cut), no message, no failure; its name goes
// and the run ends 0, the targets untouched. A file whose contents a second
// name shares is still refused and reported, and the other name keeps them.
// The FIFO has no writer; a run that opened it to read would block.
TEST_F(DestroyOverwrite, EntriesWithNoContentsOfTheirOwnArePassedOverAndSharedFilesStillRefused) {
    enum class Kind { fileLink, directoryLink, danglingLink, fifo, socket, hardLink };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {{"tofile.tmp", Kind::fileLink},   {"todir.tmp", Kind::directoryLink},
                          {"dangling.tmp", Kind::danglingLink}, {"pipe.tmp", Kind::fifo},
                          {"sock.tmp", Kind::socket},       {"twin.tmp", Kind::hardLink}};
    const std::vector<std::vector<std::string>> switchSets = {
        {"/O", "/Z"}, {"/G2", "/Z"}, {"/O", "/Z", "/V"}, {"/G2", "/Z", "/V"}};
    const std::string contents = randomContents(10000, 4);
    const fs::path targetFile = other_ / "target.dat";
    const fs::path targetDirectory = other_ / "dir";
    const fs::path inside = targetDirectory / "inside.dat";
    for (const auto& switches : switchSets) {
        for (const auto& c : cases) {
            std::string what = c.name;
            for (const auto& s : switches) what += " " + s;
            SCOPED_TRACE(what);
            writeFile(targetFile, contents);
            writeFile(inside, contents);
            const fs::path entry = work_ / c.name;
            switch (c.kind) {
                case Kind::fileLink: fs::create_symlink(targetFile, entry); break;
                case Kind::directoryLink: fs::create_directory_symlink(targetDirectory, entry); break;
                case Kind::danglingLink: fs::create_symlink(other_ / "missing.dat", entry); break;
                case Kind::fifo: testing::makeFifo(entry.string()); break;
                case Kind::socket: testing::makeSocket(entry.string()); break;
                case Kind::hardLink: fs::create_hard_link(targetFile, entry); break;
            }

            std::vector<std::string> arguments = {TORSK_PROBE, "trace"};
            arguments.insert(arguments.end(), switches.begin(), switches.end());
            arguments.push_back(dosPath(entry));
            auto result = testing::runProcess(arguments, base_.string(), "", true);

            const std::string path = dosPath(entry);
            EXPECT_EQ(occurrences(result.output, "1 file deleted.\n"), 1u) << result.output;
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
            if (c.kind == Kind::hardLink) {
                // Refused and reported, as the contents are not this name's alone.
                EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
                EXPECT_EQ(occurrences(result.errors, "torsk: " + path +
                                                         ": overwrite failed, its contents may remain on the "
                                                         "disk: not a regular file with a single link\n"),
                          1u)
                    << result.errors;
                EXPECT_EQ(occurrences(result.output, kFailed), 1u) << result.output;
                EXPECT_EQ(occurrences(result.errors, "probe: open " + path + " = -1\n"),
                          switches[0] == "/O" ? 3u : 6u)
                    << result.errors;
            } else {
                EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
                EXPECT_EQ(occurrences(result.errors, "torsk: "), 0u) << result.errors;
                EXPECT_EQ(occurrences(result.errors, "probe: contents of " + path + " = none\n"), 1u)
                    << result.errors;
                EXPECT_EQ(occurrences(result.output, "OVERWRITE FAILED!"), 0u) << result.output;
                EXPECT_EQ(occurrences(result.output, "Can't"), 0u) << result.output;
                EXPECT_NE(result.output.find("  S  DELETED\n"), std::string::npos) << result.output;
            }
            // Never opened for writing, never cut, never written: no open of
            // the entry, under any of its names, gave a handle.
            for (const std::string& line : {std::string("probe: open "), std::string("probe: cut ")}) {
                for (std::size_t at = result.errors.find(line); at != std::string::npos;
                     at = result.errors.find(line, at + 1)) {
                    std::string traced = result.errors.substr(at, result.errors.find('\n', at) - at);
                    EXPECT_TRUE(traced.ends_with(" = -1")) << traced;
                }
            }
            EXPECT_EQ(occurrences(result.errors, "probe: write "), 0u) << result.errors;
            EXPECT_EQ(readFile(targetFile), contents);
            EXPECT_EQ(readFile(inside), contents);
            EXPECT_EQ(testing::treeOf(other_), (std::set<std::string>{"dir", "dir/inside.dat", "target.dat"}));
            EXPECT_TRUE(entriesOf(work_).empty());
        }
    }
}

// A copy of a real tree with links in it (the system's headers, as cp -a
// copies them) is destroyed whole and the run ends 0: its links hold nothing
// to overwrite, and nothing is written through them.
TEST_F(DestroyOverwrite, ACopiedTreeWithLinksIsDestroyedWholeAndEndsZero) {
    const fs::path source = "/usr/include";
    std::error_code error;
    if (!fs::is_directory(source, error) || !fs::exists("/bin/cp", error)) GTEST_SKIP() << "no /usr/include or cp";
    const fs::path copy = work_ / "include";
    auto copied = testing::runProcess({"/bin/cp", "-a", source.string(), copy.string()}, base_.string(), "", true);
    ASSERT_EQ(copied.exitCode, 0) << copied.errors;
    std::size_t links = 0;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) links += entry.is_symlink();
    if (links == 0) GTEST_SKIP() << "the copy holds no symbolic link";

    auto result = run({"/Q", "/R", "/Z", "/O", dosPath(copy)});

    EXPECT_EQ(result.exitCode, 0) << result.errors.substr(0, 2000);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(occurrences(result.output, "OVERWRITE FAILED!"), 0u);
    EXPECT_TRUE(testing::treeOf(copy).empty());
}

// Under a file size limit (ulimit -f) the write past it fails instead of
// the run being killed: that file's overwrite fails, it is named with the
// reason, and the run goes on with the next file and ends 4.
TEST_F(DestroyOverwrite, AFileSizeLimitFailsThatFileAndTheRunGoesOn) {
    const std::string big = randomContents(3000000, 5);
    writeFile(work_ / "a.bin", big);
    writeFile(work_ / "b.txt", "later\n");
    const std::string command = "ulimit -f 1024 && exec '" + testing::torskBinary() + "' /O '" + dosPath(work_) + "'";

    auto result = testing::runProcess({"/bin/sh", "-c", command}, base_.string(), "", true);

    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_EQ(result.errors, "torsk: " + dosPath(work_ / "a.bin") +
                                 ": overwrite failed, its contents may remain on the disk: File too large\n");
    EXPECT_EQ(occurrences(result.output, kFailed), 1u) << result.output;
    EXPECT_NE(result.output.find("2 files deleted.\n"), std::string::npos) << result.output;
    EXPECT_TRUE(entriesOf(work_).empty());
}

}  // namespace
}  // namespace torsk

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

// Under /Z /O an entry whose contents are not its own alone is never opened
// for writing nor cut: the overwrite is reported failed and only this name
// goes. The FIFO has no writer; a run that opened it to read would block.
TEST_F(DestroyOverwrite, ForcedOverwriteNeverWritesThroughLinksFifosOrSharedFiles) {
    enum class Kind { symbolicLink, fifo, hardLink };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {{"link.tmp", Kind::symbolicLink}, {"pipe.tmp", Kind::fifo}, {"twin.tmp", Kind::hardLink}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path entry = work_ / c.name;
        const fs::path target = other_ / (std::string(c.name) + ".target");
        const std::string contents = randomContents(10000, 4);
        switch (c.kind) {
            case Kind::symbolicLink:
                writeFile(target, contents);
                fs::create_symlink(target, entry);
                break;
            case Kind::fifo: testing::makeFifo(entry.string()); break;
            case Kind::hardLink:
                writeFile(target, contents);
                fs::create_hard_link(target, entry);
                break;
        }

        auto result = run({"/Z", "/O", dosPath(entry)});

        // Reported as the failure it is: the contents are not destroyed.
        EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
        EXPECT_EQ(result.errors, "torsk: " + dosPath(entry) +
                                     ": overwrite failed, its contents may remain on the disk: "
                                     "not a regular file with a single link\n");
        EXPECT_EQ(occurrences(result.output, kFailed), 1u) << result.output;
        EXPECT_NE(result.output.find("1 file deleted.\n"), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
        if (c.kind != Kind::fifo) {
            EXPECT_EQ(fs::file_size(target), contents.size());
            EXPECT_EQ(readFile(target), contents);
        }
    }
    EXPECT_TRUE(entriesOf(work_).empty());
}

}  // namespace
}  // namespace torsk

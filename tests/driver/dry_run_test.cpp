// The dry run on the in-memory volume: each case runs once for real and
// once with --dry-run on two volumes built alike. The dry run's listing is
// the real run's line for line with the words of what was done changed to
// what would be, its errors and exit code are the real run's, and its own
// volume is as it was: the same entries, contents and attributes, and no
// call in its log that changes anything.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace torsk {
namespace {

using testing::runOnVolume;
using testing::inDryRunWords;

// The tree of every case. What each part is for: files of both extensions,
// an empty one, a hidden and a read-only one, an old one; a subtree whose
// files all match (emptied under /R), one that keeps a file, an empty
// directory, a hidden directory, and a reference tree for /M.
void buildTree(MemoryVolume& volume) {
    volume.addFile("C:\\T\\A.TMP", "aaaa");
    volume.addFile("C:\\T\\B.TXT", "bb");
    volume.addFile("C:\\T\\E.TMP", "");
    volume.addFile("C:\\T\\H.TMP", "hidden", kAttrArchive | kAttrHidden);
    volume.addFile("C:\\T\\R.TMP", "read-only", kAttrArchive | kAttrReadOnly);
    volume.addFile("C:\\T\\OLD.TMP", "old", kAttrArchive, packDate(1990, 6, 1));
    volume.addFile("C:\\T\\SUB\\C.TMP", "cc");
    volume.addFile("C:\\T\\SUB\\DEEP\\D.TMP", "");
    volume.addFile("C:\\T\\SUB\\DEEP\\G.TMP", "gg", kAttrArchive, packDate(1990, 6, 1));
    volume.addFile("C:\\T\\KEEP\\K.TXT", "kept");
    volume.addFile("C:\\T\\KEEP\\F.TMP", "f");
    volume.makeDirectory("C:\\T\\EMPTY");
    volume.makeDirectory("C:\\T\\HID", kAttrDirectory | kAttrHidden);
    volume.addFile("C:\\T\\HID\\X.TMP", "x");
    volume.addFile("C:\\REF\\A.TMP", "reference");
    volume.addFile("C:\\REF\\SUB\\C.TMP", "reference");
    volume.setCurrentDirectory("C:\\T");
}

// Every entry of the volume's drive C: with its attributes and contents.
std::map<std::string, std::string> snapshot(const MemoryVolume& volume) {
    std::map<std::string, std::string> entries;
    std::function<void(const std::string&)> visit = [&](const std::string& directory) {
        for (const std::string& name : volume.listDirectory(directory.c_str())) {
            std::string path = directory + (directory.back() == '\\' ? "" : "\\") + name;
            std::uint8_t attributes = volume.attributes(path.c_str());
            entries[path] = std::to_string(attributes) + ":" + volume.contents(path.c_str());
            if (attributes & kAttrDirectory) visit(path);
        }
    };
    visit("C:\\");
    return entries;
}

struct DryCase {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<int> keys;
    // Set up both volumes beyond the common tree.
    std::function<void(MemoryVolume&)> setUp = [](MemoryVolume&) {};
};

TEST(DryRun, ListsWhatTheRealRunDoesAndChangesNothing) {
    const DryCase cases[] = {
        {"one level", {"*.TMP"}, {}},
        {"a directory argument", {"C:\\T"}, {}},
        {"/S", {"/S", "*.TMP"}, {}},
        {"/R: emptied, kept and empty subdirectories", {"/R", "*.TMP"}, {}},
        {"/R of everything", {"/R", "*.*"}, {}},
        {"/R /Z", {"/R", "/Z", "*.TMP"}, {}},
        {"/R /O /Z: the overwrite and the name scrub", {"/R", "/O", "/Z", "*.*"}, {}},
        {"/G2", {"/G2", "C:\\T\\*.TMP"}, {}},
        {"/N", {"/R", "/N", "*.TMP"}, {}},
        {"/M", {"/R", "/MC:\\REF", "*.TMP"}, {}},
        {"/A", {"/R", "/A1-1-1995", "*.TMP"}, {}},
        {"/D", {"/R", "/D12-31-1994", "*.TMP"}, {}},
        {"/P: answers shape the listing", {"/R", "/P", "*.TMP"}, {'y', 'n', 'y', 'y', 'y', 'n', 'y', 'y', 'y'}},
        {"/P: every answer no", {"/R", "/P", "*.*"}, {'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n', 'n'}},
        {"/P: Esc ends the run", {"/R", "/P", "*.TMP"}, {'y', 'y', kKeyEscape}},
        {"/Q", {"/R", "/Q", "*.TMP"}, {}},
        {"a file named twice is deleted once", {"C:\\T\\A.TMP", "*.TMP", "A.TMP"}, {}},
        {"a subtree swept twice", {"/R", "SUB", "*.TMP"}, {}},
        {"nothing matches", {"/R", "*.NO"}, {}},
        {"a filespec that matches nothing is named", {"NOSUCH.TMP", "*.TMP"}, {}},
        {"passed over for their attributes", {"/S", "*.*"}, {}},
        {"/R /Z names the hidden subdirectory it leaves", {"/R", "/Z", "*.*"}, {}},
        {"a hidden directory argument", {"/R", "HID"}, {}},
        {"a hidden directory argument under /Z", {"/R", "/Z", "HID"}, {}},
        {"the current directory is not removed",
         {"/R", "C:\\T\\*.TMP"},
         {},
         [](MemoryVolume& v) { v.setCurrentDirectory("C:\\T\\SUB\\DEEP"); }},
        {"/O /V: a file that cannot be opened fails as it would",
         {"/O", "/V", "*.TMP"},
         {},
         [](MemoryVolume& v) { v.failOpens("C:\\T\\A.TMP"); }},
        {"a usage error", {"/X", "*.TMP"}, {}},
    };
    for (const DryCase& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryVolume real;
        MemoryVolume dry;
        for (MemoryVolume* volume : {&real, &dry}) {
            buildTree(*volume);
            c.setUp(*volume);
            for (int key : c.keys) volume->pushKeys({key});
        }
        const auto before = snapshot(dry);
        auto realResult = runOnVolume(real, c.arguments);
        std::vector<std::string> dryArguments = c.arguments;
        dryArguments.insert(dryArguments.begin(), "--dry-run");
        dry.clearCalls();
        auto dryResult = runOnVolume(dry, dryArguments);

        EXPECT_EQ(dryResult.output, inDryRunWords(realResult.output));
        EXPECT_EQ(dryResult.errors, realResult.errors);
        EXPECT_EQ(dryResult.exitCode, realResult.exitCode);
        EXPECT_EQ(snapshot(dry), before);
        for (const char* change : {"setAttributes", "createTruncate", "writeBlock", "renameFile", "deleteFile",
                                   "removeDirectory", "flushDiskBuffers", "syncDirectoryOf"})
            EXPECT_EQ(dry.countCalls(change), 0) << change;
        EXPECT_EQ(dry.openFileCount(), 0);
        // The real run did change its volume wherever it said so: the two
        // runs are not alike by doing nothing.
        if (realResult.output.find("DELETED") != std::string::npos) {
            EXPECT_NE(snapshot(real), before);
        }
    }
}

TEST(DryRun, TheSummarySaysWouldBe) {
    struct Case {
        std::vector<std::string> arguments;
        std::string summary;
    } cases[] = {
        {{"--dry-run", "/R", "*.TMP"}, "7 files would be deleted and 3 directories removed.\n"},
        {{"--dry-run", "A.TMP"}, "1 file would be deleted.\n"},
        {{"--dry-run", "*.NO"}, "No files would be deleted.\n"},
        {{"--dry-run", "/R", "/N", "*.TMP"}, "2 files would be deleted and 1 directory removed.\n"},
    };
    for (const Case& c : cases) {
        MemoryVolume volume;
        buildTree(volume);
        auto result = runOnVolume(volume, c.arguments);
        EXPECT_EQ(result.exitCode, 0);
        ASSERT_GE(result.output.size(), c.summary.size());
        EXPECT_EQ(result.output.substr(result.output.size() - c.summary.size()), c.summary) << result.output;
    }
}

TEST(DryRun, ItsOptionAloneIsNoTarget) {
    MemoryVolume volume;
    buildTree(volume);
    // The help text of a command line without a filespec, and no line that
    // refuses the option.
    auto result = runOnVolume(volume, {"--dry-run"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, testing::expectedHelp("TORSK"));
    EXPECT_EQ(result.errors, std::vector<std::string>{});
    result = runOnVolume(volume, {"/R", "--dry-run"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, testing::expectedHelp("TORSK"));
    EXPECT_EQ(result.errors, std::vector<std::string>{});
    EXPECT_TRUE(volume.exists("C:\\T\\A.TMP"));
}

}  // namespace
}  // namespace torsk

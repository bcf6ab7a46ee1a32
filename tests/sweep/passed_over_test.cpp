// What a sweep passes over for its attributes, told on standard error: the
// protected files that /Z alone would have let in and the hidden or system
// subdirectories, counted in one note without /Z; under /Z each such
// subdirectory named as left, with how to sweep its contents, and the run
// ending with 4. Which entries are entered and removed stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace torsk {
namespace {

using testing::runOnVolume;

std::string passedOverNote(unsigned count) {
    if (count == 1) return "1 entry was passed over for its attributes (hidden, system or read-only); /Z includes it";
    return std::to_string(count) +
           " entries were passed over for their attributes (hidden, system or read-only); /Z includes them";
}

std::string closedLine(const std::string& path, const std::string& filePattern) {
    return path +
           ": a sweep never enters a hidden or system directory (a dot-directory, a mount point); to sweep it, "
           "name its contents: '" +
           path + "\\" + filePattern + "'";
}

// Plain, hidden, system and read-only files of the pattern, a hidden one
// outside it, a hidden one outside the date window of /A; a hidden and a
// system subdirectory, one nested below an ordinary subdirectory; and a
// reference directory that holds a namesake of the hidden file.
void buildTree(MemoryVolume& volume) {
    volume.addFile("C:\\T\\A.TMP", "a");
    volume.addFile("C:\\T\\H.TMP", "h", kAttrArchive | kAttrHidden);
    volume.addFile("C:\\T\\S.TMP", "s", kAttrArchive | kAttrSystem);
    volume.addFile("C:\\T\\R.TMP", "r", kAttrArchive | kAttrReadOnly);
    volume.addFile("C:\\T\\K.TXT", "k", kAttrArchive | kAttrHidden);
    volume.addFile("C:\\T\\OLD.TMP", "o", kAttrArchive | kAttrHidden, packDate(1990, 6, 1));
    volume.makeDirectory("C:\\T\\HID", kAttrDirectory | kAttrHidden);
    volume.addFile("C:\\T\\HID\\X.TMP", "x");
    volume.addFile("C:\\T\\SUB\\B.TMP", "b");
    volume.makeDirectory("C:\\T\\SUB\\IN", kAttrDirectory | kAttrHidden);
    volume.addFile("C:\\T\\SUB\\IN\\Y.TMP", "y");
    volume.makeDirectory("C:\\T\\SYS", kAttrDirectory | kAttrSystem);
    volume.addFile("C:\\T\\SYS\\Z.TMP", "z");
    volume.addFile("C:\\REF\\H.TMP", "h");
}

TEST(PassedOver, CountedWithoutForceNamedAsLeftWithIt) {
    const std::vector<std::string> closedUnderZ = {closedLine("C:\\T\\HID", "*.TMP"),
                                                   closedLine("C:\\T\\SUB\\IN", "*.TMP"),
                                                   closedLine("C:\\T\\SYS", "*.TMP")};
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> errors;
        int exitCode;
    } cases[] = {
        {"hidden, system and read-only files of the pattern", {"C:\\T\\*.TMP"}, {passedOverNote(4)}, 0},
        {"recursing adds the hidden and system subdirectories", {"/S", "C:\\T\\*.TMP"}, {passedOverNote(7)}, 0},
        {"under /R as under /S", {"/R", "C:\\T\\*.TMP"}, {passedOverNote(7)}, 0},
        {"a file outside the date window is not counted", {"/A1-1-1995", "C:\\T\\*.TMP"}, {passedOverNote(3)}, 0},
        {"nor one the reference test keeps", {"/MC:\\REF", "C:\\T\\*.TMP"}, {passedOverNote(3)}, 0},
        {"nor non-empty ones under /N", {"/N", "C:\\T\\*.TMP"}, {}, 0},
        {"one entry", {"C:\\T\\H.TMP"}, {passedOverNote(1)}, 0},
        {"/Q silences the note", {"/Q", "/S", "C:\\T\\*.TMP"}, {}, 0},
        {"/Z without recursing leaves nothing", {"/Z", "C:\\T\\*.TMP"}, {}, 0},
        {"/S /Z names each subdirectory it leaves", {"/S", "/Z", "C:\\T\\*.TMP"}, closedUnderZ, 4},
        {"/R /Z /Q still names them", {"/R", "/Z", "/Q", "C:\\T\\*.TMP"}, closedUnderZ, 4},
        {"the hint keeps the pattern", {"/S", "/Z", "C:\\T\\*.*"},
         {closedLine("C:\\T\\HID", "*.*"), closedLine("C:\\T\\SUB\\IN", "*.*"), closedLine("C:\\T\\SYS", "*.*")},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryVolume volume;
        buildTree(volume);
        auto result = runOnVolume(volume, c.arguments);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Whatever is told, the closed subdirectories are never searched and
        // keep everything.
        for (const auto& call : volume.calls())
            for (const char* closed : {"C:\\T\\HID\\", "C:\\T\\SUB\\IN\\", "C:\\T\\SYS\\"})
                EXPECT_EQ(call.find(closed), std::string::npos) << call;
        for (const char* kept : {"C:\\T\\HID\\X.TMP", "C:\\T\\SUB\\IN\\Y.TMP", "C:\\T\\SYS\\Z.TMP"})
            EXPECT_TRUE(volume.exists(kept)) << kept;
    }
}

TEST(PassedOver, AnOrdinarySubdirectoryThatHoldsAClosedOneStays) {
    MemoryVolume volume;
    buildTree(volume);
    auto result = runOnVolume(volume, {"/R", "/Z", "C:\\T\\*.*"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_FALSE(volume.exists("C:\\T\\SUB\\B.TMP"));
    EXPECT_TRUE(volume.exists("C:\\T\\SUB\\IN"));
    EXPECT_NE(result.output.find("C:\\T\\SUB                       DIRECTORY  3/ 3/1998  9:05:08      skipped\n"),
              std::string::npos)
        << result.output;
}

// The subdirectory search asks for hidden and system entries too, so that
// it can tell of them; the file search asks with the mask of /Z.
TEST(PassedOver, TheSearchesAskForHiddenAndSystemEntries) {
    MemoryVolume volume;
    buildTree(volume);
    runOnVolume(volume, {"/S", "C:\\T\\*.TMP"});
    std::vector<std::string> searches;
    for (const auto& call : volume.calls())
        if (call.rfind("findFirst C:\\T\\", 0) == 0) searches.push_back(call.substr(0, call.find(" = ")));
    EXPECT_EQ(searches, (std::vector<std::string>{"findFirst C:\\T\\*.* 0x16", "findFirst C:\\T\\SUB\\*.* 0x16",
                                                  "findFirst C:\\T\\SUB\\*.TMP 0x27", "findFirst C:\\T\\*.TMP 0x27"}));
}

}  // namespace
}  // namespace torsk

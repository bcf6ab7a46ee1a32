// The lines a run adds on standard error for its arguments: a directory
// argument that is hidden or system is named as left under /Z (exit code 4)
// and counted as passed over without it, never swept; a filespec that
// matched nothing names itself in a note. Notes never change standard output
// or the exit code, and /Q silences them; it never silences what is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace torsk {
namespace {

using testing::runOnVolume;

// The wording is for a count of one, so a case that expects it must pass over exactly one entry.
constexpr char kOnePassedOver[] =
    "1 entry was passed over for its attributes (hidden, system or read-only); /Z includes it";

// Holds only while A.TXT has one byte, keeps the date, time and attributes that addFile gives by
// default, and is the sole file deleted.
constexpr char kOneDeleted[] =
    "C:\\W\\A.TXT                             1  3/ 3/1998  9:05:08    A DELETED\n1 file deleted.\n";

// The path goes in twice exactly as the user typed it: HID ends in 'HID\*.*', while C:\W\HID ends
// in 'C:\W\HID\*.*'.
std::string closedLine(const std::string& path) {
    return path +
           ": a sweep never enters a hidden or system directory (a dot-directory, a mount point); to sweep it, "
           "name its contents: '" +
           path + "\\*.*'";
}

// Shared by both tests below. The errors are compared as a whole list, so order matters and an
// additional line fails a case as surely as a missing one.
struct NoteCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;
    std::vector<std::string> errors;
    int exitCode;
};

TEST(DirectoryArgument, AHiddenOrSystemOneIsToldOfAndNeverSwept) {
    const NoteCase cases[] = {
        {"hidden, under /Z", {"/R", "/Z", "HID"}, "No files deleted.\n", {closedLine("HID")}, 4},
        {"hidden, by its full path", {"/R", "/Z", "C:\\W\\HID"}, "No files deleted.\n", {closedLine("C:\\W\\HID")}, 4},
        {"system, under /Z", {"/Z", "SYS"}, "No files deleted.\n", {closedLine("SYS")}, 4},
        {"/Q does not silence it", {"/R", "/Z", "/Q", "HID"}, "", {closedLine("HID")}, 4},
        {"without /Z it is passed over", {"/R", "HID"}, "No files deleted.\n", {kOnePassedOver}, 0},
        {"and /Q silences that", {"/R", "/Q", "HID"}, "", {}, 0},
        {"beside an ordinary argument", {"/Z", "HID", "A.TXT"},
         kOneDeleted,
         {closedLine("HID")}, 4},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryVolume volume;
        volume.addFile("C:\\W\\A.TXT", "a");
        volume.makeDirectory("C:\\W\\HID", kAttrDirectory | kAttrHidden);
        // Both closed directories hold an ordinary file, so a sweep that did enter one would have
        // something to delete and the checks on K.TXT would notice.
        volume.addFile("C:\\W\\HID\\K.TXT", "k");
        volume.makeDirectory("C:\\W\\SYS", kAttrDirectory | kAttrSystem);
        volume.addFile("C:\\W\\SYS\\K.TXT", "k");
        volume.setCurrentDirectory("C:\\W");
        auto result = runOnVolume(volume, c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(volume.exists("C:\\W\\HID\\K.TXT"));
        EXPECT_TRUE(volume.exists("C:\\W\\SYS\\K.TXT"));
        // The search text ends in a backslash on purpose: a call on the directory itself, such as
        // a look at its attributes, may be logged, but a path below it, such as HID\*.*, may not.
        for (const auto& call : volume.calls()) {
            EXPECT_EQ(call.find("HID\\"), std::string::npos) << call;
            EXPECT_EQ(call.find("SYS\\"), std::string::npos) << call;
        }
    }
}

// What counts is whether an entry was found, not whether it was deleted. OLD.TXT is found and then
// kept for its date, so no note comes; H.TXT is counted as passed over instead. EMPTY yields
// nothing and is named as typed, without the \*.* of its sweep.
TEST(NothingMatched, AFilespecThatFoundNoEntryNamesItself) {
    const NoteCase cases[] = {
        {"a name that is not there", {"NOSUCH.TXT"}, "No files deleted.\n", {"NOSUCH.TXT: no entry matched"}, 0},
        {"/Q silences it", {"/Q", "NOSUCH.TXT"}, "", {}, 0},
        {"only the filespec that found nothing",
         {"*.BAK", "A.TXT"},
         kOneDeleted,
         {"*.BAK: no entry matched"},
         0},
        {"a directory that does not exist", {"/S", "NOWHERE\\*.TXT"}, "No files deleted.\n",
         {"NOWHERE\\*.TXT: no entry matched"}, 0},
        {"an empty directory argument", {"EMPTY"}, "No files deleted.\n", {"EMPTY: no entry matched"}, 0},
        {"/S without a match at any level", {"/S", "*.BAK"}, "No files deleted.\n", {"*.BAK: no entry matched"}, 0},
        {"a match below the first level", {"/S", "/Q", "B.TXT"}, "", {}, 0},
        {"an entry found but outside the window", {"/A1-1-1995", "OLD.TXT"}, "No files deleted.\n", {}, 0},
        {"a protected file is counted instead", {"H.TXT"}, "No files deleted.\n", {kOnePassedOver}, 0},
        {"a subdirectory acted on", {"/R", "/Q", "*.BAK"}, "", {}, 0},
    };
    // A.TXT is deleted in one of the cases, so each case builds its tree anew.
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryVolume volume;
        volume.addFile("C:\\W\\A.TXT", "a");
        // June 1990 lies before the 1-1-1995 given with /A, which puts this file outside the
        // window.
        volume.addFile("C:\\W\\OLD.TXT", "o", kAttrArchive, packDate(1990, 6, 1));
        volume.addFile("C:\\W\\H.TXT", "h", kAttrArchive | kAttrHidden);
        // B.TXT exists only below C:\W, where a sweep without /S or /R does not reach it.
        volume.addFile("C:\\W\\SUB\\B.TXT", "b");
        volume.makeDirectory("C:\\W\\EMPTY");
        volume.setCurrentDirectory("C:\\W");
        auto result = runOnVolume(volume, c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
}

}  // namespace
}  // namespace torsk

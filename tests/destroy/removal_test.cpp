// The removal step: attributes cleared first under force, one plain
// deletion without passes, the name scrub from character 255 down with
// passes, and what is printed and counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_settings.h"
#include "support/memory_volume_names.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using testing::runOnVolume;

// The listing line of C:\T\SECRET.DAT (6 bytes) with the given letters.
std::string fileLine(const std::string& letters) {
    return "C:\\T\\SECRET.DAT" + std::string(14, ' ') + "          6  3/ 3/1998  9:05:08 " + letters;
}
const std::string kListing = fileLine("   A ");

// The calls that touch files by name, reduced to their first word and their
// first path argument, in order.
std::vector<std::string> nameCalls(const MemoryVolume& volume) {
    std::vector<std::string> touches;
    for (const auto& call : volume.calls()) {
        std::string operation = call.substr(0, call.find(' '));
        if (operation != "setAttributes" && operation != "openReadWrite" && operation != "renameFile" &&
            operation != "createTruncate" && operation != "deleteFile")
            continue;
        touches.push_back(call.substr(0, call.find(" = ")));
    }
    return touches;
}

std::vector<std::string> callsOf(const MemoryVolume& volume, const std::string& operation) {
    std::vector<std::string> found;
    for (const auto& call : volume.calls())
        if (call.rfind(operation + " ", 0) == 0) found.push_back(call);
    return found;
}

std::string oneCharacterPath(int character) { return std::string("C:\\T\\") + static_cast<char>(character); }

struct SecretFile {
    MemoryVolume volume;
    explicit SecretFile(std::uint8_t attrib = kAttrArchive) {
        volume.makeDirectory("C:\\T");
        volume.addFile("C:\\T\\SECRET.DAT", "secret", attrib);
    }
};

TEST(RemoveFile, WithoutPassesItIsOneDeletion) {
    SecretFile file;
    auto result = runOnVolume(file.volume, {"C:\\T\\SECRET.DAT"});
    EXPECT_EQ(result.output, kListing + "DELETED\n1 file deleted.\n");
    EXPECT_FALSE(file.volume.exists("C:\\T\\SECRET.DAT"));
    EXPECT_EQ(file.volume.countCalls("deleteFile"), 1);
    EXPECT_EQ(file.volume.countCalls("renameFile"), 0);
    EXPECT_EQ(file.volume.countCalls("createTruncate"), 0);
    EXPECT_EQ(file.volume.countCalls("setAttributes"), 0);
}

TEST(RemoveFile, ForceClearsTheAttributesBeforeAnythingElse) {
    for (const char* passes : {"/G0", "/O"}) {
        SecretFile file(kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
        file.volume.clearCalls();
        auto result = runOnVolume(file.volume, {"/Z", passes, "C:\\T\\SECRET.DAT"});
        EXPECT_EQ(result.exitCode, 0) << passes;
        auto touches = nameCalls(file.volume);
        ASSERT_FALSE(touches.empty()) << passes;
        EXPECT_EQ(touches.front().rfind("setAttributes C:\\T\\SECRET.DAT", 0), 0u) << passes << ": " << touches.front();
        EXPECT_EQ(file.volume.countCalls("setAttributes"), 1) << passes;
        EXPECT_FALSE(file.volume.exists("C:\\T\\SECRET.DAT")) << passes;
        EXPECT_EQ(result.output, fileLine("RHSA ") + "DELETED\n1 file deleted.\n") << passes;
    }
}

TEST(RemoveFile, TheScrubRenamesToCharacter255ThenTruncatesAndDeletes) {
    SecretFile file;
    file.volume.clearCalls();
    auto result = runOnVolume(file.volume, {"/O", "C:\\T\\SECRET.DAT"});
    EXPECT_EQ(result.output, kListing + "DELETED\n1 file deleted.\n");
    auto renames = callsOf(file.volume, "renameFile");
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].rfind("renameFile C:\\T\\SECRET.DAT " + oneCharacterPath(255), 0), 0u) << renames[0];
    auto truncations = callsOf(file.volume, "createTruncate");
    ASSERT_EQ(truncations.size(), 1u);
    EXPECT_NE(truncations[0].find(oneCharacterPath(255)), std::string::npos) << truncations[0];
    auto deletions = callsOf(file.volume, "deleteFile");
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_NE(deletions[0].find(oneCharacterPath(255)), std::string::npos) << deletions[0];
    EXPECT_EQ(file.volume.listDirectory("C:\\T"), std::vector<std::string>{});
    EXPECT_EQ(file.volume.openFileCount(), 0);  // the truncating open was closed
}

TEST(RemoveFile, AnExistingOneCharacterNameIsPassedOverAndLeftAlone) {
    SecretFile file;
    file.volume.addFile(oneCharacterPath(255).c_str(), "keep me");
    file.volume.clearCalls();
    auto result = runOnVolume(file.volume, {"/O", "C:\\T\\SECRET.DAT"});
    EXPECT_EQ(result.output, kListing + "DELETED\n1 file deleted.\n");
    auto renames = callsOf(file.volume, "renameFile");
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_NE(renames[1].find(" " + oneCharacterPath(254) + " "), std::string::npos) << renames[1];
    EXPECT_EQ(file.volume.contents(oneCharacterPath(255).c_str()), "keep me");
    EXPECT_EQ(file.volume.listDirectory("C:\\T"), std::vector<std::string>{oneCharacterPath(255).substr(5)});
}

TEST(RemoveFile, ACharacterTheVolumeRefusesOnlyFailsItsOwnAttempt) {
    SecretFile file;
    // Occupy 255 down to 0x7D; 0x7C ("|") cannot be a name; 0x7B ("{") can.
    for (int c = 255; c >= 0x7D; --c) file.volume.addFile(oneCharacterPath(c).c_str(), "x");
    file.volume.clearCalls();
    auto result = runOnVolume(file.volume, {"/O", "C:\\T\\SECRET.DAT"});
    EXPECT_EQ(result.output, kListing + "DELETED\n1 file deleted.\n");
    auto renames = callsOf(file.volume, "renameFile");
    ASSERT_EQ(renames.size(), 255u - 0x7B + 1);
    for (std::size_t i = 0; i < renames.size(); ++i) {
        int character = 255 - static_cast<int>(i);
        EXPECT_NE(renames[i].find(" " + oneCharacterPath(character) + " "), std::string::npos) << renames[i];
    }
    auto deletions = callsOf(file.volume, "deleteFile");
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_NE(deletions[0].find(oneCharacterPath('{')), std::string::npos) << deletions[0];
    EXPECT_FALSE(file.volume.exists("C:\\T\\SECRET.DAT"));
    EXPECT_EQ(file.volume.listDirectory("C:\\T").size(), 255u - 0x7D + 1);
}

TEST(RemoveFile, WhenEveryRenameFailsTheFileIsCutAndDeletedUnderItsOwnName) {
    SecretFile file;
    // Every one-character name the volume accepts is taken (lower-case
    // letters fold onto the upper-case ones).
    std::vector<int> occupied;
    for (int c = 1; c <= 255; ++c) {
        if (!isValidNameCharacter(static_cast<char>(c)) || (c >= 'a' && c <= 'z')) continue;
        file.volume.addFile(oneCharacterPath(c).c_str(), "x");
        occupied.push_back(c);
    }
    file.volume.clearCalls();
    auto result = runOnVolume(file.volume, {"/O", "C:\\T\\SECRET.DAT"});
    EXPECT_EQ(result.output, kListing + "DELETED\n1 file deleted.\n");
    EXPECT_EQ(file.volume.countCalls("renameFile"), 255);
    auto touches = nameCalls(file.volume);
    ASSERT_GE(touches.size(), 2u);
    EXPECT_EQ(touches[touches.size() - 2].rfind("createTruncate C:\\T\\SECRET.DAT", 0), 0u)
        << touches[touches.size() - 2];
    EXPECT_EQ(touches.back().rfind("deleteFile C:\\T\\SECRET.DAT", 0), 0u) << touches.back();
    EXPECT_FALSE(file.volume.exists("C:\\T\\SECRET.DAT"));
    EXPECT_EQ(file.volume.listDirectory("C:\\T").size(), occupied.size());
    for (int c : occupied) EXPECT_EQ(file.volume.contents(oneCharacterPath(c).c_str()), "x") << c;
}

TEST(RemoveFile, ARefusedDeletionIsSkippedAndNotCounted) {
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        std::string refused;
        std::string left;  // the name the file is left under
        std::string leftContents;
    } cases[] = {
        {"plain deletion", {}, "C:\\T\\SECRET.DAT", "C:\\T\\SECRET.DAT", "secret"},
        // Renamed and cut, the file stays under its one-character name.
        {"after the scrub", {"/O"}, oneCharacterPath(255), oneCharacterPath(255), ""},
    };
    for (const auto& c : cases) {
        SecretFile file;
        file.volume.refuseDelete(c.refused.c_str());
        std::vector<std::string> arguments = c.switches;
        arguments.push_back("C:\\T\\SECRET.DAT");
        auto result = runOnVolume(file.volume, arguments);
        // The file is still there: the run says so on standard error and in
        // its exit code, and standard output stays as it is.
        EXPECT_EQ(result.exitCode, 4) << c.what;
        EXPECT_EQ(result.errors, std::vector<std::string>{"reportFailure C:\\T\\SECRET.DAT notDeleted"}) << c.what;
        EXPECT_EQ(result.output, kListing + "skipped\nNo files deleted.\n") << c.what;
        EXPECT_EQ(runTally.filesDeleted, 0u) << c.what;
        EXPECT_TRUE(file.volume.exists(c.left.c_str())) << c.what;
        EXPECT_EQ(file.volume.listDirectory("C:\\T").size(), 1u) << c.what;
        EXPECT_EQ(file.volume.contents(c.left.c_str()), c.leftContents) << c.what;
    }
}

TEST(RemoveFile, QuietPrintsNothingAndStillCounts) {
    for (const char* passes : {"/G0", "/O"}) {
        SecretFile file;
        file.volume.addFile("C:\\T\\OTHER.DAT", "other");
        // Without passes OTHER.DAT stays; with them SECRET.DAT stays as
        // character 255 and OTHER.DAT goes as 254.
        file.volume.refuseDelete("C:\\T\\OTHER.DAT");
        file.volume.refuseDelete(oneCharacterPath(255).c_str());
        auto result = runOnVolume(file.volume, {"/Q", passes, "C:\\T\\*.DAT"});
        EXPECT_EQ(result.exitCode, 4) << passes;  // one file is still there
        EXPECT_EQ(result.errors.size(), 1u) << passes;
        EXPECT_EQ(result.output, "") << passes;
        EXPECT_EQ(runTally.filesDeleted, 1u) << passes;
    }
}

TEST(RemoveFile, TheRemovalGoesOnAfterAFailedOverwrite) {
    SecretFile file;
    file.volume.failOpens("C:\\T\\SECRET.DAT");
    auto result = runOnVolume(file.volume, {"/O", "C:\\T\\SECRET.DAT"});
    // Its name is gone, its contents may not be.
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.errors, std::vector<std::string>{"reportFailure C:\\T\\SECRET.DAT notOverwritten"});
    EXPECT_EQ(result.output, kListing + "\nOVERWRITE FAILED!\nDELETED\n1 file deleted.\n");
    EXPECT_FALSE(file.volume.exists("C:\\T\\SECRET.DAT"));
    EXPECT_EQ(file.volume.listDirectory("C:\\T"), std::vector<std::string>{});
}

}  // namespace
}  // namespace torsk

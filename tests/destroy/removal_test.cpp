// The removal step: attributes cleared first under force, one plain
// deletion without passes; with passes the name scrub (a name of the same
// length, then one character from 255 down) and one sync of the directory
// after the deletion; and what is printed and counted.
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
            operation != "createTruncate" && operation != "deleteFile" && operation != "syncDirectoryOf")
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

// The path in C:\T of a name of length characters, all of them c.
std::string repeatedPath(int c, std::size_t length) {
    return std::string("C:\\T\\") + std::string(length, static_cast<char>(c));
}

// The characters that a name of the volume can be made of, upper-case ones
// only (a lower-case name folds onto them).
std::vector<int> nameCharacters() {
    std::vector<int> characters;
    for (int c = 1; c <= 255; ++c)
        if (isValidNameCharacter(static_cast<char>(c)) && !(c >= 'a' && c <= 'z')) characters.push_back(c);
    return characters;
}

TEST(RemoveFile, TheScrubRenamesToTheSameLengthThenToCharacter255ThenCutsDeletesAndSyncs) {
    SecretFile file;
    file.volume.clearCalls();
    auto result = runOnVolume(file.volume, {"/O", "C:\\T\\SECRET.DAT"});
    EXPECT_EQ(result.output, kListing + "DELETED\n1 file deleted.\n");
    const std::string sameLength = repeatedPath('~', std::string("SECRET.DAT").size());
    // The same-length name is made durable before the file moves on; the
    // level's directory once more after its last removal.
    const std::vector<std::string> expected{
        "renameFile C:\\T\\SECRET.DAT " + sameLength,
        "syncDirectoryOf " + sameLength,
        "renameFile " + sameLength + " " + oneCharacterPath(255),
        "createTruncate " + oneCharacterPath(255) + " 0x00",
        "deleteFile " + oneCharacterPath(255),
        "syncDirectoryOf C:\\T\\SECRET.DAT",
    };
    auto touches = nameCalls(file.volume);
    ASSERT_GE(touches.size(), expected.size());
    // What comes before is the overwrite's opens.
    EXPECT_EQ(std::vector<std::string>(touches.end() - static_cast<long>(expected.size()), touches.end()), expected);
    EXPECT_EQ(file.volume.countCalls("renameFile"), 2);
    EXPECT_EQ(file.volume.countCalls("syncDirectoryOf"), 2);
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
    ASSERT_EQ(renames.size(), 3u);
    const std::string sameLength = repeatedPath('~', std::string("SECRET.DAT").size());
    EXPECT_EQ(renames[1], "renameFile " + sameLength + " " + oneCharacterPath(255) + " = 5");
    EXPECT_EQ(renames[2], "renameFile " + sameLength + " " + oneCharacterPath(254) + " = 0");
    EXPECT_EQ(file.volume.contents(oneCharacterPath(255).c_str()), "keep me");
    EXPECT_EQ(file.volume.listDirectory("C:\\T"), std::vector<std::string>{oneCharacterPath(255).substr(5)});
}

TEST(RemoveFile, AOneCharacterNameGoesStraightToTheOneCharacterScrub) {
    MemoryVolume volume;
    volume.addFile("C:\\T\\X", "secret");
    volume.clearCalls();
    auto result = runOnVolume(volume, {"/O", "/Q", "C:\\T\\X"});
    EXPECT_EQ(result.exitCode, 0);
    auto renames = callsOf(volume, "renameFile");
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0], "renameFile C:\\T\\X " + oneCharacterPath(255) + " = 0");
    EXPECT_EQ(volume.listDirectory("C:\\T"), std::vector<std::string>{});
}

// A name of 6 characters, so that every name of its length is a name of
// the volume as it stands.
TEST(RemoveFile, SameLengthNamesThatExistArePassedOverAndLeftAlone) {
    struct Case {
        const char* what;
        std::vector<int> occupied;  // same-length names already there
        int taken;                  // the character of the name the file takes
    } cases[] = {
        {"~ exists", {'~'}, 255},
        {"~ and 255 exist", {'~', 255}, 254},
        {"~, 255 and 254 exist", {'~', 255, 254}, 253},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.addFile("C:\\T\\SECRET", "secret");
        for (int character : c.occupied) volume.addFile(repeatedPath(character, 6).c_str(), "keep me");
        volume.clearCalls();
        auto result = runOnVolume(volume, {"/O", "/Q", "C:\\T\\SECRET"});
        EXPECT_EQ(result.exitCode, 0) << c.what;
        auto renames = callsOf(volume, "renameFile");
        ASSERT_EQ(renames.size(), c.occupied.size() + 2) << c.what;
        for (std::size_t i = 0; i < c.occupied.size(); ++i)
            EXPECT_EQ(renames[i], "renameFile C:\\T\\SECRET " + repeatedPath(c.occupied[i], 6) + " = 5") << c.what;
        EXPECT_EQ(renames[c.occupied.size()], "renameFile C:\\T\\SECRET " + repeatedPath(c.taken, 6) + " = 0")
            << c.what;
        // The one-character scrub goes on from the name the file took.
        EXPECT_EQ(renames.back(), "renameFile " + repeatedPath(c.taken, 6) + " " + oneCharacterPath(255) + " = 0")
            << c.what;
        for (int character : c.occupied)
            EXPECT_EQ(volume.contents(repeatedPath(character, 6).c_str()), "keep me") << c.what;
        EXPECT_EQ(volume.listDirectory("C:\\T").size(), c.occupied.size()) << c.what;
        EXPECT_FALSE(volume.exists("C:\\T\\SECRET")) << c.what;
    }
}

TEST(RemoveFile, ACharacterTheVolumeRefusesOnlyFailsItsOwnAttempt) {
    SecretFile file;
    // Occupy 255 down to 0x7D; 0x7C ("|") cannot be a name; 0x7B ("{") can.
    for (int c = 255; c >= 0x7D; --c) file.volume.addFile(oneCharacterPath(c).c_str(), "x");
    file.volume.clearCalls();
    auto result = runOnVolume(file.volume, {"/O", "C:\\T\\SECRET.DAT"});
    EXPECT_EQ(result.output, kListing + "DELETED\n1 file deleted.\n");
    auto renames = callsOf(file.volume, "renameFile");
    // The same-length rename, then the one-character attempts.
    ASSERT_EQ(renames.size(), 1 + (255u - 0x7B + 1));
    for (std::size_t i = 1; i < renames.size(); ++i) {
        int character = 255 - static_cast<int>(i - 1);
        EXPECT_NE(renames[i].find(" " + oneCharacterPath(character) + " "), std::string::npos) << renames[i];
    }
    auto deletions = callsOf(file.volume, "deleteFile");
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_NE(deletions[0].find(oneCharacterPath('{')), std::string::npos) << deletions[0];
    EXPECT_FALSE(file.volume.exists("C:\\T\\SECRET.DAT"));
    EXPECT_EQ(file.volume.listDirectory("C:\\T").size(), 255u - 0x7D + 1);
}

// Every same-length name, every one-character name, or both are taken: the
// file is cut and deleted under the last name it could take.
TEST(RemoveFile, WhenRenamesFailTheFileIsCutAndDeletedUnderTheNameItHas) {
    struct Case {
        const char* what;
        bool sameLengthTaken;
        bool oneCharacterTaken;
        std::string deletedAs;
        int renames;
    } cases[] = {
        // "~" first, then 255 down to 1 without "~", "\", "/" and "."; the
        // one-character names 255 down to 1 without "\", "/" and ".", which
        // would name the directory itself or its parent.
        {"every same-length name", true, false, oneCharacterPath(255), 252 + 1},
        {"every one-character name", false, true, repeatedPath('~', 6), 1 + 252},
        {"both", true, true, "C:\\T\\SECRET", 252 + 252},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.addFile("C:\\T\\SECRET", "secret");
        std::vector<std::string> occupied;
        for (int character : nameCharacters()) {
            if (c.sameLengthTaken) occupied.push_back(repeatedPath(character, 6));
            if (c.oneCharacterTaken) occupied.push_back(oneCharacterPath(character));
        }
        for (const auto& path : occupied) volume.addFile(path.c_str(), "x");
        volume.clearCalls();
        auto result = runOnVolume(volume, {"/O", "/Q", "C:\\T\\SECRET"});
        EXPECT_EQ(result.exitCode, 0) << c.what;
        EXPECT_EQ(result.tally.filesDeleted, 1u) << c.what;
        EXPECT_EQ(volume.countCalls("renameFile"), c.renames) << c.what;
        auto touches = nameCalls(volume);
        ASSERT_GE(touches.size(), 3u) << c.what;
        EXPECT_EQ(std::vector<std::string>(touches.end() - 3, touches.end()),
                  (std::vector<std::string>{"createTruncate " + c.deletedAs + " 0x00", "deleteFile " + c.deletedAs,
                                            "syncDirectoryOf C:\\T\\SECRET"}))
            << c.what;
        EXPECT_FALSE(volume.exists("C:\\T\\SECRET")) << c.what;
        // The first rename that succeeded is synced at once, whichever it
        // was; the level once more at its end.
        EXPECT_EQ(volume.countCalls("syncDirectoryOf"), c.deletedAs == "C:\\T\\SECRET" ? 1 : 2) << c.what;
        EXPECT_EQ(volume.listDirectory("C:\\T").size(), occupied.size()) << c.what;
        for (const auto& path : occupied) EXPECT_EQ(volume.contents(path.c_str()), "x") << c.what << path;
    }
}

// Plain deletion does not sync. With passes, each file's same-length name
// is synced right after its rename, before anything else happens to the
// file, and the level's directory once more after its last removal, also
// when a deletion was refused.
TEST(RemoveFile, TheSameLengthNameIsSyncedAtOnceAndTheLevelAfterItsLastRemoval) {
    struct Case {
        std::vector<std::string> switches;
        bool syncs;
    } cases[] = {
        {{}, false}, {{"/G0"}, false}, {{"/O"}, true}, {{"/G"}, true}, {{"/G2"}, true},
    };
    for (const auto& c : cases) {
        std::string shown = c.switches.empty() ? "(none)" : c.switches[0];
        MemoryVolume volume;
        volume.addFile("C:\\T\\ONE.DAT", "one");
        volume.addFile("C:\\T\\TWO.DAT", "two");
        // ONE.DAT stays as character 255; TWO.DAT goes as 254.
        volume.refuseDelete(oneCharacterPath(255).c_str());
        volume.clearCalls();
        std::vector<std::string> arguments = c.switches;
        arguments.push_back("/Q");
        arguments.push_back("C:\\T\\*.DAT");
        auto result = runOnVolume(volume, arguments);
        // With passes, ONE.DAT's refused deletion ends the run with 4.
        EXPECT_EQ(result.exitCode, c.syncs ? 4 : 0) << shown;
        if (!c.syncs) {
            EXPECT_EQ(volume.countCalls("syncDirectoryOf"), 0) << shown;
            EXPECT_EQ(result.tally.filesDeleted, 2u) << shown;
            continue;
        }
        // Each same-length rename is followed at once by the sync of its
        // directory; the last call of the level is one more.
        auto touches = nameCalls(volume);
        std::vector<std::string> afterRenames;
        for (std::size_t i = 0; i < touches.size(); ++i) {
            const std::string sameLength = " " + repeatedPath('~', 7);
            if (touches[i] != "renameFile C:\\T\\ONE.DAT" + sameLength &&
                touches[i] != "renameFile C:\\T\\TWO.DAT" + sameLength)
                continue;
            ASSERT_LT(i + 1, touches.size()) << shown;
            afterRenames.push_back(touches[i + 1]);
        }
        EXPECT_EQ(afterRenames, (std::vector<std::string>{"syncDirectoryOf " + repeatedPath('~', 7),
                                                          "syncDirectoryOf " + repeatedPath('~', 7)}))
            << shown;
        EXPECT_EQ(touches.back(), "syncDirectoryOf C:\\T\\*.DAT") << shown;
        EXPECT_EQ(volume.countCalls("syncDirectoryOf"), 3) << shown;
        EXPECT_EQ(result.tally.filesDeleted, 1u) << shown;
    }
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
        std::string line = "reportFailure C:\\T\\SECRET.DAT notDeleted";
        if (c.left != "C:\\T\\SECRET.DAT") line += ", left as " + c.left;
        EXPECT_EQ(result.errors, std::vector<std::string>{line + ": access denied"}) << c.what;
        EXPECT_EQ(result.output, kListing + "skipped\nNo files deleted.\n") << c.what;
        EXPECT_EQ(result.tally.filesDeleted, 0u) << c.what;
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
        EXPECT_EQ(result.tally.filesDeleted, 1u) << passes;
    }
}

TEST(RemoveFile, TheRemovalGoesOnAfterAFailedOverwrite) {
    SecretFile file;
    file.volume.failOpens("C:\\T\\SECRET.DAT");
    auto result = runOnVolume(file.volume, {"/O", "C:\\T\\SECRET.DAT"});
    // Its name is gone, its contents may not be.
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.errors, std::vector<std::string>{"reportFailure C:\\T\\SECRET.DAT notOverwritten: access denied"});
    EXPECT_EQ(result.output, kListing + "\nOVERWRITE FAILED!\nDELETED\n1 file deleted.\n");
    EXPECT_FALSE(file.volume.exists("C:\\T\\SECRET.DAT"));
    EXPECT_EQ(file.volume.listDirectory("C:\\T"), std::vector<std::string>{});
}

// Someone else removes the file while its overwrite fails: its name is
// gone, but what the overwrite did not destroy lies in free space, so the
// run names it and ends 4 all the same.
TEST(RemoveFile, AFailedOverwriteFailsTheRunEvenWhenTheFileIsGone) {
    SecretFile file;
    file.volume.failOpens("C:\\T\\SECRET.DAT");
    file.volume.removeBeforeDelete(oneCharacterPath(255).c_str());
    auto result = runOnVolume(file.volume, {"/O", "C:\\T\\SECRET.DAT"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.errors, std::vector<std::string>{"reportFailure C:\\T\\SECRET.DAT notOverwritten: access denied"});
    EXPECT_EQ(result.output, kListing + "\nOVERWRITE FAILED!\nskipped\nNo files deleted.\n");
    EXPECT_EQ(file.volume.listDirectory("C:\\T"), std::vector<std::string>{});
}

// Under force a protected file whose deletion fails gets its attributes
// back where it stays (under its own name, or the one-character name the
// scrub gave it); one that is deleted is not touched again.
TEST(RemoveFile, ForcePutsTheAttributesBackOnAFileThatStays) {
    const std::uint8_t protectedFile = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        std::uint8_t attrib;
        std::string refused;  // and the name the file stays under
        std::uint8_t attribAfter;
    } cases[] = {
        {"read-only, plain deletion", {"/Z"}, kAttrReadOnly | kAttrArchive, "C:\\T\\SECRET.DAT",
         kAttrReadOnly | kAttrArchive},
        {"read-only, hidden and system", {"/Z"}, protectedFile, "C:\\T\\SECRET.DAT", protectedFile},
        {"read-only, overwritten and scrubbed", {"/Z", "/O"}, kAttrReadOnly | kAttrArchive, oneCharacterPath(255),
         kAttrReadOnly | kAttrArchive},
        // Force cleared the archive bit, and nothing protected it.
        {"nothing to put back", {"/Z"}, kAttrArchive, "C:\\T\\SECRET.DAT", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SecretFile file(c.attrib);
        file.volume.refuseDelete(c.refused.c_str());
        std::vector<std::string> arguments = c.switches;
        arguments.push_back("C:\\T\\SECRET.DAT");
        auto result = runOnVolume(file.volume, arguments);
        EXPECT_EQ(result.exitCode, 4);
        ASSERT_TRUE(file.volume.exists(c.refused.c_str()));
        EXPECT_EQ(file.volume.attributes(c.refused.c_str()), c.attribAfter);
        EXPECT_EQ(file.volume.countCalls("setAttributes"), c.attrib == kAttrArchive ? 1 : 2);
    }
}

// An entry that holds no contents of its own (a link, a FIFO, a socket, a
// device node on the host) is passed over by the overwrite, whatever the
// passes and /V, and removed as any file: scrubbed, deleted, counted, exit 0.
TEST(RemoveFile, AnEntryWithNoContentsOfItsOwnIsScrubbedAndDeletedWithoutAnOverwrite) {
    const std::vector<std::vector<std::string>> switchSets = {
        {"/O", "/Z"}, {"/G2", "/Z"}, {"/O", "/Z", "/V"}, {"/G2", "/V"}};
    for (const auto& switches : switchSets) {
        std::string what;
        for (const auto& s : switches) what += s + " ";
        SCOPED_TRACE(what);
        MemoryVolume volume;
        volume.makeDirectory("C:\\T");
        volume.addFile("C:\\T\\TARGET.DAT", "the target");
        volume.addContentless("C:\\T\\LINK", "C:\\T\\TARGET.DAT");
        std::vector<std::string> arguments = switches;
        arguments.push_back("C:\\T\\LINK");
        auto result = runOnVolume(volume, arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.errors, std::vector<std::string>{});
        EXPECT_EQ(volume.countCalls("openReadWrite"), 0);
        EXPECT_EQ(result.output.find("OVERWRITE FAILED!"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("Can't"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("DELETED\n1 file deleted.\n"), std::string::npos) << result.output;
        EXPECT_EQ(callsOf(volume, "renameFile").size(), 2u);  // the same-length name, then one character
        EXPECT_EQ(volume.listDirectory("C:\\T"), std::vector<std::string>{"TARGET.DAT"});
        EXPECT_EQ(volume.contents("C:\\T\\TARGET.DAT"), "the target");
    }
}

}  // namespace
}  // namespace torsk

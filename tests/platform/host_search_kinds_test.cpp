// A scan passes over some entries on the kind that the directory listing
// reports, without describing them: whatever it skips that way must be what
// the mask would have kept out anyway, and whatever it gives must read as a
// direct look-up of the same entry reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/host/host_services.h"
#include "support/host_testing.h"
#include "support/host_tree.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using Names = std::vector<std::string>;

constexpr std::uint8_t kEverything = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory |
                                     kAttrArchive;

class HostSearchKinds : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("plain", "p");
        dir.write("locked", "l");
        fs::permissions(dir / "locked", fs::perms::owner_read);
        dir.write(".hidden", "h");
        dir.write("linked-a", "two names");
        fs::create_hard_link(dir / "linked-a", dir / "linked-b");
        dir.write(".linked-hidden", "two names, one hidden");
        fs::create_hard_link(dir / ".linked-hidden", dir / "linked-c");
        fs::create_symlink(dir / "plain", dir / "file-link");
        fs::create_symlink(dir / "missing", dir / "dangling");
        fs::create_directory(dir / "sub");
        fs::create_directory_symlink(dir / "sub", dir / "dir-link");
        fs::create_directory(dir / ".hidden-dir");
        fs::create_directory(dir / "locked-dir");
        testing::makeFifo((dir / "pipe").string());
    }
    void TearDown() override {
        fs::permissions(dir / "locked-dir", fs::perms::owner_all, fs::perm_options::add);
    }

    // Name -> attributes that a scan of "*" with mask gives.
    std::map<std::string, int> scan(std::uint8_t mask) {
        std::map<std::string, int> found;
        FindRecord record;
        for (int status = dos->findFirst(dir.dos("*").c_str(), mask, record); status == 0;
             status = dos->findNext(record))
            found[record.name] = record.attrib;
        return found;
    }
    // The attributes that a direct look-up of name finds with every bit in
    // the mask, or -1.
    int lookUp(const std::string& name) {
        FindRecord record;
        if (dos->findFirst(dir.dos(name).c_str(), kEverything, record) != 0) return -1;
        return record.attrib;
    }

    TempTree dir{"torsk-host"};
    std::unique_ptr<DosServices> dos = makeHostServices();
};

TEST_F(HostSearchKinds, EveryMaskFindsWhatTheLookUpsSayItMay) {
    fs::permissions(dir / "locked-dir", fs::perms::owner_read | fs::perms::owner_exec);
    const Names all = {".hidden",  ".hidden-dir", ".linked-hidden", "dangling", "dir-link",
                       "file-link", "linked-a",   "linked-b",       "linked-c", "locked",
                       "locked-dir", "pipe",      "plain",          "sub"};
    std::map<std::string, int> described;
    for (const auto& name : all) {
        described[name] = lookUp(name);
        ASSERT_GE(described[name], 0) << name;
    }
    constexpr int kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
    for (int mask = 0; mask <= kEverything; ++mask) {
        if (mask & kAttrVolumeLabel) continue;
        std::map<std::string, int> expected;
        for (const auto& [name, attributes] : described) {
            if ((attributes & kSpecial & ~mask) == 0) expected[name] = attributes;
        }
        EXPECT_EQ(scan(static_cast<std::uint8_t>(mask)), expected) << "mask " << mask;
    }
}

// The search narrowed to directories gives, for every mask, exactly the
// entries of the whole search that carry the directory bit, in its order and
// with its attributes; a direct look-up of anything else finds nothing.
TEST_F(HostSearchKinds, TheDirectorySearchGivesTheDirectoriesOfTheWholeSearch) {
    fs::permissions(dir / "locked-dir", fs::perms::owner_read | fs::perms::owner_exec);
    using Found = std::vector<std::pair<std::string, int>>;
    auto search = [this](const std::string& pattern, std::uint8_t mask, bool directoriesOnly) {
        Found found;
        FindRecord record;
        int status = directoriesOnly ? dos->findFirstDirectory(dir.dos(pattern).c_str(), mask, record)
                                     : dos->findFirst(dir.dos(pattern).c_str(), mask, record);
        for (; status == 0; status = directoriesOnly ? dos->findNextDirectory(record) : dos->findNext(record))
            found.emplace_back(record.name, record.attrib);
        return found;
    };
    for (int mask = 0; mask <= kEverything; ++mask) {
        if (mask & kAttrVolumeLabel) continue;
        for (const char* pattern : {"*", "?ub", "*-dir", "*link*"}) {
            Found expected;
            for (const auto& entry : search(pattern, static_cast<std::uint8_t>(mask), false)) {
                if (entry.second & kAttrDirectory) expected.push_back(entry);
            }
            EXPECT_EQ(search(pattern, static_cast<std::uint8_t>(mask), true), expected)
                << "mask " << mask << ", " << pattern;
        }
    }
    EXPECT_EQ(search("*", kAttrDirectory, true),
              (Found{{"locked-dir", kAttrDirectory | kAttrReadOnly}, {"sub", kAttrDirectory}}));
    FindRecord record;
    EXPECT_EQ(dos->findFirstDirectory(dir.dos("plain").c_str(), kEverything, record), 2);
    EXPECT_EQ(dos->findFirstDirectory(dir.dos("dir-link").c_str(), kEverything, record), 2);
    EXPECT_EQ(dos->findFirstDirectory(dir.dos("missing*").c_str(), kEverything, record), 2);
    ASSERT_EQ(dos->findFirstDirectory(dir.dos("sub").c_str(), kAttrDirectory, record), 0);
    EXPECT_STREQ(record.name, "sub");
}

// The two masks the sweep uses, spelled out: the subdirectory phase's and the
// file phase's with and without force.
TEST_F(HostSearchKinds, TheSweepsMasksSeeExactlyTheirEntries) {
    auto names = [this](std::uint8_t mask) {
        Names found;
        for (const auto& [name, attributes] : scan(mask)) found.push_back(name);
        return found;
    };
    EXPECT_EQ(names(kAttrDirectory), (Names{"locked", "locked-dir", "plain", "sub"}));
    EXPECT_EQ(names(kAttrArchive), (Names{"locked", "plain"}));
    EXPECT_EQ(names(kAttrArchive | kAttrReadOnly | kAttrHidden | kAttrSystem),
              (Names{".hidden", ".linked-hidden", "dangling", "dir-link", "file-link", "linked-a",
                     "linked-b", "linked-c", "locked", "pipe", "plain"}));
    // A second name goes the moment the first one does: the file is no longer
    // system, and the next search finds it.
    fs::remove(dir / "linked-a");
    EXPECT_EQ(lookUp("linked-b"), kAttrArchive);
    EXPECT_EQ(names(kAttrDirectory), (Names{"linked-b", "locked", "locked-dir", "plain", "sub"}));
}

// Entries that change between the listing and their turn are described as
// they are at their turn: a file that gains a second name is passed over, a
// directory that loses its write permission reads as read-only.
TEST_F(HostSearchKinds, AnEntryIsDescribedAtItsTurn) {
    FindRecord record;
    ASSERT_EQ(dos->findFirst(dir.dos("*").c_str(), kAttrDirectory, record), 0);
    EXPECT_STREQ(record.name, "locked");
    fs::create_hard_link(dir / "plain", dir / "plain-too");
    fs::permissions(dir / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    Names rest;
    std::map<std::string, int> attributes;
    while (dos->findNext(record) == 0) {
        rest.emplace_back(record.name);
        attributes[record.name] = record.attrib;
    }
    fs::permissions(dir / "sub", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(rest, (Names{"locked-dir", "sub"}));
    EXPECT_EQ(attributes["sub"], kAttrDirectory | kAttrReadOnly);
}

}  // namespace
}  // namespace torsk

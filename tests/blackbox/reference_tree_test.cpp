// /M over a tree three levels deep: at every level a file and a directory
// that the reference tree has too (kept), and a file and an empty directory
// that it lacks (deleted, removed). The reference is written every way a
// user can write it; a link inside the reference tree is followed, as a
// path look-up follows it, so what lies behind it counts as present.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

// The levels below the top, each holding the next.
const std::vector<std::string> kLevels{"", "a/", "a/b/", "a/b/c/"};

// The tree to sweep: at each level a file and a directory that the
// reference has (kept) and a file and a directory that it lacks.
void makeSweptTree(const fs::path& top) {
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        const std::string n = std::to_string(i);
        writeFile(top / (kLevels[i] + "kept" + n), "in the reference");
        writeFile(top / (kLevels[i] + "gone" + n), "missing from the reference");
        fs::create_directories(top / (kLevels[i] + "lacking" + n));
    }
    fs::create_directories(top / "a/b/c/d");
}

// The reference: the same levels, the kept files and directories.
void makeReference(const fs::path& top) {
    for (std::size_t i = 0; i < kLevels.size(); ++i)
        writeFile(top / (kLevels[i] + "kept" + std::to_string(i)), "reference copy");
    fs::create_directories(top / "a/b/c/d");
}

std::set<std::string> keptTree() {
    return {"a", "a/b", "a/b/c", "a/b/c/d", "kept0", "a/kept1", "a/b/kept2", "a/b/c/kept3"};
}

TEST(ReferenceTree, EveryLevelIsLookedUpHoweverTheReferenceIsWritten) {
    struct Case {
        const char* what;
        std::string reference;  // the switch, with "ROOT" for the temporary directory in DOS form
        std::string from;       // where the run is made, relative to it
        bool linked = false;    // ref/a is a link to a directory elsewhere
    } cases[] = {
        {"relative", "/Mref", ""},
        {"absolute", "/MROOT\\ref", ""},
        {"dot", "/M.\\ref", ""},
        {"drive-relative", "/MC:ref", ""},
        {"bare drive, from inside the reference", "/MC:", "ref"},
        {"a link inside the reference", "/Mref", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree temp("torsk-reference");
        makeSweptTree(temp / "w");
        if (c.linked) {
            makeReference(temp / "store");
            writeFile(temp / "ref" / "kept0", "reference copy");
            fs::remove_all(temp / "ref" / "a");
            fs::create_directory_symlink("../store/a", temp / "ref" / "a");
        } else {
            makeReference(temp / "ref");
        }
        std::string reference = c.reference;
        if (std::size_t at = reference.find("ROOT"); at != std::string::npos)
            reference.replace(at, 4, dosPath(temp.path()));
        auto result = runProcess({torskBinary(), "/R", "/Q", reference, dosPath(temp / "w")},
                                 (temp.path() / c.from).string(), "", true);
        ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
        EXPECT_EQ(treeOf(temp / "w"), keptTree());
    }
}

}  // namespace
}  // namespace torsk

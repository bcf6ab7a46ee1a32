// The sweep and its record: every line of a removal is out before the next
// removal is tried, and the run's own output file is never touched.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "run/run_settings.h"
#include "support/test_support.h"
#include "sweep/sweep.h"

namespace torsk {
namespace {

using testing::runOnVolume;

TEST(SweepOutput, EveryLineIsOutBeforeTheNextRemovalIsTried) {
    struct Case {
        const char* what;
        std::vector<std::string> switches;
    } cases[] = {
        {"deleted", {"/R"}},
        {"overwritten, cleared and deleted", {"/R", "/O", "/Z"}},
    };
    // The calls that look for entries; any other call after the first
    // search belongs to a removal, and a run of them is one removal.
    const std::set<std::string> looking = {"findFirst", "findNext", "findEntry", "fullPath", "readKey",
                                           "beginWalk", "endWalk"};
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.addFile("C:\\T\\A.TXT", "a");
        volume.addFile("C:\\T\\B.TXT", "b");
        volume.addFile("C:\\T\\SUB\\C.TXT", "c");
        volume.addFile("C:\\T\\SUB\\DEEP\\D.TXT", "d");
        std::vector<std::string> arguments = c.switches;
        arguments.push_back("C:\\T\\*.*");
        auto result = runOnVolume(volume, arguments);
        ASSERT_EQ(result.exitCode, 0) << c.what;
        ASSERT_EQ(result.tally.filesDeleted, 4u) << c.what;
        ASSERT_EQ(result.tally.dirsRemoved, 2u) << c.what;

        // Each removal begins after a flush, with nothing but searches and
        // look-ups between: the line of every removal before it is out.
        int removals = 0;
        bool flushed = false;
        bool inRemoval = false;
        bool searched = false;
        for (const auto& call : volume.calls()) {
            std::string operation = call.substr(0, call.find(' '));
            searched = searched || operation == "findFirst";
            if (!searched) continue;
            if (operation == "flushOutput") {
                flushed = true;
                continue;
            }
            if (operation == "syncDirectoryOf") continue;
            bool acts = !looking.contains(operation);
            if (acts && !inRemoval) {
                EXPECT_TRUE(flushed) << c.what << ": " << call;
                ++removals;
            }
            inRemoval = acts;
            if (!acts) flushed = false;
        }
        EXPECT_EQ(removals, 6) << c.what;
    }
}

TEST(SweepOutput, TheRunsOwnOutputFileIsNamedAndNeverTouched) {
    struct Case {
        const char* what;
        std::vector<std::string> switches;
        bool named;
    } cases[] = {
        {"overwritten and deleted", {"/O"}, true},
        {"deleted", {}, true},
        // Not selected (it is not empty): no line, no failure.
        {"not selected", {"/N"}, false},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.addFile("C:\\T\\A.TXT", "a");
        volume.addFile("C:\\T\\LOG.TXT", "the listing so far");
        volume.addFile("C:\\T\\Z.TXT", "");
        volume.setRunOutput("C:\\T\\LOG.TXT");
        std::vector<std::string> arguments = c.switches;
        arguments.push_back("C:\\T\\*.*");
        auto result = runOnVolume(volume, arguments);

        EXPECT_EQ(volume.contents("C:\\T\\LOG.TXT"), "the listing so far") << c.what;
        EXPECT_EQ(result.output.find("LOG.TXT"), std::string::npos) << c.what;
        EXPECT_FALSE(volume.exists("C:\\T\\Z.TXT")) << c.what;
        // Only looked at: no call acts on it.
        for (const auto& call : volume.calls()) {
            if (call.find("LOG.TXT") == std::string::npos) continue;
            std::string operation = call.substr(0, call.find(' '));
            EXPECT_TRUE(operation == "fullPath" || operation == "findEntry") << c.what << ": " << call;
        }
        std::vector<std::string> expected;
        if (c.named)
            expected.push_back("C:\\T\\LOG.TXT: it is where this run writes its standard output or standard error");
        EXPECT_EQ(result.errors, expected) << c.what;
        EXPECT_EQ(result.exitCode, c.named ? 4 : 0) << c.what;
    }
}

}  // namespace
}  // namespace torsk

// What makeHostServices reserves for the sweep's recursion, and a walk as deep
// as the path limit allows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host/host_services.h"
#include "support/host_testing.h"
#include "support/test_support.h"
#include "support/host_tree.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;

bool atLeast(testing::ResourceLimit limit, long long wanted) {
    if (limit.soft == -1 || limit.soft >= wanted) return true;
    // Only as far as the hard limit allows.
    return limit.hard != -1 && limit.soft == limit.hard;
}

TEST(HostServices, ReservesStackAndDescriptorsForTheDeepestWalk) {
    if (const char* emulator = testing::emulatorName())
        GTEST_SKIP() << emulator << " reports the host's resource limits and applies no stack limit the program sets";
    auto dos = makeHostServices();
    EXPECT_TRUE(atLeast(testing::stackLimit(), 256LL << 20));
    EXPECT_TRUE(atLeast(testing::descriptorLimit(), 4096));
}

// Walks as the sweep does: each level keeps its subdirectory search open
// while the levels below run theirs. Gives the depth reached.
int walk(DosServices& dos, const std::string& directory) {
    char pattern[kPathCapacity];
    std::snprintf(pattern, sizeof pattern, "%s\\*.*", directory.c_str());
    FindRecord record;
    int deepest = 0;
    for (int status = dos.findFirst(pattern, kAttrDirectory, record); status == 0;
         status = dos.findNext(record)) {
        if (!(record.attrib & kAttrDirectory)) continue;
        int depth = 1 + walk(dos, directory + "\\" + record.name);
        if (depth > deepest) deepest = depth;
    }
    return deepest;
}

TEST(HostServices, AWalkKeepsOneSearchOpenPerLevelDownToThePathLimit) {
    auto dos = makeHostServices();
    testing::TempTree dir{"torsk-host"};
    // As many levels as a path of kMaxPath bytes holds, more than the usual
    // 1024 descriptors.
    std::size_t levels = (kMaxPath - dir.path().string().size() - 8) / 2;
    ASSERT_GT(levels, 1100u);
    // Built one level at a time: the whole path is beyond what one call of
    // the host takes.
    fs::current_path(dir.path());
    for (std::size_t i = 0; i < levels; ++i) {
        fs::create_directory("d");
        fs::current_path("d");
    }
    fs::current_path(dir.path());
    EXPECT_EQ(walk(*dos, testing::dosPath(dir.path())), static_cast<int>(levels));
}

}  // namespace
}  // namespace torsk

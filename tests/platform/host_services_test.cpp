// What makeHostServices reserves for the walk, and a walk as deep as the
// path limit allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

TEST(HostServices, RaisesTheLimitOfOpenFilesForTheWalk) {
    if (const char* emulator = testing::emulatorName())
        GTEST_SKIP() << emulator << " reports the host's resource limits and applies none the program sets";
    auto dos = makeHostServices();
    EXPECT_TRUE(atLeast(testing::descriptorLimit(), 4096));
}

// Walks as the sweep does: each level keeps its subdirectory search open
// while the levels below run theirs (the levels are records on the heap, as
// the sweep's are). Gives the depth reached.
int walk(DosServices& dos, const std::string& directory) {
    struct Level {
        std::string directory;
        FindRecord record;
        bool searching = false;
    };
    std::vector<std::unique_ptr<Level>> levels;
    levels.push_back(std::make_unique<Level>());
    levels.back()->directory = directory;
    int deepest = 0;
    while (!levels.empty()) {
        Level& level = *levels.back();
        int status;
        if (!level.searching) {
            level.searching = true;
            status = dos.findFirst((level.directory + "\\*.*").c_str(), kAttrDirectory, level.record);
        } else {
            status = dos.findNext(level.record);
        }
        if (status != 0) {
            levels.pop_back();
            continue;
        }
        if (!(level.record.attrib & kAttrDirectory)) continue;
        auto child = std::make_unique<Level>();
        child->directory = level.directory + "\\" + level.record.name;
        levels.push_back(std::move(child));
        deepest = std::max(deepest, static_cast<int>(levels.size()) - 1);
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

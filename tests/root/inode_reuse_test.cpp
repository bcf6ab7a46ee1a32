// A file deleted and made anew under its name while the run is between its
// listing and its removal. On ext4 the new file takes the inode number just
// freed, so it has the listed file's device, inode and kind: only its birth
// time tells it from the file that was listed. It is someone else's file and
// must be left whole, named on standard error, and the run ends 4.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

constexpr const char* kNewcomer = "NEW IMPORTANT WORK";

struct ReuseCase {
    const char* label;
    const char* service;  // the call before which the file is made anew
    int call;
    std::vector<std::string> switches;
    const char* input;  // the answers at the prompts
};

void PrintTo(const ReuseCase& reuse, std::ostream* out) { *out << reuse.label; }

class InodeReuse : public ::testing::TestWithParam<ReuseCase> {
protected:
    void SetUp() override {
        if (!runningAsRoot()) GTEST_SKIP() << "a loop mount needs root";
        if (toolPath("mkfs.ext4").empty()) GTEST_SKIP() << "no mkfs.ext4 (e2fsprogs)";
        fs::path image = tree_ / "ext4.img";
        { std::ofstream(image, std::ios::binary | std::ios::trunc); }
        fs::resize_file(image, 64ull << 20);
        auto made = runTool({"mkfs.ext4", "-q", "-F", image.string()});
        ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
        fs::create_directories(tree_ / "mnt");
        mount_ = std::make_unique<Mount>(std::vector<std::string>{"-o", "loop", image.string()}, tree_ / "mnt");
        if (!mount_->mounted()) GTEST_SKIP() << "mount -o loop failed: " << mount_->error();
    }

    TempTree tree_{"torsk-inode-reuse"};
    std::unique_ptr<Mount> mount_;
};

TEST_P(InodeReuse, TheNewcomerUnderTheListedNameIsLeftWhole) {
    const ReuseCase& reuse = GetParam();
    fs::path file = tree_ / "mnt" / "p" / "a.txt";
    writeFile(file, std::string(3 * 65536 + 17, 'o'));
    unsigned long long listed = entryStatus(file.string()).inode;
    // The newcomer is born later than the listed file by more than the
    // coarsest clock a file system stamps births with.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    std::string change = std::string("at=") + reuse.service + "," + std::to_string(reuse.call) + ",recreate," +
                         file.string() + "," + kNewcomer;
    std::vector<std::string> argv = {TORSK_PROBE, change};
    argv.insert(argv.end(), reuse.switches.begin(), reuse.switches.end());
    argv.push_back("p");
    auto result = runProcess(argv, (tree_ / "mnt").string(), reuse.input);

    // The change was made, and the newcomer has the listed file's number:
    // the case the check must tell apart.
    ASSERT_EQ(result.errors.find("probe: the change could not be made"), std::string::npos) << result.errors;
    ASSERT_TRUE(fs::exists(file)) << result.output << result.errors;
    // From the first step's open on, the overwrite holds the listed file
    // open (for the look at its blocks), so its number cannot be handed
    // out again before the run is done with it: a newcomer made then has a
    // number of its own, and must be left whole all the same. Before that
    // (at the prompt, at the first open, before a plain delete) ext4 hands
    // the freed number to the newcomer: the case the birth time tells apart.
    if (reuse.service != std::string("openReadWrite") || reuse.call == 1) {
        ASSERT_EQ(entryStatus(file.string()).inode, listed) << "ext4 did not hand out the freed inode number";
    }

    EXPECT_EQ(readFile(file), kNewcomer);
    EXPECT_EQ(namesIn(tree_ / "mnt" / "p"), (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_NE(result.errors.find(dosPath(file) + ": not deleted: its name now stands for another entry than the one listed"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(result.output.find(" DELETED\n"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    AtEachStep, InodeReuse,
    ::testing::Values(ReuseCase{"at the prompt", "readKey", 1, {"/O", "/P"}, "y"},
                      ReuseCase{"at the prompt, delete only", "readKey", 1, {"/P"}, "y"},
                      ReuseCase{"before the first step's open", "openReadWrite", 1, {"/O"}, ""},
                      ReuseCase{"before a later step's open", "openReadWrite", 3, {"/O"}, ""},
                      ReuseCase{"before the delete", "deleteFile", 1, {}, ""}),
    [](const ::testing::TestParamInfo<ReuseCase>& info) {
        std::string name;
        for (const char* c = info.param.label; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// An overlay copies a lower file up when it is first written or its mode
// changes: the entry keeps its inode number but takes the copy's birth
// time. That is the same file to its user, and it is destroyed as on any
// other file system.
TEST(OverlayCopyUp, ALowerFileIsStillTheListedOne) {
    if (!runningAsRoot()) GTEST_SKIP() << "an overlay mount needs root";
    TempTree tree("torsk-overlay");
    for (const char* part : {"lower", "upper", "work", "merged"}) fs::create_directories(tree / part);
    writeFile(tree / "lower" / "a.txt", "secret-a");
    writeFile(tree / "lower" / "b.txt", "secret-b");
    fs::permissions(tree / "lower" / "b.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string options = "lowerdir=" + (tree / "lower").string() + ",upperdir=" + (tree / "upper").string() +
                          ",workdir=" + (tree / "work").string();
    Mount overlay({"-t", "overlay", "-o", options, "overlay"}, tree / "merged");
    if (!overlay.mounted()) GTEST_SKIP() << "mount -t overlay failed: " << overlay.error();

    // /Z changes b's mode first (a copy-up of its own), then the overwrite
    // opens both for writing. Both are destroyed and deleted as the files
    // that were listed (no refusal as another entry); their originals stay
    // whole in the lower layer, which the run names (exit 4).
    auto result = runProcess({torskBinary(), "/O", "/Z", "*.txt"}, (tree / "merged").string(), "", true);
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_EQ(result.output.find("OVERWRITE FAILED!"), std::string::npos) << result.output;
    EXPECT_EQ(occurrences(result.output, " DELETED\n"), 2u) << result.output;
    EXPECT_EQ(result.errors.find("another entry"), std::string::npos) << result.errors;
    EXPECT_EQ(occurrences(result.errors, "lies in a lower layer of the overlay"), 2u) << result.errors;
    EXPECT_TRUE(namesIn(tree / "merged").empty()) << result.output << result.errors;
}

}  // namespace
}  // namespace torsk

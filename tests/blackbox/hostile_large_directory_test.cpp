// The built program on a directory of 100,000 entries: the search holds the
// whole directory, the protection rule and the pattern sort out every entry,
// and the directory goes once the last of them has gone. The directory is
// made once, and the runs, one after the other, each take away a part of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::ProcessResult;

constexpr int kProtected = 50000;  // read-only "*.tmp": only /Z takes them
constexpr int kOther = 49990;      // writable "*.keep": no "*.tmp" pattern takes them
constexpr int kTaken = 10;         // writable "*.tmp": every run takes them

std::string numbered(const char* prefix, int number, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05d%s", prefix, number, extension);
    return name;
}

class LargeDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(big_);
        for (int i = 0; i < kProtected; ++i) {
            fs::path file = big_ / numbered("r", i, ".tmp");
            std::ofstream{file};
            fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        for (int i = 0; i < kOther; ++i) std::ofstream{big_ / numbered("k", i, ".keep")};
        for (int i = 0; i < kTaken; ++i) std::ofstream(big_ / numbered("w", i, ".tmp")) << "taken";
    }

    ProcessResult run(std::vector<std::string> arguments) {
        std::vector<std::string> argv;
        std::error_code error;
        if (fs::exists("/usr/bin/timeout", error)) argv = {"/usr/bin/timeout", "300"};
        argv.push_back(testing::torskBinary());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testing::runProcess(argv, temp_.path().string(), "", true);
    }

    testing::TempTree temp_{"torsk-large"};
    fs::path top_ = temp_ / "top";
    fs::path big_ = top_ / "big";
};

TEST_F(LargeDirectory, EveryEntryIsSortedOutAndTheLastRunRemovesTheDirectory) {
    std::set<std::string> expected = namesIn(big_);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kProtected + kOther + kTaken));

    // Recursing: only the writable "*.tmp" go; one note counts the
    // read-only ones it passed over.
    auto result = run({"/S", "top\\*.tmp"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "torsk: " + std::to_string(kProtected) +
                                 " entries were passed over for their attributes (hidden, system or read-only); "
                                 "/Z includes them\n");
    for (int i = 0; i < kTaken; ++i) expected.erase(numbered("w", i, ".tmp"));
    EXPECT_EQ(namesIn(big_), expected);
    const std::string ten = "10 files deleted.\n";
    ASSERT_GE(result.output.size(), ten.size());
    EXPECT_EQ(result.output.substr(result.output.size() - ten.size()), ten);
    std::size_t deleted = 0;
    for (auto at = result.output.find("DELETED\n"); at != std::string::npos; at = result.output.find("DELETED\n", at + 1))
        ++deleted;
    EXPECT_EQ(deleted, static_cast<std::size_t>(kTaken));
    // The protected files are untouched: still read-only.
    for (int i = 0; i < kProtected; i += 997) {
        auto status = testing::entryStatus((big_ / numbered("r", i, ".tmp")).string());
        EXPECT_EQ(status.mode & 0777, 0444u) << i;
    }

    // Forced and quiet: the read-only "*.tmp" go too; the directory keeps
    // the rest and stays, silently.
    result = run({"/R", "/Z", "/Q", "top\\*.tmp"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    for (int i = 0; i < kProtected; ++i) expected.erase(numbered("r", i, ".tmp"));
    EXPECT_EQ(namesIn(big_), expected);

    // The last run takes every name and then the directory.
    result = run({"/R", "top"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::string summary = std::to_string(kOther) + " files deleted and 1 directory removed.\n";
    ASSERT_GE(result.output.size(), summary.size());
    EXPECT_EQ(result.output.substr(result.output.size() - summary.size()), summary);
    EXPECT_TRUE(fs::exists(top_));
    EXPECT_TRUE(namesIn(top_).empty());
}

}  // namespace
}  // namespace torsk

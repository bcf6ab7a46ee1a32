// A run stopped by a signal in the middle of an overwrite, its output going
// to a file: the log holds every line printed before the signal, standard
// error names the file in progress with its pass and step, the exit code is
// 128 plus the signal, and both generators are zero at the very end (the
// probe looks after the static destructors). The probe's slow-writes mode
// makes the overwrite of the large file last long enough to be caught.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "support/host_testing.h"
#include "support/test_support.h"
#include "support/host_tree.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

constexpr std::size_t kLargeSize = 8u << 20;  // 1024 blocks at 5 ms each: five seconds for one write step

struct SignalCase {
    int signalNumber;
    const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class Interrupted : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Interrupted, TheLogSurvivesTheFileInProgressIsNamedAndTheGeneratorsAreWiped) {
    if (const char* reason = testing::threadSignalsLost()) GTEST_SKIP() << reason;
    const SignalCase& c = GetParam();
    TempTree tree("torsk-interrupt");
    fs::path work = tree / "work";
    const long long stamp = localSeconds(2019, 11, 30, 10, 20, 30);
    std::string large(kLargeSize, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('A' + i % 26);
    writeFile(work / "a.txt", "first");
    writeFile(work / "b.txt", "second");
    writeFile(work / "z.bin", large);
    for (const char* name : {"a.txt", "b.txt", "z.bin"}) setModificationTime((work / name).string(), stamp);
    const std::string log = (tree / "log.txt").string();

    BackgroundProcess run({TORSK_PROBE, "slow-writes=5", "/O", dosPath(work) + "\\*.*"}, tree.path().string(), log);
    // The listing line of z.bin reaches the log when its overwrite begins.
    ASSERT_TRUE(waitForText(log, "z.bin")) << readFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.sendSignal(c.signalNumber);
    ProcessResult result = run.wait();

    EXPECT_EQ(result.exitCode, 128 + c.signalNumber) << result.errors;
    std::string z = dosPath(work / "z.bin");
    EXPECT_EQ(readFile(log), listingLine(dosPath(work / "a.txt"), 5, stamp) + "DELETED\n" +
                                 listingLine(dosPath(work / "b.txt"), 6, stamp) + "DELETED\n" +
                                 listingLine(z, kLargeSize, stamp));
    EXPECT_NE(result.errors.find(std::string("torsk: interrupted by ") + c.name + " while overwriting " + z +
                                 " (pass 1 of 1, keystream): its name and part of its contents may remain\n"),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("probe: keyed during the run: yes\n"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("probe: at the end: zero\n"), std::string::npos) << result.errors;
    // Nor is any block of the file in progress left in the buffers.
    EXPECT_NE(result.errors.find("probe: buffers at the end: zero\n"), std::string::npos) << result.errors;

    // The name is there, and part of the contents: overwritten at the start,
    // as it was at the end.
    EXPECT_EQ(treeOf(work), std::set<std::string>{"z.bin"});
    std::string left = readFile(work / "z.bin");
    ASSERT_EQ(left.size(), kLargeSize);
    EXPECT_NE(left.substr(0, 8192), large.substr(0, 8192));
    EXPECT_EQ(left.substr(kLargeSize - 8192), large.substr(kLargeSize - 8192));
}

// Between files the output waits in its buffer (to a file it goes out in
// large writes): the stop flushes it, so the log names exactly the files
// that are gone, each on a whole line, and nothing more is said.
TEST(InterruptedDeletion, TheLogNamesExactlyTheFilesThatAreGone) {
    TempTree tree("torsk-interrupt");
    fs::path work = tree / "work";
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) writeFile(work / ("f" + std::to_string(10000 + i) + ".tmp"), "x");
    const std::string log = (tree / "log.txt").string();

    // A millisecond per deletion: some 900 lines fill the first write.
    BackgroundProcess run({TORSK_PROBE, "slow-deletes=1", dosPath(work) + "\\*.tmp"}, tree.path().string(), log);
    ASSERT_TRUE(waitForText(log, "DELETED\n")) << readFile(log);
    run.sendSignal(SIGTERM);
    ProcessResult result = run.wait();

    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.errors;
    EXPECT_EQ(result.errors.find("torsk: "), std::string::npos) << result.errors;  // no overwrite was under way
    std::string text = readFile(log);
    ASSERT_TRUE(text.ends_with("DELETED\n")) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    std::set<std::string> logged;
    for (std::size_t at = text.find(dosPath(work)); at != std::string::npos; at = text.find(dosPath(work), at + 1)) {
        std::size_t name = at + dosPath(work).size() + 1;
        logged.insert(text.substr(name, text.find_first_of("\n ", name) - name));
    }
    std::set<std::string> gone;
    std::set<std::string> left = treeOf(work);
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "f" + std::to_string(10000 + i) + ".tmp";
        if (!left.contains(name)) gone.insert(name);
    }
    EXPECT_EQ(logged, gone);
    EXPECT_FALSE(left.empty()) << "the run ended before the signal";
    EXPECT_EQ(text.find("deleted."), std::string::npos);  // no summary
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torsk

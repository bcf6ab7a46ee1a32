// The y/N question of the built program, answered on a real pseudo-terminal
// and through a pipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::occurrences;
using testing::ProcessResult;
using testing::torskBinary;
using testing::dosPath;

class SweepPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        // The host enumerates in byte order: a, b, c, d, e.
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) std::ofstream(root_ / name) << name;
    }
    std::set<std::string> left() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) names.insert(entry.path().filename().string());
        return names;
    }
    std::vector<std::string> argv() const { return {torskBinary(), "/P", dosPath(root_ / "*.txt")}; }

    testing::TempTree tree_{"torsk-prompt"};
    fs::path root_ = tree_.path();
};

TEST_F(SweepPrompt, KeysOnATerminal) {
    // y and Y answer yes; Enter, an arrow key and n answer no. The arrow's
    // further bytes belong to it and answer nothing after it.
    auto result = testing::runInTerminal(argv(), root_.string(), {"y", "Y", "\r", "\x1b[A", "n"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.promptsShownCooked, 0) << result.output;
    EXPECT_EQ(left(), (std::set<std::string>{"c.txt", "d.txt", "e.txt"})) << result.output;
    EXPECT_EQ(occurrences(result.output, " y/N? Y\bDELETED"), 2u) << result.output;
    EXPECT_EQ(occurrences(result.output, " y/N? N\bskipped"), 3u) << result.output;
    EXPECT_NE(result.output.find("2 files deleted."), std::string::npos) << result.output;
}

TEST_F(SweepPrompt, CtrlCOnATerminalEndsTheRunWithExitCode2) {
    auto result = testing::runInTerminal(argv(), root_.string(), {"y", "\x03", "y"});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_EQ(left(), (std::set<std::string>{"b.txt", "c.txt", "d.txt", "e.txt"})) << result.output;
    EXPECT_EQ(occurrences(result.output, " y/N? "), 2u) << result.output;
    EXPECT_EQ(result.output.find("deleted."), std::string::npos) << result.output;
    EXPECT_EQ(result.output.substr(result.output.size() - 8), " y/N? N\b") << result.output;
}

TEST_F(SweepPrompt, APipeGivesOneBytePerAnswerAndItsEndEndsTheRun) {
    auto result = testing::runProcess(argv(), root_.string(), "yn\rY");
    EXPECT_EQ(result.exitCode, 2) << result.output << result.errors;
    // a and d deleted; b and c declined; e met the end of input.
    EXPECT_EQ(left(), (std::set<std::string>{"b.txt", "c.txt", "e.txt"})) << result.output;
    EXPECT_EQ(occurrences(result.output, " y/N? "), 5u) << result.output;
    EXPECT_EQ(result.output.find("deleted."), std::string::npos) << result.output;
    EXPECT_EQ(result.output.substr(result.output.size() - 8), " y/N? N\b") << result.output;
}

}  // namespace
}  // namespace torsk

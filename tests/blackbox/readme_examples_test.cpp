// The README's examples, run as they stand: every code block of README.md
// is one of the two fresh-machine commands, a tree (a shell script that
// builds the tree an example starts from), an example (a console session:
// "$ " lines are commands, the lines below them what they print), or an
// install, uninstall or package step that the install test runs. The examples run with the built
// torsk on the PATH in a directory /tmp/XXXX, shown in the README as
// /tmp/tour (a name of the same length, so the listing's columns are the
// same), and must print exactly what the README shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runProcess;
using testing::torskBinary;
using testing::copySourceTree;
using testing::readFile;
using testing::sourceDir;
using testing::TempTree;

struct CodeBlock {
    std::string marker;    // the text of the HTML comment on the line before, or ""
    std::string language;  // what follows the opening ```
    std::string text;      // its lines, each ended by a newline
    int line = 0;          // line number of the opening ``` in README.md
};

std::string trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<CodeBlock> readmeBlocks() {
    std::istringstream readme(readFile(sourceDir() / "README.md"));
    std::vector<CodeBlock> blocks;
    std::string line, lastText;
    int number = 0;
    bool inside = false;
    while (std::getline(readme, line)) {
        ++number;
        if (inside) {
            if (line == "```") inside = false;
            else blocks.back().text += line + "\n";
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            CodeBlock block;
            block.language = line.substr(3);
            block.line = number;
            std::string comment = trim(lastText);
            if (comment.rfind("<!--", 0) == 0 && comment.size() >= 7 &&
                comment.compare(comment.size() - 3, 3, "-->") == 0)
                block.marker = trim(comment.substr(4, comment.size() - 7));
            blocks.push_back(block);
            inside = true;
        }
        if (!trim(line).empty()) lastText = line;
    }
    return blocks;
}

// "tree: tour" -> ("tree", "tour"); "package" -> ("package", "").
std::pair<std::string, std::string> splitMarker(const std::string& marker) {
    auto colon = marker.find(':');
    if (colon == std::string::npos) return {marker, ""};
    return {trim(marker.substr(0, colon)), trim(marker.substr(colon + 1))};
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// What a terminal shows: a backspace takes back the character before it.
std::string asShownOnTerminal(const std::string& output) {
    std::string shown;
    for (char c : output) {
        if (c == '\b') {
            if (!shown.empty() && shown.back() != '\n') shown.pop_back();
        } else {
            shown += c;
        }
    }
    return shown;
}

ProcessResult shell(const std::string& script, const fs::path& cwd) {
    return runProcess({"/bin/sh", "-c", script}, cwd.string(), "", true);
}

// A new directory /tmp/XXXX, four letters and digits (a name of mkdtemp's
// is longer): its DOS form C:\tmp\XXXX is as long as the README's
// C:\tmp\tour.
fs::path makeTourDirectory() {
    static std::mt19937 generator{std::random_device{}()};
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name;
        for (int i = 0; i < 4; ++i) name += letters[generator() % letters.size()];
        fs::path candidate = fs::path("/tmp") / name;
        if (fs::create_directory(candidate)) return candidate;
    }
    throw std::runtime_error("no free name /tmp/XXXX");
}

const std::string kFreshMachineBuild = "bash .ci/deps && cmake --workflow --preset release && ";
const std::string kFreshMachineTest =
    "bash .ci/deps tests && cmake --workflow --preset dev && cmake --workflow --preset fuzz && cmake --workflow --preset tsan && cmake --workflow --preset cross-arm64 && cmake --workflow --preset cross-s390x && cmake --workflow --preset cross-i386 && cmake --workflow --preset cross-armhf && cmake --workflow --preset windows-core\n";

TEST(ReadmeExamples, EveryCodeBlockIsAFreshMachineCommandATreeAnExampleOrABuildStep) {
    auto blocks = readmeBlocks();
    ASSERT_GE(blocks.size(), 2u);
    // The two fresh-machine commands come first, and CI runs the second.
    EXPECT_EQ(blocks[0].text.rfind(kFreshMachineBuild, 0), 0u) << blocks[0].text;
    EXPECT_EQ(blocks[1].text, kFreshMachineTest);
    EXPECT_NE(readFile(sourceDir() / ".ci" / "run").find(kFreshMachineTest), std::string::npos);

    std::map<std::string, int> trees;
    int examples = 0;
    std::map<std::string, int> buildSteps;
    for (std::size_t i = 2; i < blocks.size(); ++i) {
        auto [kind, name] = splitMarker(blocks[i].marker);
        SCOPED_TRACE("README.md line " + std::to_string(blocks[i].line));
        if (kind == "tree") {
            EXPECT_FALSE(name.empty());
            ++trees[name];
        } else if (kind == "example") {
            EXPECT_EQ(trees.count(name), 1u) << "an example needs a tree defined above it: " << name;
            EXPECT_EQ(blocks[i].text.rfind("$ ", 0), 0u) << "an example begins with a command";
            ++examples;
        } else if (kind == "install" || kind == "uninstall" || kind == "package" || kind == "package-install" ||
                   kind == "package-remove") {
            ++buildSteps[kind];
        } else {
            ADD_FAILURE() << "a code block that no test runs: " << blocks[i].text;
        }
    }
    for (const auto& [name, count] : trees) EXPECT_EQ(count, 1) << "tree defined twice: " << name;
    EXPECT_GE(examples, 1);
    for (const char* step : {"install", "uninstall", "package", "package-install", "package-remove"})
        EXPECT_EQ(buildSteps[step], 1) << step;
}

TEST(ReadmeExamples, EachExamplePrintsWhatTheReadmeShows) {
    auto blocks = readmeBlocks();
    std::map<std::string, std::string> trees;
    TempTree bin("torsk-readme");
    fs::create_symlink(torskBinary(), bin.path() / "torsk");
    const std::string path = "PATH='" + bin.path().string() + "':\"$PATH\"; export PATH\n";

    int run = 0;
    for (const auto& block : blocks) {
        auto [kind, name] = splitMarker(block.marker);
        if (kind == "tree") trees[name] = block.text;
        if (kind != "example") continue;
        SCOPED_TRACE("README.md line " + std::to_string(block.line) + ": " +
                     block.text.substr(0, block.text.find('\n')));
        ASSERT_EQ(trees.count(name), 1u) << name;

        // The commands make one script (so `echo $?` sees the command before
        // it); what they print, one after the other, is the expected output.
        std::string script, expected;
        std::istringstream lines(block.text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("$ ", 0) == 0) script += line.substr(2) + "\n";
            else expected += line + "\n";
        }

        TempTree tour(TempTree::Made{makeTourDirectory()});
        const std::string actualName = tour.path().filename().string();
        replaceAll(script, "tmp/tour", "tmp/" + actualName);
        replaceAll(script, "tmp\\tour", "tmp\\" + actualName);

        auto made = shell("set -e\n" + trees[name], tour.path());
        ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
        auto result = shell(path + script, tour.path());
        std::string shown = asShownOnTerminal(result.output);
        replaceAll(shown, "C:\\tmp\\" + actualName, "C:\\tmp\\tour");
        EXPECT_EQ(shown, expected) << "--- the README shows:\n" << expected << "--- the run printed:\n" << shown;
        // Standard error holds only what the host adds: hints, the reasons
        // of failures.
        std::istringstream errorLines(result.errors);
        for (std::string line; std::getline(errorLines, line);) EXPECT_EQ(line.rfind("torsk: ", 0), 0u) << line;
        ++run;
    }
    EXPECT_GE(run, 1);
}

TEST(ReadmeExamples, TheFirstFreshMachineCommandBuildsTorskAndDestroysTheDemoTree) {
    auto blocks = readmeBlocks();
    ASSERT_FALSE(blocks.empty());
    std::string command = blocks[0].text;
    ASSERT_EQ(command.rfind("bash .ci/deps && ", 0), 0u) << command;
    command = command.substr(std::string("bash .ci/deps && ").size());

    // What follows the installation of missing packages, as written, in a
    // copy of the source tree (the build goes to its build/release).
    TempTree scratch("torsk-fresh");
    fs::path copy = scratch.path() / "torsk";
    copySourceTree(sourceDir(), copy);
    auto result = shell("( " + command + ") > run.log 2>&1", copy);
    std::string log = readFile(copy / "run.log");
    ASSERT_EQ(result.exitCode, 0) << log;

    // The demo tree is gone but for its top directory, and the listing
    // ends with the two files, the subdirectory and the summary.
    ASSERT_TRUE(fs::is_directory(copy / "demo")) << log;
    EXPECT_TRUE(fs::is_empty(copy / "demo")) << log;
    auto b = log.find("\\demo\\old\\b.tmp");
    auto old = log.find("demo\\old ", b);
    auto a = log.find("\\demo\\a.tmp", old);
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(old, std::string::npos) << log;
    ASSERT_NE(a, std::string::npos) << log;
    EXPECT_NE(log.find("A DELETED\n", b), std::string::npos);
    EXPECT_EQ(log.substr(log.find('\n', old) - 7, 8), "REMOVED\n") << log;
    const std::string summary = "2 files deleted and 1 directory removed.\n";
    ASSERT_GE(log.size(), summary.size());
    EXPECT_EQ(log.substr(log.size() - summary.size()), summary) << log;
}

}  // namespace
}  // namespace torsk

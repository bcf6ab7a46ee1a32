// The manual page, as the build makes it from docs/torsk.1.in: clean for
// the man(7) checkers, and in step with the program: every switch of the
// help text (and /V), every exit code, the version, and the usual sections
// in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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
using testing::linesOf;

using testing::sourceDir;
using testing::readFile;
fs::path pagePath() { return TORSK_MANUAL_PAGE; }


ProcessResult shell(const std::string& script) {
    return runProcess({"/bin/sh", "-c", script}, sourceDir().string(), "", true);
}

bool haveCommand(const std::string& name) { return shell("command -v " + name + " >/dev/null").exitCode == 0; }

// The lines of one section (from its .SH to the next).
std::vector<std::string> section(const std::string& name) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const auto& line : linesOf(readFile(pagePath()))) {
        if (line.rfind(".SH", 0) == 0) {
            inside = line == ".SH " + name || line == ".SH \"" + name + "\"";
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

// The tag lines of a section's .TP items: the line after each .TP.
std::vector<std::string> tags(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".TP") found.push_back(lines[i + 1]);
    return found;
}

std::string helpText() {
    auto help = runProcess({torskBinary(), "/?"}, sourceDir().string(), "", true);
    EXPECT_EQ(help.exitCode, 1);
    return help.output;
}

TEST(ManualPage, GroffMandocAndManReportNothing) {
    if (!haveCommand("groff")) GTEST_SKIP() << "groff is not installed (Debian: groff-base)";
    auto groff = shell("groff -ww -man -z '" + pagePath().string() + "'");
    EXPECT_EQ(groff.exitCode, 0);
    EXPECT_EQ(groff.output + groff.errors, "");
    if (haveCommand("mandoc")) {
        auto mandoc = shell("mandoc -Tlint '" + pagePath().string() + "'");
        EXPECT_EQ(mandoc.exitCode, 0);
        EXPECT_EQ(mandoc.output + mandoc.errors, "");
    }
    // As lintian formats it: on an 80-column terminal, in UTF-8, every
    // warning of the formatter shown (such as a line that cannot be broken).
    if (haveCommand("man")) {
        auto man = shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z '" +
                         pagePath().string() + "' > /dev/null");
        EXPECT_EQ(man.exitCode, 0);
        EXPECT_EQ(man.output + man.errors, "");
    }
}

TEST(ManualPage, HasTheUsualSectionsInOrder) {
    std::vector<std::string> headings;
    for (const auto& line : linesOf(readFile(pagePath())))
        if (line.rfind(".SH ", 0) == 0) headings.push_back(line.substr(4));
    std::vector<std::string> expected = {"NAME",          "SYNOPSIS",        "DESCRIPTION", "OPTIONS",
                                         "EXIT STATUS",   "FILES AND PATHS", "EXAMPLES",    "CAVEATS"};
    ASSERT_GE(headings.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(headings.begin(), headings.begin() + expected.size()), expected);
}

TEST(ManualPage, NamesTheVersionThatTheProgramPrints) {
    std::string help = helpText();
    std::smatch version;
    ASSERT_TRUE(std::regex_search(help, version, std::regex("version ([0-9.]+)\n"))) << help;
    auto lines = linesOf(readFile(pagePath()));
    auto th = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind(".TH ", 0) == 0; });
    ASSERT_NE(th, lines.end());
    EXPECT_NE(th->find("\"torsk " + version[1].str() + "\""), std::string::npos) << *th;
}

TEST(ManualPage, OptionsDescribeEverySwitchOfTheHelpTextAndV) {
    // The switches of the help text: "/X" at the start of a word on the
    // lines that begin with "  /".
    std::set<char> helpSwitches;
    std::regex switchWord("(^|\\s)/([A-Z?])");
    for (const auto& line : linesOf(helpText())) {
        if (line.rfind("  /", 0) != 0) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), switchWord), end; it != end; ++it)
            helpSwitches.insert((*it)[2].str()[0]);
    }
    ASSERT_GE(helpSwitches.size(), 15u);
    helpSwitches.insert('V');

    std::set<char> described;
    std::regex tagSwitch("/([A-Z?])");
    auto optionTags = tags(section("OPTIONS"));
    for (const auto& tag : optionTags)
        for (std::sregex_iterator it(tag.begin(), tag.end(), tagSwitch), end; it != end; ++it)
            described.insert((*it)[1].str()[0]);
    for (char letter : helpSwitches) EXPECT_EQ(described.count(letter), 1u) << "no OPTIONS item for /" << letter;

    // /G with its optional digit.
    bool digit = std::any_of(optionTags.begin(), optionTags.end(), [](const std::string& tag) {
        return tag.find("/G") != std::string::npos && tag.find("digit") != std::string::npos;
    });
    EXPECT_TRUE(digit);
}

TEST(ManualPage, ExitStatusListsEveryCode) {
    std::set<std::string> listed;
    for (const auto& tag : tags(section("EXIT STATUS"))) {
        if (tag.rfind(".B ", 0) == 0) listed.insert(tag.substr(3));
        if (tag.rfind(".BI ", 0) == 0) listed.insert(tag.substr(4));
    }
    EXPECT_EQ(listed, (std::set<std::string>{"0", "1", "2", "3", "4", "11", "128+ n"}));
}

// The version and the date come from the build (the project's version, the
// date of the changelog's newest entry): the source names neither.
TEST(ManualPage, TheSourceLeavesTheVersionAndTheDateToTheBuild) {
    auto lines = linesOf(readFile(sourceDir() / "docs" / "torsk.1.in"));
    auto th = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind(".TH ", 0) == 0; });
    ASSERT_NE(th, lines.end());
    EXPECT_EQ(*th, ".TH TORSK 1 \"@TORSK_RELEASE_DATE@\" \"torsk @TORSK_VERSION@\" \"User Commands\"");
    std::smatch date;
    const std::string changelog = readFile(sourceDir() / "packaging" / "changelog");
    ASSERT_TRUE(std::regex_search(changelog, date, std::regex("\n -- .+>  [A-Z][a-z]{2}, ([0-9]+) ([A-Z][a-z]{2}) ([0-9]{4}) ")));
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char built[48];
    std::snprintf(built, sizeof built, "%s-%02zu-%02d", date[3].str().c_str(), months.find(date[2].str()) / 3 + 1,
                  std::stoi(date[1].str()));
    auto generated = linesOf(readFile(pagePath()));
    th = std::find_if(generated.begin(), generated.end(), [](const std::string& l) { return l.rfind(".TH ", 0) == 0; });
    ASSERT_NE(th, generated.end());
    EXPECT_EQ(th->substr(0, 24), std::string(".TH TORSK 1 \"") + built + "\"") << *th;
}

}  // namespace
}  // namespace torsk

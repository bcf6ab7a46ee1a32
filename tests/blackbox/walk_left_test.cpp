// The walk reaches everything, or names what it cannot: a deep tree is swept
// whole with few descriptors and a small stack, and what lies beyond the
// path limit, a name no DOS path can write, a level moved away while the
// walk was below it and the run's own output files are named on standard
// error, and the run ends with 4.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempTree;

// Builds a chain of levels below top, each named name and holding a file
// "f.tmp", one step at a time from inside (the whole path may pass what one
// call of the host takes). Gives nothing; the working directory is back at
// base afterwards.
void buildChain(const fs::path& base, const fs::path& top, const std::string& name, int levels) {
    fs::create_directories(top);
    fs::current_path(top);
    for (int i = 0; i < levels; ++i) {
        fs::create_directory(name);
        fs::current_path(name);
        testing::writeFile("f.tmp", "secret " + std::to_string(i));
    }
    fs::current_path(base);
}

// The number of files left below a directory, counted by find, which goes
// deeper than a path can be written.
int filesLeft(const fs::path& base, const std::string& top) {
    ProcessResult found = testing::runProcess({testing::toolPath("find"), top, "-type", "f"}, base.string(), "", true);
    return static_cast<int>(testing::occurrences(found.output, "\n"));
}

// Removes what a deep chain left (rm goes as deep as there is).
void removeDeep(const fs::path& base, const std::string& top) {
    testing::runProcess({testing::toolPath("rm"), "-rf", top}, base.string(), "", true);
}

TEST(WalkLimits, ADeepTreeIsSweptWholeWithSixteenDescriptors) {
    std::string prlimit = testing::toolPath("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    TempTree temp("torsk-fewfds");
    buildChain(temp.path(), temp / "top", "d", 150);
    ProcessResult result = testing::runProcess(
        {prlimit, "--nofile=16:16", TORSK_BINARY, "/O", "/R", "top"}, temp.path().string(), "", true);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(result.output.ends_with("150 files deleted and 150 directories removed.\n"))
        << result.output.substr(result.output.size() > 300 ? result.output.size() - 300 : 0);
    EXPECT_EQ(testing::treeOf(temp / "top"), std::set<std::string>{});
}

TEST(WalkLimits, TheReferenceTreeIsFollowedAsDeepWithSixteenDescriptors) {
    std::string prlimit = testing::toolPath("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    // Both trees 60 levels deep; each level of work holds f.tmp, which the
    // reference has at the same level, and g.tmp, which it has not.
    TempTree temp("torsk-fewfds-reference");
    buildChain(temp.path(), temp / "work", "d", 60);
    buildChain(temp.path(), temp / "reference", "d", 60);
    fs::path level = temp / "work";
    for (int i = 0; i < 60; ++i) {
        level /= "d";
        testing::writeFile(level / "g.tmp", "no namesake");
    }
    ProcessResult result = testing::runProcess(
        {prlimit, "--nofile=16:16", TORSK_BINARY, "/S", "/Q", "/Mreference", "work"}, temp.path().string(), "", true);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(filesLeft(temp.path(), "work"), 60);
    EXPECT_TRUE(fs::exists(level / "f.tmp"));
    EXPECT_FALSE(fs::exists(level / "g.tmp"));
    EXPECT_FALSE(fs::exists(temp / "work" / "d" / "g.tmp"));
    EXPECT_EQ(filesLeft(temp.path(), "reference"), 60);
}

TEST(WalkLimits, ATreeDeeperThanPathsIsSweptAsFarAsTheyGoUnderASmallStack) {
    std::string prlimit = testing::toolPath("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    TempTree temp("torsk-stack");
    constexpr int kLevels = 3000;
    buildChain(temp.path(), temp / "top", "d", kLevels);
    ProcessResult result = testing::runProcess(
        {prlimit, "--stack=8388608:8388608", TORSK_BINARY, "/R", testing::dosPath(temp / "top")},
        temp.path().string(), "", true);
    int left = filesLeft(temp.path(), "top");
    removeDeep(temp.path(), "top");

    // Not killed: it ends, names what it cannot write as a path (the last
    // file it could not name and the level below, once: nothing below it
    // is looked at), and every file it deleted is in its listing.
    ASSERT_EQ(result.exitCode, 4) << result.errors.substr(0, 300);
    EXPECT_EQ(testing::occurrences(result.errors, ": its path would be longer than 4095 bytes\n"), 2u)
        << result.errors.substr(0, 300);
    EXPECT_EQ(testing::occurrences(result.errors, "\n"), 2u) << result.errors.substr(0, 300);
    int deleted = kLevels - left;
    EXPECT_GT(deleted, 1900);
    EXPECT_EQ(testing::occurrences(result.output, " DELETED\n"), static_cast<std::size_t>(deleted));
    EXPECT_TRUE(result.output.ends_with(std::to_string(deleted) + " files deleted.\n"))
        << result.output.substr(result.output.size() - 100);
}

TEST(WalkLeft, WhatCannotBeWrittenAsAPathIsNamedAndTheRunEndsFour) {
    TempTree temp("torsk-long");
    // 25 levels of 200-byte names: the deepest few pass 4095 bytes.
    std::string name(200, 'n');
    buildChain(temp.path(), temp / "top", name, 25);
    testing::writeFile(temp / "short.tmp", "s");

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"a sweep that goes too deep", {"/O", "/S", "top"}},
        // The deepest file, named as an argument beside another.
        {"a filespec too long", {"/O", "short.tmp", ""}},
    };
    std::string deepest = "top";
    for (int i = 0; i < 25; ++i) deepest += "/" + name;
    deepest += "/f.tmp";
    cases[1].arguments[2] = deepest;
    for (const auto& c : cases) {
        ProcessResult result = temp.run(c.arguments);
        EXPECT_EQ(result.exitCode, 4) << c.what << ": " << result.output.substr(0, 200);
        EXPECT_NE(result.errors.find("would be longer than 4095 bytes\n"), std::string::npos) << c.what;
    }
    // The sweep left only what lies beyond the limit, and named where.
    int left = filesLeft(temp.path(), "top");
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 10);
    removeDeep(temp.path(), "top");
}

TEST(WalkLeft, ALevelTooDeepForTheHostIsNamedOnce) {
    // Typed relative, the walk's paths are shorter than their host forms:
    // the host's limit is met first, by the subdirectory search and the
    // file search of the same level.
    TempTree temp("torsk-hostlimit");
    buildChain(temp.path(), temp / "top", "d", 2100);
    ProcessResult result = temp.run({"/S", "/Q", "top"});
    removeDeep(temp.path(), "top");
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(testing::occurrences(result.errors, ": its host path would be longer than 4095 bytes\n"), 1u)
        << result.errors.substr(0, 300);
    EXPECT_EQ(testing::occurrences(result.errors, "\n"),
              testing::occurrences(result.errors, " would be longer than 4095 bytes\n"));
}

TEST(WalkLeft, NamesNoDosPathCanWriteAreNamedByTheirHostPaths) {
    TempTree temp("torsk-backslash");
    temp.write("d/a\\b.txt", "secret");
    temp.write("d/sub\\dir/inner.txt", "secret");
    temp.write("d/plain.txt", "plain");
    temp.write("d/keep\\me.dat", "not asked for");

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> named;  // the subdirectory phase first, then the files
    } cases[] = {
        {"a sweep of every file and subdirectory", {"/R", "d"}, {"sub\\dir", "a\\b.txt", "keep\\me.dat"}},
        // Only what the pattern and the mask would give: no subdirectory
        // without /R or /S, no name that does not match.
        {"a pattern of one level", {"d\\*.txt"}, {"a\\b.txt"}},
    };
    for (const auto& c : cases) {
        temp.write("d/plain.txt", "plain");
        ProcessResult result = temp.run(c.arguments);
        EXPECT_EQ(result.exitCode, 4) << c.what << result.errors;
        std::string expected;
        for (const std::string& name : c.named)
            expected += "torsk: " + (temp / "d").string() + "/" + name + ": no DOS path can name it (its name holds a \\)\n";
        EXPECT_EQ(result.errors, expected) << c.what;
        EXPECT_FALSE(fs::exists(temp / "d" / "plain.txt")) << c.what;
        EXPECT_EQ(testing::readFile(temp / "d" / "a\\b.txt"), "secret") << c.what;
    }
}

TEST(WalkLeft, TheRunsOwnOutputFilesAreNamedAndKept) {
    TempTree temp("torsk-ownlog");
    temp.write("w/a.tmp", "a");
    temp.write("w/sub/b.tmp", "b");
    ProcessResult result = testing::runProcess(
        {"/bin/sh", "-c", std::string("exec \"$0\" /O /R . > torsk.log 2> err.txt"), TORSK_BINARY},
        (temp / "w").string(), "", true);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(testing::treeOf(temp / "w"), (std::set<std::string>{"torsk.log", "err.txt"}));
    std::string log = testing::readFile(temp / "w" / "torsk.log");
    std::string errors = testing::readFile(temp / "w" / "err.txt");
    EXPECT_TRUE(log.ends_with("2 files deleted and 1 directory removed.\n")) << log;
    EXPECT_EQ(log.find("torsk.log"), std::string::npos) << log;
    std::string w = testing::dosPath(temp / "w");
    for (const char* name : {"err.txt", "torsk.log"})
        EXPECT_NE(errors.find("torsk: " + w + "\\" + name +
                              ": it is where this run writes its standard output or standard error\n"),
                  std::string::npos)
            << errors;
}

TEST(WalkLeft, ALevelMovedAwayWhileTheWalkWasBelowItIsNamed) {
    std::string prlimit = testing::toolPath("prlimit");
    if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    // With 16 descriptors the walk holds four levels open: by the time the
    // deepest directory is removed, the second level has been let go. It is
    // then moved away and a link to a tree outside takes its name; the walk
    // must not reach through it, and names it.
    TempTree temp("torsk-moved");
    buildChain(temp.path(), temp / "tree", "d", 12);
    temp.write("outside/d/f.tmp", "outside");
    temp.write("outside/d/d/f.tmp", "outside");
    fs::path second = temp / "tree" / "d" / "d";
    ProcessResult result = testing::runProcess(
        {prlimit, "--nofile=16:16", TORSK_PROBE,
         "at=removeDirectory,1,swap-link," + second.string() + "," + (temp / "outside").string(), "/R", "tree"},
        temp.path().string(), "", true);
    EXPECT_EQ(result.exitCode, 4) << result.output << result.errors;
    EXPECT_NE(result.errors.find(testing::dosPath(second) + ": it was moved or replaced while the walk was below it\n"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(testing::readFile(temp / "outside" / "d" / "f.tmp"), "outside");
    EXPECT_EQ(testing::readFile(temp / "outside" / "d" / "d" / "f.tmp"), "outside");
    EXPECT_TRUE(fs::exists(temp / "tree" / "d" / "d.moved" / "f.tmp"));
}

}  // namespace
}  // namespace torsk

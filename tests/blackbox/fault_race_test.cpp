// A file that changes under the program between the search and the
// overwrite, or between the overwrite's steps: deleted, or replaced by a
// symbolic link to a file elsewhere. The probe build (tests/probe) makes the
// change right before the n-th open of the run, as another process could.
// Nothing is ever written through the link, every failed step is reported,
// a link that took the file's name is not removed (it is not what was
// listed), and the run goes on with the next file.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::randomContents;
using testing::TempTree;

enum class Change { link, remove };

struct RaceCase {
    const char* name;
    Change change;
    int atOpen;  // 1: before the keystream step, 2: before the complement, 3: before the verify
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

// The /V messages of the steps whose opens fail, from the step at atOpen on.
std::string failedSteps(const std::string& path, int atOpen) {
    std::string text;
    if (atOpen <= 1) text += "Can't open " + path + " to write.\n";
    if (atOpen <= 2) text += "Can't overwrite " + path + "\n";
    text += "Can't read " + path + "\n";
    return text;
}

class FileChangesUnderTheRun : public ::testing::TestWithParam<RaceCase> {};

TEST_P(FileChangesUnderTheRun, NothingIsWrittenThroughAndTheRunGoesOn) {
    const RaceCase& c = GetParam();
    TempTree tree("torsk-race");
    fs::path work = tree / "work";
    fs::path victim = tree / "elsewhere" / "victim.bin";
    const std::string victimBytes = randomContents(20000, 7);
    testing::writeFile(victim, victimBytes);
    testing::writeFile(work / "a.dat", randomContents(10000, 8));
    testing::writeFile(work / "b.dat", randomContents(3000, 9));
    auto victimTime = fs::last_write_time(victim);

    std::string mode = c.change == Change::link
                           ? "link-at-open=" + std::to_string(c.atOpen) + "," + victim.string()
                           : "delete-at-open=" + std::to_string(c.atOpen);
    ProcessResult result = testing::runProcess(
        {TORSK_PROBE, mode, "/O", "/V", testing::dosPath(work) + "\\*.dat"}, tree.path().string(), "", true);

    if (c.change == Change::link) {
        // The overwrite of a.dat failed and the link in its place stays:
        // exit code 4, and the reasons on standard error.
        ASSERT_EQ(result.exitCode, 4) << result.output << result.errors;
        const std::string a = "torsk: " + testing::dosPath(work / "a.dat");
        const std::string replaced = "its name now stands for another entry than the one listed\n";
        EXPECT_TRUE(result.errors.starts_with(a + ": overwrite failed, its contents may remain on the disk: " +
                                              replaced + a + ": not deleted: " + replaced))
            << result.errors;
        EXPECT_EQ(testing::occurrences(result.errors, "torsk: "), 2u) << result.errors;  // b.dat went well
    } else {
        // Someone else removed a.dat in the middle of its overwrite: its name
        // is gone, but what the overwrite did not reach lies in free space,
        // so the run names it and ends 4.
        ASSERT_EQ(result.exitCode, 4) << result.output << result.errors;
        EXPECT_TRUE(result.errors.starts_with("torsk: " + testing::dosPath(work / "a.dat") +
                                              ": overwrite failed, its contents may remain on the disk: "
                                              "No such file or directory\n"))
            << result.errors;
        EXPECT_EQ(testing::occurrences(result.errors, "torsk: "), 1u) << result.errors;  // b.dat went well
    }
    // The link's target: not written, not cut, not even touched.
    EXPECT_EQ(testing::readFile(victim), victimBytes);
    EXPECT_EQ(fs::last_write_time(victim), victimTime);
    EXPECT_EQ(testing::treeOf(tree / "elsewhere"), (std::set<std::string>{"victim.bin"}));
    // The link keeps its name; nothing else is left in the directory.
    if (c.change == Change::link) {
        EXPECT_TRUE(fs::is_symlink(work / "a.dat"));
        EXPECT_EQ(fs::read_symlink(work / "a.dat"), victim);
        EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
    } else {
        EXPECT_TRUE(testing::treeOf(work).empty());
    }

    std::string a = testing::dosPath(work / "a.dat");
    std::string b = testing::dosPath(work / "b.dat");
    std::size_t aLine = result.output.find(a);
    std::size_t bLine = result.output.find(b);
    ASSERT_NE(aLine, std::string::npos) << result.output;
    ASSERT_NE(bLine, std::string::npos) << result.output;
    ASSERT_LT(aLine, bLine) << result.output;
    std::string aPart = result.output.substr(aLine, bLine - aLine);
    std::string bPart = result.output.substr(bLine);
    // Each step that found the file gone or changed is reported. A link in
    // its place is not removed; a file that vanished is not made again by
    // the cut, so there is nothing to delete and nothing counted.
    std::string status = "skipped";
    std::string summary = "1 file deleted.";
    EXPECT_TRUE(aPart.ends_with(failedSteps(a, c.atOpen) + "\nOVERWRITE FAILED!\n" + status + "\n")) << aPart;
    EXPECT_TRUE(bPart.ends_with(" A DELETED\n" + summary + "\n")) << bPart;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FileChangesUnderTheRun,
    ::testing::Values(RaceCase{"LinkBeforeKeystream", Change::link, 1},
                      RaceCase{"LinkBeforeComplement", Change::link, 2},
                      RaceCase{"LinkBeforeVerify", Change::link, 3},
                      RaceCase{"DeletedBeforeKeystream", Change::remove, 1},
                      RaceCase{"DeletedBeforeVerify", Change::remove, 3}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torsk

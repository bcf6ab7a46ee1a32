// The exit code of a run that reaches its end: 0 when every selected file
// was destroyed as asked, 4 when one was not (its overwrite failed, or its
// deletion failed and it is still there), each such file reported once per
// failure. An answer of no is no failure, nor is a file that another
// program removed meanwhile. Standard output is the same either way.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run/run_settings.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using testing::runOnVolume;

std::string listing(const std::string& name, std::size_t size) {
    std::string path = "C:\\T\\" + name;
    std::string sizeText = std::to_string(size);
    return path + std::string(29 - path.size(), ' ') + std::string(11 - sizeText.size(), ' ') + sizeText +
           "  3/ 3/1998  9:05:08    A ";
}

const std::string kA = "C:\\T\\A.DAT";
const std::string kB = "C:\\T\\B.DAT";
const std::string kScrubbedA = std::string("C:\\T\\") + static_cast<char>(255);

struct ExitCase {
    const char* what;
    std::function<void(MemoryVolume&)> setUp;
    std::vector<std::string> arguments;
    std::vector<int> keys;
    int exitCode;
    std::string output;
    std::vector<std::string> errors;
    unsigned failed;
};

TEST(ExitStatus, FourWhenASelectedFileIsNotDestroyedAsAsked) {
    const std::string a = listing("A.DAT", 1), b = listing("B.DAT", 1);
    const ExitCase cases[] = {
        {"every file deleted", [](MemoryVolume&) {}, {"C:\\T\\*.DAT"}, {}, 0,
         a + "DELETED\n" + b + "DELETED\n2 files deleted.\n", {}, 0},
        {"a refused deletion", [](MemoryVolume& v) { v.refuseDelete(kA.c_str()); }, {"C:\\T\\*.DAT"}, {}, 4,
         a + "skipped\n" + b + "DELETED\n1 file deleted.\n", {"reportFailure " + kA + " notDeleted: access denied"}, 1},
        {"a refused deletion, quiet", [](MemoryVolume& v) { v.refuseDelete(kA.c_str()); }, {"/Q", "C:\\T\\*.DAT"},
         {}, 4, "", {"reportFailure " + kA + " notDeleted: access denied"}, 1},
        {"a failed overwrite", [](MemoryVolume& v) { v.failOpens(kA.c_str()); }, {"/O", "C:\\T\\*.DAT"}, {}, 4,
         a + "\nOVERWRITE FAILED!\nDELETED\n" + b + "DELETED\n2 files deleted.\n",
         {"reportFailure " + kA + " notOverwritten: access denied"}, 1},
        // Both of one file: two reasons, one failed file.
        {"a failed overwrite and a refused deletion",
         [](MemoryVolume& v) {
             v.failOpens(kA.c_str());
             v.refuseDelete(kScrubbedA.c_str());
         },
         {"/O", "C:\\T\\*.DAT"}, {}, 4, a + "\nOVERWRITE FAILED!\nskipped\n" + b + "DELETED\n1 file deleted.\n",
         {"reportFailure " + kA + " notOverwritten: access denied",
          "reportFailure " + kA + " notDeleted, left as " + kScrubbedA + ": access denied"},
         1},
        {"answers of no only", [](MemoryVolume& v) { v.refuseDelete(kA.c_str()); }, {"/P", "C:\\T\\*.DAT"},
         {'n', 'N'}, 0, a + " y/N? N\bskipped\n" + b + " y/N? N\bskipped\nNo files deleted.\n", {}, 0},
        {"a file removed by another program", [](MemoryVolume& v) { v.removeBeforeDelete(kA.c_str()); },
         {"C:\\T\\*.DAT"}, {}, 0, a + "skipped\n" + b + "DELETED\n1 file deleted.\n", {}, 0},
        {"a file removed by another program after its scrub",
         [](MemoryVolume& v) { v.removeBeforeDelete(kScrubbedA.c_str()); }, {"/O", "C:\\T\\*.DAT"}, {}, 0,
         a + "skipped\n" + b + "DELETED\n1 file deleted.\n", {}, 0},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.makeDirectory("C:\\T");
        volume.addFile(kA.c_str(), "a");
        volume.addFile(kB.c_str(), "b");
        c.setUp(volume);
        for (int key : c.keys) volume.pushKeys({key});
        auto result = runOnVolume(volume, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(result.output, c.output) << c.what;
        EXPECT_EQ(result.errors, c.errors) << c.what;
        EXPECT_EQ(result.tally.filesFailed, c.failed) << c.what;
    }
}

// The failures of every target count together, like the summary.
TEST(ExitStatus, AFailureInAnEarlierTargetStillCounts) {
    MemoryVolume volume;
    volume.makeDirectory("C:\\T");
    volume.addFile(kA.c_str(), "a");
    volume.addFile(kB.c_str(), "b");
    volume.refuseDelete(kA.c_str());
    auto result = runOnVolume(volume, {"/Q", kA, kB, "C:\\T\\NONE.*"});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_FALSE(volume.exists(kB.c_str()));
}

}  // namespace
}  // namespace torsk

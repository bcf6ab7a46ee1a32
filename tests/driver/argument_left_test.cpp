// A filespec that cannot be written as a path: one too long for the limit
// of 4095 bytes is named on standard error and ends the run with 4, while
// the other filespecs are swept as usual; one on a drive that cannot be read
// is passed over without a word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace torsk {
namespace {

using testing::runOnVolume;

TEST(ArgumentLeft, AFilespecTooLongForAPathIsNamedAndTheRunEndsFour) {
    const std::string absolute = "C:\\" + std::string(4093, 'A');  // 4096 characters
    // 4088 characters: "C:\WORK\" in front passes the limit.
    const std::string relative = std::string(4088, 'B');
    struct Case {
        const char* what;
        std::string argument;
        std::vector<std::string> errors;
        int exitCode;
    } cases[] = {
        {"an absolute one", absolute, {absolute + ": its path would be longer than 4095 bytes"}, 4},
        {"a relative one", relative, {relative + ": its path would be longer than 4095 bytes"}, 4},
        {"one on a drive that cannot be read", "D:\\X.TXT", {}, 0},
        {"one that passes the root", "C:\\..\\X.TXT", {}, 0},
    };
    for (const auto& c : cases) {
        MemoryVolume volume;
        volume.makeDirectory("C:\\WORK");
        volume.setCurrentDirectory("C:\\WORK");
        // Under /S every filespec is looked at once more before the run
        // (for a sweep of the root): the line still comes once.
        for (const char* recurse : {"/Q", "/QS"}) {
            volume.addFile("C:\\WORK\\A.TXT", "a");
            auto result = runOnVolume(volume, {recurse, c.argument, "A.TXT"});
            EXPECT_EQ(result.errors, c.errors) << c.what << " " << recurse;
            EXPECT_EQ(result.exitCode, c.exitCode) << c.what << " " << recurse;
            EXPECT_FALSE(volume.exists("C:\\WORK\\A.TXT")) << c.what << " " << recurse;
        }
    }
}

}  // namespace
}  // namespace torsk

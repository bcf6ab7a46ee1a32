// The progress of a long overwrite, seen as a person sees it: on a
// pseudo-terminal the listing line shows before the overwrite begins, a
// progress line below it while it runs, and once the file is done the
// screen holds exactly what it would hold without one. Through pipes there
// is no progress at all and the output is byte for byte what it always was.
// The probe's slow-writes mode makes the overwrite last long enough to
// watch.
#include <gtest/gtest.h>

#include <filesystem>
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
using namespace torsk::testing;

constexpr std::size_t kBigSize = 1 << 20;  // 128 blocks: two writes of them take close to a second

// What a terminal's screen holds after the bytes: text, CR, LF, backspace,
// ESC D (index), ESC M (reverse index), ESC 7 and ESC 8 (save and restore
// the cursor), ESC [ K (erase to the end of the line). The screen grows
// downwards without a bottom, as far as the content is concerned the same
// as scrolling. Anything else fails the test.
std::vector<std::string> screenAfter(const std::string& bytes) {
    std::vector<std::string> rows(1);
    std::size_t row = 0, column = 0, savedRow = 0, savedColumn = 0;
    auto put = [&](char c) {
        std::string& line = rows[row];
        if (line.size() <= column) line.resize(column + 1, ' ');
        line[column++] = c;
    };
    auto down = [&] {
        if (++row == rows.size()) rows.emplace_back();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            down();
        } else if (c == '\b') {
            if (column > 0) --column;
        } else if (c == '\033') {
            std::string rest = bytes.substr(i + 1, 2);
            if (rest.rfind("D", 0) == 0) {
                down();
                i += 1;
            } else if (rest.rfind("M", 0) == 0) {
                if (row > 0) --row;
                i += 1;
            } else if (rest.rfind("7", 0) == 0) {
                savedRow = row;
                savedColumn = column;
                i += 1;
            } else if (rest.rfind("8", 0) == 0) {
                row = savedRow;
                column = savedColumn;
                i += 1;
            } else if (rest == "[K") {
                if (rows[row].size() > column) rows[row].resize(column);
                i += 2;
            } else {
                ADD_FAILURE() << "an escape sequence the test does not know at " << i;
                return rows;
            }
        } else {
            put(c);
        }
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(tree_ / "big.bin", std::string(kBigSize, 'b'));
        setModificationTime((tree_ / "big.bin").string(), stamp_);
    }
    std::string bigPath() const { return dosPath(tree_ / "big.bin"); }

    TempTree tree_{"torsk-progress"};
    const long long stamp_ = localSeconds(2020, 2, 29, 8, 7, 6);
};

TEST_F(Progress, OnATerminalTheListingLineComesFirstAndTheProgressGoesWhenTheFileIsDone) {
    auto result = runInTerminal({TORSK_PROBE, "slow-writes=3", "/O", bigPath()}, tree_.path().string(), {});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string& stream = result.output;

    // On the terminal: the listing line (the fields end in the attribute
    // letters), then a progress line, then the status word.
    std::string listing = listingLine(bigPath(), kBigSize, stamp_);
    std::size_t listed = stream.find(listing.substr(listing.find('\n') + 1));
    std::size_t progress = stream.find("pass 1 of 1, keystream, ");
    std::size_t deleted = stream.find("DELETED");
    ASSERT_NE(listed, std::string::npos) << stream;
    ASSERT_NE(progress, std::string::npos) << stream;
    ASSERT_NE(deleted, std::string::npos) << stream;
    EXPECT_LT(listed, progress);
    EXPECT_LT(progress, deleted);
    // Every step showed, each with its rate and time left.
    EXPECT_NE(stream.find("pass 1 of 1, complement, "), std::string::npos) << stream;
    EXPECT_NE(stream.find(" left\033[K"), std::string::npos) << stream;
    // Right before the status word the line was erased.
    EXPECT_TRUE(stream.substr(0, deleted).ends_with("\0337\033D\r\033[K\0338")) << stream;

    // What stays on the screen is what the run shows without progress.
    std::vector<std::string> screen;
    // (A warning of the machine's own disk, an SSD, breaks the listing line
    // as any line on standard error does there.)
    for (const std::string& row : screenAfter(stream))
        if (row.rfind("probe: ", 0) != 0 && !withoutOwnDiskWarning(row + "\n").empty()) screen.push_back(row);
    bool ownDiskWarned = withoutOwnDiskWarning(stream) != stream;
    EXPECT_EQ(screen, linesOf(listing + (ownDiskWarned ? "\n" : "") + "DELETED\n1 file deleted.\n"));
}

TEST_F(Progress, ThroughPipesThereIsNoneAndTheOutputIsAsItAlwaysWas) {
    writeFile(tree_ / "small.bin", "small");
    setModificationTime((tree_ / "small.bin").string(), stamp_);
    auto result = runProcess({TORSK_PROBE, "slow-writes=3", "/O", dosPath(tree_ / "*.bin")}, tree_.path().string(),
                             "", true);
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, listingLine(bigPath(), kBigSize, stamp_) + "DELETED\n" +
                                 listingLine(dosPath(tree_ / "small.bin"), 5, stamp_) + "DELETED\n" +
                                 "2 files deleted.\n");
    // Standard error holds the probe's own report and nothing else.
    for (const std::string& line : linesOf(result.errors)) EXPECT_EQ(line.rfind("probe: ", 0), 0u) << line;
    EXPECT_TRUE(treeOf(tree_.path()).empty());
}

}  // namespace
}  // namespace torsk

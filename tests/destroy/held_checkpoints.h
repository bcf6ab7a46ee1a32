// A look at the overwrite engine's checkpoint table between files, for the
// engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "cipher/generators.h"
#include "cipher/morvane.h"
#include "destroy/overwrite_engine.h"
#include "support/test_support.h"

namespace torsk::testing {

// What the engine keeps between files: the stream ahead of where the last
// file left the generator and nothing else, each checkpoint the generator's
// state that far ahead (the first few are checked: the lead may be far
// ahead), the rest of the table zero.
inline void expectOnlyTheStreamAhead() {
    constexpr std::size_t kChecked = 12;
    const auto table = overwriteCheckpointStorage();
    std::size_t held = 0;
    std::size_t nonzeroEntries = 0;
    std::uint64_t previous = 0;
    morvane expected = workingGenerator;
    heldCheckpoints([&](std::uint64_t ahead, std::span<const unsigned char> state) {
        if (held == 0) {
            // The table as the lead left it: it waits while this runs.
            for (std::size_t at = 0; at < table.size(); at += morvane::stateSize) {
                nonzeroEntries += !testing::allZero(table.subspan(at, morvane::stateSize));
            }
            EXPECT_EQ(ahead, 0u) << "the first checkpoint held is the generator itself";
        }
        EXPECT_TRUE(held == 0 || ahead > previous) << "checkpoint " << held << " out of order";
        if (held < kChecked && ahead >= previous) {
            expected.advance(static_cast<std::size_t>(ahead - previous));
            EXPECT_EQ(std::memcmp(state.data(), expected.stateBytes(), morvane::stateSize), 0)
                << "checkpoint " << held << ", " << ahead << " bytes ahead, is not the stream's state there";
        }
        previous = ahead;
        ++held;
    });
    if (held == 0) {
        EXPECT_TRUE(testing::allZero(table));
    } else {
        EXPECT_EQ(nonzeroEntries, held) << "the table holds more than the stream ahead";
    }
}

}  // namespace torsk::testing

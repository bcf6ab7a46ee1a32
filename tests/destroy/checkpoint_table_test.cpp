// The checkpoint table alone: where entries lie as they are appended, thinned
// out and dropped, across the end of its slots and back to the start, and
// that no state of an entry that left the table stays in its bytes.
#include "destroy/checkpoint_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace torsk {
namespace {

using State = std::array<unsigned char, CheckpointTable::kStateSize>;

// A state that belongs to one block only, with no byte zero.
State stateOf(std::uint64_t block, unsigned char salt = 0) {
    State state;
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<unsigned char>((block * 7 + i + salt) % 255 + 1);
    return state;
}

std::unique_ptr<CheckpointTable> tableOf(std::size_t capacity) {
    auto table = std::make_unique<CheckpointTable>();  // too large for a stack
    table->setCapacity(capacity);
    return table;
}

void appendBlocks(CheckpointTable& table, const std::vector<std::uint64_t>& blocks) {
    for (std::uint64_t block : blocks) table.append(block, stateOf(block).data());
}

std::vector<std::uint64_t> blocksHeld(const CheckpointTable& table) {
    std::vector<std::uint64_t> blocks;
    for (std::uint64_t entry = table.first(); entry < table.end(); ++entry) blocks.push_back(table.blockOf(entry));
    return blocks;
}

// Every entry holds its own block's state, and the slots hold nothing else:
// as many slots are nonzero as there are entries.
void expectOnlyTheEntries(const CheckpointTable& table, unsigned char firstSalt = 0) {
    for (std::uint64_t entry = table.first(); entry < table.end(); ++entry) {
        const State expected = stateOf(table.blockOf(entry), entry == table.first() ? firstSalt : 0);
        EXPECT_EQ(std::memcmp(table.stateOf(entry), expected.data(), expected.size()), 0)
            << "entry " << entry << " at block " << table.blockOf(entry);
    }
    const auto bytes = table.storage();
    std::size_t nonzero = 0;
    for (std::size_t at = 0; at < bytes.size(); at += CheckpointTable::kStateSize) {
        bool any = false;
        for (std::size_t i = 0; i < CheckpointTable::kStateSize; ++i) any = any || bytes[at + i] != 0;
        nonzero += any;
    }
    EXPECT_EQ(nonzero, table.size()) << "slots that hold a state beside the table's entries";
}

bool allZero(std::span<const unsigned char> bytes) {
    for (unsigned char byte : bytes)
        if (byte != 0) return false;
    return true;
}

// Entries every four blocks: the entry at or before a block, and how many lie
// beyond it.
TEST(CheckpointTable, FindsTheEntryAtOrBeforeABlockAndCountsThoseBeyond) {
    const auto table = tableOf(8);
    appendBlocks(*table, {0, 4, 8, 12, 16});
    struct Case {
        std::uint64_t block;
        std::uint64_t atOrBefore;  // the entry's block
        std::uint64_t beyond;
    };
    const Case cases[] = {
        {0, 0, 4}, {1, 0, 4}, {3, 0, 4}, {4, 4, 3}, {7, 4, 3}, {12, 12, 1}, {15, 12, 1}, {16, 16, 0}, {1000, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block));
        EXPECT_EQ(table->blockOf(table->atOrBefore(c.block)), c.atOrBefore);
        EXPECT_EQ(table->beyond(c.block), c.beyond);
    }
    EXPECT_EQ(table->lastBlock(), 16u);
    EXPECT_EQ(table->size(), 5u);
    EXPECT_FALSE(table->full());
    appendBlocks(*table, {20, 24, 28});
    EXPECT_TRUE(table->full());
    expectOnlyTheEntries(*table);

    // A table whose first entry lies beyond the block: every entry is beyond.
    const auto later = tableOf(8);
    appendBlocks(*later, {3, 7});
    EXPECT_EQ(later->beyond(0), 2u);
    EXPECT_EQ(later->beyond(3), 1u);
}

// Thinning keeps the first entry and every other one after it: twice the
// spacing, the rest of the slots wiped.
TEST(CheckpointTable, ThinningOutKeepsTheFirstAndEveryOtherEntry) {
    struct Case {
        std::vector<std::uint64_t> before;
        std::vector<std::uint64_t> after;
    };
    const Case cases[] = {
        {{0}, {0}},
        {{0, 4}, {0}},
        {{0, 4, 8}, {0, 8}},
        {{0, 4, 8, 12}, {0, 8}},
        {{0, 4, 8, 12, 16, 20, 24}, {0, 8, 16, 24}},
        {{0, 4, 8, 12, 16, 20, 24, 28}, {0, 8, 16, 24}},
        {{3, 5, 9, 17}, {3, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before.size()) + " entries from block " + std::to_string(c.before[0]));
        const auto table = tableOf(8);
        appendBlocks(*table, c.before);
        table->thinOut();
        EXPECT_EQ(blocksHeld(*table), c.after);
        expectOnlyTheEntries(*table);
        // The table goes on from where thinning left it.
        appendBlocks(*table, {100});
        EXPECT_EQ(table->lastBlock(), 100u);
        expectOnlyTheEntries(*table);
    }
}

// Dropping what lies before a block: the entry at or before it becomes the
// first and holds the state given for that block; the entries before it are
// wiped, those after it stay.
TEST(CheckpointTable, DroppingBeforeABlockMovesTheFirstEntryThere) {
    struct Case {
        std::uint64_t block;
        std::vector<std::uint64_t> after;
    };
    const Case cases[] = {
        {0, {0, 4, 8, 12}},
        {2, {2, 4, 8, 12}},
        {4, {4, 8, 12}},
        {9, {9, 12}},
        {12, {12}},
        {30, {30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("dropped before block " + std::to_string(c.block));
        const auto table = tableOf(8);
        appendBlocks(*table, {0, 4, 8, 12});
        const State moved = stateOf(c.block, 99);
        table->dropBefore(c.block, moved.data());
        EXPECT_EQ(blocksHeld(*table), c.after);
        expectOnlyTheEntries(*table, 99);
    }
}

// Entries dropped at the front and appended at the back run past the last
// slot and on from the first: the table's order and look-ups stay those of
// the blocks, whatever slot holds them.
TEST(CheckpointTable, EntriesWrapAroundTheSlots) {
    const auto table = tableOf(4);
    std::uint64_t next = 0;
    appendBlocks(*table, {0, 4, 8});
    next = 12;
    for (int round = 0; round < 11; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::uint64_t from = table->blockOf(table->first() + 1);
        table->dropBefore(from, stateOf(from).data());
        appendBlocks(*table, {next, next + 4});
        next += 8;
        const std::vector<std::uint64_t> held = blocksHeld(*table);
        ASSERT_EQ(held.size(), table->size());
        for (std::size_t i = 1; i < held.size(); ++i) EXPECT_LT(held[i - 1], held[i]);
        EXPECT_LE(table->size(), table->capacity());
        for (std::uint64_t block : held) {
            EXPECT_EQ(table->blockOf(table->atOrBefore(block)), block);
            EXPECT_EQ(table->blockOf(table->atOrBefore(block + 1)), block);
        }
        EXPECT_EQ(table->beyond(held.front()), held.size() - 1);
        expectOnlyTheEntries(*table);
        if (table->full()) {
            table->thinOut();
            expectOnlyTheEntries(*table);
        }
    }
    EXPECT_GT(table->first(), table->capacity()) << "the entries never ran past the last slot";
}

// After a wipe the table is empty and none of its bytes holds a state, also
// after entries ran around the slots, were thinned and dropped; a new
// capacity wipes too.
TEST(CheckpointTable, WipeLeavesNoStateInItsBytes) {
    const auto table = tableOf(16);
    for (std::uint64_t block = 0; block < 40; block += 2) {
        if (table->full()) table->thinOut();
        table->append(block, stateOf(block).data());
        if (block % 10 == 0) table->dropBefore(block / 2, stateOf(block / 2).data());
    }
    ASSERT_FALSE(table->empty());
    table->wipe();
    EXPECT_TRUE(table->empty());
    EXPECT_TRUE(allZero(table->storage()));

    appendBlocks(*table, {0, 8, 16});
    table->setCapacity(4);
    EXPECT_TRUE(table->empty());
    EXPECT_EQ(table->capacity(), 4u);
    EXPECT_TRUE(allZero(table->storage()));
}

}  // namespace
}  // namespace torsk

// The checkpoint table: copies of the generator's 261-byte state at block
// boundaries of the run's stream, in block order, from which the workers
// make any stretch of the keystream again.
//
// Entries are counted on as they are appended and never renumbered: the
// table holds the entries first() .. end() - 1, entry e in slot
// e % capacity(), so that dropping the oldest and appending the newest move
// nothing. What an entry held is wiped when it leaves the table, and wipe()
// clears every slot that has held one since the last wipe.
//
// A plain single-threaded record: the engine keeps its one table under its
// mutex. The storage is the table's own and fixed (kMaxEntries slots); the
// engine's table lives in the engine's static state, so that it exists
// before the first file and its bytes stay what the last wipe left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/morvane.h"

namespace torsk {

class CheckpointTable {
public:
    static constexpr std::size_t kMaxEntries = 16384;
    static constexpr std::size_t kStateSize = morvane::stateSize;

    CheckpointTable() = default;
    CheckpointTable(const CheckpointTable&) = delete;
    CheckpointTable& operator=(const CheckpointTable&) = delete;

    // Wipes the table and gives it this many slots, 2 to kMaxEntries.
    void setCapacity(std::size_t entries);
    std::size_t capacity() const { return capacity_; }

    std::uint64_t first() const { return head_; }
    std::uint64_t end() const { return tail_; }
    std::size_t size() const { return static_cast<std::size_t>(tail_ - head_); }
    bool empty() const { return tail_ == head_; }
    bool full() const { return size() >= capacity_; }

    // The stream block of entry, and the generator's state there; entry is
    // one of first() .. end() - 1.
    std::uint64_t blockOf(std::uint64_t entry) const { return blocks_[entry % capacity_]; }
    const unsigned char* stateOf(std::uint64_t entry) const { return states_[entry % capacity_]; }
    // The block of the newest entry; the table is not empty.
    std::uint64_t lastBlock() const { return blockOf(tail_ - 1); }

    // Adds the state at block, beyond every entry held; the table is not
    // full.
    void append(std::uint64_t block, const unsigned char* state);

    // The last entry at or before block; the table is not empty and its
    // first entry lies at or before block.
    std::uint64_t atOrBefore(std::uint64_t block) const;
    // How many entries lie beyond block.
    std::uint64_t beyond(std::uint64_t block) const;

    // Every other entry after the first goes: half the entries, twice the
    // spacing.
    void thinOut();
    // Nothing before block is kept: the entry at or before it becomes the
    // first and holds state, the stream's state at block.
    void dropBefore(std::uint64_t block, const unsigned char* state);

    // Every entry goes, and every slot that held one since the last wipe is
    // zero again.
    void wipe();

    // The bytes of every slot's state, for a look at what they hold.
    std::span<const unsigned char> storage() const { return {&states_[0][0], sizeof states_}; }

private:
    void wipeEntry(std::uint64_t entry);

    // No initialiser: a table of static storage is zero before the program
    // starts, and its constructor then touches none of these pages.
    alignas(64) unsigned char states_[kMaxEntries][kStateSize];
    std::uint64_t blocks_[kMaxEntries];
    std::size_t capacity_ = 2;
    std::uint64_t head_ = 0;
    std::uint64_t tail_ = 0;
    std::size_t slotsTouched_ = 0;
};

}  // namespace torsk

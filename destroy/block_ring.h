// The ring of 8192-byte blocks that the overwrite engine's threads pass
// between them: the workers fill the blocks of a write step and the main
// thread writes them; the main thread reads the blocks of a read-back into
// it and the workers compare them.
//
// Each slot's state says which block it waits for and whether that block is
// in it: 2b while it is free for block b, 2b + 1 once block b is in it
// (freeFor, holding). The thread that puts a block in (or takes one out)
// sets the state; a thread that waits for a state sleeps on the slot's word,
// after setting the slot's waiter bit, so that the setter calls the kernel
// only then. close() marks every slot in use, so that each sleeper wakes and
// looks at why; a wait that may end (mayEnd) then gives false when the
// block will not come: the ring was stopped, or the blocks end before it.
// The count in a state wraps, which is harmless: the blocks that meet in
// one slot at a time lie a ring apart.
//
// Each ring has its own storage, fixed (kMaxBlocks slots) and part of the
// ring itself, so that nothing is allocated while files are overwritten;
// what a file left in it is wiped when the file ends. The exit path reaches
// every ring's storage through the ring's owner: the engine's ring is a
// member of the engine's one static state, whose destructor runs at the
// program's exit (std::exit, also where a signal ends the run at a stop
// point) and stops the engine, which wipes the ring; and any ring, the
// engine's or another, wipes what it used when it is destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "run/buffers.h"

namespace torsk {

class BlockRing {
public:
    BlockRing() = default;
    ~BlockRing() { wipe(); }
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    static constexpr std::size_t kMaxBlocks = 1024;
    static constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

    static constexpr std::uint32_t freeFor(std::uint64_t block) {
        return static_cast<std::uint32_t>(block << 1) & kSequence;
    }
    static constexpr std::uint32_t holding(std::uint64_t block) { return freeFor(block) | 1u; }

    // The ring's size for what follows, 1 to kMaxBlocks slots.
    void setBlocks(std::size_t blocks);
    std::size_t blocks() const { return blocks_; }

    // The bytes of the slot that holds index (index modulo the ring).
    unsigned char* slot(std::uint64_t index);

    // A step over this many blocks begins: the slots it uses are free for
    // its first blocks, no slot is closed, and the blocks have no end.
    void prepare(std::uint64_t blocks);
    void setSlot(std::uint64_t index, std::uint32_t value);
    bool slotIs(std::uint64_t index, std::uint32_t wanted) const;
    // Waits until the slot of index holds wanted; with mayEnd, false when
    // the block will not come (stopped, or at or past end()).
    bool waitForSlot(std::uint64_t index, std::uint32_t wanted, bool mayEnd);
    // Waits for block index of a run [index, end) that one thread fills in
    // order: for several of them at once when it has to wait at all (at most
    // a ring of blocks, or the filler would wait for a slot that the waiter
    // is yet to free).
    bool waitForRun(std::uint64_t index, std::uint64_t end, std::uint32_t (*wanted)(std::uint64_t), bool mayEnd);

    // The blocks end before block end (a read-back that got fewer): waits
    // for blocks at or past it give up.
    void endAt(std::uint64_t end);
    std::uint64_t end() const { return end_.load(); }
    // Every wait that may end gives up, now and until prepare.
    void stop() { stopped_.store(true); }
    bool stopped() const { return stopped_.load(); }
    // Wakes every sleeper, so that it looks again.
    void close();

    // Wipes the slots that were used and forgets the stop and the end.
    void wipe();

private:
    static constexpr std::uint32_t kClosed = 0x80000000u;
    static constexpr std::uint32_t kWaiter = 0x40000000u;
    static constexpr std::uint32_t kSequence = 0x3FFFFFFFu;

    // No initialiser: a ring of static storage is zero before the program
    // starts, and its constructor then touches none of these pages.
    alignas(64) unsigned char storage_[kMaxBlocks][kBlockSize];
    std::atomic<std::uint32_t> state_[kMaxBlocks] = {};
    std::size_t blocks_ = 1;
    std::size_t used_ = 0;
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> end_{kNoEnd};
};

}  // namespace torsk

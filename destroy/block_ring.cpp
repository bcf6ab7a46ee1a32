#include "destroy/block_ring.h"

#include <algorithm>
#include <cstring>

#include "platform/address_wait.h"

namespace torsk {

namespace {

// A thread that has to wait for a block of a run that one other thread
// makes in order waits for up to this many at once, and so wakes (and wakes
// the other) once for them all.
constexpr std::uint64_t kWaitBatch = 8;

}  // namespace

void BlockRing::setBlocks(std::size_t blocks) { blocks_ = std::clamp<std::size_t>(blocks, 1, kMaxBlocks); }

unsigned char* BlockRing::slot(std::uint64_t index) { return storage_[index % blocks_]; }

void BlockRing::prepare(std::uint64_t blocks) {
    const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(blocks, blocks_));
    for (std::size_t index = 0; index < used; ++index) state_[index].store(freeFor(index));
    used_ = std::max(used_, used);
    end_.store(kNoEnd);
    stopped_.store(false);
}

void BlockRing::setSlot(std::uint64_t index, std::uint32_t value) {
    std::atomic<std::uint32_t>& state = state_[index % blocks_];
    if (state.exchange(value) & kWaiter) wakeAllWaiters(state);
}

bool BlockRing::slotIs(std::uint64_t index, std::uint32_t wanted) const {
    return (state_[index % blocks_].load() & kSequence) == wanted;
}

// The reason to give up is looked at after the state was read, so that a
// close made at any moment is seen: it either came before that read, or it
// changes the state and ends the sleep.
bool BlockRing::waitForSlot(std::uint64_t index, std::uint32_t wanted, bool mayEnd) {
    std::atomic<std::uint32_t>& state = state_[index % blocks_];
    for (;;) {
        std::uint32_t seen = state.load();
        if ((seen & kSequence) == wanted) return true;
        if (mayEnd && (stopped_.load() || index >= end_.load())) return false;
        if (!(seen & kWaiter)) {
            if (!state.compare_exchange_weak(seen, seen | kWaiter)) continue;
            seen |= kWaiter;
        }
        waitWhileEqual(state, seen);
    }
}

bool BlockRing::waitForRun(std::uint64_t index, std::uint64_t end, std::uint32_t (*wanted)(std::uint64_t),
                           bool mayEnd) {
    if (slotIs(index, wanted(index))) return true;
    const std::uint64_t last = std::min({index + kWaitBatch, index + blocks_, end}) - 1;
    if (last > index && waitForSlot(last, wanted(last), mayEnd) && slotIs(index, wanted(index))) return true;
    return waitForSlot(index, wanted(index), mayEnd);
}

void BlockRing::endAt(std::uint64_t end) { end_.store(end); }

void BlockRing::close() {
    for (std::size_t index = 0; index < used_; ++index) {
        if (state_[index].fetch_or(kClosed) & kWaiter) wakeAllWaiters(state_[index]);
    }
}

void BlockRing::wipe() {
    std::memset(storage_, 0, used_ * kBlockSize);
    used_ = 0;
    end_.store(kNoEnd);
    stopped_.store(false);
}

}  // namespace torsk

#include "destroy/checkpoint_table.h"

#include <algorithm>
#include <cstring>

namespace torsk {

void CheckpointTable::setCapacity(std::size_t entries) {
    wipe();
    capacity_ = std::clamp<std::size_t>(entries, 2, kMaxEntries);
}

void CheckpointTable::append(std::uint64_t block, const unsigned char* state) {
    const std::size_t slot = static_cast<std::size_t>(tail_ % capacity_);
    slotsTouched_ = std::max(slotsTouched_, slot + 1);
    std::memcpy(states_[slot], state, kStateSize);
    blocks_[slot] = block;
    ++tail_;
}

std::uint64_t CheckpointTable::atOrBefore(std::uint64_t block) const {
    std::uint64_t low = head_;
    std::uint64_t high = tail_;  // blockOf(low) <= block < blockOf(high)
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (blockOf(middle) <= block)
            low = middle;
        else
            high = middle;
    }
    return low;
}

std::uint64_t CheckpointTable::beyond(std::uint64_t block) const {
    if (empty() || lastBlock() <= block) return 0;
    if (blockOf(head_) > block) return size();
    return tail_ - (atOrBefore(block) + 1);
}

void CheckpointTable::thinOut() {
    std::uint64_t kept = head_ + 1;
    for (std::uint64_t entry = head_ + 2; entry < tail_; entry += 2, ++kept) {
        std::memcpy(states_[kept % capacity_], stateOf(entry), kStateSize);
        blocks_[kept % capacity_] = blockOf(entry);
    }
    for (std::uint64_t entry = kept; entry < tail_; ++entry) wipeEntry(entry);
    tail_ = kept;
}

void CheckpointTable::dropBefore(std::uint64_t block, const unsigned char* state) {
    const std::uint64_t entry = atOrBefore(block);
    for (std::uint64_t dropped = head_; dropped < entry; ++dropped) wipeEntry(dropped);
    head_ = entry;
    std::memcpy(states_[entry % capacity_], state, kStateSize);
    blocks_[entry % capacity_] = block;
}

void CheckpointTable::wipe() {
    std::memset(states_, 0, slotsTouched_ * kStateSize);
    std::fill(blocks_, blocks_ + slotsTouched_, 0);
    slotsTouched_ = 0;
    head_ = tail_ = 0;
}

void CheckpointTable::wipeEntry(std::uint64_t entry) {
    std::memset(states_[entry % capacity_], 0, kStateSize);
    blocks_[entry % capacity_] = 0;
}

}  // namespace torsk

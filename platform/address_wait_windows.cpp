#include "platform/address_wait.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace torsk {

// The atomic is its 4 bytes and nothing else, so its address is the word's.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

void waitWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t value) {
    // The system compares the word with value and sleeps as one step
    // against a wake; a word that already differs returns at once.
    WaitOnAddress(&word, &value, sizeof value, INFINITE);
}

void wakeAllWaiters(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }

}  // namespace torsk

// A thread's sleep on a 32-bit word until another thread changes it, and
// the wake of every thread that sleeps on one: the sleeps of the overwrite
// engine's block ring.
//
// Windows has its own (WaitOnAddress): there the C++ library's atomic wait
// can miss a wake that comes between its look at the word and its sleep,
// and sleep for good. Elsewhere they are the atomic's wait and notify.
#pragma once

#include <atomic>
#include <cstdint>

namespace torsk {

// Sleeps while word holds value. It may also return without a change (the
// caller looks at the word again), but never sleeps through a wake given
// after the word changed.
void waitWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t value);

// Wakes every thread that sleeps on word.
void wakeAllWaiters(std::atomic<std::uint32_t>& word);

}  // namespace torsk

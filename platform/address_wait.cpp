#include "platform/address_wait.h"

namespace torsk {

void waitWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t value) { word.wait(value); }

void wakeAllWaiters(std::atomic<std::uint32_t>& word) { word.notify_all(); }

}  // namespace torsk

// Bounded composition of paths: a path that would not fit its buffer is
// refused, never cut.
#pragma once

#include <cstddef>

namespace torsk {

// Formats into destination (capacity bytes with the NUL). Gives true when the
// whole text fits; otherwise false, with destination holding an empty text.
[[gnu::format(printf, 3, 4)]] bool composePath(char* destination, std::size_t capacity,
                                               const char* format, ...);

}  // namespace torsk

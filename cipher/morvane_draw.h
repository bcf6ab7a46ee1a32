// Internal to keying: the bounded draw of one index from the key. Kept in its
// own header so that the tests can exercise it on a chosen permutation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torsk::morvane_keying {

// The smallest 2^k - 1 that is not below limit, and at least 1.
constexpr std::uint8_t drawMaskFor(std::uint8_t limit) {
    unsigned mask = 1;
    while (mask < limit) mask = 2 * mask + 1;
    return static_cast<std::uint8_t>(mask);
}

// A draw takes at most this many steps: from this step on the drawn value is
// folded into range instead of being drawn again.
inline constexpr unsigned drawStepLimit = 12;

// Draws an index from 0 to limit, walking the key with keyCursor and mixing
// through permutation with drawSum; both are updated in place. keyLength is
// at least 1. When steps is given, it receives the number of steps taken.
inline std::uint8_t drawFromKey(const std::uint8_t* permutation, std::uint8_t limit,
                                const std::uint8_t* key, std::uint8_t keyLength,
                                std::uint8_t& drawSum, std::uint16_t& keyCursor,
                                unsigned* steps = nullptr) {
    const std::uint8_t drawMask = drawMaskFor(limit);
    unsigned drawTries = 0;
    unsigned u = 0;
    for (;;) {
        drawSum = static_cast<std::uint8_t>(permutation[drawSum] + key[keyCursor]);
        ++keyCursor;
        if (keyCursor >= keyLength) {
            keyCursor = 0;
            drawSum = static_cast<std::uint8_t>(drawSum + keyLength);
        }
        u = drawSum & drawMask;
        ++drawTries;
        if (drawTries >= drawStepLimit) u = (limit == 0) ? 0 : u % limit;
        if (u <= limit) break;
    }
    if (steps != nullptr) *steps = drawTries;
    return static_cast<std::uint8_t>(u);
}

// Overwrites bytes in a way that the optimiser may not drop, for secrets held
// in objects that are about to die.
inline void wipeBytes(void* bytes, std::size_t count) {
    volatile std::uint8_t* target = static_cast<volatile std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) target[i] = 0;
}

}  // namespace torsk::morvane_keying

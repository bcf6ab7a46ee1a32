/*
 * Keys, steps, restores and wipes a stream cipher whose state is a 256-entry permutation and five
 * one-byte indices. setKey shuffles the permutation with draws from the key, then takes the
 * indices from the result. encipher changes both and feeds its input and output into the next
 * step, so bytes must be processed in order.
 */
#include "cipher/morvane.h"

#include <cstring>

#include "cipher/morvane_draw.h"

namespace torsk {

using morvane_keying::wipeBytes;

// A null key or zero length leaves the members at their zero initialisers, a different state from
// the one setKey gives for length 0.
morvane::morvane(const std::uint8_t* key, std::uint8_t keyLength) {
    if (key != nullptr && keyLength != 0) setKey(key, keyLength);
}

morvane::~morvane() { wipeState(); }

std::uint8_t morvane::drawIndex(std::uint8_t limit, const std::uint8_t* key,
                                std::uint8_t keyLength, std::uint8_t& drawSum,
                                std::uint16_t& keyCursor) const {
    return morvane_keying::drawFromKey(permutation, limit, key, keyLength, drawSum, keyCursor);
}

void morvane::setKey(const std::uint8_t* key, std::uint8_t keyLength) {
    if (keyLength == 0) {
        setUnkeyed();
        return;
    }
    for (unsigned i = 0; i < 256; ++i) permutation[i] = static_cast<std::uint8_t>(i);

    std::uint8_t drawSum = 0;
    std::uint16_t keyCursor = 0;
    std::uint8_t drawn = 0;
    std::uint8_t swapped = 0;
    // Each draw is handed the permutation as shuffled so far, and drawSum and keyCursor carry
    // over, so the slot order is part of the keying. Swaps alone keep every value present exactly
    // once.
    for (int i = 255; i >= 0; --i) {
        drawn = drawIndex(static_cast<std::uint8_t>(i), key, keyLength, drawSum, keyCursor);
        swapped = permutation[i];
        permutation[i] = permutation[drawn];
        permutation[drawn] = swapped;
    }
    stepIndex = permutation[1];
    driftIndex = permutation[3];
    stirIndex = permutation[5];
    prevInput = permutation[7];
    prevOutput = permutation[drawSum];

    // The draw temporaries reveal the key; clear them before they go out of scope.
    wipeBytes(&drawSum, sizeof drawSum);
    wipeBytes(&keyCursor, sizeof keyCursor);
    wipeBytes(&drawn, sizeof drawn);
    wipeBytes(&swapped, sizeof swapped);
}

// Fixed descending permutation: the first encipher(0) from here moves driftIndex to 255 and
// stepIndex to 1, and returns 250.
void morvane::setUnkeyed() {
    for (unsigned i = 0; i < 256; ++i) permutation[i] = static_cast<std::uint8_t>(255 - i);
    stepIndex = 0;
    driftIndex = 0;
    stirIndex = 0;
    prevInput = 0;
    prevOutput = 0;
}

std::uint8_t morvane::encipher(std::uint8_t input) {
    driftIndex = static_cast<std::uint8_t>(driftIndex + permutation[stepIndex]);
    ++stepIndex;

    // Three swaps in a row: prevOutput with driftIndex, driftIndex with
    // prevInput, prevInput with stepIndex.
    const std::uint8_t t = permutation[prevOutput];
    permutation[prevOutput] = permutation[driftIndex];
    permutation[driftIndex] = permutation[prevInput];
    permutation[prevInput] = permutation[stepIndex];
    permutation[stepIndex] = t;

    // Read after the moves, since t may itself be one of the slots they changed.
    stirIndex = static_cast<std::uint8_t>(stirIndex + permutation[t]);

    const std::uint8_t first =
        permutation[static_cast<std::uint8_t>(permutation[driftIndex] + permutation[stepIndex])];
    const std::uint8_t second = permutation[permutation[static_cast<std::uint8_t>(
        permutation[prevOutput] + permutation[prevInput] + permutation[stirIndex])]];
    const std::uint8_t output = static_cast<std::uint8_t>(input ^ first ^ second);

    prevOutput = output;
    prevInput = input;
    return output;
}

void morvane::loadState(const std::uint8_t* bytes) {
    std::memcpy(permutation, bytes, sizeof permutation);
    stepIndex = bytes[256];
    driftIndex = bytes[257];
    stirIndex = bytes[258];
    prevInput = bytes[259];
    prevOutput = bytes[260];
}

// The object is exactly its state bytes, so one wipe by size covers it.
void morvane::wipeState() { wipeBytes(this, sizeof *this); }

}  // namespace torsk

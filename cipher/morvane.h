// morvane: the system's byte-at-a-time stream cipher, used as a keystream
// generator (enciphering 0 yields the next keystream byte). Its whole state is
// 261 bytes without pointers, so a plain copy forks the generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torsk {

namespace keystream_loop {
struct BlockForms;
struct Form;
}  // namespace keystream_loop

class morvane {
public:
    morvane() = default;
    morvane(const std::uint8_t* key, std::uint8_t keyLength);
    morvane(const morvane&) = default;
    morvane& operator=(const morvane&) = default;
    ~morvane();

    void setKey(const std::uint8_t* key, std::uint8_t keyLength);
    std::uint8_t encipher(std::uint8_t input);
    void wipeState();

    // Block forms for the overwrite engine; each gives exactly what the same
    // number of encipher(0) calls would give and leaves the same state.
    // Fills block[0..count) with keystream bytes, each XORed with flip (0 for
    // the keystream itself, 0xFF for its complement).
    void fillKeystream(std::uint8_t* block, std::size_t count, std::uint8_t flip);
    // Draws one keystream byte per data byte and counts the data bytes that
    // are not the complement of theirs.
    std::size_t countComplementMismatches(const std::uint8_t* data, std::size_t count);
    // Takes count keystream steps and keeps nothing of their bytes: the state
    // of count encipher(0) calls, at the cost of the block forms.
    void advance(std::size_t count);

    static constexpr std::size_t stateSize = 261;

    // The 261 state bytes in their order: permutation[0..255], stepIndex,
    // driftIndex, stirIndex, prevInput, prevOutput.
    const std::uint8_t* stateBytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
    // Takes stateSize bytes in that order: the generator that stateBytes()
    // showed them, continued from where it stood.
    void loadState(const std::uint8_t* bytes);

private:
    std::uint8_t drawIndex(std::uint8_t limit, const std::uint8_t* key, std::uint8_t keyLength,
                           std::uint8_t& drawSum, std::uint16_t& keyCursor) const;
    void setUnkeyed();
    // The loop behind the block forms: count keystream steps run with the
    // given form of the keystream loop, their bytes handed to the sink.
    template <class Sink>
    void runKeystream(std::size_t count, const keystream_loop::Form& form, Sink& sink);
    friend struct keystream_loop::BlockForms;

    std::uint8_t permutation[256] = {};
    std::uint8_t stepIndex = 0;
    std::uint8_t driftIndex = 0;
    std::uint8_t stirIndex = 0;
    std::uint8_t prevInput = 0;
    std::uint8_t prevOutput = 0;
};

static_assert(sizeof(morvane) == morvane::stateSize);

}  // namespace torsk

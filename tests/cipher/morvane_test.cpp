#include "cipher/morvane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/morvane_draw.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using testing::parseHex;
using testing::randomBytes;
using testing::readRecords;
using testing::stateOf;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t stateSize = 261;

morvane keyed(const Bytes& key) {
    return morvane(key.data(), static_cast<std::uint8_t>(key.size()));
}

Bytes randomKey(std::mt19937& random) {
    return randomBytes(random, 1 + random() % 255);
}

TEST(MorvaneKnownAnswers, KeystreamMatchesEveryRecord) {
    const auto records = readRecords("morvane_keystream.txt");
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
        ASSERT_EQ(record.size(), 3u);
        const Bytes key = parseHex(record[0]);
        const unsigned long offset = std::stoul(record[1]);
        const Bytes expected = parseHex(record[2]);
        ASSERT_FALSE(key.empty());
        ASSERT_FALSE(expected.empty());

        morvane generator = keyed(key);
        for (unsigned long i = 0; i < offset; ++i) generator.encipher(0);
        Bytes actual;
        for (std::size_t i = 0; i < expected.size(); ++i) actual.push_back(generator.encipher(0));
        EXPECT_EQ(actual, expected) << "key " << record[0] << " offset " << offset;
    }
}

TEST(MorvaneKnownAnswers, StateAfterKeyingMatchesEveryRecord) {
    const auto records = readRecords("morvane_state.txt");
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
        ASSERT_EQ(record.size(), 2u);
        const Bytes key = parseHex(record[0]);
        const Bytes expected = parseHex(record[1]);
        ASSERT_EQ(expected.size(), stateSize);

        morvane generator;
        generator.setKey(key.data(), static_cast<std::uint8_t>(key.size()));
        EXPECT_EQ(stateOf(generator), expected) << "key " << record[0];
    }
}

TEST(MorvaneDraw, MaskIsSmallestAllOnesNotBelowLimit) {
    struct Case {
        std::uint8_t limit;
        std::uint8_t mask;
    };
    const Case cases[] = {{255, 255}, {128, 255}, {127, 127}, {64, 127},
                          {63, 63},   {2, 3},     {1, 1},     {0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(morvane_keying::drawMaskFor(c.limit), c.mask) << "limit " << int(c.limit);
    }
}

// Over random permutations, keys and running sums: every draw is in range,
// takes one to twelve steps, and a limit of 255 always takes exactly one.
TEST(MorvaneDraw, StaysInRangeWithinTwelveSteps) {
    std::mt19937 random(7);
    std::array<std::uint8_t, 256> permutation;
    for (unsigned i = 0; i < 256; ++i) permutation[i] = static_cast<std::uint8_t>(i);
    for (int round = 0; round < 2000; ++round) {
        std::shuffle(permutation.begin(), permutation.end(), random);
        const Bytes key = randomKey(random);
        const auto limit = static_cast<std::uint8_t>(random());
        auto drawSum = static_cast<std::uint8_t>(random());
        auto keyCursor = static_cast<std::uint16_t>(random() % key.size());
        unsigned steps = 0;
        const std::uint8_t drawn = morvane_keying::drawFromKey(
            permutation.data(), limit, key.data(), static_cast<std::uint8_t>(key.size()), drawSum,
            keyCursor, &steps);
        EXPECT_LE(drawn, limit);
        EXPECT_GE(steps, 1u);
        EXPECT_LE(steps, 12u);
        EXPECT_LT(keyCursor, key.size());

        std::uint8_t sum255 = drawSum;
        std::uint16_t cursor255 = keyCursor;
        morvane_keying::drawFromKey(permutation.data(), 255, key.data(),
                                    static_cast<std::uint8_t>(key.size()), sum255, cursor255,
                                    &steps);
        EXPECT_EQ(steps, 1u);
    }
}

// Limit 0: the draw ends on the first even drawSum, or on the twelfth step
// with 0, and must not divide by zero on the way (the sanitizer build traps).
TEST(MorvaneDraw, LimitZeroEndsOnEvenSumOrTwelfthStep) {
    std::array<std::uint8_t, 256> identity;
    for (unsigned i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);

    // Identity permutation and a one-byte key of 1: each step adds 2, so an
    // odd drawSum stays odd and the draw runs into the twelfth step.
    const std::uint8_t one = 1;
    std::uint8_t drawSum = 5;
    std::uint16_t keyCursor = 0;
    unsigned steps = 0;
    EXPECT_EQ(morvane_keying::drawFromKey(identity.data(), 0, &one, 1, drawSum, keyCursor, &steps), 0);
    EXPECT_EQ(steps, 12u);
    EXPECT_EQ(drawSum, 5 + 2 * 12);

    // An even drawSum after the first step ends the draw there.
    drawSum = 4;
    EXPECT_EQ(morvane_keying::drawFromKey(identity.data(), 0, &one, 1, drawSum, keyCursor, &steps), 0);
    EXPECT_EQ(steps, 1u);
    EXPECT_EQ(drawSum, 6);

    // Key {1, 2} from sum 0: 0+1 = 1 (odd), then 1+2 and the wrap's +2 = 5
    // (odd), then 5+1 = 6 (even) ends the draw on the third step.
    const std::uint8_t twoBytes[] = {1, 2};
    drawSum = 0;
    keyCursor = 0;
    EXPECT_EQ(morvane_keying::drawFromKey(identity.data(), 0, twoBytes, 2, drawSum, keyCursor, &steps), 0);
    EXPECT_EQ(steps, 3u);
    EXPECT_EQ(drawSum, 6);
    EXPECT_EQ(keyCursor, 1);
}

// With a one-byte key the cursor wraps after every step and every step adds
// the key byte and 1 to the looked-up entry.
TEST(MorvaneDraw, OneByteKeyWrapsEveryStep) {
    std::mt19937 random(11);
    std::array<std::uint8_t, 256> permutation;
    for (unsigned i = 0; i < 256; ++i) permutation[i] = static_cast<std::uint8_t>(i);
    std::shuffle(permutation.begin(), permutation.end(), random);
    for (int round = 0; round < 500; ++round) {
        const auto keyByte = static_cast<std::uint8_t>(random());
        const auto start = static_cast<std::uint8_t>(random());
        std::uint8_t drawSum = start;
        std::uint16_t keyCursor = 0;
        unsigned steps = 0;
        morvane_keying::drawFromKey(permutation.data(), 255, &keyByte, 1, drawSum, keyCursor, &steps);
        EXPECT_EQ(keyCursor, 0);
        EXPECT_EQ(drawSum, static_cast<std::uint8_t>(permutation[start] + keyByte + 1));
    }

    // And a whole keying with one byte gives a permutation.
    const std::uint8_t key = 0x12;
    morvane generator(&key, 1);
    Bytes entries(generator.stateBytes(), generator.stateBytes() + 256);
    std::sort(entries.begin(), entries.end());
    for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(entries[i], i);
}

TEST(MorvaneKeying, KeyingIsRepeatableAndReadsOnlyKeyLengthBytes) {
    std::mt19937 random(3);
    for (int round = 0; round < 50; ++round) {
        const Bytes key = randomKey(random);
        const auto length = static_cast<std::uint8_t>(key.size());

        morvane fresh;
        fresh.setKey(key.data(), length);

        // A generator that has been used, then keyed again, twice.
        morvane reused = keyed(randomKey(random));
        for (int i = 0; i < 1000; ++i) reused.encipher(static_cast<std::uint8_t>(random()));
        reused.setKey(key.data(), length);
        EXPECT_EQ(stateOf(reused), stateOf(fresh));
        reused.setKey(key.data(), length);
        EXPECT_EQ(stateOf(reused), stateOf(fresh));

        // The same key followed by different bytes in a longer buffer.
        Bytes padded = key;
        const Bytes tail = randomBytes(random, 64);
        padded.insert(padded.end(), tail.begin(), tail.end());
        morvane fromPadded(padded.data(), length);
        EXPECT_EQ(stateOf(fromPadded), stateOf(fresh));
        for (auto& byte : padded) byte = static_cast<std::uint8_t>(byte ^ 0xFF);
        std::copy(key.begin(), key.end(), padded.begin());
        morvane fromOtherPadding(padded.data(), length);
        EXPECT_EQ(stateOf(fromOtherPadding), stateOf(fresh));

        // A key at the very end of its own heap block: a read past it would
        // be caught by the address sanitizer.
        auto* exact = new std::uint8_t[key.size()];
        std::copy(key.begin(), key.end(), exact);
        morvane fromExact(exact, length);
        delete[] exact;
        EXPECT_EQ(stateOf(fromExact), stateOf(fresh));
    }
}

TEST(MorvaneKeying, WithoutKeyTheStateIsZeroAndLengthZeroIsUnkeyed) {
    const Bytes zero(stateSize, 0);
    const std::uint8_t key[] = {1, 2, 3};
    EXPECT_EQ(stateOf(morvane()), zero);
    EXPECT_EQ(stateOf(morvane(nullptr, 3)), zero);
    EXPECT_EQ(stateOf(morvane(key, 0)), zero);

    // Keying with length 0 gives the unkeyed start: descending permutation.
    morvane generator(key, 3);
    generator.setKey(key, 0);
    for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(generator.stateBytes()[i], 255 - i);
    morvane again(key, 3);
    again.setKey(key, 0);
    EXPECT_EQ(stateOf(again), stateOf(generator));
}

// An independent formulation of one step, with the rotation done as three
// swaps; it must agree with encipher also when the swapped slots coincide.
struct SwapModel {
    std::array<std::uint8_t, 256> p;
    std::uint8_t step, drift, stir, prevIn, prevOut;

    explicit SwapModel(const std::uint8_t* state) {
        std::memcpy(p.data(), state, 256);
        step = state[256];
        drift = state[257];
        stir = state[258];
        prevIn = state[259];
        prevOut = state[260];
    }
    std::uint8_t at(unsigned index) const { return p[index & 0xFF]; }
    std::uint8_t encipher(std::uint8_t b) {
        drift = static_cast<std::uint8_t>(drift + p[step]);
        step = static_cast<std::uint8_t>(step + 1);
        std::swap(p[prevOut], p[drift]);
        std::swap(p[drift], p[prevIn]);
        std::swap(p[prevIn], p[step]);
        stir = static_cast<std::uint8_t>(stir + at(p[step]));
        const std::uint8_t y = static_cast<std::uint8_t>(
            b ^ at(p[drift] + p[step]) ^ at(at(p[prevOut] + p[prevIn] + p[stir])));
        prevOut = y;
        prevIn = b;
        return y;
    }
    Bytes state() const {
        Bytes bytes(p.begin(), p.end());
        for (std::uint8_t r : {step, drift, stir, prevIn, prevOut}) bytes.push_back(r);
        return bytes;
    }
};

TEST(MorvaneEncipher, AgreesWithThreeSwapsAndKeepsAPermutation) {
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        morvane generator = keyed(randomKey(random));
        SwapModel model(generator.stateBytes());
        // Small inputs make prevInput collide with the other indices often.
        for (int i = 0; i < 20000; ++i) {
            const auto input = static_cast<std::uint8_t>(random() % (round % 2 ? 256 : 4));
            ASSERT_EQ(generator.encipher(input), model.encipher(input)) << "round " << round << " byte " << i;
        }
        EXPECT_EQ(stateOf(generator), model.state());
        Bytes entries(generator.stateBytes(), generator.stateBytes() + 256);
        std::sort(entries.begin(), entries.end());
        for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(entries[i], i);
    }
}

TEST(MorvaneEncipher, CopiesAndAlikeKeyedInstancesRunInLockstep) {
    std::mt19937 random(9);
    const Bytes key = randomKey(random);
    morvane first = keyed(key);
    morvane second = keyed(key);
    for (int i = 0; i < 777; ++i) {
        const auto input = static_cast<std::uint8_t>(random());
        ASSERT_EQ(first.encipher(input), second.encipher(input));
    }
    morvane copy = first;
    morvane assigned;
    assigned = first;
    for (int i = 0; i < 5000; ++i) {
        const auto input = static_cast<std::uint8_t>(random());
        const std::uint8_t expected = first.encipher(input);
        ASSERT_EQ(copy.encipher(input), expected);
        ASSERT_EQ(assigned.encipher(input), expected);
        ASSERT_EQ(second.encipher(input), expected);
    }
    EXPECT_EQ(stateOf(copy), stateOf(first));
    EXPECT_EQ(stateOf(assigned), stateOf(first));
}

TEST(MorvaneWipe, WipeStateAndDestructionZeroAllBytes) {
    const Bytes zero(stateSize, 0);
    const std::uint8_t key[] = {0xA5, 0x5A, 0x33};
    morvane generator(key, 3);
    generator.encipher(0x77);
    ASSERT_NE(stateOf(generator), zero);
    generator.wipeState();
    EXPECT_EQ(stateOf(generator), zero);

    // The destructor wipes the storage it leaves behind.
    alignas(morvane) unsigned char storage[sizeof(morvane)];
    auto* placed = new (storage) morvane(key, 3);
    placed->encipher(0x77);
    ASSERT_NE(Bytes(storage, storage + stateSize), zero);
    placed->~morvane();
    EXPECT_EQ(Bytes(storage, storage + stateSize), zero);
}

// The block forms give exactly what as many encipher(0) calls give, and leave
// the same state.
TEST(MorvaneBlocks, BlockFormsEqualThePerByteLoop) {
    std::mt19937 random(13);
    std::vector<std::size_t> lengths = {0, 1, 2, 255, 256, 257, 8191, 8192, 8193, 20000};
    for (int i = 0; i < 30; ++i) lengths.push_back(random() % 20001);
    for (const std::size_t length : lengths) {
        const morvane start = keyed(randomKey(random));
        for (const std::uint8_t flip : {std::uint8_t{0}, std::uint8_t{0xFF}, std::uint8_t{0x5C}}) {
            morvane reference = start;
            Bytes expected(length);
            for (auto& byte : expected) byte = static_cast<std::uint8_t>(reference.encipher(0) ^ flip);

            morvane block = start;
            Bytes actual(length + 1, 0xEE);
            block.fillKeystream(actual.data(), length, flip);
            EXPECT_EQ(Bytes(actual.begin(), actual.begin() + length), expected)
                << "length " << length << " flip " << int(flip);
            EXPECT_EQ(actual[length], 0xEE) << "wrote past the block";
            EXPECT_EQ(stateOf(block), stateOf(reference)) << "length " << length;
        }

        // Complemented keystream matches everywhere; each spoiled byte counts once.
        morvane reference = start;
        Bytes complement(length);
        for (auto& byte : complement) byte = static_cast<std::uint8_t>(255 - reference.encipher(0));
        morvane verifier = start;
        EXPECT_EQ(verifier.countComplementMismatches(complement.data(), length), 0u);
        EXPECT_EQ(stateOf(verifier), stateOf(reference));

        std::size_t spoiled = 0;
        for (std::size_t i = 0; i < length; i += 1 + random() % 700) {
            complement[i] = static_cast<std::uint8_t>(complement[i] + 1 + random() % 255);
            ++spoiled;
        }
        verifier = start;
        EXPECT_EQ(verifier.countComplementMismatches(complement.data(), length), spoiled);
        EXPECT_EQ(stateOf(verifier), stateOf(reference));
    }
}

}  // namespace
}  // namespace torsk

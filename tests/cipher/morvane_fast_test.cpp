// The block forms against the plain per-byte loop: same bytes, same final
// state, from every kind of start state and for lengths on both sides of the
// point where the block forms switch to their working copy; and every form of
// the keystream loop that this build holds (the portable one and, on x86-64,
// the two hand-scheduled ones) against encipher, call by call and on the
// known-answer vectors; and the choice of a form on the processor at hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cipher/morvane.h"
#include "cipher/keystream_loop.h"
#include "cipher/processor.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::randomBytes;
using testing::stateOf;

morvane randomlyKeyed(std::mt19937& random) {
    const Bytes key = randomBytes(random, 1 + random() % 255);
    return morvane(key.data(), static_cast<std::uint8_t>(key.size()));
}

// How often the steps of the reference run met each coincidence of the slots
// that one keystream step rotates (out, drift, 0, step) and of the displaced
// value: the cases that a fast form must get right although they are rare.
struct Coincidences {
    std::array<std::size_t, 10> counts{};
    std::size_t several = 0;

    void note(const morvane& generator) {
        const std::uint8_t* state = generator.stateBytes();
        if (state[259] != 0) return;  // prevInput is not yet 0
        const auto drift = static_cast<std::uint8_t>(state[257] + state[state[256]]);
        const auto step = static_cast<std::uint8_t>(state[256] + 1);
        const std::uint8_t out = state[260];
        const std::uint8_t displaced = state[out];
        const bool met[10] = {out == drift,       out == 0,         out == step,
                              drift == 0,         drift == step,    step == 0,
                              displaced == out,   displaced == drift, displaced == 0,
                              displaced == step};
        std::size_t metNow = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            counts[i] += met[i];
            metNow += met[i];
        }
        several += metNow > 1;
    }
};

// The per-byte reference: count encipher(0) calls.
Bytes referenceKeystream(morvane& generator, std::size_t count, Coincidences& seen) {
    Bytes keystream(count);
    for (auto& byte : keystream) {
        seen.note(generator);
        byte = generator.encipher(0);
    }
    return keystream;
}

std::vector<morvane> startStates(std::mt19937& random) {
    std::vector<morvane> states;
    for (int i = 0; i < 40; ++i) states.push_back(randomlyKeyed(random));
    // Keyed, then run on with other inputs: prevInput is not 0 at the start.
    for (int i = 0; i < 20; ++i) {
        morvane generator = randomlyKeyed(random);
        for (std::size_t n = random() % 3000; n > 0; --n) generator.encipher(static_cast<std::uint8_t>(1 + random() % 255));
        states.push_back(generator);
    }
    // Unkeyed: descending permutation and the fixed registers.
    const std::uint8_t anyKey = 1;
    morvane unkeyed;
    unkeyed.setKey(&anyKey, 0);
    states.push_back(unkeyed);
    // All zero, as constructed without a key and after a wipe, and then fed
    // other bytes: its entries stay 0 but the registers do not.
    states.push_back(morvane());
    morvane wiped = randomlyKeyed(random);
    wiped.wipeState();
    states.push_back(wiped);
    morvane zeroEntries;
    for (int i = 0; i < 300; ++i) zeroEntries.encipher(static_cast<std::uint8_t>(random()));
    states.push_back(zeroEntries);
    return states;
}

TEST(MorvaneFastForms, EqualThePerByteLoopInBytesAndState) {
    std::mt19937 random(2024);
    const std::vector<std::size_t> fixedLengths = {0, 1, 2, 63, 64, 255, 256, 257, 258, 1000, 8191, 8192, 8193};
    Coincidences seen;
    std::size_t round = 0;
    for (const morvane& start : startStates(random)) {
        std::vector<std::size_t> lengths = fixedLengths;
        for (int i = 0; i < 3; ++i) lengths.push_back(random() % 20001);
        for (const std::size_t length : lengths) {
            ++round;
            morvane reference = start;
            const Bytes keystream = referenceKeystream(reference, length, seen);

            const std::uint8_t flip = (round % 3 == 0) ? 0x00 : (round % 3 == 1) ? 0xFF : 0x3C;
            morvane filler = start;
            Bytes block(length + 1, 0xA5);
            filler.fillKeystream(block.data(), length, flip);
            for (std::size_t i = 0; i < length; ++i) {
                ASSERT_EQ(block[i], keystream[i] ^ flip) << "byte " << i << " of " << length << ", round " << round;
            }
            EXPECT_EQ(block[length], 0xA5) << "wrote past the block, round " << round;
            EXPECT_EQ(stateOf(filler), stateOf(reference)) << "length " << length << ", round " << round;

            Bytes complement(length);
            for (std::size_t i = 0; i < length; ++i) complement[i] = static_cast<std::uint8_t>(255 - keystream[i]);
            std::size_t spoiled = 0;
            if (round % 2 == 0) {
                for (std::size_t i = random() % 97; i < length; i += 1 + random() % 997) {
                    complement[i] = static_cast<std::uint8_t>(complement[i] + 1 + random() % 255);
                    ++spoiled;
                }
            }
            morvane verifier = start;
            EXPECT_EQ(verifier.countComplementMismatches(complement.data(), length), spoiled)
                << "length " << length << ", round " << round;
            EXPECT_EQ(stateOf(verifier), stateOf(reference)) << "length " << length << ", round " << round;
        }
    }
    // The runs met every coincidence often, and several at once too, so the
    // comparison above covered the rare steps.
    for (std::size_t i = 0; i < seen.counts.size(); ++i) EXPECT_GE(seen.counts[i], 500u) << "coincidence " << i;
    EXPECT_GE(seen.several, 5u);
}

// Blocks of mixed forms and lengths, one after the other, continue one stream.
TEST(MorvaneFastForms, ConsecutiveBlocksContinueOneStream) {
    std::mt19937 random(77);
    for (int round = 0; round < 10; ++round) {
        morvane blocks = randomlyKeyed(random);
        morvane reference = blocks;
        Coincidences unused;
        for (int call = 0; call < 30; ++call) {
            const std::size_t length = (call % 4 == 0) ? 8192 : random() % 3000;
            if (call % 3 == 2) {
                // A byte that is not 0 in between: prevInput is not 0 when the next block starts.
                const auto input = static_cast<std::uint8_t>(1 + random() % 255);
                ASSERT_EQ(blocks.encipher(input), reference.encipher(input));
            }
            const Bytes keystream = referenceKeystream(reference, length, unused);
            if (call % 3 == 1) {
                Bytes complement(length);
                for (std::size_t i = 0; i < length; ++i) complement[i] = static_cast<std::uint8_t>(~keystream[i]);
                ASSERT_EQ(blocks.countComplementMismatches(complement.data(), length), 0u)
                    << "round " << round << ", call " << call;
            } else {
                Bytes block(length);
                blocks.fillKeystream(block.data(), length, 0);
                ASSERT_EQ(block, keystream) << "round " << round << ", call " << call;
            }
            ASSERT_EQ(stateOf(blocks), stateOf(reference)) << "round " << round << ", call " << call;
        }
    }
}

// What the overwrite engine's checkpoints rest on: a state saved as its 261
// bytes and loaded into another generator goes on with the same keystream,
// and advance leaves the state that as many keystream bytes leave.
TEST(MorvaneFastForms, SavedStatesAndAdvanceContinueTheStream) {
    std::mt19937 random(4711);
    for (const morvane& start : startStates(random)) {
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256},
                                         std::size_t{8192}, std::size_t{3 * 8192 + 17}}) {
            morvane reference = start;
            Coincidences unused;
            referenceKeystream(reference, length, unused);
            morvane advanced = start;
            advanced.advance(length);
            ASSERT_EQ(stateOf(advanced), stateOf(reference)) << "length " << length;

            morvane loaded = randomlyKeyed(random);
            loaded.loadState(reference.stateBytes());
            ASSERT_EQ(stateOf(loaded), stateOf(reference));
            Bytes fromLoaded(777);
            loaded.fillKeystream(fromLoaded.data(), fromLoaded.size(), 0);
            ASSERT_EQ(fromLoaded, referenceKeystream(reference, 777, unused));
        }
    }
}

// A state of 261 bytes: permutation, then stepIndex, driftIndex, stirIndex,
// prevInput, prevOutput.
using StateBytes = std::array<std::uint8_t, morvane::stateSize>;

morvane loaded(const StateBytes& bytes) {
    morvane generator;
    generator.loadState(bytes.data());
    return generator;
}

void randomRegisters(std::mt19937& random, StateBytes& state) {
    for (std::size_t i = 256; i < state.size(); ++i) state[i] = static_cast<std::uint8_t>(random());
}

// Start states for the comparison of the keystream loop's forms, by kind.
struct StartState {
    std::string kind;
    morvane generator;
};

std::vector<StartState> loopStartStates(std::mt19937& random) {
    std::vector<StartState> states;
    for (int i = 0; i < 6; ++i) states.push_back({"keyed", randomlyKeyed(random)});
    // A random permutation with random registers, prevInput among them.
    for (int i = 0; i < 6; ++i) {
        StateBytes state;
        std::iota(state.begin(), state.begin() + 256, 0);
        std::shuffle(state.begin(), state.begin() + 256, random);
        randomRegisters(random, state);
        states.push_back({"random permutation", loaded(state)});
    }
    // Any 261 bytes: mostly not a permutation, which the block forms must
    // follow just as well.
    for (int i = 0; i < 3; ++i) {
        StateBytes state;
        for (auto& byte : state) byte = static_cast<std::uint8_t>(random());
        states.push_back({"random bytes", loaded(state)});
    }
    // Entries near their own index (the identity, or it with a few swaps of
    // near neighbours, or a short rotation): the displaced value is a slot,
    // drift meets step and out meets the slots far more often than in a
    // random state, until the rotations have mixed the permutation.
    for (int i = 0; i < 12; ++i) {
        StateBytes state;
        std::iota(state.begin(), state.begin() + 256, 0);
        if (i % 3 == 1) {
            for (int swaps = 1 + i; swaps > 0; --swaps) {
                const std::size_t at = random() % 255;
                std::swap(state[at], state[at + 1]);
            }
        } else if (i % 3 == 2) {
            std::rotate(state.begin(), state.begin() + 1 + i % 4, state.begin() + 256);
        }
        randomRegisters(random, state);
        if (i % 2 == 0) state[259] = 0;  // prevInput 0: the first step is one of the loop's too
        states.push_back({"near identity", loaded(state)});
    }
    // A random permutation whose registers make the first steps coincide:
    // step about to wrap to 0, drift 0 or at step, out at drift or a fixed
    // point of the permutation.
    for (int i = 0; i < 12; ++i) {
        StateBytes state;
        std::iota(state.begin(), state.begin() + 256, 0);
        std::shuffle(state.begin(), state.begin() + 256, random);
        state[256] = static_cast<std::uint8_t>(254 + i % 3);
        state[257] = static_cast<std::uint8_t>((i % 2 == 0) ? 0 : state[256]);
        state[258] = static_cast<std::uint8_t>(random());
        state[259] = 0;
        const std::uint8_t out = static_cast<std::uint8_t>((i % 4 < 2) ? state[257] : random());
        state[260] = out;
        if (i % 3 == 0) {
            // The entry at out is out itself.
            const auto holder = std::find(state.begin(), state.begin() + 256, out) - state.begin();
            std::swap(state[holder], state[out]);
        }
        states.push_back({"coinciding registers", loaded(state)});
    }
    return states;
}

// Which block form a call uses.
enum class Call { fill, complement, advance };

// Every form of the keystream loop against encipher(0): from each start state a
// run of calls of 0 to 3 blocks of every block form, the bytes (or the count)
// and all 261 state bytes compared after every call.
TEST(KeystreamLoopForms, EveryFormEqualsEncipherCallByCall) {
    constexpr std::size_t blockSize = 8192;
    const std::vector<std::size_t> edgeSizes = {0,    1,    255,  256,           257,           1023,
                                                1024, 1025, 2049, blockSize - 1, blockSize,     blockSize + 1,
                                                2 * blockSize,   3 * blockSize - 1, 3 * blockSize};
    for (const keystream_loop::Form& form : keystream_loop::everyForm) {
        SCOPED_TRACE(form.name);
        std::mt19937 random(1900);
        Coincidences seen;
        std::size_t calls = 0;
        for (const StartState& start : loopStartStates(random)) {
            morvane reference = start.generator;
            morvane blocks = start.generator;
            for (int call = 0; call < 8; ++call, ++calls) {
                const std::size_t length =
                    (calls % 3 == 0) ? edgeSizes[(calls / 3) % edgeSizes.size()] : random() % (3 * blockSize + 1);
                const auto kind = static_cast<Call>(random() % 3);
                const std::string where = start.kind + ", call " + std::to_string(call) + ", kind " +
                                          std::to_string(static_cast<int>(kind)) + ", length " +
                                          std::to_string(length);
                const Bytes keystream = referenceKeystream(reference, length, seen);
                if (kind == Call::fill) {
                    const auto flip = static_cast<std::uint8_t>((call % 2 == 0) ? 0x00 : random() % 256);
                    Bytes block(length + 1, 0x5A);
                    keystream_loop::BlockForms::fillKeystream(blocks, form, block.data(), length, flip);
                    for (std::size_t i = 0; i < length; ++i) {
                        ASSERT_EQ(block[i], keystream[i] ^ flip) << "byte " << i << ", " << where;
                    }
                    ASSERT_EQ(block[length], 0x5A) << "wrote past the block, " << where;
                } else if (kind == Call::complement) {
                    Bytes data(length);
                    std::size_t spoiled = 0;
                    for (std::size_t i = 0; i < length; ++i) {
                        const bool spoil = random() % 61 == 0;
                        data[i] = static_cast<std::uint8_t>(~keystream[i] + (spoil ? 1 + random() % 255 : 0));
                        spoiled += spoil;
                    }
                    ASSERT_EQ(keystream_loop::BlockForms::countComplementMismatches(blocks, form, data.data(), length),
                              spoiled)
                        << where;
                } else {
                    keystream_loop::BlockForms::advance(blocks, form, length);
                }
                ASSERT_EQ(stateOf(blocks), stateOf(reference)) << where;
                // Now and then a byte that is not 0 in between, as a caller of
                // encipher may feed: prevInput is not 0 when the next call starts.
                if (call % 4 == 3) {
                    const auto input = static_cast<std::uint8_t>(1 + random() % 255);
                    ASSERT_EQ(blocks.encipher(input), reference.encipher(input));
                }
            }
        }
        // The runs met every coincidence of the rotated slots, and several at
        // once, many times over.
        for (std::size_t i = 0; i < seen.counts.size(); ++i) EXPECT_GE(seen.counts[i], 2000u) << "coincidence " << i;
        EXPECT_GE(seen.several, 100u);
    }
}

// The known-answer keystreams through every form: one block call from the
// keyed state over the whole record (at least 1024 bytes, so that the form
// runs), and advance to the record's offset followed by a fill of its bytes.
TEST(KeystreamLoopForms, EveryFormGivesTheKnownKeystream) {
    const auto records = testing::readRecords("morvane_keystream.txt");
    ASSERT_FALSE(records.empty());
    for (const keystream_loop::Form& form : keystream_loop::everyForm) {
        SCOPED_TRACE(form.name);
        for (const auto& record : records) {
            ASSERT_EQ(record.size(), 3u);
            const Bytes key = testing::parseHex(record[0]);
            const std::size_t offset = std::stoul(record[1]);
            const Bytes expected = testing::parseHex(record[2]);
            const morvane keyed(key.data(), static_cast<std::uint8_t>(key.size()));

            morvane whole = keyed;
            Bytes block(std::max<std::size_t>(offset + expected.size(), 1024));
            keystream_loop::BlockForms::fillKeystream(whole, form, block.data(), block.size(), 0);
            EXPECT_EQ(Bytes(block.begin() + offset, block.begin() + offset + expected.size()), expected)
                << "key " << record[0] << " offset " << offset;

            morvane stepped = keyed;
            keystream_loop::BlockForms::advance(stepped, form, offset);
            Bytes tail(expected.size() + 1024);
            keystream_loop::BlockForms::fillKeystream(stepped, form, tail.data(), tail.size(), 0);
            EXPECT_EQ(Bytes(tail.begin(), tail.begin() + expected.size()), expected)
                << "key " << record[0] << " offset " << offset;
        }
    }
}

TEST(Processor, SignatureGivesFamilyAndModel) {
    struct Case {
        std::uint32_t signature;
        unsigned family;
        unsigned model;
    };
    const Case cases[] = {
        {0x00B00F21, 0x1A, 0x02},  // Zen 5 EPYC: base family 0xF plus extended 0xB
        {0x00A00F11, 0x19, 0x01},  // Zen 3 EPYC
        {0x00830F10, 0x17, 0x31},  // Zen 2 EPYC: the extended model counts for family 0xF
        {0x00600F12, 0x15, 0x01},  // Bulldozer
        {0x000606A6, 0x06, 0x6A},  // Ice Lake server: family 6 takes the extended model
        {0x00000F29, 0x0F, 0x02},  // base family 0xF, no extended family
        {0x00F10543, 0x05, 0x04},  // family 5: the extended fields do not count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(familyOf(c.signature), c.family) << std::hex << c.signature;
        EXPECT_EQ(modelOf(c.signature), c.model) << std::hex << c.signature;
    }
}

// What cpuid says here, against what the system's own report of the
// processor says.
TEST(Processor, CurrentProcessorAgreesWithTheSystem) {
    // An emulator shows the host's /proc/cpuinfo, not the processor it
    // emulates (and cpuid is x86's alone).
    if (const char* emulator = testing::emulatorName())
        GTEST_SKIP() << emulator << " shows the host's /proc/cpuinfo, not the processor it runs the program on";
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string vendor;
    long family = -1;
    long model = -1;
    for (std::string line; std::getline(cpuinfo, line) && (vendor.empty() || family < 0 || model < 0);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 2 > line.size()) continue;
        const std::string name = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        const std::string value = line.substr(colon + 2);
        if (name == "vendor_id") vendor = value;
        if (name == "cpu family") family = std::stol(value);
        if (name == "model") model = std::stol(value);
    }
    if (vendor.empty() || family < 0 || model < 0) GTEST_SKIP() << "no x86 /proc/cpuinfo here";
    const ProcessorId processor = currentProcessor();
    EXPECT_EQ(processor.vendor, vendor);
    EXPECT_EQ(processor.family, static_cast<unsigned>(family));
    EXPECT_EQ(processor.model, static_cast<unsigned>(model));
}

// The form follows the processor the program runs on, never the build's:
// the Zen form for AMD's Zen families, the x86-64 form for any other x86-64;
// the portable form everywhere when it is asked for.
TEST(KeystreamLoopForms, FormFollowsTheProcessor) {
    struct Case {
        const char* vendor;
        unsigned family;
        const char* form;
    };
    const Case cases[] = {
        {"AuthenticAMD", 0x17, "zen"},    {"AuthenticAMD", 0x19, "zen"},    {"AuthenticAMD", 0x1A, "zen"},
        {"AuthenticAMD", 0x15, "x86-64"}, {"AuthenticAMD", 0x18, "x86-64"}, {"AuthenticAMD", 0x1B, "x86-64"},
        {"GenuineIntel", 0x06, "x86-64"}, {"GenuineIntel", 0x19, "x86-64"}, {"HygonGenuine", 0x18, "x86-64"},
        {"", 0, "x86-64"},
    };
    for (const Case& c : cases) {
        const char* expected = c.form;
#if !TORSK_CIPHER_X86_64
        expected = "portable";
#endif
        EXPECT_STREQ(keystream_loop::formFor({c.vendor, c.family, 0}).name, expected)
            << c.vendor << " family " << c.family;
    }
    EXPECT_EQ(&keystream_loop::chosenForm(), &keystream_loop::formFor(currentProcessor()));
#if defined(__x86_64__) && defined(__ELF__) && !defined(TORSK_PORTABLE_CIPHER)
    EXPECT_EQ(std::size(keystream_loop::everyForm), 3u);
#else
    EXPECT_STREQ(keystream_loop::chosenForm().name, "portable");
    EXPECT_EQ(std::size(keystream_loop::everyForm), 1u);
#endif
}

}  // namespace
}  // namespace torsk

// The block forms of the keystream. They give exactly what the same number of
// encipher(0) calls give and leave the same state, but run on a wider working
// copy of the permutation that lives only for one call.
//
// What limits a step is its chain of dependent table reads: the output of one
// step is an index of the next. encipher needs five reads in a row for it;
// here it takes three, thanks to a second table that holds the permutation
// applied twice. Keeping that table right needs the inverse permutation as
// well, which tells the entries that point at a slot the rotation changed.
//
// Every table entry is 32 bits wide and every value is kept multiplied by 4,
// as the byte offset of its entry, so that a value indexes a table without
// any scaling. A step whose four rotated slots all differ, and whose displaced
// value is not one of them, takes its rotation from registers; the others
// (about one step in 26) go through slowStep, which makes no such assumption.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/morvane.h"

namespace torsk {
namespace {

// Below this many bytes the working copy costs more than it saves.
constexpr std::size_t workingCopyThreshold = 256;

// A value modulo 256, as a byte offset: 255 * 4.
constexpr std::uint32_t offsetMask = 0x3FC;
constexpr std::uint32_t slotZero = 0;
constexpr std::uint32_t offsetStep = 4;

// The three tables of the working copy, 1 KiB each, in one block of storage:
// twice[x] == entry[entry[x]], and entry[holder[v]] == v. Every argument and
// every result is a byte offset (a value times 4).
class WorkingTables {
public:
    explicit WorkingTables(unsigned char* base) : base_(base) {}

    std::uint32_t twice(std::uint32_t at) const { return read(base_ + at); }
    std::uint32_t entry(std::uint32_t at) const { return read(base_ + entryTable + at); }
    std::uint32_t holder(std::uint32_t value) const { return read(base_ + holderTable + value); }
    void setTwice(std::uint32_t at, std::uint32_t value) const { write(base_ + at, value); }
    void setEntry(std::uint32_t at, std::uint32_t value) const { write(base_ + entryTable + at, value); }
    void setHolder(std::uint32_t value, std::uint32_t at) const { write(base_ + holderTable + value, at); }

    static constexpr std::size_t words = 3 * 256;

private:
    // Byte offsets of the tables; twice is at 0.
    static constexpr std::size_t entryTable = 1024;
    static constexpr std::size_t holderTable = 2048;

    static std::uint32_t read(const unsigned char* at) {
        std::uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    static void write(unsigned char* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }

    unsigned char* base_;
};

// The working copy is as secret as the state it came from.
void wipeWorkingCopy(std::uint32_t (&storage)[WorkingTables::words]) {
    volatile std::uint32_t* const words = storage;
    for (std::size_t i = 0; i < WorkingTables::words; ++i) words[i] = 0;
}

struct SlowStepResult {
    std::uint32_t output;
    std::uint32_t stir;
};

// One exact step for any coincidence of the rotated slots out, drift, 0 and
// step (drift and step already advanced). The four moves of the rotation are
// played in their order on the values read before it: displaced (at out),
// atDrift, atZero and atStep; a read of a slot that a move has already
// written sees what that move wrote.
[[gnu::noinline]] SlowStepResult slowStep(unsigned char* base, std::uint32_t out,
                                          std::uint32_t drift, std::uint32_t step,
                                          std::uint32_t stir, std::uint32_t displaced,
                                          std::uint32_t atDrift, std::uint32_t atStep,
                                          std::uint32_t atZero) {
    const WorkingTables tables(base);
    // Moves in order: drift -> out, 0 -> drift, step -> 0, displaced -> step.
    const std::uint32_t toDrift = (out == slotZero) ? atDrift : atZero;
    const std::uint32_t toZero = (step == drift) ? toDrift : (step == out) ? atDrift : atStep;
    // The last move that wrote a slot decides its new entry.
    const std::uint32_t newAtStep = displaced;
    const std::uint32_t newAtZero = (step == slotZero) ? displaced : toZero;
    const std::uint32_t newAtDrift = (drift == step) ? displaced : (drift == slotZero) ? toZero : toDrift;
    const std::uint32_t newAtOut = (out == step)       ? displaced
                                   : (out == slotZero) ? toZero
                                   : (out == drift)    ? toDrift
                                                       : atDrift;

    // Which entries pointed at the slots before the rotation.
    const std::uint32_t heldOut = tables.holder(out);
    const std::uint32_t heldDrift = tables.holder(drift);
    const std::uint32_t heldZero = tables.holder(slotZero);
    const std::uint32_t heldStep = tables.holder(step);

    tables.setEntry(out, newAtOut);
    tables.setEntry(drift, newAtDrift);
    tables.setEntry(slotZero, newAtZero);
    tables.setEntry(step, newAtStep);
    tables.setHolder(newAtOut, out);
    tables.setHolder(newAtDrift, drift);
    tables.setHolder(newAtZero, slotZero);
    tables.setHolder(newAtStep, step);

    // An entry outside the slots that points at a slot now reaches that
    // slot's new entry; one inside them is set again just below.
    tables.setTwice(heldOut, newAtOut);
    tables.setTwice(heldDrift, newAtDrift);
    tables.setTwice(heldZero, newAtZero);
    tables.setTwice(heldStep, newAtStep);
    tables.setTwice(out, tables.entry(newAtOut));
    tables.setTwice(drift, tables.entry(newAtDrift));
    tables.setTwice(slotZero, tables.entry(newAtZero));
    tables.setTwice(step, tables.entry(newAtStep));

    stir = (stir + tables.entry(displaced)) & offsetMask;
    const std::uint32_t output =
        tables.entry((newAtDrift + newAtStep) & offsetMask) ^
        tables.twice((newAtOut + newAtZero + tables.entry(stir)) & offsetMask);
    return {output, stir};
}

}  // namespace

// Runs count keystream steps, the input always 0, hands each keystream byte
// to sink(index, byte) and returns the sink. The first step goes through
// encipher, so that prevInput is 0 from then on: slot 0 is always one of the
// rotated slots.
template <class Sink>
Sink morvane::runKeystream(std::size_t count, Sink sink) {
    if (count < workingCopyThreshold) {
        for (std::size_t i = 0; i < count; ++i) sink(i, encipher(0));
        return sink;
    }
    sink(0, encipher(0));

    // Zeroed first for the one state whose entries are not a permutation, the
    // all-zero start (its entries stay 0 whatever it enciphers): the inverse
    // then has gaps, which must still hold offsets inside the tables. Such a
    // state never takes the fast path, as its drift stays 0, and the slow path
    // is exact for it.
    std::uint32_t storage[WorkingTables::words] = {};
    // Read back through a volatile, the address of the tables is opaque to
    // the optimiser, which then keeps it in a register and reads an entry at
    // register plus offset. On the x86 cores measured that is a cycle less
    // per dependent read than a frame-relative address with an index.
    unsigned char* volatile opaqueBase = reinterpret_cast<unsigned char*>(storage);
    unsigned char* const base = opaqueBase;
    const WorkingTables tables(base);
    for (std::uint32_t i = 0; i < 256; ++i) {
        tables.setEntry(4 * i, 4u * permutation[i]);
        tables.setHolder(4u * permutation[i], 4 * i);
    }
    for (std::uint32_t i = 0; i < 256; ++i) tables.setTwice(4 * i, tables.entry(tables.entry(4 * i)));

    std::uint32_t step = 4u * stepIndex;
    std::uint32_t drift = 4u * driftIndex;
    std::uint32_t stir = 4u * stirIndex;
    std::uint32_t out = 4u * prevOutput;

    for (std::size_t i = 1; i < count; ++i) {
        drift = (drift + tables.entry(step)) & offsetMask;
        step = (step + offsetStep) & offsetMask;

        // The rotation moves the entry at drift to out, at 0 to drift, at step
        // to 0, and the displaced entry at out to step.
        const std::uint32_t displaced = tables.entry(out);
        const std::uint32_t displacedTwice = tables.twice(out);
        const std::uint32_t atDrift = tables.entry(drift);
        const std::uint32_t atZero = tables.entry(slotZero);
        const std::uint32_t atStep = tables.entry(step);

        std::uint32_t output;
        if (out != drift && out != slotZero && out != step && drift != slotZero && drift != step &&
            step != slotZero && displaced != out && displaced != drift && displaced != slotZero &&
            displaced != step) [[likely]] {
            tables.setEntry(out, atDrift);
            tables.setEntry(drift, atZero);
            tables.setEntry(slotZero, atStep);
            tables.setEntry(step, displaced);
            tables.setHolder(atDrift, out);
            tables.setHolder(atZero, drift);
            tables.setHolder(atStep, slotZero);
            tables.setHolder(displaced, step);
            tables.setTwice(out, tables.entry(atDrift));
            tables.setTwice(drift, tables.entry(atZero));
            tables.setTwice(slotZero, tables.entry(atStep));
            // The displaced value is not a rotated slot, so the entry at it
            // stays: it is the twice entry of step, where the displaced value
            // now stands, and what stir takes.
            tables.setTwice(step, displacedTwice);
            tables.setTwice(tables.holder(out), atDrift);
            tables.setTwice(tables.holder(drift), atZero);
            tables.setTwice(tables.holder(slotZero), atStep);
            tables.setTwice(tables.holder(step), displaced);

            stir = (stir + displacedTwice) & offsetMask;
            output = tables.entry((atZero + displaced) & offsetMask) ^
                     tables.twice((atDrift + atStep + tables.entry(stir)) & offsetMask);
        } else {
            const SlowStepResult result =
                slowStep(base, out, drift, step, stir, displaced, atDrift, atStep, atZero);
            output = result.output;
            stir = result.stir;
        }
        out = output;
        sink(i, static_cast<std::uint8_t>(output >> 2));
    }

    for (std::uint32_t i = 0; i < 256; ++i) permutation[i] = static_cast<std::uint8_t>(tables.entry(4 * i) >> 2);
    stepIndex = static_cast<std::uint8_t>(step >> 2);
    driftIndex = static_cast<std::uint8_t>(drift >> 2);
    stirIndex = static_cast<std::uint8_t>(stir >> 2);
    prevInput = 0;
    prevOutput = static_cast<std::uint8_t>(out >> 2);

    wipeWorkingCopy(storage);
    return sink;
}

namespace {

struct KeystreamWriter {
    std::uint8_t* block;
    void operator()(std::size_t i, std::uint8_t keystream) { block[i] = keystream; }
};

// A data byte matches when it is the complement of its keystream byte.
struct ComplementChecker {
    const std::uint8_t* data;
    std::size_t mismatches;
    void operator()(std::size_t i, std::uint8_t keystream) {
        mismatches += static_cast<std::uint8_t>(data[i] + keystream) != 0xFF;
    }
};

}  // namespace

void morvane::fillKeystream(std::uint8_t* block, std::size_t count, std::uint8_t flip) {
    runKeystream(count, KeystreamWriter{block});
    // Apart, so that the loop above has one value less to carry.
    if (flip != 0) {
        for (std::size_t i = 0; i < count; ++i) block[i] = static_cast<std::uint8_t>(block[i] ^ flip);
    }
}

std::size_t morvane::countComplementMismatches(const std::uint8_t* data, std::size_t count) {
    return runKeystream(count, ComplementChecker{data, 0}).mismatches;
}

void morvane::advance(std::size_t count) {
    runKeystream(count, [](std::size_t, std::uint8_t) {});
}

}  // namespace torsk

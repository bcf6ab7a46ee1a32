// The block forms of the keystream. They give exactly what the same number of
// encipher(0) calls give and leave the same state, but run on a wider working
// copy of the permutation that lives only for one call. The portable form of
// the keystream loop is here, and the choice of a form on the processor at
// hand; the x86-64 form is in keystream_loop_x86_64.cpp, the Zen form in
// keystream_loop_zen.cpp.
//
// What limits a step is its dependency chain of table reads: the output of one
// step is an index of the next. encipher needs five reads in a row for it;
// here it takes three, thanks to a second table that holds the permutation
// applied twice. Keeping that table right needs the inverse permutation as
// well, which tells the entries that point at a slot the rotation changed.
//
// The portable form and the x86-64 form read 32-bit entries (the words
// layout), the Zen form bytes (the bytes layout; keystream_loop.h describes
// both); the portable form keeps every value multiplied by 4, as the byte
// offset of its entry, so that a value indexes a table without any scaling.
// A step whose four rotated slots all differ, and whose displaced value is
// not one of them, takes its rotation from registers; the others (about one
// step in 26) go through slowStep, which makes no such assumption.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/morvane.h"
#include "cipher/keystream_loop.h"
#include "cipher/morvane_draw.h"

namespace torsk {

using keystream_loop::Form;
using keystream_loop::Layout;
using keystream_loop::Registers;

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

bool isPermutation(const std::uint8_t (&entries)[256]) {
    bool seen[256] = {};
    for (const std::uint8_t value : entries) seen[value] = true;
    for (const bool found : seen) {
        if (!found) return false;
    }
    return true;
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

namespace keystream_loop {

void runPortable(unsigned char* storage, Registers& registers, std::uint8_t* keystream, std::size_t count) {
    // Read back through a volatile, the address of the tables is opaque to
    // the optimiser, which then keeps it in a register and reads an entry at
    // register plus offset. On the x86 cores measured that is a cycle less
    // per dependent read than a frame-relative address with an index.
    unsigned char* volatile opaqueBase = storage;
    unsigned char* const base = opaqueBase;
    const WorkingTables tables(base);

    std::uint32_t step = registers.step;
    std::uint32_t drift = registers.drift;
    std::uint32_t stir = registers.stir;
    std::uint32_t out = registers.out;

    for (std::size_t i = 0; i < count; ++i) {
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
        keystream[i] = static_cast<std::uint8_t>(output >> 2);
    }

    registers = {step, drift, stir, out};
}

}  // namespace keystream_loop

namespace {

// The keystream goes to the caller in chunks of this many bytes.
constexpr std::size_t chunkSize = 1024;

// The working copy and the chunk that the keystream loop writes, in one page:
// the chunk's stores then never share the low twelve address bits with a read
// of the tables, which the core would otherwise take for a possible overlap
// and hold back. The page's alignment is also the 512 that the byte layout
// asks.
struct alignas(4096) WorkingArea {
    unsigned char tables[keystream_loop::tableBytes];
    std::uint8_t keystream[chunkSize];
};
static_assert(sizeof(WorkingArea) == 4096);
static_assert(WorkingTables::words * 4 == keystream_loop::tableBytes);

// The byte layout's tables, as offsets into the block.
constexpr std::size_t byteEntry = 0;
constexpr std::size_t byteHolder = 512;
constexpr std::size_t byteTwice = 768;

void storeWord(unsigned char* tables, std::size_t word, std::uint32_t value) {
    std::memcpy(tables + 4 * word, &value, sizeof value);
}

std::uint32_t loadWord(const unsigned char* tables, std::size_t word) {
    std::uint32_t value;
    std::memcpy(&value, tables + 4 * word, sizeof value);
    return value;
}

// The working copy of a permutation in the form's layout.
void buildTables(const Form& form, const std::uint8_t (&permutation)[256], unsigned char* tables) {
    if (form.layout == Layout::bytes) {
        for (unsigned i = 0; i < 256; ++i) {
            tables[byteEntry + i] = permutation[i];
            tables[byteEntry + 256 + i] = permutation[i];
            tables[byteHolder + permutation[i]] = static_cast<unsigned char>(i);
        }
        for (unsigned i = 0; i < 256; ++i) tables[byteTwice + i] = permutation[permutation[i]];
        return;
    }
    const std::uint32_t unit = form.unit;
    for (unsigned i = 0; i < 256; ++i) {
        storeWord(tables, 256 + i, unit * permutation[i]);
        storeWord(tables, 512 + permutation[i], unit * i);
        storeWord(tables, i, unit * permutation[permutation[i]]);
    }
}

// The permutation that the working copy holds.
void readTables(const Form& form, const unsigned char* tables, std::uint8_t (&permutation)[256]) {
    for (unsigned i = 0; i < 256; ++i) {
        permutation[i] = (form.layout == Layout::bytes)
                             ? tables[byteEntry + i]
                             : static_cast<std::uint8_t>(loadWord(tables, 256 + i) / form.unit);
    }
}

}  // namespace

// Runs count keystream steps, the input always 0, and hands their bytes to
// the sink in chunks: sink.take(done, bytes, n) for the n bytes from position
// done on. The first step goes through encipher, so that prevInput is 0 from
// then on: slot 0 is always one of the rotated slots.
template <class Sink>
void morvane::runKeystream(std::size_t count, const Form& form, Sink& sink) {
    if (count == 0) return;
    // The working copy needs the inverse of the permutation. A state whose
    // entries are not a permutation (the all-zero start, or bytes loaded as
    // they came) keeps its entries' multiset for ever, so it takes the
    // per-byte loop for good.
    if (count < workingCopyThreshold || !isPermutation(permutation)) {
        std::uint8_t keystream[chunkSize];
        for (std::size_t done = 0; done < count;) {
            const std::size_t part = (count - done < chunkSize) ? count - done : chunkSize;
            for (std::size_t i = 0; i < part; ++i) keystream[i] = encipher(0);
            sink.take(done, keystream, part);
            done += part;
        }
        morvane_keying::wipeBytes(keystream, sizeof keystream);
        return;
    }

    const std::uint8_t first = encipher(0);
    WorkingArea area;
    buildTables(form, permutation, area.tables);
    const std::uint32_t unit = form.unit;

    area.keystream[0] = first;
    Registers registers{unit * stepIndex, unit * driftIndex, unit * stirIndex, unit * prevOutput};
    for (std::size_t done = 0; done < count;) {
        const std::size_t part = (count - done < chunkSize) ? count - done : chunkSize;
        if (done == 0) {
            form.run(area.tables, registers, area.keystream + 1, part - 1);
        } else {
            form.run(area.tables, registers, area.keystream, part);
        }
        sink.take(done, area.keystream, part);
        done += part;
    }

    readTables(form, area.tables, permutation);
    stepIndex = static_cast<std::uint8_t>(registers.step / unit);
    driftIndex = static_cast<std::uint8_t>(registers.drift / unit);
    stirIndex = static_cast<std::uint8_t>(registers.stir / unit);
    prevInput = 0;
    prevOutput = static_cast<std::uint8_t>(registers.out / unit);

    morvane_keying::wipeBytes(&area, sizeof area);
    morvane_keying::wipeBytes(&registers, sizeof registers);
}

namespace keystream_loop {

namespace {

// The keystream into the caller's block, each byte XORed with flip.
struct IntoBlock {
    std::uint8_t* block;
    std::uint8_t flip;
    void take(std::size_t done, const std::uint8_t* keystream, std::size_t count) const {
        std::uint8_t* const target = block + done;
        for (std::size_t i = 0; i < count; ++i) target[i] = static_cast<std::uint8_t>(keystream[i] ^ flip);
    }
};

struct Discarding {
    void take(std::size_t, const std::uint8_t*, std::size_t) const {}
};

// A data byte matches when it is the complement of its keystream byte.
struct ComplementChecker {
    const std::uint8_t* data;
    std::size_t mismatches = 0;
    void take(std::size_t done, const std::uint8_t* keystream, std::size_t count) {
        const std::uint8_t* const checked = data + done;
        std::size_t found = 0;
        for (std::size_t i = 0; i < count; ++i) found += static_cast<std::uint8_t>(checked[i] + keystream[i]) != 0xFF;
        mismatches += found;
    }
};

}  // namespace

void BlockForms::fillKeystream(morvane& generator, const Form& form, std::uint8_t* block, std::size_t count,
                               std::uint8_t flip) {
    IntoBlock sink{block, flip};
    generator.runKeystream(count, form, sink);
}

std::size_t BlockForms::countComplementMismatches(morvane& generator, const Form& form,
                                                  const std::uint8_t* data, std::size_t count) {
    ComplementChecker sink{data};
    generator.runKeystream(count, form, sink);
    return sink.mismatches;
}

void BlockForms::advance(morvane& generator, const Form& form, std::size_t count) {
    Discarding sink;
    generator.runKeystream(count, form, sink);
}

const Form& formFor(const ProcessorId& processor) {
#if TORSK_CIPHER_X86_64
    const bool zen = processor.vendor == "AuthenticAMD" &&
                     (processor.family == 0x17 || processor.family == 0x19 || processor.family == 0x1A);
    return zen ? zenForm : x86Form;
#else
    static_cast<void>(processor);
    return portableForm;
#endif
}

const Form& chosenForm() {
    static const Form& chosen = formFor(currentProcessor());
    return chosen;
}

}  // namespace keystream_loop

void morvane::fillKeystream(std::uint8_t* block, std::size_t count, std::uint8_t flip) {
    keystream_loop::BlockForms::fillKeystream(*this, keystream_loop::chosenForm(), block, count, flip);
}

std::size_t morvane::countComplementMismatches(const std::uint8_t* data, std::size_t count) {
    return keystream_loop::BlockForms::countComplementMismatches(*this, keystream_loop::chosenForm(), data, count);
}

void morvane::advance(std::size_t count) {
    keystream_loop::BlockForms::advance(*this, keystream_loop::chosenForm(), count);
}

}  // namespace torsk

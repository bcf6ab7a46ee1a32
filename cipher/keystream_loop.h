// Internal to the block forms: the keystream loop, which runs the keystream on
// a working copy of the state, in each of the forms it is built in, the choice
// among them on the processor the program runs on, and a way to run the block
// forms with a form of one's choice, so that the tests can compare every form
// that this build holds against encipher.
//
// A form reads its working copy in one of two layouts, in one block:
// - words: three tables of 256 32-bit words: twice at word 0 (the
//   permutation applied twice), entry at word 256 (the permutation), holder
//   at word 512 (its inverse: entry[holder[v]] == v). The form keeps every
//   value it stores, and the four registers, multiplied by its unit: the
//   portable form by 4, as the byte offset of the word, the x86-64 form by 1,
//   as it scales an index in the address itself.
// - bytes: entry, 512 bytes, the permutation twice over (entry[256 + i] ==
//   entry[i]); holder, 256 bytes from byte 512; twice, 256 bytes from byte
//   768; the block's address a multiple of 512; plain values (unit 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/morvane.h"
#include "cipher/processor.h"

// The hand-scheduled x86-64 forms, unless the portable form is asked for
// (TORSK_PORTABLE_CIPHER) or the target is not x86-64 with ELF objects.
#if defined(__x86_64__) && defined(__ELF__) && !defined(TORSK_PORTABLE_CIPHER)
#define TORSK_CIPHER_X86_64 1
#else
#define TORSK_CIPHER_X86_64 0
#endif

namespace torsk::keystream_loop {

enum class Layout { words, bytes };

// The working copy's size in bytes, in either layout.
inline constexpr std::size_t tableBytes = 3 * 256 * 4;

// stepIndex, driftIndex and stirIndex as they stand before a step, and out,
// the last keystream byte; each times the form's unit.
struct Registers {
    std::uint32_t step;
    std::uint32_t drift;
    std::uint32_t stir;
    std::uint32_t out;
};

// Runs count keystream steps on the working copy, prevInput 0 before each,
// and writes their bytes to keystream[0..count).
using Runner = void (*)(unsigned char* tables, Registers& registers, std::uint8_t* keystream,
                        std::size_t count);

struct Form {
    const char* name;
    Layout layout;
    std::uint32_t unit;
    Runner run;
};

void runPortable(unsigned char* tables, Registers& registers, std::uint8_t* keystream, std::size_t count);
inline constexpr Form portableForm{"portable", Layout::words, 4, &runPortable};

#if TORSK_CIPHER_X86_64
extern "C" void torsk_keystream_loop_x86_64(unsigned char* tables, Registers& registers,
                                            std::uint8_t* keystream, std::size_t count);
extern "C" void torsk_keystream_loop_zen(unsigned char* tables, Registers& registers,
                                         std::uint8_t* keystream, std::size_t count);
// Scheduled on an Ice Lake core; the form for every x86-64 core not named below.
inline constexpr Form x86Form{"x86-64", Layout::words, 1, &torsk_keystream_loop_x86_64};
// Scheduled on a Zen 5 core.
inline constexpr Form zenForm{"zen", Layout::bytes, 1, &torsk_keystream_loop_zen};
inline constexpr Form everyForm[] = {portableForm, x86Form, zenForm};
#else
inline constexpr Form everyForm[] = {portableForm};
#endif

// The form for a processor: on x86-64 the Zen form for AMD's families 0x17,
// 0x19 and 0x1A, the x86-64 form for any other; the portable form where no
// other is built.
const Form& formFor(const ProcessorId& processor);

// The form that the block forms of morvane run: formFor the processor the
// program runs on, found once.
const Form& chosenForm();

// The block forms of morvane, run with the given form; morvane's own run
// with chosenForm().
struct BlockForms {
    static void fillKeystream(morvane& generator, const Form& form, std::uint8_t* block, std::size_t count,
                              std::uint8_t flip);
    static std::size_t countComplementMismatches(morvane& generator, const Form& form, const std::uint8_t* data,
                                                 std::size_t count);
    static void advance(morvane& generator, const Form& form, std::size_t count);
};

}  // namespace torsk::keystream_loop

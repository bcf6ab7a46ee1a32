// Internal to the block forms: the loop that runs the keystream on a working
// copy of the state, in each of the forms it is built in, and a way to run
// the block forms with a form of one's choice, so that the tests can compare
// every form that this build holds against encipher.
//
// The working copy is three tables of 256 32-bit words each, in one block:
// twice at word 0 (the permutation applied twice), entry at word 256 (the
// permutation), holder at word 512 (its inverse: entry[holder[v]] == v). A
// form keeps every value it stores, and the four registers, multiplied by its
// unit: the portable form by 4, as the byte offset of the word, the x86-64
// form by 1, as it scales an index in the address itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/morvane.h"

// The hand-scheduled x86-64 form, unless the portable form is asked for
// (TORSK_PORTABLE_CIPHER) or the target is not x86-64 with ELF objects.
#if defined(__x86_64__) && defined(__ELF__) && !defined(TORSK_PORTABLE_CIPHER)
#define TORSK_CIPHER_X86_64 1
#else
#define TORSK_CIPHER_X86_64 0
#endif

namespace torsk::morvane_chain {

inline constexpr std::size_t tableWords = 3 * 256;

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
using Runner = void (*)(std::uint32_t* tables, Registers& registers, std::uint8_t* keystream,
                        std::size_t count);

struct Form {
    const char* name;
    std::uint32_t unit;
    Runner run;
};

void runPortable(std::uint32_t* tables, Registers& registers, std::uint8_t* keystream, std::size_t count);
inline constexpr Form portableForm{"portable", 4, &runPortable};

#if TORSK_CIPHER_X86_64
extern "C" void torsk_morvane_chain_x86_64(std::uint32_t* tables, Registers& registers,
                                           std::uint8_t* keystream, std::size_t count);
inline constexpr Form x86Form{"x86-64", 1, &torsk_morvane_chain_x86_64};
inline constexpr Form builtForm = x86Form;
inline constexpr Form everyForm[] = {portableForm, x86Form};
#else
inline constexpr Form builtForm = portableForm;
inline constexpr Form everyForm[] = {portableForm};
#endif

// The block forms of morvane, run with the given form; morvane's own run
// with builtForm.
struct BlockForms {
    static void fillKeystream(morvane& generator, const Form& form, std::uint8_t* block, std::size_t count,
                              std::uint8_t flip);
    static std::size_t countComplementMismatches(morvane& generator, const Form& form, const std::uint8_t* data,
                                                 std::size_t count);
    static void advance(morvane& generator, const Form& form, std::size_t count);
};

}  // namespace torsk::morvane_chain

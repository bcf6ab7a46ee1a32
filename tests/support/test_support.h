// Shared helpers of the test programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/morvane.h"
#include "run/run_settings.h"
#include "support/memory_volume.h"

namespace torsk::testing {

struct RunResult {
    int exitCode = -1;
    std::string output;
    std::vector<std::string> errors;  // the volume's record of standard error
    RunSettings settings;             // as the switches and the driver made them
    RunTally tally;                   // as the run counted, also when it ended early
};

// Runs the whole program on the in-memory volume (runProgram starts as a
// fresh process does). The volume's output is cleared first. argument 0 is
// "TORSK".
RunResult runOnVolume(MemoryVolume& volume, std::vector<std::string> arguments);

// The base of a test that calls a piece below runProgram itself (the
// overwrite, the engine) and sets the process's static state for it: the
// generators, readBuffer, the engine and its options. Its end puts that
// state back as a fresh process has it, through the program's one reset
// (startAsFreshProcess), and the engine's options at their defaults.
class FreshProcessTest : public ::testing::Test {
protected:
    void TearDown() override;
};

// Reads a file of the test data (tests/data/NAME).
std::string readTestData(const std::string& name);

// The records of a test data file: its non-comment lines split into fields.
std::vector<std::vector<std::string>> readRecords(const std::string& name);

// The help text as the program prints it for programName: the golden copy
// tests/data/help_text.txt with the program name for its "%s".
std::string expectedHelp(const std::string& programName);
// What --version prints: the golden help text's first line.
std::string expectedVersion();

// Parses lower- or upper-case hex; fails the test on anything else.
std::vector<std::uint8_t> parseHex(const std::string& text);

// text, times over.
std::string repeated(const std::string& text, std::size_t times);

// count bytes from the generator, the low byte of one value each.
std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t count);
// File contents: size such bytes from a generator seeded with seed. They
// are not text, so that nothing of them can pass for a message.
std::string randomContents(std::size_t size, unsigned seed);

// The generator's 261 state bytes, in their order.
std::vector<std::uint8_t> stateOf(const morvane& generator);

// How many times part stands in text, counted without overlap.
std::size_t occurrences(const std::string& text, const std::string& part);

// The lines of text, without their newlines.
std::vector<std::string> linesOf(const std::string& text);

// What a real run's output says, in the words of a dry run (WOULD DELETE,
// WOULD REMOVE, "would be deleted").
std::string inDryRunWords(std::string output);

// Whether every byte is 0; memcmp against zeros, block by block, so that it
// stays quick in the sanitized build.
bool allZero(std::span<const unsigned char> bytes);

// The built torsk binary.
std::string torskBinary();

// The emulator the tests run under (a cross build sets TORSK_EMULATOR, e.g.
// "qemu-s390x"), or nullptr on the machine the program was built for.
const char* emulatorName();

// Why a signal meant for one thread cannot be tested here, or nullptr: under
// qemu-i386 7.2 a signal sent while another thread runs goes astray (the
// signalled thread's own join then fails with EDEADLK, in a program of a
// dozen lines without any of this code).
const char* threadSignalsLost();

}  // namespace torsk::testing

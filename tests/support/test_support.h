// Shared helpers of the test programs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/memory_volume.h"

namespace torsk::testing {

struct RunResult {
    int exitCode = -1;
    std::string output;
    std::vector<std::string> errors;  // the volume's record of standard error
};

// Runs the whole program on the in-memory volume, as a fresh process would:
// settings, tally, help buffer and generators as at program start. The
// volume's output is cleared first. argument 0 is "TORSK".
RunResult runOnVolume(MemoryVolume& volume, std::vector<std::string> arguments);

// Reads a file of the test data (tests/data/NAME).
std::string readTestData(const std::string& name);

// The records of a test data file: its non-comment lines split into fields.
std::vector<std::vector<std::string>> readRecords(const std::string& name);

// Parses lower- or upper-case hex; fails the test on anything else.
std::vector<std::uint8_t> parseHex(const std::string& text);

// The built torsk binary.
std::string torskBinary();

}  // namespace torsk::testing

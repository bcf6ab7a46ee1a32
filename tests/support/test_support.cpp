#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "destroy/overwrite_engine.h"
#include "driver/driver.h"
#include "driver/fresh_process.h"

namespace torsk::testing {

RunResult runOnVolume(MemoryVolume& volume, std::vector<std::string> arguments) {
    volume.clearOutput();
    arguments.insert(arguments.begin(), "TORSK");
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    RunResult result;
    RunRecords records;
    try {
        result.exitCode = runProgram(volume, records, static_cast<int>(arguments.size()), argv.data());
    } catch (const ProgramEnded& ended) {
        result.exitCode = ended.exitCode;
    }
    result.settings = records.settings;
    result.tally = records.tally;
    result.output = volume.output();
    result.errors = volume.errors();
    return result;
}

void FreshProcessTest::TearDown() {
    startAsFreshProcess();
    setOverwriteEngineOptions({});
}

std::string readTestData(const std::string& name) {
    std::ifstream file(std::string(TORSK_TEST_DATA) + "/" + name, std::ios::binary);
    if (!file) throw std::runtime_error("missing test data " + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string expectedHelp(const std::string& programName) {
    std::string text = readTestData("help_text.txt");
    const auto at = text.find("%s");
    EXPECT_NE(at, std::string::npos) << "help_text.txt has no %s";
    // Just the first "%s" is replaced, its two characters by the whole name.
    if (at != std::string::npos) text.replace(at, 2, programName);
    return text;
}

std::string expectedVersion() {
    const std::string text = readTestData("help_text.txt");
    return text.substr(0, text.find('\n') + 1);
}

std::vector<std::uint8_t> parseHex(const std::string& text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(text.size() % 2, 0u) << "odd hex length: " << text;
    // The bound leaves out a last single digit, so odd input is reported above but not read past
    // its end.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        EXPECT_TRUE(high >= 0 && low >= 0) << "bad hex: " << text;
        // "7f" gives 7 * 16 + 15 = 127. A bad digit still adds a byte, so the length of the result
        // says nothing about validity.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// The records of a test data file: its non-comment lines split into fields.
std::vector<std::vector<std::string>> readRecords(const std::string& name) {
    std::istringstream lines(testing::readTestData(name));
    std::vector<std::vector<std::string>> records;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> record;
        std::string field;
        while (fields >> field) record.push_back(field);
        // A line of blanks passes the empty check above but yields no fields, and is dropped here.
        if (!record.empty()) records.push_back(record);
    }
    return records;
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) result += text;
    return result;
}

std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // Each byte advances the caller's generator, so successive calls continue one sequence.
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

std::string randomContents(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    const auto bytes = randomBytes(random, size);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> stateOf(const morvane& generator) {
    // The length is the size of the object, so morvane must hold nothing besides its state bytes.
    // The copy does not change when the generator runs on.
    return std::vector<std::uint8_t>(generator.stateBytes(), generator.stateBytes() + sizeof(morvane));
}

bool allZero(std::span<const unsigned char> bytes) {
    static const unsigned char zeros[4096] = {};
    for (std::size_t at = 0; at < bytes.size(); at += sizeof zeros) {
        // The last block may be shorter: 5000 bytes are compared as 4096 and then 904. An empty
        // span never enters the loop and counts as all zero.
        const std::size_t count = std::min(sizeof zeros, bytes.size() - at);
        if (std::memcmp(bytes.data() + at, zeros, count) != 0) return false;
    }
    return true;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Searching on from the end of each find avoids overlap: "aa" stands twice in "aaaa". part
    // must not be empty, or the search would stay at the same place.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string inDryRunWords(std::string output) {
    const std::pair<std::string, std::string> words[] = {
        {"DELETED\n", "WOULD DELETE\n"},
        {"REMOVED\n", "WOULD REMOVE\n"},
        {"files deleted", "files would be deleted"},
        {"1 file deleted", "1 file would be deleted"},
    };
    for (const auto& [real, dry] : words) {
        for (std::size_t at = output.find(real); at != std::string::npos; at = output.find(real, at + dry.size()))
            output.replace(at, real.size(), dry);
    }
    return output;
}

std::string torskBinary() { return TORSK_BINARY; }

const char* emulatorName() {
    const char* name = std::getenv("TORSK_EMULATOR");
    return name != nullptr && *name != '\0' ? name : nullptr;
}

const char* threadSignalsLost() {
    const char* emulator = emulatorName();
    if (emulator == nullptr || std::strcmp(emulator, "qemu-i386") != 0) return nullptr;
    return "qemu-i386 delivers a signal wrongly while another thread runs: the signalled thread's join fails";
}

}  // namespace torsk::testing

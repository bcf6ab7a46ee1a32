// Fuzzes the switch pass and the date reader on the in-memory volume.
//
// Input: arguments separated by newlines (argument 0 is "TORSK"). A first
// line "#<digits>" sets the volume's clock instead (seconds since 1970), so
// that the days-ago form meets every instant. Each argument lives in a heap
// block of its exact size, so a read past its NUL is caught.
//
// After every switch pass: the flags hold 0 or 1, the pass count and the
// search mask hold one of their few values, referenceDir ends within its
// buffer, no file service was called, a date that was read is a real packed
// date, and a pass that ended early ended with exit code 1 or 11 and printed
// exactly the help text (or, for --help and --version, with 0 and the help
// text or the version line); only a usage error writes to standard error,
// one line. Each argument is also handed to the date reader
// directly: the position it gives lies within the argument, only date
// characters lie before it and no digit stands at it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/switches.h"
#include "fuzz/invariant.h"
#include "run/help_text.h"
#include "run/version.h"
#include "run/run_settings.h"
#include "support/memory_volume.h"

namespace {

using torsk::MemoryVolume;
using torsk::ProgramEnded;

constexpr std::size_t kMaxArguments = 64;
constexpr std::uint32_t kDefaultClock = 1700000000;

using torsk::fuzzing::require;

bool isFlag(std::uint16_t value) { return value == 0 || value == 1; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A date that the reader gave: its month and day fields must be in range
// (the year field may wrap, as the 16-bit arithmetic does).
bool isRealDate(torsk::PackedDate date) {
    unsigned month = (date >> 5) & 0x0F;
    unsigned day = date & 0x1F;
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string helpTextFor(std::string_view programName) {
    std::string text(torsk::helpText);
    std::size_t slot = text.find("%s");
    text.replace(slot, 2, programName);
    return text;
}

void checkNoFileTouched(const MemoryVolume& volume) {
    for (const std::string& call : volume.calls()) {
        require(call.rfind("currentTime", 0) == 0, "the switch pass called a service other than the clock");
    }
}

// The settings of a completed switch pass.
void checkSettings(const torsk::RunSettings& s) {
    require(isFlag(s.showNames) && isFlag(s.promptEach) && isFlag(s.force) && isFlag(s.recurse) &&
                isFlag(s.removeDirs) && isFlag(s.nullOnly) && isFlag(s.missingMode) && isFlag(s.verbose),
            "a flag holds neither 0 nor 1");
    require(s.overwritePasses >= 0 && s.overwritePasses <= 9, "pass count out of range");
    require(s.searchAttributes == (s.force ? 0x27 : 0x20), "search mask does not follow force");
    require(!s.removeDirs || s.recurse, "removeDirs without recurse");
    require(std::memchr(s.referenceDir, '\0', sizeof s.referenceDir) != nullptr,
            "referenceDir is not terminated within its buffer");
    require(s.missingMode || s.referenceDir[0] == '\0', "referenceDir set without /M");
    require(!(s.promptEach && !s.showNames), "prompting and quiet together after a completed pass");
    if (s.oldestDate != 0) require(isRealDate(s.oldestDate), "oldestDate is not a real date");
    if (s.newestDate != 0xFFFF) require(isRealDate(s.newestDate), "newestDate is not a real date");
}

void checkDateReader(MemoryVolume& volume, const char* argument) {
    int length = static_cast<int>(std::strlen(argument));
    if (length < 1) return;
    constexpr int start = 1;  // right after the letter
    volume.clearOutput();
    volume.clearCalls();
    try {
        torsk::DateReading reading = torsk::parseDateSwitch(volume, argument, start);
        require(reading.position >= start && reading.position <= length,
                "the date reader's position lies outside the argument");
        for (int i = start; i < reading.position; ++i) {
            char c = argument[i];
            bool dateCharacter = isDigit(c) || c == '-' || c == '.' || c == '/' || (c == ':' && i == start);
            require(dateCharacter, "the date reader consumed a character that is not part of a date");
        }
        require(!isDigit(argument[reading.position]), "the date reader stopped on a digit");
        require(isRealDate(reading.date), "the date reader gave a date with a bad month or day");
        require(volume.output().empty(), "the date reader printed on success");
    } catch (const ProgramEnded& ended) {
        require(ended.exitCode == 11, "a malformed date ended with another code than 11");
        require(volume.output() == helpTextFor("VELMAR"), "a malformed date printed something else");
    }
    checkNoFileTouched(volume);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    while (!input.empty() && lines.size() < kMaxArguments) {
        std::size_t end = input.find('\n');
        lines.emplace_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }

    std::uint32_t clock = kDefaultClock;
    if (!lines.empty() && lines[0].size() > 1 && lines[0][0] == '#') {
        clock = 0;
        for (char c : lines[0].substr(1)) {
            if (!isDigit(c)) break;
            clock = clock * 10 + static_cast<std::uint32_t>(c - '0');
        }
        lines.erase(lines.begin());
    }

    // Each argument in a block of its own exact size.
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<const char*> arguments;
    const std::string programName = "TORSK";
    lines.insert(lines.begin(), programName);
    for (const std::string& line : lines) {
        blocks.emplace_back(new char[line.size() + 1]);
        std::memcpy(blocks.back().get(), line.data(), line.size());
        blocks.back()[line.size()] = '\0';
        arguments.push_back(blocks.back().get());
    }
    arguments.push_back(nullptr);
    int argumentCount = static_cast<int>(arguments.size()) - 1;

    MemoryVolume volume;
    volume.setTime(clock);

    bool completed = false;
    try {
        checkSettings(torsk::parseSwitches(volume, argumentCount, arguments.data()));
        completed = true;
        require(volume.output().empty(), "a completed switch pass printed something");
    } catch (const ProgramEnded& ended) {
        if (ended.exitCode == 0) {
            require(volume.output() == helpTextFor(programName) ||
                        volume.output() == TORSK_BANNER,
                    "--help or --version printed something else");
        } else if (ended.exitCode == 1) {
            require(volume.output() == helpTextFor(programName), "a usage error printed something else");
            require(volume.errors().size() <= 1, "a usage error wrote more than one line to standard error");
        } else {
            require(ended.exitCode == 11, "the switch pass ended with another code than 1 or 11");
            require(volume.output() == helpTextFor("VELMAR"), "a date error printed something else");
        }
    }
    checkNoFileTouched(volume);
    if (completed) require(volume.errors().empty(), "a completed switch pass wrote to standard error");

    for (int i = 1; i < argumentCount; ++i) checkDateReader(volume, arguments[static_cast<std::size_t>(i)]);
    return 0;
}

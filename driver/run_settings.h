// The run's settings (written by the switch pass), its tally, and the two
// 8192-byte buffers that the overwrite engine uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos_services.h"

namespace torsk {

struct RunSettings {
    std::uint16_t searchAttributes = kAttrArchive;
    std::int16_t overwritePasses = 0;
    PackedDate newestDate = 0xFFFF;
    PackedDate oldestDate = 0;
    // Flags: 16-bit words holding 0 or 1.
    std::uint16_t showNames = 1;
    std::uint16_t promptEach = 0;
    std::uint16_t force = 0;
    std::uint16_t recurse = 0;
    std::uint16_t removeDirs = 0;
    std::uint16_t nullOnly = 0;
    std::uint16_t missingMode = 0;
    std::uint16_t verbose = 0;
    // The reference directory of /M, completed by the driver with a
    // backslash so that a name can be appended to it.
    char referenceDir[kPathCapacity] = {};
};

struct RunTally {
    std::uint32_t filesDeleted = 0;
    std::uint32_t dirsRemoved = 0;
};

extern RunSettings runSettings;
extern RunTally runTally;

inline constexpr std::size_t kBlockSize = 8192;

// The help text: a format whose one "%s" receives the program name.
extern const char helpText[];

// Holds the help text until the overwrite engine writes its first block into
// it; from then on it is the engine's write buffer.
extern unsigned char writeBuffer[kBlockSize];

// The read-back buffer, obtained by the driver when overwriting.
extern unsigned char* readBuffer;

// Puts settings, tally, writeBuffer and readBuffer back as they are at
// program start. Each run of the program in a test starts with it.
void resetRunState();

}  // namespace torsk

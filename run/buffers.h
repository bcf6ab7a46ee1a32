// The two 8192-byte buffers of the overwrite engine.
#pragma once

#include <cstddef>

namespace torsk {

inline constexpr std::size_t kBlockSize = 8192;

// Holds the help text until the overwrite engine writes its first block into
// it; from then on it is the engine's write buffer.
extern unsigned char writeBuffer[kBlockSize];

// The read-back buffer, obtained by the driver when overwriting.
extern unsigned char* readBuffer;

// Sets both buffers to zero (readBuffer when there is one); the overwrite
// engine does it after every file.
void wipeBuffers();

}  // namespace torsk

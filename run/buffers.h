// The buffers of the overwrite: the 8192-byte write and read-back buffers,
// and the kept keystream of a small file (kKeptBlocks blocks).
#pragma once

#include <cstddef>

namespace torsk {

inline constexpr std::size_t kBlockSize = 8192;

// Holds the help text until the overwrite writes its first block into it;
// from then on it is the overwrite's write buffer.
extern unsigned char writeBuffer[kBlockSize];

// The read-back buffer, obtained by the driver when overwriting.
extern unsigned char* readBuffer;

// The keystream of a small file's keystream step, kept for the steps after
// it: a file of at most kKeptBlocks blocks that the workers do not take has
// its complement and its read-back made from this copy instead of the
// generator.
inline constexpr std::size_t kKeptBlocks = 16;
// The blocks lie one after the other: block i begins at i * kBlockSize.
extern unsigned char keptKeystream[kKeptBlocks * kBlockSize];
// The blocks of keptKeystream that hold (or held) keystream since the last
// wipe.
void noteKeptBlocks(std::size_t blocks);

// Sets the buffers to zero (readBuffer when there is one, and what
// keptKeystream was given); the overwrite does it after every file.
void wipeBuffers();

// Puts the buffers as they are at program start: writeBuffer holds the help
// text, there is no readBuffer (the one a run had is forgotten, not
// touched: its memory may be gone), keptKeystream is wiped.
void resetBuffers();

}  // namespace torsk

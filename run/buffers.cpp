#include "run/buffers.h"

#include <cstring>

#include "run/help_text.h"

namespace torsk {

static_assert(sizeof helpText <= kBlockSize);

alignas(64) unsigned char writeBuffer[kBlockSize] = TORSK_HELP_TEXT;

unsigned char* readBuffer = nullptr;

alignas(64) unsigned char keptKeystream[kKeptBlocks * kBlockSize];

namespace {

std::size_t keptUsed = 0;

}  // namespace

void noteKeptBlocks(std::size_t blocks) {
    if (blocks > keptUsed) keptUsed = blocks < kKeptBlocks ? blocks : kKeptBlocks;
}

void wipeBuffers() {
    std::memset(writeBuffer, 0, sizeof writeBuffer);
    if (readBuffer != nullptr) std::memset(readBuffer, 0, kBlockSize);
    std::memset(keptKeystream, 0, keptUsed * kBlockSize);
    keptUsed = 0;
}

void resetBuffers() {
    readBuffer = nullptr;
    wipeBuffers();
    std::memcpy(writeBuffer, helpText, sizeof helpText);
}

}  // namespace torsk

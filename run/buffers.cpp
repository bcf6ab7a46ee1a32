#include "run/buffers.h"

#include <cstring>

#include "run/help_text.h"

namespace torsk {

static_assert(sizeof helpText <= kBlockSize);

alignas(64) unsigned char writeBuffer[kBlockSize] = TORSK_HELP_TEXT;

unsigned char* readBuffer = nullptr;

void wipeBuffers() {
    std::memset(writeBuffer, 0, sizeof writeBuffer);
    if (readBuffer != nullptr) std::memset(readBuffer, 0, kBlockSize);
}

}  // namespace torsk

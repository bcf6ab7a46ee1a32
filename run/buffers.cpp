/*
 * Defines both buffers; only writeBuffer has storage here, readBuffer starts null.
 */
#include "run/buffers.h"

#include "run/help_text.h"

namespace torsk {

static_assert(sizeof helpText <= kBlockSize);

alignas(64) unsigned char writeBuffer[kBlockSize] = TORSK_HELP_TEXT;

unsigned char* readBuffer = nullptr;

}  // namespace torsk

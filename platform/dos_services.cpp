#include "platform/dos_services.h"

namespace torsk {

void DosServices::seedRandom(std::uint16_t seed) { randomState_ = seed; }

int DosServices::nextRandom() {
    randomState_ = randomState_ * 22695477u + 1u;
    return static_cast<int>((randomState_ >> 16) & 0x7FFF);
}

}  // namespace torsk

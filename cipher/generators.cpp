#include "cipher/generators.h"

#include <cstddef>
#include <cstdint>

#include "cipher/morvane_draw.h"

namespace torsk {

// Both start all zero (constant-initialised, before anything runs). Objects of
// static storage are destroyed in the reverse order of their definition, so
// savedGenerator is wiped first and workingGenerator last.
morvane workingGenerator;
morvane savedGenerator;

namespace {

constexpr std::size_t kKeyMaterialBytes = 32;

void storeWord(std::uint8_t* destination, std::uint16_t value) {
    destination[0] = static_cast<std::uint8_t>(value & 0xFF);
    destination[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

void keyGenerators(DosServices& dos) {
    std::uint8_t material[kKeyMaterialBytes] = {};

    // Bytes 0-3: the clock, stored little-endian by the service itself.
    dos.currentTime(material);

    // Bytes 8-15: the current drive's figures, four little-endian words.
    DiskFigures disk = dos.diskFree(0);
    storeWord(material + 8, disk.freeClusters);
    storeWord(material + 10, disk.totalClusters);
    storeWord(material + 12, disk.bytesPerSector);
    storeWord(material + 14, disk.sectorsPerCluster);

    // Bytes 4-7: the interval timer, in the order read.
    dos.readTimerCounter(material + 4);

    // Bytes 16-31: the top 8 of the 15 bits of each pseudo-random value, in
    // the order drawn.
    for (std::size_t i = 16; i < kKeyMaterialBytes; ++i) {
        material[i] = static_cast<std::uint8_t>(dos.nextRandom() / 128);
    }

    workingGenerator.setKey(material, static_cast<std::uint8_t>(kKeyMaterialBytes));
    savedGenerator = workingGenerator;

    // The material is the key: nothing of it may outlive this call.
    morvane_keying::wipeBytes(material, sizeof material);
    morvane_keying::wipeBytes(&disk, sizeof disk);
}

void wipeGenerators() {
    workingGenerator.wipeState();
    savedGenerator.wipeState();
}

}  // namespace torsk

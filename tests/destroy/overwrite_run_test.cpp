// A whole run with /O on the in-memory volume: the driver seeds from the
// clock, gathers the key, and the first block written is the keystream of
// that key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/generators.h"
#include "support/memory_volume.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SeenWrite {
    std::uint64_t offset;
    Bytes data;
};

// The first record of keymaterial.txt, whose seed is the low 16 bits of its
// clock, as the driver seeds: time 1710504000, timer 3a 36 10 9c, disk
// figures 12345 65000 512 8; its first keystream bytes after keying.
const Bytes kKeystream16 = {0xa7, 0x52, 0x81, 0x87, 0xd5, 0xfc, 0xeb, 0x5f,
                            0xab, 0xb5, 0x0f, 0x58, 0xbe, 0xfc, 0x57, 0xa2};

TEST(OverwriteRun, FirstBlocksCarryTheKeystreamOfTheGatheredKey) {
    MemoryVolume volume;
    volume.setTime(1710504000);
    volume.setTimerBytes(0x3a, 0x36, 0x10, 0x9c);
    DiskFigures disk;
    disk.freeClusters = 12345;
    disk.totalClusters = 65000;
    disk.bytesPerSector = 512;
    disk.sectorsPerCluster = 8;
    volume.setDiskFigures(disk);
    volume.addFile("C:\\A.TMP", "secret");
    std::vector<SeenWrite> writes;
    volume.onWrite = [&writes](const std::string&, std::uint64_t offset, const std::uint8_t* data, std::size_t count) {
        writes.push_back({offset, Bytes(data, data + count)});
    };

    auto result = testing::runOnVolume(volume, {"/O", "C:\\A.TMP"});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.find("OVERWRITE FAILED!"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("DELETED\n1 file deleted.\n"), std::string::npos) << result.output;
    EXPECT_FALSE(volume.exists("C:\\A.TMP"));

    // Step A's block, then step B's; each 8192 bytes at offset 0.
    ASSERT_EQ(writes.size(), 2u);
    for (const auto& write : writes) {
        EXPECT_EQ(write.offset, 0u);
        ASSERT_EQ(write.data.size(), 8192u);
    }
    EXPECT_EQ(Bytes(writes[0].data.begin(), writes[0].data.begin() + 16), kKeystream16);
    Bytes complement;
    for (std::uint8_t byte : kKeystream16) complement.push_back(static_cast<std::uint8_t>(~byte));
    EXPECT_EQ(Bytes(writes[1].data.begin(), writes[1].data.begin() + 16), complement);

    // The run wiped both generators before it ended.
    const Bytes zero(261, 0);
    EXPECT_EQ(Bytes(workingGenerator.stateBytes(), workingGenerator.stateBytes() + 261), zero);
    EXPECT_EQ(Bytes(savedGenerator.stateBytes(), savedGenerator.stateBytes() + 261), zero);
}

}  // namespace
}  // namespace torsk

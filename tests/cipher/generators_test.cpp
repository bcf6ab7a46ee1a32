/*
 * Checks that keying the two shared generators draws exactly the expected 32 bytes from a volume's
 * clock, timer, disk figures and pseudo-random values. The tests load a MemoryVolume with known
 * inputs, call keyGenerators, and compare the full state of workingGenerator with a reference
 * keyed directly from the expected material. Because both generators outlive a test, they are
 * wiped around each fixture test and between the cases of a loop.
 */
#include "cipher/generators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/morvane.h"
#include "support/memory_volume.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::stateOf;

// 256 permutation entries followed by five one-byte registers.
constexpr std::size_t kStateSize = 261;

// Takes the generator by value, so drawing bytes here does not advance the caller's. Enciphering 0
// yields the bare keystream byte, since the input is only XORed in.
Bytes keystreamOf(morvane generator, std::size_t count) {
    Bytes bytes(count);
    for (auto& byte : bytes) byte = generator.encipher(0);
    return bytes;
}

// A generator keyed from the material the test expects: equal states mean
// that keyGenerators used exactly that material.
morvane keyedWith(const Bytes& material) {
    morvane reference;
    reference.setKey(material.data(), static_cast<std::uint8_t>(material.size()));
    return reference;
}

// A failed ASSERT leaves a test before its own wipe; TearDown still runs, so no keyed state
// reaches the next test.
class GeneratorsTest : public ::testing::Test {
protected:
    void SetUp() override { wipeGenerators(); }
    void TearDown() override { wipeGenerators(); }
};

TEST(PseudoRandom, EveryRecordOfTheVectors) {
    const auto all = testing::readRecords("random.txt");
    ASSERT_FALSE(all.empty());
    for (const auto& record : all) {
        // The seed, then the 20 values it must give in order.
        ASSERT_EQ(record.size(), 21u);
        MemoryVolume volume;
        volume.seedRandom(static_cast<std::uint16_t>(std::stoul(record[0])));
        for (std::size_t i = 1; i < record.size(); ++i) {
            EXPECT_EQ(volume.nextRandom(), std::stoi(record[i])) << "seed " << record[0] << " value " << i;
        }
    }
}

TEST_F(GeneratorsTest, KeyMaterialOfEveryRecord) {
    const auto all = testing::readRecords("keymaterial.txt");
    ASSERT_FALSE(all.empty());
    for (const auto& record : all) {
        // Fields: time, four timer bytes in hex, free clusters, total clusters, bytes per sector,
        // sectors per cluster, seed, then the expected material and keystream in hex.
        ASSERT_EQ(record.size(), 9u);
        SCOPED_TRACE("time " + record[0]);
        const Bytes timer = testing::parseHex(record[1]);
        ASSERT_EQ(timer.size(), 4u);
        const Bytes material = testing::parseHex(record[7]);
        ASSERT_EQ(material.size(), 32u);
        const Bytes keystream = testing::parseHex(record[8]);
        ASSERT_EQ(keystream.size(), 16u);

        MemoryVolume volume;
        volume.setTime(static_cast<std::uint32_t>(std::stoul(record[0])));
        volume.setTimerBytes(timer[0], timer[1], timer[2], timer[3]);
        DiskFigures disk;
        disk.freeClusters = static_cast<std::uint16_t>(std::stoul(record[2]));
        disk.totalClusters = static_cast<std::uint16_t>(std::stoul(record[3]));
        disk.bytesPerSector = static_cast<std::uint16_t>(std::stoul(record[4]));
        disk.sectorsPerCluster = static_cast<std::uint16_t>(std::stoul(record[5]));
        volume.setDiskFigures(disk);
        volume.seedRandom(static_cast<std::uint16_t>(std::stoul(record[6])));

        // Every input must be set before this call, which reads them from the volume.
        keyGenerators(volume);

        EXPECT_EQ(stateOf(workingGenerator), stateOf(keyedWith(material)));
        EXPECT_EQ(stateOf(savedGenerator), stateOf(workingGenerator));
        EXPECT_EQ(keystreamOf(workingGenerator, 16), keystream);
        wipeGenerators();
    }
}

// The pseudo-random bytes are the top 8 of the 15 bits. Each seed below makes
// the given value the first one drawn, so it becomes key byte 16.
TEST_F(GeneratorsTest, PseudoRandomValueBecomesItsTopEightBits) {
    struct Case {
        std::uint16_t seed;
        int firstValue;
        std::uint8_t keyByte;
    };
    // Edges of the shift by 7: 32767 >> 7 = 255, 128 >> 7 = 1, 127 >> 7 = 0.
    const Case cases[] = {{3501, 32767, 255}, {17600, 128, 1}, {24602, 127, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstValue);
        MemoryVolume probe;
        probe.seedRandom(c.seed);
        ASSERT_EQ(probe.nextRandom(), c.firstValue);

        // Clock, timer and disk figures stay 0: bytes 0-15 are 0.
        Bytes material(32, 0);
        material[16] = c.keyByte;
        // The probe has already given its first value, so these are draws 2 to 16 of the same
        // seed.
        for (std::size_t i = 17; i < 32; ++i) material[i] = static_cast<std::uint8_t>(probe.nextRandom() >> 7);

        MemoryVolume volume;
        volume.seedRandom(c.seed);
        keyGenerators(volume);
        EXPECT_EQ(stateOf(workingGenerator), stateOf(keyedWith(material)));
        wipeGenerators();
    }
}

TEST_F(GeneratorsTest, UntouchedUntilKeyedAndZeroAfterTheWipe) {
    const Bytes zero(kStateSize, 0);
    EXPECT_EQ(stateOf(workingGenerator), zero);
    EXPECT_EQ(stateOf(savedGenerator), zero);

    MemoryVolume volume;
    volume.setTime(1710504000);
    volume.seedRandom(14400);
    keyGenerators(volume);
    // Without this check the zeros expected after the wipe would also pass if keying had done
    // nothing.
    ASSERT_NE(stateOf(workingGenerator), zero);
    ASSERT_NE(stateOf(savedGenerator), zero);

    wipeGenerators();
    EXPECT_EQ(stateOf(workingGenerator), zero);
    EXPECT_EQ(stateOf(savedGenerator), zero);
}

}  // namespace
}  // namespace torsk

// The overwrite engine with its workers against the serial engine that it
// replaces (serial_reference.cpp): over sizes around the block and up to
// 64 MiB, one, two and four passes, with short and failed writes, failed and
// short reads, differing bytes, a full disk, a file that cannot be opened and
// one that grew since the listing, both leave the same contents after every
// step, make the same calls with the same data, print the same messages and
// leave both generators in the same 261 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cipher/generators.h"
#include "cipher/morvane.h"
#include "destroy/overwrite.h"
#include "destroy/overwrite_engine.h"
#include "destroy/recording_volume.h"
#include "destroy/serial_reference.h"
#include "run/buffers.h"
#include "run/run_settings.h"
#include "support/memory_volume.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using namespace torsk::testing;
using Bytes = std::vector<std::uint8_t>;

constexpr char kPath[] = "C:\\TEMP\\A.TMP";
constexpr std::uint64_t kBlock = 8192;
constexpr std::uint64_t kMiB = 1 << 20;

// The faults of one run. Writes and reads are counted from the start of the
// call (the volume is new for every run), so both engines meet them at the
// same call.
struct Faults {
    std::string name;
    std::vector<std::pair<int, long>> writeResults;
    std::vector<int> failedReads;
    std::vector<std::pair<int, std::size_t>> shortReads;
    // Offsets of bytes read back changed, and their masks; a negative offset
    // counts back from the end of the whole blocks.
    std::vector<std::pair<std::int64_t, std::uint8_t>> corruptions;
    std::optional<std::uint64_t> capacityBelowWhole;                   // bytes short of the whole blocks
    bool unopenable = false;
    std::uint64_t grownBy = 0;  // the file holds this much more than the size listed
};

std::vector<Faults> faultCases() {
    std::vector<Faults> cases;
    Faults clean;
    clean.name = "clean";
    cases.push_back(clean);
    Faults shortWrites;
    shortWrites.name = "short and failed writes";
    shortWrites.writeResults = {{1, 4096}, {3, -1}, {20, 100}, {40, 0}};
    cases.push_back(shortWrites);
    Faults reads;
    reads.name = "failed and short reads";
    reads.failedReads = {2, 7};
    reads.shortReads = {{4, 1000}, {9, 8191}};
    cases.push_back(reads);
    Faults differing;
    differing.name = "differing bytes";
    differing.corruptions = {{0, 0x01}, {1, 0x80}, {kBlock + 3, 0xFF}, {-1, 0x04}};
    cases.push_back(differing);
    Faults full;
    full.name = "full disk";
    full.capacityBelowWhole = 5000;
    cases.push_back(full);
    Faults unopenable;
    unopenable.name = "cannot be opened";
    unopenable.unopenable = true;
    cases.push_back(unopenable);
    Faults grown;
    grown.name = "grew since the listing";
    grown.grownBy = 3 * kBlock + 17;
    cases.push_back(grown);
    Faults combined;
    combined.name = "all at once";
    combined.writeResults = {{2, 8000}, {30, -1}};
    combined.failedReads = {3};
    combined.shortReads = {{5, 4000}};
    combined.corruptions = {{2, 0x10}, {3 * kBlock, 0x20}, {-8000, 0x40}};
    combined.grownBy = 12345;
    cases.push_back(combined);
    return cases;
}

Faults combinedFaults() { return faultCases().back(); }

struct Outcome {
    bool sound = false;
    std::string output;
    std::vector<std::string> calls;
    std::vector<std::size_t> contentsAtCloses;
    std::vector<std::string> writes;
    std::size_t contents = 0;
    Bytes working;
    Bytes saved;
};

Bytes stateOf(const morvane& generator) {
    return Bytes(generator.stateBytes(), generator.stateBytes() + morvane::stateSize);
}

// Where two long sequences first part, for a message that stays short.
template <class T>
std::string firstDifference(const std::vector<T>& expected, const std::vector<T>& actual) {
    for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
        if (expected[i] != actual[i]) {
            ::testing::Message message;
            message << "first difference at " << i << ": " << ::testing::PrintToString(expected[i]) << " against "
                    << ::testing::PrintToString(actual[i]);
            return message.GetString();
        }
    }
    if (expected.size() != actual.size())
        return "lengths " + std::to_string(expected.size()) + " and " + std::to_string(actual.size());
    return "";
}

std::string firstDifference(const std::string& expected, const std::string& actual) {
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    if (at == expected.size() && at == actual.size()) return "";
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) + " and " +
           std::to_string(actual.size()) + ": \"" + expected.substr(at, 40) + "\" against \"" +
           actual.substr(at, 40) + "\"";
}

void expectSame(const Outcome& serial, const Outcome& engine) {
    EXPECT_EQ(serial.sound, engine.sound);
    EXPECT_EQ(firstDifference(serial.output, engine.output), "");
    EXPECT_EQ(firstDifference(serial.calls, engine.calls), "");
    EXPECT_EQ(firstDifference(serial.contentsAtCloses, engine.contentsAtCloses), "");
    EXPECT_EQ(firstDifference(serial.writes, engine.writes), "");
    EXPECT_EQ(serial.contents, engine.contents);
    EXPECT_EQ(serial.working, engine.working);
    EXPECT_EQ(serial.saved, engine.saved);
}

class OverwriteExactness : public ::testing::Test {
protected:
    void SetUp() override {
        const std::uint8_t key[] = "the exactness of the overwrite";
        start_.setKey(key, sizeof key - 1);
        useEngine({});
    }

    void TearDown() override {
        stopOverwriteEngine();
        setOverwriteEngineOptions({});
        wipeGenerators();
        start_.wipeState();
        readBuffer = nullptr;
    }

    // Restarts the engine with these options; every file goes to the
    // workers unless the options say otherwise.
    void useEngine(OverwriteEngineOptions options, bool everyFile = true) {
        stopOverwriteEngine();
        if (options.workers == 0) options.workers = 4;
        if (everyFile) options.parallelFromBytes = 0;
        setOverwriteEngineOptions(options);
        startOverwriteEngine();
        ASSERT_NE(OverwriteEngine::running(), nullptr);
    }

    Outcome run(bool serial, std::uint64_t size, int passes, const Faults& faults) {
        MemoryVolume volume;
        volume.makeDirectory("C:\\TEMP");
        volume.addFile(kPath, std::string(size + faults.grownBy, 'S'));
        for (const auto& [nth, result] : faults.writeResults) volume.scheduleWriteResult(nth, result);
        for (int nth : faults.failedReads) volume.failReadAt(nth);
        const auto whole = static_cast<std::int64_t>((size + faults.grownBy + kBlock - 1) / kBlock * kBlock);
        for (const auto& [offset, mask] : faults.corruptions) {
            const std::int64_t at = offset < 0 ? whole + offset : offset;
            if (at >= 0 && at < whole) volume.corruptReads(kPath, static_cast<std::uint64_t>(at), mask);
        }
        if (faults.capacityBelowWhole) {
            const auto below = static_cast<std::int64_t>(*faults.capacityBelowWhole);
            volume.setCapacity(static_cast<std::uint64_t>(std::max<std::int64_t>(whole - below, 0)));
        }
        if (faults.unopenable) volume.failOpens(kPath);
        RecordingVolume recording(volume);
        for (const auto& [nth, bytes] : faults.shortReads) recording.shortReadAt(nth, bytes);

        Outcome outcome;
        volume.onWrite = [&outcome](const std::string&, std::uint64_t offset, const std::uint8_t* data,
                                    std::size_t count) {
            std::string_view bytes(reinterpret_cast<const char*>(data), count);
            outcome.writes.push_back(std::to_string(offset) + " " + std::to_string(count) + " " +
                                     std::to_string(std::hash<std::string_view>{}(bytes)));
        };
        volume.clearCalls();
        resetRunState();
        runSettings.overwritePasses = static_cast<std::int16_t>(passes);
        runSettings.verbose = true;
        std::vector<unsigned char> readArea(kBlockSize);
        readBuffer = readArea.data();
        workingGenerator = start_;
        savedGenerator.wipeState();

        outcome.sound = serial ? serialOverwriteFile(recording, kPath, size, &cache_)
                               : static_cast<bool>(overwriteFile(recording, kPath, size));

        readBuffer = nullptr;
        outcome.output = volume.output();
        outcome.calls = volume.calls();
        outcome.contentsAtCloses = recording.contentsAtCloses();
        outcome.contents = std::hash<std::string>{}(volume.contents(kPath));
        outcome.working = stateOf(workingGenerator);
        outcome.saved = stateOf(savedGenerator);
        return outcome;
    }

    void expectExact(std::uint64_t size, int passes, const Faults& faults) {
        SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(passes) + " passes, " + faults.name);
        const Outcome serial = run(true, size, passes, faults);
        const Outcome engine = run(false, size, passes, faults);
        expectSame(serial, engine);
        // The checkpoints of the file are gone with it.
        EXPECT_TRUE(testing::allZero(overwriteCheckpointStorage()));
    }

    morvane start_;
    KeystreamCache cache_;
};

TEST_F(OverwriteExactness, SizesAroundTheBlockWithEveryFault) {
    for (std::uint64_t size : {0, 1, 8191, 8192, 8193}) {
        for (int passes : {1, 2, 4}) {
            for (const Faults& faults : faultCases()) expectExact(size, passes, faults);
        }
    }
}

TEST_F(OverwriteExactness, ThreeMegabytesWithEveryFault) {
    for (int passes : {1, 2, 4}) {
        for (const Faults& faults : faultCases()) expectExact(3 * kMiB + 4321, passes, faults);
    }
}

// A ring of three blocks, checkpoints a few to a file and three workers: the
// workers wait for one another's slots and for the checkpoints of the
// stream run on, all the time.
TEST_F(OverwriteExactness, TightRingAndFewCheckpoints) {
    OverwriteEngineOptions tight;
    tight.workers = 3;
    tight.ringBlocks = 3;
    tight.checkpointCapacity = 6;
    tight.minimumInterval = 1;
    useEngine(tight);
    for (std::uint64_t size : {kBlock + 1, std::uint64_t{100000}, std::uint64_t{600000}}) {
        for (int passes : {1, 2, 4}) {
            for (const Faults& faults : faultCases()) expectExact(size, passes, faults);
        }
    }
}

// One worker: no stream run on beside the steps; a later pass makes its
// keystream in order, from the checkpoints' end.
TEST_F(OverwriteExactness, OneWorker) {
    OverwriteEngineOptions one;
    one.workers = 1;
    one.ringBlocks = 8;
    useEngine(one);
    for (int passes : {1, 2, 4}) {
        expectExact(3 * kMiB + 4321, passes, faultCases().front());
        expectExact(3 * kMiB + 4321, passes, combinedFaults());
    }
}

// 64 MiB: the ring wraps around many times. Every kind of fault, the short
// read near the end of the last read-back: a short read puts the rest of its
// read-back and the next keystream step off the blocks of the stream, where
// both engines make every byte in order, and at this size that would cost
// seconds per pass.
Faults faultsOfALargeFile(int passes) {
    Faults faults = combinedFaults();
    const int reads = static_cast<int>((64 * kMiB + faults.grownBy) / kBlock + 1);
    faults.shortReads = {{(passes - 1) * reads + reads - 100, 3000}};
    return faults;
}

class OverwriteExactnessLarge : public OverwriteExactness {
protected:
    void SetUp() override {
        OverwriteExactness::SetUp();
        OverwriteEngineOptions options;
        options.workers = kMaxWorkers;
        useEngine(options);
    }
};

TEST_F(OverwriteExactnessLarge, SixtyFourMegabytesOnePass) { expectExact(64 * kMiB, 1, faultsOfALargeFile(1)); }
TEST_F(OverwriteExactnessLarge, SixtyFourMegabytesTwoPasses) { expectExact(64 * kMiB, 2, faultsOfALargeFile(2)); }
TEST_F(OverwriteExactnessLarge, SixtyFourMegabytesFourPasses) { expectExact(64 * kMiB, 4, faultsOfALargeFile(4)); }

}  // namespace
}  // namespace torsk

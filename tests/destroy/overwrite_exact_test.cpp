// The overwrite engine with its workers against the serial engine that it
// replaces (serial_reference.cpp): over sizes around the block and up to
// 64 MiB, one, two and four passes, with short and failed writes, failed and
// short reads, differing bytes, a full disk (with holes), a file that cannot be opened and
// one that grew since the listing, both leave the same contents after every
// step, make the same calls with the same data, print the same messages and
// leave both generators in the same 261 bytes. Runs over many files, where
// the lead goes on from file to file, are compared likewise, with a fault
// on a file in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cipher/generators.h"
#include "cipher/morvane.h"
#include "destroy/overwrite.h"
#include "destroy/overwrite_engine.h"
#include "destroy/held_checkpoints.h"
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
    // Stretches no write fills: {offset, length, whether they hold data}
    // (makeUnfillable), as a sparse file's holes on a full disk.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> unfillable;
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
    Faults holes;
    holes.name = "holes on a full disk";
    holes.unfillable = {{kBlock, kBlock + 4096, false}, {5 * kBlock + 100, 300, false}};
    cases.push_back(holes);
    Faults copyOnWrite;
    copyOnWrite.name = "a hole, then data that takes no write";
    copyOnWrite.unfillable = {{kBlock, 2 * kBlock, false}, {4 * kBlock + 4096, 100, true}};
    cases.push_back(copyOnWrite);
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

class OverwriteExactness : public testing::FreshProcessTest {
protected:
    void SetUp() override {
        const std::uint8_t key[] = "the exactness of the overwrite";
        start_.setKey(key, sizeof key - 1);
        useEngine({});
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
        for (const auto& [offset, length, holdsData] : faults.unfillable)
            volume.makeUnfillable(kPath, offset, length, holdsData);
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
        RunSettings settings;
        settings.overwritePasses = static_cast<std::int16_t>(passes);
        settings.verbose = true;
        readBuffer = readArea_.data();
        workingGenerator = start_;
        savedGenerator.wipeState();

        outcome.sound = serial ? serialOverwriteFile(recording, settings, kPath, size, &cache_)
                               : static_cast<bool>(overwriteFile(recording, settings, kPath, size));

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
        // The checkpoints of the file are gone with it: what is left is the
        // lead's stream ahead, from where the file left the generator.
        expectOnlyTheStreamAhead();
    }

    morvane start_;
    KeystreamCache cache_;
    std::vector<unsigned char> readArea_ = std::vector<unsigned char>(kBlockSize);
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

// ---- runs over many files

// The fault of a run over many files, on the file in the middle.
enum class MiddleFault { none, unopenable, shortWrites, fullDisk, vanished };

struct ManyFiles {
    std::vector<std::uint64_t> sizes;
    int passes = 1;
    MiddleFault fault = MiddleFault::none;
};

std::string describe(const ManyFiles& run) {
    static const char* const faults[] = {"no fault", "the middle file cannot be opened",
                                         "short writes in the middle file", "the disk full in the middle file",
                                         "the middle file vanished after its first step"};
    std::string sizes;
    for (std::uint64_t size : run.sizes) sizes += (sizes.empty() ? "" : ",") + std::to_string(size);
    return std::to_string(run.passes) + " passes over " + sizes + ", " + faults[static_cast<int>(run.fault)];
}

std::string fileName(std::size_t index) { return "C:\\TEMP\\F" + std::to_string(index) + ".TMP"; }

std::uint64_t wholeBlocks(std::uint64_t size) { return (size + kBlock - 1) / kBlock; }

class ManyFilesExactness : public OverwriteExactness {
protected:
    Outcome runMany(bool serial, const ManyFiles& run) {
        MemoryVolume volume;
        volume.makeDirectory("C:\\TEMP");
        for (std::size_t i = 0; i < run.sizes.size(); ++i) {
            volume.addFile(fileName(i).c_str(), std::string(run.sizes[i], static_cast<char>('a' + i % 26)));
        }
        const std::size_t middle = run.sizes.size() / 2;
        const std::string middlePath = fileName(middle);
        // Every file before the middle one opens three times a pass and
        // writes each of its blocks twice.
        int writesBefore = 0;
        int opensBefore = 0;
        std::uint64_t dataBefore = 0;
        std::uint64_t dataAfter = 0;
        for (std::size_t i = 0; i < run.sizes.size(); ++i) {
            if (i < middle) {
                writesBefore += run.passes * 2 * static_cast<int>(wholeBlocks(run.sizes[i]));
                opensBefore += run.passes * 3;
                dataBefore += wholeBlocks(run.sizes[i]) * kBlock;
            } else if (i > middle) {
                dataAfter += run.sizes[i];
            }
        }
        RecordingVolume recording(volume);
        switch (run.fault) {
            case MiddleFault::none: break;
            case MiddleFault::unopenable: volume.failOpens(middlePath.c_str()); break;
            case MiddleFault::shortWrites: {
                const int blocks = static_cast<int>(wholeBlocks(run.sizes[middle]));
                volume.scheduleWriteResult(writesBefore + 1, 4096);
                volume.scheduleWriteResult(writesBefore + 16 + blocks, -1);
                volume.scheduleWriteResult(writesBefore + 16 + 2 * blocks, 100);
                break;
            }
            case MiddleFault::fullDisk: {
                // The middle file's last block finds the disk full, and so do
                // the files after it as they grow to whole blocks.
                const std::uint64_t whole = wholeBlocks(run.sizes[middle]) * kBlock;
                volume.setCapacity(dataBefore + dataAfter + (whole > 5000 ? whole - 5000 : 0));
                break;
            }
            case MiddleFault::vanished: {
                auto opens = std::make_shared<int>(0);
                recording.onCall = [&volume, middlePath, opensBefore, opens](const char* operation) {
                    if (std::string_view(operation) == "openReadWrite" && ++*opens == opensBefore + 2) {
                        volume.deleteFile(middlePath.c_str());
                    }
                };
                break;
            }
        }

        Outcome outcome;
        volume.onWrite = [&outcome](const std::string& path, std::uint64_t offset, const std::uint8_t* data,
                                    std::size_t count) {
            std::string_view bytes(reinterpret_cast<const char*>(data), count);
            outcome.writes.push_back(path + " " + std::to_string(offset) + " " + std::to_string(count) + " " +
                                     std::to_string(std::hash<std::string_view>{}(bytes)));
        };
        volume.clearCalls();
        RunSettings settings;
        settings.overwritePasses = static_cast<std::int16_t>(run.passes);
        settings.verbose = true;
        readBuffer = readArea_.data();
        workingGenerator = start_;
        savedGenerator.wipeState();

        outcome.sound = true;
        for (std::size_t i = 0; i < run.sizes.size(); ++i) {
            const std::string path = fileName(i);
            const bool sound =
                serial ? serialOverwriteFile(recording, settings, path.c_str(), run.sizes[i], &cache_)
                       : static_cast<bool>(overwriteFile(recording, settings, path.c_str(), run.sizes[i]));
            outcome.sound = outcome.sound && sound;
            outcome.output += "|" + std::to_string(sound);
            if (!serial) {
                // Nothing of the file is left in the buffers.
                EXPECT_TRUE(testing::allZero({writeBuffer, kBlockSize})) << "after " << path;
                EXPECT_TRUE(testing::allZero(readArea_)) << "after " << path;
            }
        }
        if (!serial) expectOnlyTheStreamAhead();

        outcome.output += volume.output();
        outcome.calls = volume.calls();
        outcome.contentsAtCloses = recording.contentsAtCloses();
        std::string contents;
        for (std::size_t i = 0; i < run.sizes.size(); ++i) contents += volume.contents(fileName(i).c_str()) + "|";
        outcome.contents = std::hash<std::string>{}(contents);
        outcome.working = stateOf(workingGenerator);
        outcome.saved = stateOf(savedGenerator);
        return outcome;
    }

    void expectExactMany(const ManyFiles& run) {
        SCOPED_TRACE(describe(run));
        const Outcome serial = runMany(true, run);
        const Outcome engine = runMany(false, run);
        expectSame(serial, engine);
    }

    // Every fault on the middle file, for /O, /G and /G9.
    void everyFaultAndPassCount(const std::vector<std::uint64_t>& sizes, std::vector<int> passCounts = {1, 4, 9}) {
        for (int passes : passCounts) {
            for (MiddleFault fault : {MiddleFault::none, MiddleFault::unopenable, MiddleFault::shortWrites,
                                      MiddleFault::fullDisk, MiddleFault::vanished}) {
                expectExactMany({sizes, passes, fault});
            }
        }
    }
};

// Sizes around the block and around the least size that goes to the
// workers (128 KiB: 16 blocks), the small files on the serial path between
// the large ones.
const std::vector<std::uint64_t> kMixedSizes = {
    200000, 0, 1, 8191, 8192, 8193, 122880, 122881, 131072, 131073, 300000, 16384, 131071, 600001,
};

TEST_F(ManyFilesExactness, MixedSizesAsTheProductTakesThem) {
    OverwriteEngineOptions options;
    options.workers = 4;
    useEngine(options, false);
    everyFaultAndPassCount(kMixedSizes);
}

TEST_F(ManyFilesExactness, MixedSizesAllOnTheWorkers) { everyFaultAndPassCount(kMixedSizes); }

// Two workers: the lead and one other; the lead runs no further than the
// current file's steps reach, and fills the blocks it gets to first.
TEST_F(ManyFilesExactness, TwoWorkers) {
    OverwriteEngineOptions options;
    options.workers = 2;
    useEngine(options, false);
    everyFaultAndPassCount(kMixedSizes);
}

// The lead alone: only the steps it can fill in order go to it.
TEST_F(ManyFilesExactness, TheLeadAlone) {
    OverwriteEngineOptions options;
    options.workers = 1;
    useEngine(options);
    everyFaultAndPassCount(kMixedSizes, {1, 4});
}

// A ring of three blocks and a table of a few checkpoints, the lead allowed
// ahead: the table is thinned out, and the lead starts again, file after
// file.
TEST_F(ManyFilesExactness, TightRingAndFewCheckpoints) {
    OverwriteEngineOptions tight;
    tight.workers = 3;
    tight.ringBlocks = 3;
    tight.checkpointCapacity = 8;
    tight.minimumInterval = 1;
    tight.aheadCheckpoints = 2;
    useEngine(tight);
    everyFaultAndPassCount({100000, 8193, 200000, 600000, 40000, 16385}, {1, 2, 4});
}

// Files of several MiB: the lead runs far ahead of the file being written
// and the table holds the stream of the files to come.
TEST_F(ManyFilesExactness, LargerFiles) {
    OverwriteEngineOptions options;
    options.workers = kMaxWorkers;
    useEngine(options, false);
    everyFaultAndPassCount({3 * kMiB + 4321, 2 * kMiB, 5000, 4 * kMiB, kMiB + 1}, {1, 4});
}

}  // namespace
}  // namespace torsk

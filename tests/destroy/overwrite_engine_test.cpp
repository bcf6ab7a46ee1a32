// The overwrite engine's life around the bytes it writes: what it reports
// while it works, how it recovers when a service call ends the overwrite in
// the middle, and what is left when the program ends there: no thread still
// running, no checkpoint, no generator state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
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

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace torsk {
namespace {

using namespace torsk::testing;
using Bytes = std::vector<std::uint8_t>;

constexpr char kPath[] = "C:\\TEMP\\A.TMP";
constexpr char kOther[] = "C:\\TEMP\\B.TMP";
constexpr std::uint64_t kBlock = 8192;

bool generatorsZero() {
    return testing::allZero({workingGenerator.stateBytes(), morvane::stateSize}) &&
           testing::allZero({savedGenerator.stateBytes(), morvane::stateSize});
}

Bytes stateOf(const morvane& generator) {
    return Bytes(generator.stateBytes(), generator.stateBytes() + morvane::stateSize);
}

// The thrown value that ends an overwrite in the middle, from a service call.
struct StopHere {};

// Ends the call at the n-th call of one service (counted from the start of
// the overwrite), by throwing, or by whatever stop does.
void stopAt(RecordingVolume& recording, const std::string& operation, int nth, void (*stop)() = nullptr) {
    auto count = std::make_shared<int>(0);
    recording.onCall = [operation, nth, count, stop](const char* called) {
        if (operation != called || ++*count != nth) return;
        if (stop != nullptr) stop();
        throw StopHere{};
    };
}

class OverwriteEngineTest : public testing::FreshProcessTest {
protected:
    void SetUp() override {
        settings_.overwritePasses = 2;
        settings_.verbose = true;
        readBuffer = readArea_.data();
        const std::uint8_t key[] = "engine life";
        start_.setKey(key, sizeof key - 1);
        workingGenerator = start_;
        volume_.makeDirectory("C:\\TEMP");
    }

    static void startEngine(bool everyFile) {
        OverwriteEngineOptions options;
        options.workers = 4;
        if (everyFile) options.parallelFromBytes = 0;
        setOverwriteEngineOptions(options);
        startOverwriteEngine();
    }

    RunSettings settings_;
    MemoryVolume volume_;
    morvane start_;
    std::vector<unsigned char> readArea_ = std::vector<unsigned char>(kBlockSize);
};

// At the start of every step and after every block written or read, with the
// bytes done of the bytes the step covers; the end once, after the last step
// and before the failure line. Alike on the serial path and the workers'.
TEST_F(OverwriteEngineTest, ReportsProgressOfEveryStepAndTheEnd) {
    std::vector<std::string> expected;
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* step : {"keystream", "complement", "verify"}) {
            for (std::uint64_t done = 0; done <= 3 * kBlock; done += kBlock) {
                expected.push_back(std::to_string(pass) + "/2 " + step + " " + std::to_string(done) + "/24576 " + kPath);
            }
        }
    }
    for (bool workers : {false, true}) {
        SCOPED_TRACE(workers ? "workers" : "serial");
        stopOverwriteEngine();
        if (workers) startEngine(true);
        MemoryVolume volume;
        volume.makeDirectory("C:\\TEMP");
        volume.addFile(kPath, std::string(20000, 'x'));
        volume.corruptReads(kPath, 5, 0x01);
        RecordingVolume recording(volume);
        workingGenerator = start_;

        EXPECT_FALSE(overwriteFile(recording, settings_, kPath, 20000));

        const std::string failure = "\nOVERWRITE FAILED!\n";
        ASSERT_GE(volume.output().size(), failure.size());
        std::vector<std::string> withEnd = expected;
        withEnd.push_back("ended at output " + std::to_string(volume.output().size() - failure.size()));
        EXPECT_EQ(recording.progress(), withEnd);
    }
}

// A file listed with fewer bytes than it has by the time it is opened:
// progress counts the bytes that the steps cover from then on.
TEST_F(OverwriteEngineTest, ProgressCountsTheLengthAtTheOpen) {
    settings_.overwritePasses = 1;
    volume_.addFile(kPath, std::string(3 * kBlock, 'x'));
    RecordingVolume recording(volume_);
    EXPECT_TRUE(overwriteFile(recording, settings_, kPath, 10));
    ASSERT_GE(recording.progress().size(), 3u);
    EXPECT_EQ(recording.progress()[0], std::string("0/1 keystream 0/8192 ") + kPath);
    EXPECT_EQ(recording.progress()[1], std::string("0/1 keystream 8192/24576 ") + kPath);
    EXPECT_EQ(recording.progress().back(), "ended at output 0");
}

// A service call that ends the overwrite (the tests' volume throws; the
// host's ends the program) in any step: the workers stop, the lead's
// checkpoints are wiped with the file, and the next file is overwritten
// exactly as the serial engine would.
TEST_F(OverwriteEngineTest, AnOverwriteEndedMidwayLeavesTheEngineClean) {
    startEngine(true);
    const std::uint64_t size = 3 << 20;
    struct Stop {
        const char* where;
        const char* operation;
        int nth;
    };
    const int blocks = static_cast<int>(size / kBlock);
    const Stop stops[] = {
        {"first keystream step", "writeBlockAt", 100},
        {"first complement step", "writeBlockAt", blocks + 50},
        {"first verify step", "readBlock", 200},
        {"second keystream step, while the stream runs on", "writeBlockAt", 2 * blocks + 5},
        {"a progress report", "overwriteProgress", 2 * blocks + 30},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.where);
        volume_.addFile(kPath, std::string(size, 'x'));
        RecordingVolume recording(volume_);
        stopAt(recording, stop.operation, stop.nth);
        workingGenerator = start_;
        EXPECT_THROW(static_cast<void>(overwriteFile(recording, settings_, kPath, size)), StopHere);
        EXPECT_TRUE(testing::allZero(overwriteCheckpointStorage()));
        ASSERT_NE(OverwriteEngine::running(), nullptr);

        // The next file, from where the stopped one left the generator.
        volume_.addFile(kOther, std::string(size + 5, 'y'));
        const morvane before = workingGenerator;
        EXPECT_TRUE(serialOverwriteFile(volume_, settings_, kOther, size + 5));
        const std::string expected = volume_.contents(kOther);
        const Bytes expectedWorking = stateOf(workingGenerator);
        volume_.addFile(kOther, std::string(size + 5, 'y'));
        workingGenerator = before;
        EXPECT_TRUE(overwriteFile(volume_, settings_, kOther, size + 5));
        EXPECT_TRUE(volume_.contents(kOther) == expected);
        EXPECT_EQ(stateOf(workingGenerator), expectedWorking);
        // What is left of that file is the lead's stream ahead of it.
        expectOnlyTheStreamAhead();
    }
}

// ---- the end of the program in the middle of an overwrite

// Set in the child of the death test just before it ends the program: the
// look below then runs after every static destructor, the engine's
// included, as the last thing the process does.
bool lookAfterExit = false;
int threadsBeforeEngine = 0;

// The threads of this process, or -1 when they cannot be counted.
int threadCount() {
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int threads = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++threads;
    }
    CloseHandle(snapshot);
    return threads;
#else
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    int threads = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "Threads:", 8) == 0) threads = std::atoi(line + 8);
    }
    std::fclose(status);
    return threads;
#endif
}

void reportAfterExit() {
    if (!lookAfterExit) return;
    const int threads = threadCount();
    std::fprintf(stderr, "after exit: checkpoints %s, generators %s, threads beyond the start %s\n",
                 testing::allZero(overwriteCheckpointStorage()) ? "zero" : "nonzero", generatorsZero() ? "zero" : "nonzero",
                 threads < 0 || threadsBeforeEngine < 0 ? "uncounted" : std::to_string(threads - threadsBeforeEngine).c_str());
}

// Registered before any static object of the program is made, so that the
// look runs after the destructor of every one of them. (A function marked
// as a destructor would run before them on Windows.)
[[gnu::constructor(101)]] void lookAtTheVeryEnd() { std::atexit(reportAfterExit); }

void endTheProgram() {
    lookAfterExit = true;
    std::exit(3);
}

// The program ends (as the host does on a signal: std::exit from a service
// call) while the workers make blocks, compare, or run the stream on for the
// second pass. The static destructors stop and join every worker and wipe
// the checkpoints; the generators' own destructors wipe them.
TEST(OverwriteEngineDeathTest, TheProgramEndingMidwayLeavesNoThreadAndNothingKeyed) {
    // The child must be a fresh start of the test program (the parent has
    // threads), and the count of the process's threads would count the
    // emulator's.
    if (const char* emulator = testing::emulatorName())
        GTEST_SKIP() << "a threadsafe death test starts the test program again, which " << emulator
                     << " cannot run without a binfmt handler";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::uint64_t size = 3 << 20;
    const int blocks = static_cast<int>(size / kBlock);
    struct Stop {
        const char* where;
        const char* operation;
        int nth;
    };
    const Stop stops[] = {
        {"first keystream step", "writeBlockAt", 100},
        {"first complement step", "writeBlockAt", blocks + 50},
        {"first verify step", "readBlock", 200},
        {"second keystream step, while the stream runs on", "writeBlockAt", 2 * blocks + 5},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.where);
        EXPECT_EXIT(
            {
                // A thread started and joined first, so that a sanitizer's
                // own helper thread (ThreadSanitizer starts one with the
                // first thread) is in the count before the engine's.
                std::thread([] {}).join();
                threadsBeforeEngine = threadCount();
                RunSettings settings;
                settings.overwritePasses = 2;
                std::vector<unsigned char> readArea(kBlockSize);
                readBuffer = readArea.data();
                const std::uint8_t key[] = "engine life";
                workingGenerator.setKey(key, sizeof key - 1);
                OverwriteEngineOptions options;
                options.workers = 4;
                options.parallelFromBytes = 0;
                setOverwriteEngineOptions(options);
                startOverwriteEngine();
                MemoryVolume volume;
                volume.makeDirectory("C:\\TEMP");
                volume.addFile(kPath, std::string(size, 'x'));
                RecordingVolume recording(volume);
                stopAt(recording, stop.operation, stop.nth, endTheProgram);
                static_cast<void>(overwriteFile(recording, settings, kPath, size));
            },
            ::testing::ExitedWithCode(3),
            "after exit: checkpoints zero, generators zero, threads beyond the start 0");
    }
}

}  // namespace
}  // namespace torsk

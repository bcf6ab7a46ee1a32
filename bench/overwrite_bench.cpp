// The overwrite engine without a disk: one pass of overwriteFile over a file
// that lives in memory, serial and with worker threads, against the
// keystream work that a serial pass cannot avoid (two block fills and one
// verify compare over the whole blocks). The serial difference is what the
// engine itself adds: its loops, the calls through the service interface
// and the copies into and out of the in-memory file.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cipher/generators.h"
#include "destroy/overwrite.h"
#include "destroy/overwrite_engine.h"
#include "run/buffers.h"
#include "run/run_settings.h"

namespace {

using torsk::DiskFigures;
using torsk::FindRecord;
using torsk::LocalDate;
using torsk::PathParts;

// A disk with one file, at handle 3, whose bytes are kept in memory. Only
// what the overwrite engine calls does anything.
class OneFileDisk final : public torsk::DosServices {
public:
    explicit OneFileDisk(std::size_t size) : contents_(size) {}

    torsk::DosHandle openReadWrite(const char*) override {
        position_ = 0;
        return kHandle;
    }
    torsk::DosCount readBlock(int, void* buffer, std::size_t count) override {
        std::size_t left = contents_.size() - position_;
        if (count > left) count = left;
        std::memcpy(buffer, contents_.data() + position_, count);
        position_ += count;
        return static_cast<long>(count);
    }
    torsk::DosCount writeBlock(int, const void* buffer, std::size_t count) override {
        if (position_ + count > contents_.size()) contents_.resize(position_ + count);
        std::memcpy(contents_.data() + position_, buffer, count);
        position_ += count;
        return static_cast<long>(count);
    }
    torsk::DosCount writeBlockAt(int, const void* buffer, std::size_t count, std::uint64_t offset) override {
        position_ = static_cast<std::size_t>(offset);
        return writeBlock(kHandle, buffer, count);
    }
    torsk::EntryContents contentsOf(const char*) override { return torsk::EntryContents::ownBytes; }
    torsk::DosStatus closeFile(int) override { return 0; }
    long long fileLength(int) override { return static_cast<long long>(contents_.size()); }
    void flushDiskBuffers() override {}
    void print(std::string_view) override { ++printed; }
    std::size_t printName(std::string_view name) override {
        ++printed;
        return name.size();
    }

    int findFirst(const char*, std::uint8_t, FindRecord&) override { return 18; }
    int findNext(FindRecord&) override { return 18; }
    int setAttributes(const char*, std::uint8_t) override { return 0; }
    torsk::DosHandle createTruncate(const char*, std::uint8_t) override { return -1; }
    int renameFile(const char*, const char*) override { return 5; }
    torsk::DosStatus deleteFile(const char*) override { return 5; }
    int removeDirectory(const char*) override { return 5; }
    DiskFigures diskFree(int) override { return {}; }
    char* fullPath(char*, const char*, std::size_t) override { return nullptr; }
    int splitPath(const char*, PathParts&) override { return 0; }
    std::uint32_t currentTime(std::uint8_t*) override { return 0; }
    LocalDate localDate(std::uint32_t) override { return {}; }
    int readKey() override { return 27; }
    void readTimerCounter(std::uint8_t bytes[4]) override { std::memset(bytes, 0, 4); }
    void* allocateMemory(std::size_t) override { return nullptr; }
    void flushOutput() override {}
    void syncDirectoryOf(const char*) override {}
    bool beginWalk(const char*, const char*, bool) override { return true; }
    void endWalk() override {}
    void printError(std::string_view) override {}
    bool hostPathExists(const char*) override { return false; }
    void overwriteProgress(const torsk::OverwriteProgress&) override {}
    void overwriteEnded() override {}
    void reportFailure(const char*, torsk::FileFailure, const torsk::FailureCause&, const char*) override {}
    [[noreturn]] void endProgram(int) override { std::abort(); }

    long printed = 0;

private:
    static constexpr int kHandle = 3;
    std::vector<std::uint8_t> contents_;
    std::size_t position_ = 0;
};

unsigned char verifyBuffer[torsk::kBlockSize];

void keyForBenchmark() {
    std::array<std::uint8_t, 32> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(53 * i + 7);
    torsk::workingGenerator = torsk::morvane(key.data(), static_cast<std::uint8_t>(key.size()));
    torsk::savedGenerator = torsk::workingGenerator;
}

// One pass of overwriteFile over a file of range(0) bytes (whole blocks),
// with range(1) worker threads (0: the serial engine).
void overwriteOnePass(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto workers = static_cast<unsigned>(state.range(1));
    torsk::stopOverwriteEngine();
    if (workers > 0) {
        torsk::OverwriteEngineOptions options;
        options.workers = workers;
        options.parallelFromBytes = 0;
        torsk::setOverwriteEngineOptions(options);
        torsk::startOverwriteEngine();
    }
    torsk::RunSettings settings;
    settings.overwritePasses = 1;
    torsk::readBuffer = verifyBuffer;
    keyForBenchmark();
    OneFileDisk disk(size);
    for (auto _ : state) {
        static_cast<void>(torsk::overwriteFile(disk, settings, "C:\\BENCH.DAT", size));
        benchmark::ClobberMemory();
    }
    torsk::readBuffer = nullptr;
    torsk::stopOverwriteEngine();
    if (disk.printed != 0) state.SkipWithError("the overwrite reported a failure");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(overwriteOnePass)
    ->ArgsProduct({{64 << 10, 1 << 20, 16 << 20}, {0, 2, 8}})
    ->ArgNames({"bytes", "workers"})
    ->UseRealTime();

// What a pass cannot avoid: the keystream into the write buffer twice (the
// second time complemented) and one verify compare, block by block over the
// same size.
void keystreamOfOnePass(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    keyForBenchmark();
    std::vector<std::uint8_t> block(torsk::kBlockSize);
    std::vector<std::uint8_t> complement(torsk::kBlockSize);
    {
        torsk::morvane copy = torsk::workingGenerator;
        copy.fillKeystream(complement.data(), complement.size(), 0xFF);
    }
    std::size_t differing = 0;  // the work is what counts, not the figure
    for (auto _ : state) {
        torsk::savedGenerator = torsk::workingGenerator;
        for (std::size_t done = 0; done < size; done += torsk::kBlockSize)
            torsk::workingGenerator.fillKeystream(block.data(), block.size(), 0x00);
        torsk::workingGenerator = torsk::savedGenerator;
        for (std::size_t done = 0; done < size; done += torsk::kBlockSize)
            torsk::workingGenerator.fillKeystream(block.data(), block.size(), 0xFF);
        torsk::workingGenerator = torsk::savedGenerator;
        for (std::size_t done = 0; done < size; done += torsk::kBlockSize)
            differing += torsk::workingGenerator.countComplementMismatches(complement.data(), complement.size());
        benchmark::DoNotOptimize(block.data());
        benchmark::DoNotOptimize(differing);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(keystreamOfOnePass)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

// A run over many files in memory: range(0) files of range(1) bytes each,
// range(2) passes, with range(3) worker threads (0: the serial engine). The
// keystream runs on from file to file, as in a run of the program; the
// reference below is one core's keystream run over the run's bytes.
void overwriteManyFiles(benchmark::State& state) {
    const auto files = static_cast<int>(state.range(0));
    const auto size = static_cast<std::size_t>(state.range(1));
    const auto passes = static_cast<std::int16_t>(state.range(2));
    const auto workers = static_cast<unsigned>(state.range(3));
    torsk::stopOverwriteEngine();
    if (workers > 0) {
        torsk::OverwriteEngineOptions options;
        options.workers = workers;
        torsk::setOverwriteEngineOptions(options);
        torsk::startOverwriteEngine();
    }
    torsk::RunSettings settings;
    settings.overwritePasses = passes;
    torsk::readBuffer = verifyBuffer;
    keyForBenchmark();
    OneFileDisk disk(size);
    for (auto _ : state) {
        for (int file = 0; file < files; ++file)
            static_cast<void>(torsk::overwriteFile(disk, settings, "C:\\BENCH.DAT", size));
        benchmark::ClobberMemory();
    }
    torsk::readBuffer = nullptr;
    torsk::stopOverwriteEngine();
    if (disk.printed != 0) state.SkipWithError("the overwrite reported a failure");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files * size));
    state.SetLabel(std::to_string(std::thread::hardware_concurrency()) + " CPUs");
}
BENCHMARK(overwriteManyFiles)
    ->ArgsProduct({{16}, {4 << 20}, {1, 4}, {0, 2, 4, 8}})
    ->ArgNames({"files", "bytes", "passes", "workers"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One core's keystream run over the keystream bytes of that run: every file's
// whole blocks once, and with more than one pass the last file's once more.
void keystreamOfManyFiles(benchmark::State& state) {
    const auto files = static_cast<std::size_t>(state.range(0));
    const auto size = static_cast<std::size_t>(state.range(1));
    const auto passes = state.range(2);
    keyForBenchmark();
    std::vector<std::uint8_t> block(torsk::kBlockSize);
    const std::size_t bytes = files * size + (passes > 1 ? size : 0);
    for (auto _ : state) {
        for (std::size_t done = 0; done < bytes; done += torsk::kBlockSize)
            torsk::workingGenerator.fillKeystream(block.data(), block.size(), 0x00);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files * size));
}
BENCHMARK(keystreamOfManyFiles)
    ->ArgsProduct({{16}, {4 << 20}, {1, 4}})
    ->ArgNames({"files", "bytes", "passes"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Keystream throughput: the plain per-byte loop against the block forms that
// the overwrite engine uses, on 8192-byte blocks.
//
// Besides bytes per second, every case reports TSC ticks per byte and an
// estimate of core cycles per byte: the TSC runs at a fixed rate, so its
// ticks are converted with a ratio measured once on a chain of dependent
// one-cycle additions.

#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <array>
#include <cstdint>
#include <vector>

#include "cipher/morvane.h"

namespace {

constexpr std::size_t blockSize = 8192;

torsk::morvane keyedGenerator() {
    std::array<std::uint8_t, 32> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(37 * i + 11);
    return torsk::morvane(key.data(), static_cast<std::uint8_t>(key.size()));
}

// Core cycles per TSC tick: 100000 dependent additions take 100000 core
// cycles on any x86 core of the last decades.
double coreCyclesPerTick() {
    static const double ratio = [] {
        double best = 0;
        for (int round = 0; round < 20; ++round) {
            std::uint64_t value = 0;
            const std::uint64_t start = __rdtsc();
            for (int i = 0; i < 100; ++i) {
                asm volatile(".rept 1000\n\taddq $1, %0\n\t.endr" : "+r"(value));
            }
            const std::uint64_t ticks = __rdtsc() - start;
            const double candidate = 100000.0 / static_cast<double>(ticks);
            if (candidate > best) best = candidate;
        }
        return best;
    }();
    return ratio;
}

void reportRates(benchmark::State& state, std::uint64_t ticks) {
    const double bytes = static_cast<double>(state.iterations()) * blockSize;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["tsc/B"] = static_cast<double>(ticks) / bytes;
    state.counters["cyc/B"] = static_cast<double>(ticks) / bytes * coreCyclesPerTick();
}

void plainPerByteLoop(benchmark::State& state) {
    torsk::morvane generator = keyedGenerator();
    std::vector<std::uint8_t> block(blockSize);
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        const std::uint64_t start = __rdtsc();
        for (std::size_t i = 0; i < blockSize; ++i) block[i] = generator.encipher(0);
        ticks += __rdtsc() - start;
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRates(state, ticks);
}
BENCHMARK(plainPerByteLoop);

// The keystream (flip 0) and its complement (flip 0xFF), as the two write
// steps of an overwrite pass fill writeBuffer.
void fillKeystreamBlock(benchmark::State& state) {
    const auto flip = static_cast<std::uint8_t>(state.range(0));
    torsk::morvane generator = keyedGenerator();
    std::vector<std::uint8_t> block(blockSize);
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        const std::uint64_t start = __rdtsc();
        generator.fillKeystream(block.data(), block.size(), flip);
        ticks += __rdtsc() - start;
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRates(state, ticks);
}
BENCHMARK(fillKeystreamBlock)->Arg(0x00)->Arg(0xFF);

// The verify compare over a block that matches: the complement of the
// keystream that a copy of the generator yields, restored before every run.
void verifyCompareBlock(benchmark::State& state) {
    const torsk::morvane start = keyedGenerator();
    torsk::morvane generator = start;
    std::vector<std::uint8_t> block(blockSize);
    generator.fillKeystream(block.data(), block.size(), 0xFF);
    std::uint64_t ticks = 0;
    std::size_t mismatches = 0;
    for (auto _ : state) {
        generator = start;
        const std::uint64_t begin = __rdtsc();
        mismatches += generator.countComplementMismatches(block.data(), block.size());
        ticks += __rdtsc() - begin;
        benchmark::DoNotOptimize(mismatches);
    }
    if (mismatches != 0) state.SkipWithError("verify compare found mismatches in a matching block");
    reportRates(state, ticks);
}
BENCHMARK(verifyCompareBlock);

}  // namespace

BENCHMARK_MAIN();

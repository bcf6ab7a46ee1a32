// Keystream throughput: the plain per-byte loop against the block forms that
// the overwrite engine uses (fill, complement count, advance), on 8192-byte
// blocks, for every form of the keystream loop this build holds: the portable
// C++ loop and, on x86-64, the two hand-scheduled ones (x86-64 and zen), and
// the fill through morvane's own call, which runs the form chosen on this
// processor (the context names it).
//
// Besides bytes per second, every case reports TSC ticks per byte and an
// estimate of core cycles per byte: the TSC runs at a fixed rate, so its
// ticks are converted with a ratio measured once on a dependency chain of
// one-cycle additions (perf's cycle counter is not at hand on every virtual
// machine). "xPlain" is the plain loop's ticks per byte, measured once at the
// start of the run, over the case's. The context at the top names the
// processor and the number of logical CPUs.
//
// One run (3 repetitions, means) on an Intel Xeon @ 2.60 GHz (Ice Lake server,
// family 6 model 106, 15 CPUs, KVM; 1.31 core cycles per TSC tick), cycles
// derived from the TSC as above, MB meaning MiB as the library prints it:
//   plain per-byte loop     92 MB/s  35.3 cycles/byte
//   fill, x86-64           159 MB/s  20.3 cycles/byte  1.73x plain
//   complement, x86-64     158 MB/s  20.5 cycles/byte  1.72x plain
//   advance, x86-64        160 MB/s  20.2 cycles/byte  1.74x plain
//   fill, portable          99 MB/s  32.7 cycles/byte  1.07x plain
//
// One run (3 repetitions, means) on an AMD EPYC (Zen 5, family 26 model 2,
// 15 CPUs, KVM, load average 20 from other builds; 1.74 core cycles per TSC
// tick):
//   plain per-byte loop    126 MB/s  34.2 cycles/byte
//   fill, chosen (zen)     227 MB/s  19.0 cycles/byte  1.80x plain
//   fill, zen              224 MB/s  19.3 cycles/byte  1.77x plain
//   complement, zen        236 MB/s  18.3 cycles/byte  1.87x plain
//   fill, x86-64           199 MB/s  21.7 cycles/byte  1.57x plain
//   fill, portable         154 MB/s  28.0 cycles/byte  1.22x plain

#include <benchmark/benchmark.h>
#include <cpuid.h>
#include <x86intrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cipher/morvane.h"
#include "cipher/keystream_loop.h"
#include "cipher/processor.h"

namespace {

using torsk::keystream_loop::BlockForms;
using torsk::keystream_loop::Form;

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

void plainBlock(torsk::morvane& generator, std::uint8_t* block) {
    for (std::size_t i = 0; i < blockSize; ++i) block[i] = generator.encipher(0);
}

// The plain loop's TSC ticks per byte, the best of a few rounds of 64 blocks.
double plainTicksPerByte() {
    static const double ticks = [] {
        torsk::morvane generator = keyedGenerator();
        std::vector<std::uint8_t> block(blockSize);
        double best = 0;
        for (int round = 0; round < 10; ++round) {
            const std::uint64_t start = __rdtsc();
            for (int i = 0; i < 64; ++i) {
                plainBlock(generator, block.data());
                benchmark::DoNotOptimize(block.data());
            }
            const double perByte = static_cast<double>(__rdtsc() - start) / (64.0 * blockSize);
            if (best == 0 || perByte < best) best = perByte;
        }
        return best;
    }();
    return ticks;
}

void reportRates(benchmark::State& state, std::uint64_t ticks) {
    const double bytes = static_cast<double>(state.iterations()) * blockSize;
    const double ticksPerByte = static_cast<double>(ticks) / bytes;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["tsc/B"] = ticksPerByte;
    state.counters["cyc/B"] = ticksPerByte * coreCyclesPerTick();
    state.counters["xPlain"] = plainTicksPerByte() / ticksPerByte;
}

void plainPerByteLoop(benchmark::State& state) {
    torsk::morvane generator = keyedGenerator();
    std::vector<std::uint8_t> block(blockSize);
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        const std::uint64_t start = __rdtsc();
        plainBlock(generator, block.data());
        ticks += __rdtsc() - start;
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRates(state, ticks);
}

// The keystream (flip 0) and its complement (flip 0xFF), as the two write
// steps of an overwrite pass fill writeBuffer.
void fillKeystreamBlock(benchmark::State& state, const Form& form, std::uint8_t flip) {
    torsk::morvane generator = keyedGenerator();
    std::vector<std::uint8_t> block(blockSize);
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        const std::uint64_t start = __rdtsc();
        BlockForms::fillKeystream(generator, form, block.data(), block.size(), flip);
        ticks += __rdtsc() - start;
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRates(state, ticks);
}

// The same through morvane's own fillKeystream, as the program calls it: the
// form chosen on this processor, and the cost of finding it.
void fillKeystreamChosen(benchmark::State& state) {
    torsk::morvane generator = keyedGenerator();
    std::vector<std::uint8_t> block(blockSize);
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        const std::uint64_t start = __rdtsc();
        generator.fillKeystream(block.data(), block.size(), 0);
        ticks += __rdtsc() - start;
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    reportRates(state, ticks);
}

// The verify compare over a block that matches: the complement of the
// keystream that a copy of the generator yields, restored before every run.
void verifyCompareBlock(benchmark::State& state, const Form& form) {
    const torsk::morvane start = keyedGenerator();
    torsk::morvane generator = start;
    std::vector<std::uint8_t> block(blockSize);
    generator.fillKeystream(block.data(), block.size(), 0xFF);
    std::uint64_t ticks = 0;
    std::size_t mismatches = 0;
    for (auto _ : state) {
        generator = start;
        const std::uint64_t begin = __rdtsc();
        mismatches += BlockForms::countComplementMismatches(generator, form, block.data(), block.size());
        ticks += __rdtsc() - begin;
        benchmark::DoNotOptimize(mismatches);
    }
    if (mismatches != 0) state.SkipWithError("verify compare found mismatches in a matching block");
    reportRates(state, ticks);
}

// The keystream steps whose bytes nobody needs: how the engine's workers
// reach a checkpoint.
void advanceBlock(benchmark::State& state, const Form& form) {
    torsk::morvane generator = keyedGenerator();
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        const std::uint64_t start = __rdtsc();
        BlockForms::advance(generator, form, blockSize);
        ticks += __rdtsc() - start;
        benchmark::DoNotOptimize(generator.stateBytes());
        benchmark::ClobberMemory();
    }
    reportRates(state, ticks);
}

std::string processorName() {
    unsigned words[12] = {};
    unsigned highest = 0;
    unsigned ignored = 0;
    __get_cpuid(0x80000000u, &highest, &ignored, &ignored, &ignored);
    if (highest < 0x80000004u) return "unknown";
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002u + leaf, &words[4 * leaf], &words[4 * leaf + 1], &words[4 * leaf + 2],
                    &words[4 * leaf + 3]);
    }
    char name[sizeof words + 1] = {};
    std::memcpy(name, words, sizeof words);
    std::string text(name);
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "unknown" : text.substr(first);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("processor", processorName());
    benchmark::AddCustomContext("logical CPUs", std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("core cycles per TSC tick", std::to_string(coreCyclesPerTick()));
    const torsk::ProcessorId processor = torsk::currentProcessor();
    benchmark::AddCustomContext("vendor, family, model",
                                processor.vendor + ", " + std::to_string(processor.family) + ", " +
                                    std::to_string(processor.model));
    benchmark::AddCustomContext("chosen keystream loop form", torsk::keystream_loop::chosenForm().name);

    benchmark::RegisterBenchmark("plainPerByteLoop", plainPerByteLoop);
    benchmark::RegisterBenchmark(
        ("fillKeystreamBlock/chosen:" + std::string(torsk::keystream_loop::chosenForm().name)).c_str(),
        fillKeystreamChosen);
    for (const Form& form : torsk::keystream_loop::everyForm) {
        const std::string name = form.name;
        benchmark::RegisterBenchmark(("fillKeystreamBlock/" + name + "/flip:0").c_str(), fillKeystreamBlock, form,
                                     std::uint8_t{0x00});
        benchmark::RegisterBenchmark(("fillKeystreamBlock/" + name + "/flip:255").c_str(), fillKeystreamBlock,
                                     form, std::uint8_t{0xFF});
        benchmark::RegisterBenchmark(("verifyCompareBlock/" + name).c_str(), verifyCompareBlock, form);
        benchmark::RegisterBenchmark(("advanceBlock/" + name).c_str(), advanceBlock, form);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// torsk_run_floor [--passes N] [--keystream-only] FILE...: what a whole run
// of the overwrite over these files cannot go below on this machine.
//
//   1. The keystream run: one serial run of the keystream over every byte
//      that the run's keystream steps need, in one generator, block by block
//      into one buffer. The stream runs on from file to file: file i+1's
//      first step starts where file i's first step ended, and the later
//      passes' first step of file i is the start of file i+1's. So the
//      keystream run covers the files' whole blocks once each, and with more
//      than one pass the last file's blocks once more. No part of it can be
//      made before the part ahead of it; everything else (complements,
//      read-backs) can be made beside it by other cores.
//   2. The I/O of every step without any keystream: for each file and pass,
//      two write steps (8192-byte writes from the file's first byte through
//      the host layer, each synced) and the read-back (8192-byte reads
//      through the host layer, which drops the file's cached pages after
//      the sync so that the read meets the medium, as torsk's verify does).
//
// With --keystream-only it runs the keystream run alone: the reference of one
// core's keystream run over the run's bytes. It prints the times on standard error; its own
// run time is their sum.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/morvane.h"
#include "platform/host/host_services.h"
#include "run/buffers.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
    std::fputs("usage: torsk_run_floor [--passes N] [--keystream-only] FILE...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 1;
    bool keystreamOnly = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passes = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--keystream-only") == 0) {
            keystreamOnly = true;
        } else {
            names.emplace_back(argv[i]);
        }
    }
    if (names.empty() || passes < 1) return usage();

    auto dos = torsk::makeHostServices();
    std::vector<std::string> paths;
    std::vector<std::uint64_t> blocks;
    std::uint64_t keystreamBlocks = 0;
    for (const std::string& name : names) {
        char path[torsk::kPathCapacity];
        if (dos->fullPath(path, name.c_str(), sizeof path) == nullptr) return usage();
        int handle = dos->openReadWrite(path);
        if (handle < 0) {
            std::fprintf(stderr, "cannot open %s\n", name.c_str());
            return 1;
        }
        const long long length = dos->fileLength(handle);
        dos->closeFile(handle);
        paths.emplace_back(path);
        blocks.push_back((static_cast<std::uint64_t>(length) + torsk::kBlockSize - 1) / torsk::kBlockSize);
        keystreamBlocks += blocks.back();
    }
    if (passes > 1) keystreamBlocks += blocks.back();
    std::vector<unsigned char> block(torsk::kBlockSize);

    auto start = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 32> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(29 * i + 3);
    torsk::morvane generator(key.data(), static_cast<std::uint8_t>(key.size()));
    for (std::uint64_t i = 0; i < keystreamBlocks; ++i) generator.fillKeystream(block.data(), block.size(), 0x00);
    const double keystream = secondsSince(start);
    if (keystreamOnly) {
        std::fprintf(stderr, "keystream %.3f s (%llu bytes)\n", keystream,
                     static_cast<unsigned long long>(keystreamBlocks * torsk::kBlockSize));
        return 0;
    }

    double write = 0;
    double read = 0;
    bool whole = true;
    for (std::size_t file = 0; file < paths.size(); ++file) {
        const char* path = paths[file].c_str();
        for (int pass = 0; pass < passes; ++pass) {
            for (int step = 0; step < 2; ++step) {
                start = std::chrono::steady_clock::now();
                int handle = dos->openReadWrite(path);
                for (std::uint64_t i = 0; i < blocks[file]; ++i) dos->writeBlock(handle, block.data(), block.size());
                dos->closeFile(handle);
                dos->flushDiskBuffers();
                write += secondsSince(start);
            }
            start = std::chrono::steady_clock::now();
            int handle = dos->openReadWrite(path);
            std::uint64_t total = 0;
            for (std::uint64_t i = 0; i <= blocks[file]; ++i) {
                long got = dos->readBlock(handle, block.data(), block.size());
                if (got > 0) total += static_cast<std::uint64_t>(got);
            }
            dos->closeFile(handle);
            read += secondsSince(start);
            whole = whole && total == blocks[file] * torsk::kBlockSize;
        }
    }
    std::fprintf(stderr,
                 "keystream %.3f s (%llu bytes), writes and syncs %.3f s, reads %.3f s (%zu files, %d passes)\n",
                 keystream, static_cast<unsigned long long>(keystreamBlocks * torsk::kBlockSize), write, read,
                 paths.size(), passes);
    return whole ? 0 : 1;
}

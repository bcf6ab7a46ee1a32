// torsk_overwrite_floor FILE: what one pass of the overwrite cannot go below
// on this machine, measured on FILE (whole blocks of 8192 bytes long, as
// torsk /O leaves it):
//
//   1. one serial run of the keystream over the file's length, block by
//      block into one buffer (the keystream is one stream: no part of it can
//      be made before the part ahead of it), and
//   2. the I/O of the complement and verify steps without any keystream:
//      the file written from its first byte in 8192-byte blocks through the
//      host layer and synced, then read back through the host layer, which
//      drops the file's cached pages after the sync so that the read meets
//      the medium, as torsk's verify does.
//
// It prints the three times on standard error; its own run time is the sum,
// the floor that bench/compare.sh sets torsk /O against.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cipher/morvane.h"
#include "platform/host/host_services.h"
#include "run/buffers.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: torsk_overwrite_floor FILE\n", stderr);
        return 2;
    }
    auto dos = torsk::makeHostServices();
    char path[torsk::kPathCapacity];
    if (dos->fullPath(path, argv[1], sizeof path) == nullptr) return 2;
    int handle = dos->openReadWrite(path);
    if (handle < 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const long long length = dos->fileLength(handle);
    dos->closeFile(handle);
    const std::uint64_t blocks = (static_cast<std::uint64_t>(length) + torsk::kBlockSize - 1) / torsk::kBlockSize;
    std::vector<unsigned char> block(torsk::kBlockSize);

    auto start = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 32> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(29 * i + 3);
    torsk::morvane generator(key.data(), static_cast<std::uint8_t>(key.size()));
    for (std::uint64_t i = 0; i < blocks; ++i) generator.fillKeystream(block.data(), block.size(), 0x00);
    const double keystream = secondsSince(start);

    start = std::chrono::steady_clock::now();
    handle = dos->openReadWrite(path);
    for (std::uint64_t i = 0; i < blocks; ++i) dos->writeBlock(handle, block.data(), block.size());
    dos->closeFile(handle);
    dos->flushDiskBuffers();
    const double write = secondsSince(start);

    start = std::chrono::steady_clock::now();
    handle = dos->openReadWrite(path);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i <= blocks; ++i) {
        long got = dos->readBlock(handle, block.data(), block.size());
        if (got > 0) total += static_cast<std::uint64_t>(got);
    }
    dos->closeFile(handle);
    const double read = secondsSince(start);

    std::fprintf(stderr, "keystream %.3f s, write and sync %.3f s, read %.3f s (%llu bytes)\n", keystream, write,
                 read, static_cast<unsigned long long>(total));
    return total == blocks * torsk::kBlockSize ? 0 : 1;
}

#include "destroy/serial_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cipher/generators.h"
#include "platform/print.h"
#include "run/buffers.h"
#include "run/run_settings.h"

namespace torsk::testing {

struct KeystreamCache::Impl {
    struct Block {
        std::vector<std::uint8_t> keystream;
        std::vector<std::uint8_t> complement;
        // The generator one whole block further on; a hit copies it instead of running the cipher.
        morvane after;
    };
    std::unordered_map<std::string, Block> blocks;

    // The reference stays good across later calls, since an unordered_map keeps its elements in
    // place when it grows. The generator passed in is not moved; callers must assign `after`
    // themselves.
    const Block& blockAt(const morvane& generator) {
        // Built with an explicit length, so zero bytes in the state don't cut the key short.
        std::string key(reinterpret_cast<const char*>(generator.stateBytes()), morvane::stateSize);
        auto found = blocks.find(key);
        if (found != blocks.end()) return found->second;
        Block block;
        block.keystream.resize(kBlockSize);
        block.after = generator;
        block.after.fillKeystream(block.keystream.data(), kBlockSize, 0x00);
        // Eight bytes at a time: the loop runs unoptimised in the debug build.
        block.complement.resize(kBlockSize);
        // kBlockSize must be a multiple of eight, or the last copy would run past both vectors.
        for (std::size_t i = 0; i < kBlockSize; i += sizeof(std::uint64_t)) {
            std::uint64_t word;
            std::memcpy(&word, block.keystream.data() + i, sizeof word);
            word = ~word;
            std::memcpy(block.complement.data() + i, &word, sizeof word);
        }
        return blocks.emplace(std::move(key), std::move(block)).first->second;
    }
};

KeystreamCache::KeystreamCache() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
KeystreamCache::~KeystreamCache() = default;

namespace {

constexpr std::size_t kSliceCount = 16;
// kBlockSize must divide evenly by kSliceCount, or the slices would miss the end of the block.
constexpr std::size_t kSliceSize = kBlockSize / kSliceCount;

constexpr std::uint8_t kKeystream = 0x00;
constexpr std::uint8_t kComplement = 0xFF;

// One block of keystream (or its complement) into writeBuffer.
void fillBlock(KeystreamCache::Impl* cache, std::uint8_t flip) {
    if (cache == nullptr) {
        workingGenerator.fillKeystream(writeBuffer, kBlockSize, flip);
        return;
    }
    const auto& block = cache->blockAt(workingGenerator);
    std::memcpy(writeBuffer, (flip == kKeystream ? block.keystream : block.complement).data(), kBlockSize);
    workingGenerator = block.after;
}

std::size_t countMismatches(KeystreamCache::Impl* cache, const unsigned char* data, std::size_t count) {
    // A short read can't use the cache: `after` lies a full block on and would move the generator
    // past the bytes compared.
    if (cache == nullptr || count != kBlockSize) return workingGenerator.countComplementMismatches(data, count);
    const auto& block = cache->blockAt(workingGenerator);
    workingGenerator = block.after;
    if (std::memcmp(data, block.complement.data(), kBlockSize) == 0) return 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < kBlockSize; ++i) differing += data[i] != block.complement[i];
    return differing;
}

void printPathMessage(DosServices& dos, const char* before, const char* path, const char* after) {
    dos.print(before);
    dos.printName(path);
    dos.print(after);
}

// Whether a write at start that gave result met a hard error before the
// end of the file's own bytes.
bool hardBeforeEnd(const DosCount& result, std::size_t count, std::uint64_t start, std::uint64_t size) {
    if (result == static_cast<long>(count) || !result.cause.hard) return false;
    return start + static_cast<std::uint64_t>(result > 0 ? result.value : 0) < size;
}

// After a hard error: the stretches of the block at offset that hold data,
// each written whole at its own offset; data that takes no write either
// ends the step (stopped). known is the stretch asked for last.
void writeDataOf(DosServices& dos, int handle, std::uint64_t offset, DataStretch& known, bool& stopped) {
    const std::uint64_t end = offset + kBlockSize;
    std::uint64_t at = offset;
    while (at < end) {
        if (known.end <= at) known = dos.nextDataAt(handle, at);
        if (known.holdsNone() || known.start >= end) return;
        const std::uint64_t from = std::max(at, known.start);
        const std::uint64_t to = std::min(end, known.end);
        const std::size_t count = static_cast<std::size_t>(to - from);
        DosCount put = dos.writeBlockAt(handle, writeBuffer + (from - offset), count, from);
        if (put != static_cast<long>(count) && put.cause.hard) {
            stopped = true;
            return;
        }
        at = to;
    }
}

// Every block at its own offset, a short one again in slices; a hard error
// within the file fails the step, which then writes only what holds data.
bool writeBlocks(DosServices& dos, int handle, std::uint64_t size, std::uint8_t flip, KeystreamCache::Impl* cache) {
    std::int64_t remaining = static_cast<std::int64_t>(size);
    std::uint64_t offset = 0;
    bool hard = false;
    bool stopped = false;
    DataStretch known{0, 0};
    while (remaining > 0) {
        fillBlock(cache, flip);
        if (hard) {
            if (!stopped) writeDataOf(dos, handle, offset, known, stopped);
        } else if (DosCount written = dos.writeBlockAt(handle, writeBuffer, kBlockSize, offset);
                   written != static_cast<long>(kBlockSize)) {
            bool metHard = hardBeforeEnd(written, kBlockSize, offset, size);
            for (std::size_t slice = 0; slice < kSliceCount; ++slice) {
                std::uint64_t at = offset + slice * kSliceSize;
                DosCount put = dos.writeBlockAt(handle, writeBuffer + slice * kSliceSize, kSliceSize, at);
                metHard = metHard || hardBeforeEnd(put, kSliceSize, at, size);
            }
            hard = metHard;
        }
        remaining -= static_cast<std::int64_t>(kBlockSize);
        offset += kBlockSize;
    }
    return !hard;
}

// How a write step went: the file could not be opened, it was written but
// not soundly (a hard error, a failed flush), or it was written.
enum class Written { notOpened, unsound, sound };

Written writeStep(DosServices& dos, const char* fullPath, std::uint64_t& size, std::uint8_t flip,
                  KeystreamCache::Impl* cache, bool coverOpenLength = false) {
    int handle = dos.openReadWrite(fullPath);
    if (handle < 0) return Written::notOpened;
    if (coverOpenLength) {
        long long length = dos.fileLength(handle);
        if (length > 0 && static_cast<std::uint64_t>(length) > size) size = static_cast<std::uint64_t>(length);
    }
    bool sound = writeBlocks(dos, handle, size, flip, cache);
    if (dos.closeFile(handle) != 0) sound = false;
    dos.flushDiskBuffers();
    return sound ? Written::sound : Written::unsound;
}

bool verifyStep(DosServices& dos, const char* fullPath, std::uint64_t size, bool verbose,
                KeystreamCache::Impl* cache) {
    int handle = dos.openReadWrite(fullPath);
    if (handle < 0) {
        if (verbose) printPathMessage(dos, "Can't read ", fullPath, "\n");
        return false;
    }
    bool sound = true;
    std::int64_t remaining = static_cast<std::int64_t>(size);
    std::int64_t total = 0;
    // Zero still reads: a size of exactly two blocks takes three reads, and an empty file takes
    // one.
    while (remaining >= 0) {
        long got = dos.readBlock(handle, readBuffer, kBlockSize);
        total += got;
        remaining -= static_cast<std::int64_t>(kBlockSize);
        if (got > 0) {
            std::size_t count = static_cast<std::size_t>(got);
            if (count > kBlockSize) count = kBlockSize;
            std::size_t differing = countMismatches(cache, readBuffer, count);
            if (differing > 0) {
                sound = false;
                if (verbose) {
                    for (std::size_t i = 0; i < differing; ++i) printLine(dos, "Byte compare failure.\n");
                }
            }
        }
    }
    dos.closeFile(handle);
    // A negative total is tested first, as the cast would turn it into a huge length that passes.
    if (total < 0 || static_cast<std::uint64_t>(total) < size) {
        sound = false;
        if (verbose) printLine(dos, "Readback length check failed.\n");
    }
    return sound;
}

}  // namespace

bool serialOverwriteFile(DosServices& dos, const RunSettings& settings, const char* fullPath, std::uint64_t size,
                         KeystreamCache* keystreamCache) {
    KeystreamCache::Impl* cache = keystreamCache != nullptr ? keystreamCache->impl_.get() : nullptr;
    const bool verbose = settings.verbose;
    bool failed = false;
    // An entry with no contents of its own is passed over before any step.
    if (dos.contentsOf(fullPath) == EntryContents::none) return true;
    savedGenerator = workingGenerator;
    for (std::int16_t pass = 0; pass < settings.overwritePasses; ++pass) {
        Written keystream = writeStep(dos, fullPath, size, kKeystream, cache, pass == 0);
        if (keystream != Written::sound) failed = true;
        if (keystream == Written::notOpened && verbose) printPathMessage(dos, "Can't open ", fullPath, " to write.\n");
        workingGenerator = savedGenerator;
        Written complement = writeStep(dos, fullPath, size, kComplement, cache);
        if (complement != Written::sound) failed = true;
        if (complement == Written::notOpened && verbose) printPathMessage(dos, "Can't overwrite ", fullPath, "\n");
        workingGenerator = savedGenerator;
        if (!verifyStep(dos, fullPath, size, verbose, cache)) failed = true;
    }
    if (failed) printLine(dos, "\nOVERWRITE FAILED!");
    return !failed;
}

}  // namespace torsk::testing

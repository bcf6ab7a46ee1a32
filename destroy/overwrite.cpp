#include "destroy/overwrite.h"

#include <cstddef>
#include <cstdint>

#include "cipher/generators.h"
#include "run/buffers.h"
#include "run/run_settings.h"
#include "platform/print.h"

namespace torsk {

namespace {

// The short-write fallback writes the block again in this many slices.
constexpr std::size_t kSliceCount = 16;
constexpr std::size_t kSliceSize = kBlockSize / kSliceCount;
static_assert(kSliceCount * kSliceSize == kBlockSize);

constexpr std::uint8_t kKeystream = 0x00;
constexpr std::uint8_t kComplement = 0xFF;

// "<before><path><after>", with the path shown through printName.
void printPathMessage(DosServices& dos, const char* before, const char* path, const char* after) {
    dos.print(before);
    dos.printName(path);
    dos.print(after);
}

// Writes the file from its first byte in whole blocks, as many as it takes to
// cover size: each block is filled with the next keystream bytes (or their
// complements) just before it is written, so the last block runs past the end
// and the file grows to a multiple of the block size.
void writeBlocks(DosServices& dos, int handle, std::uint64_t size, std::uint8_t flip, OverwriteProgress& progress) {
    std::int64_t remaining = static_cast<std::int64_t>(size);
    while (remaining > 0) {
        workingGenerator.fillKeystream(writeBuffer, kBlockSize, flip);
        long written = dos.writeBlock(handle, writeBuffer, kBlockSize);
        if (written != static_cast<long>(kBlockSize)) {
            // Short or failed: write the block again in slices from where the
            // file now stands. The verify step decides whether it took.
            for (std::size_t slice = 0; slice < kSliceCount; ++slice) {
                dos.writeBlock(handle, writeBuffer + slice * kSliceSize, kSliceSize);
            }
        }
        remaining -= static_cast<std::int64_t>(kBlockSize);
        progress.done += kBlockSize;
        dos.overwriteProgress(progress);
    }
}

// One write step: open, write the blocks, close, flush. Gives false when the
// file could not be opened. With coverOpenLength, size grows to the file's
// length at the open when that is larger: bytes appended since the listing
// are overwritten too, never cut away unseen.
bool writeStep(DosServices& dos, const char* fullPath, std::uint64_t& size, std::uint8_t flip,
               OverwriteProgress progress, bool coverOpenLength = false) {
    dos.overwriteProgress(progress);
    int handle = dos.openReadWrite(fullPath);
    if (handle < 0) return false;
    if (coverOpenLength) {
        long long length = dos.fileLength(handle);
        if (length > 0 && static_cast<std::uint64_t>(length) > size) size = static_cast<std::uint64_t>(length);
    }
    progress.total = size;
    writeBlocks(dos, handle, size, flip, progress);
    dos.closeFile(handle);
    dos.flushDiskBuffers();
    return true;
}

// The verify step: reads the file back block by block and checks every byte
// read against the complement of the keystream, then checks that at least
// size bytes came back. A read error lowers the total by one and compares
// nothing. Gives false when anything failed.
bool verifyStep(DosServices& dos, const char* fullPath, std::uint64_t size, bool verbose,
                OverwriteProgress progress) {
    dos.overwriteProgress(progress);
    int handle = dos.openReadWrite(fullPath);
    if (handle < 0) {
        if (verbose) printPathMessage(dos, "Can't read ", fullPath, "\n");
        return false;
    }

    bool sound = true;
    std::int64_t remaining = static_cast<std::int64_t>(size);
    std::int64_t total = 0;
    // A size that is a multiple of the block size takes one read more, which
    // meets the end of the file; an empty file takes one read.
    while (remaining >= 0) {
        long got = dos.readBlock(handle, readBuffer, kBlockSize);
        total += got;
        remaining -= static_cast<std::int64_t>(kBlockSize);
        progress.done += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        dos.overwriteProgress(progress);
        if (got > 0) {
            std::size_t count = static_cast<std::size_t>(got);
            if (count > kBlockSize) count = kBlockSize;
            std::size_t differing = workingGenerator.countComplementMismatches(readBuffer, count);
            if (differing > 0) {
                sound = false;
                if (verbose) {
                    for (std::size_t i = 0; i < differing; ++i) printLine(dos, "Byte compare failure.\n");
                }
            }
        }
    }
    dos.closeFile(handle);

    // A total driven below zero by read errors is short too.
    if (total < 0 || static_cast<std::uint64_t>(total) < size) {
        sound = false;
        if (verbose) printLine(dos, "Readback length check failed.\n");
    }
    return sound;
}

}  // namespace

bool overwriteFile(DosServices& dos, const char* fullPath, std::uint64_t size) {
    const bool verbose = runSettings.verbose;
    bool failed = false;

    // The one snapshot of the call: every complement and every verify starts
    // again from here.
    savedGenerator = workingGenerator;

    for (std::int16_t pass = 0; pass < runSettings.overwritePasses; ++pass) {
        OverwriteProgress at{fullPath, pass, runSettings.overwritePasses, OverwriteStep::keystream, 0, size};
        // Keystream: no restore, the generator goes on from where it stands.
        if (!writeStep(dos, fullPath, size, kKeystream, at, pass == 0)) {
            failed = true;
            if (verbose) printPathMessage(dos, "Can't open ", fullPath, " to write.\n");
        }

        // Complement of the same keystream.
        workingGenerator = savedGenerator;
        at.step = OverwriteStep::complement;
        at.total = size;
        if (!writeStep(dos, fullPath, size, kComplement, at)) {
            failed = true;
            if (verbose) printPathMessage(dos, "Can't overwrite ", fullPath, "\n");
        }

        // Read back and check against the complement.
        workingGenerator = savedGenerator;
        at.step = OverwriteStep::verify;
        if (!verifyStep(dos, fullPath, size, verbose, at)) failed = true;
    }
    dos.overwriteEnded();

    if (failed) printLine(dos, "\nOVERWRITE FAILED!");
    return !failed;
}

}  // namespace torsk

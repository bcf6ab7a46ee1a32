#include "destroy/overwrite.h"

#include <cstddef>
#include <cstdint>

#include "cipher/generators.h"
#include "destroy/overwrite_engine.h"
#include "platform/print.h"
#include "run/buffers.h"

namespace torsk {

namespace {

// The short-write fallback writes the block again in this many slices.
constexpr std::size_t kSliceCount = 16;
constexpr std::size_t kSliceSize = kBlockSize / kSliceCount;
static_assert(kSliceCount * kSliceSize == kBlockSize);

constexpr std::uint8_t kKeystream = 0x00;
constexpr std::uint8_t kComplement = 0xFF;

// The blocks of a write step: as many as it takes to cover size, the size
// taken as a signed count (a size with the top bit set covers nothing).
std::uint64_t blocksFor(std::uint64_t size) {
    return static_cast<std::int64_t>(size) > 0 ? (size - 1) / kBlockSize + 1 : 0;
}

// The reads of the verify step: one more than the whole blocks in size, the
// last of which meets the end of the file.
std::uint64_t readsFor(std::uint64_t size) {
    return static_cast<std::int64_t>(size) >= 0 ? size / kBlockSize + 1 : 0;
}

// "<before><path><after>", with the path shown through printName.
void printPathMessage(DosServices& dos, const char* before, const char* path, const char* after) {
    dos.print(before);
    dos.printName(path);
    dos.print(after);
}

// Writes one whole block at its own offset. A short or failed write is
// followed by the block again in slices, each at its own offset; their
// results are not looked at but for a hard error: the verify step decides
// whether the rest took.
//
// Gives the cause of the first short write; it is hard only when the hard
// error left some of the file's own bytes unwritten (the first ownBytes
// bytes of the block: a last block that could not grow past the file's end
// has still covered all of them).
FailureCause writeWholeBlock(DosServices& dos, int handle, const unsigned char* block, std::uint64_t offset,
                             std::uint64_t ownBytes) {
    DosCount written = dos.writeBlockAt(handle, block, kBlockSize, offset);
    if (written == static_cast<long>(kBlockSize)) return {};
    auto leftOwnBytes = [ownBytes](std::uint64_t start, long put) {
        return start + static_cast<std::uint64_t>(put > 0 ? put : 0) < ownBytes;
    };
    FailureCause cause = written.cause;
    cause.hard = cause.hard && leftOwnBytes(0, written);
    for (std::size_t slice = 0; slice < kSliceCount; ++slice) {
        DosCount put = dos.writeBlockAt(handle, block + slice * kSliceSize, kSliceSize, offset + slice * kSliceSize);
        if (put != static_cast<long>(kSliceSize) && put.cause.hard && !cause.hard &&
            leftOwnBytes(slice * kSliceSize, put))
            cause = put.cause;
    }
    return cause;
}

// Set while a call has file data in writeBuffer and readBuffer: the end of
// the call wipes them, and so does the end of the program in the middle of
// one.
bool buffersHoldData = false;

struct BuffersInUse {
    BuffersInUse() { buffersHoldData = true; }
    ~BuffersInUse() {
        wipeBuffers();
        buffersHoldData = false;
    }
    BuffersInUse(const BuffersInUse&) = delete;
    BuffersInUse& operator=(const BuffersInUse&) = delete;
};

struct BuffersAtExit {
    ~BuffersAtExit() {
        if (buffersHoldData) wipeBuffers();
    }
} buffersAtExit;

// One call of overwriteFile. workingGenerator always stands where the
// keystream of a serial engine would: at the start of each step at
// position_ on the stream that begins at the snapshot, and after each step
// where that step left it. Blocks of a large file are made by the engine's
// workers; the bytes, the calls and the messages are the same either way.
class Overwrite {
public:
    Overwrite(DosServices& dos, const RunSettings& settings, const char* fullPath, std::uint64_t size)
        : dos_(dos), path_(fullPath), size_(size), verbose_(settings.verbose),
          passes_(settings.overwritePasses) {
        progress_.path = fullPath;
        progress_.passes = passes_;
    }

    Outcome<bool> run() {
        // The one snapshot of the call: every complement and every verify
        // starts again from here.
        savedGenerator = workingGenerator;
        const BuffersInUse buffers;
        engine_.starts(savedGenerator);
        plan();
        for (int pass = 0; pass < passes_; ++pass) {
            keystreamStep(pass);
            complementStep(pass);
            verifyStep(pass);
        }
        engine_.ends(position_, workingGenerator);
        dos_.overwriteEnded();
        if (failed_) printLine(dos_, "\nOVERWRITE FAILED!");
        return {!failed_, cause_};
    }

private:
    // Whether the workers take the file, and their table for it.
    void plan() { engine_.plan(savedGenerator, blocksFor(size_), passes_); }

    void beginStep(int pass, OverwriteStep step) {
        progress_.pass = pass;
        progress_.step = step;
        progress_.done = 0;
        progress_.total = blocksFor(size_) * kBlockSize;
        dos_.overwriteProgress(progress_);
    }

    void advanceStep(std::uint64_t bytes) {
        progress_.done += bytes;
        dos_.overwriteProgress(progress_);
    }

    // Opens the file for one step, once the step's progress is out. A file
    // that cannot be opened fails the overwrite, with the step's message
    // ("<before><path><after>") under /V; the handle is negative then.
    int openForStep(int pass, OverwriteStep step, const char* before, const char* after) {
        beginStep(pass, step);
        DosHandle handle = dos_.openReadWrite(path_);
        if (handle < 0) {
            fail(handle.cause);
            if (verbose_) printPathMessage(dos_, before, path_, after);
        }
        return handle;
    }

    // A write step's end: the handle's close makes the bytes durable and
    // drops them from the cache, and whatever else is pending goes to the
    // medium before the next step. A close that could not do so fails the
    // overwrite: what the step wrote may not be on the medium, and the
    // read-back could not tell.
    void closeWritten(int handle) {
        DosStatus closed = dos_.closeFile(handle);
        if (closed != 0) fail(closed.cause.known() ? closed.cause : FailureCause{0, kNotFlushed});
        dos_.flushDiskBuffers();
    }

    // One block of a write step at its own offset. A hard error (after the
    // block's slices) fails the overwrite; from then on the step writes only
    // the bytes that already hold data (writeDataOf), which take their new
    // bytes in place without new space. A hole needs the space the medium no
    // longer has: trying it, and its slices, would cost seventeen failed
    // writes a block (on a full copy-on-write file system, most of a
    // millisecond each) to learn nothing new. The blocks are still made, so
    // that the keystream stands where it would have.
    void writeAt(int handle, const unsigned char* block, std::uint64_t index) {
        const std::uint64_t offset = index * kBlockSize;
        if (stepStopped_) {
            // Nothing more in this step.
        } else if (stepHard_) {
            writeDataOf(handle, block, offset);
        } else {
            const std::uint64_t ownBytes = size_ > offset ? size_ - offset : 0;
            FailureCause cause = writeWholeBlock(dos_, handle, block, offset, ownBytes);
            if (cause.hard) {
                stepHard_ = true;
                fail(cause);
            } else {
                note(cause);
            }
        }
        advanceStep(kBlockSize);
    }

    // After a hard error: the bytes of the block at offset that hold data,
    // each stretch of them written whole at its own offset (no slices: it is
    // data in place, or its block has failed once in this step already).
    // A hard error there means that even writing in place needs new space
    // (a copy-on-write file system): the step writes nothing more. Another
    // short write is left to the verify step to judge.
    void writeDataOf(int handle, const unsigned char* block, std::uint64_t offset) {
        const std::uint64_t end = offset + kBlockSize;
        for (std::uint64_t at = offset; at < end;) {
            if (data_.end <= at) data_ = dos_.nextDataAt(handle, at);
            if (data_.holdsNone() || data_.start >= end) return;
            const std::uint64_t from = data_.start > at ? data_.start : at;
            const std::uint64_t to = data_.end < end ? data_.end : end;
            const std::size_t count = static_cast<std::size_t>(to - from);
            DosCount put = dos_.writeBlockAt(handle, block + (from - offset), count, from);
            if (put != static_cast<long>(count)) {
                if (put.cause.hard) {
                    stepStopped_ = true;
                    return;
                }
                note(put.cause);
            }
            at = to;
        }
    }

    // The complement and the verify start again from the snapshot.
    void restartStream() {
        workingGenerator = savedGenerator;
        position_ = 0;
        lagging_ = false;
    }

    // Keystream: there is no restore; the generator goes on from where it
    // stands. What this pass keeps of it is this pass's own.
    void keystreamStep(int pass) {
        kept_ = false;
        int handle = openForStep(pass, OverwriteStep::keystream, "Can't open ", " to write.\n");
        if (handle < 0) return;
        if (pass == 0) {
            // Bytes appended since the listing are overwritten too, never
            // cut away unseen: every pass covers the length at this open.
            long long length = dos_.fileLength(handle);
            if (length > 0 && static_cast<std::uint64_t>(length) > size_) {
                size_ = static_cast<std::uint64_t>(length);
                plan();
                progress_.total = blocksFor(size_) * kBlockSize;
            }
        }
        writeBlocks(handle, kKeystream);
        closeWritten(handle);
    }

    // The complement of the same keystream.
    void complementStep(int pass) {
        restartStream();
        int handle = openForStep(pass, OverwriteStep::complement, "Can't overwrite ", "\n");
        if (handle < 0) return;
        writeBlocks(handle, kComplement);
        closeWritten(handle);
    }

    // Writes the file from its first byte in whole blocks, as many as it
    // takes to cover the size, so the last block runs past the end and the
    // file grows to a multiple of the block size.
    void writeBlocks(int handle, std::uint8_t flip) {
        const std::uint64_t blocks = blocksFor(size_);
        stepHard_ = false;
        stepStopped_ = false;
        data_ = {0, 0};
        if (engine_.taken() && position_ % kBlockSize == 0 &&
            engine_->beginWrite(position_ / kBlockSize, blocks, flip)) {
            for (std::uint64_t index = 0; index < blocks; ++index) {
                writeAt(handle, engine_->filledBlock(index), index);
                engine_->releaseBlock(index);
            }
            engine_->endWrite(workingGenerator);
        } else if (flip == kKeystream && position_ == 0 && blocks <= kKeptBlocks) {
            // A small file: its keystream is kept, so that the complement and
            // the read-back need not make it again.
            noteKeptBlocks(static_cast<std::size_t>(blocks));
            for (std::uint64_t index = 0; index < blocks; ++index) {
                unsigned char* block = keptKeystream + index * kBlockSize;
                workingGenerator.fillKeystream(block, kBlockSize, kKeystream);
                writeAt(handle, block, index);
            }
            kept_ = true;
            keptBlocks_ = blocks;
            afterKept_ = workingGenerator;
        } else if (flip == kComplement && kept_ && position_ == 0 && blocks == keptBlocks_) {
            // The complement of the kept keystream; the generator then stands
            // where the keystream step left it.
            for (std::uint64_t index = 0; index < blocks; ++index) {
                const unsigned char* block = keptKeystream + index * kBlockSize;
                for (std::size_t i = 0; i < kBlockSize; ++i)
                    writeBuffer[i] = static_cast<unsigned char>(block[i] ^ kComplement);
                writeAt(handle, writeBuffer, index);
            }
            workingGenerator = afterKept_;
        } else {
            // Each block filled with the next keystream bytes just before it
            // is written.
            for (std::uint64_t index = 0; index < blocks; ++index) {
                workingGenerator.fillKeystream(writeBuffer, kBlockSize, flip);
                writeAt(handle, writeBuffer, index);
            }
        }
        position_ += blocks * kBlockSize;
    }

    // The verify step: reads the file back block by block and checks every
    // byte read against the complement of the keystream, then checks that at
    // least size bytes came back. A read error lowers the total by one and
    // compares nothing.
    void verifyStep(int pass) {
        restartStream();
        int handle = openForStep(pass, OverwriteStep::verify, "Can't read ", "\n");
        if (handle < 0) return;

        const std::uint64_t reads = readsFor(size_);
        // Whole blocks go to the workers for as long as every read gives a
        // whole block (or nothing); a short one puts the following bytes off
        // the blocks of the stream, and the rest is compared here.
        bool handing = engine_.taken() && engine_->beginCompare(reads);
        std::uint64_t handed = 0;
        std::int64_t total = 0;
        for (std::uint64_t read = 0; read < reads; ++read) {
            DosCount got;
            if (handing) {
                std::size_t earlier = 0;
                unsigned char* block = engine_->blockToRead(handed, earlier);
                reportMismatches(earlier);
                got = dos_.readBlock(handle, block, kBlockSize);
                if (got == static_cast<long>(kBlockSize)) {
                    engine_->handOver(handed++);
                } else if (got > 0) {
                    endHanding(handed);
                    handing = false;
                    compareHere(block, got);
                }
            } else {
                got = dos_.readBlock(handle, readBuffer, kBlockSize);
                if (got > 0) compareHere(readBuffer, got);
            }
            if (got < 0) note(got.cause);
            total += got;
            advanceStep(got > 0 ? static_cast<std::uint64_t>(got) : 0);
        }
        if (handing) endHanding(handed);
        catchUp();
        dos_.closeFile(handle);

        // A total driven below zero by read errors is short too.
        if (total < 0 || static_cast<std::uint64_t>(total) < size_) {
            fail({0, kReadBackShort});
            if (verbose_) printLine(dos_, "Readback length check failed.\n");
        }
    }

    // The workers' comparisons end after the whole blocks handed to them;
    // the generator then stands after those blocks.
    void endHanding(std::uint64_t handed) {
        reportMismatches(engine_->endCompare(handed));
        position_ = handed * kBlockSize;
        engine_->stateAt(position_, workingGenerator);
    }

    // Checks bytes read against the next keystream bytes, one drawn for each
    // byte read: from the kept keystream while it reaches, the generator
    // left behind meanwhile.
    void compareHere(const unsigned char* data, long got) {
        std::size_t count = static_cast<std::size_t>(got);
        if (count > kBlockSize) count = kBlockSize;
        if (kept_ && position_ + count <= keptBlocks_ * kBlockSize) {
            const unsigned char* expected = keptKeystream + position_;
            std::size_t differing = 0;
            for (std::size_t i = 0; i < count; ++i)
                differing += data[i] != static_cast<unsigned char>(expected[i] ^ kComplement);
            reportMismatches(differing);
            lagging_ = true;
        } else {
            catchUp();
            reportMismatches(workingGenerator.countComplementMismatches(data, count));
        }
        position_ += count;
    }

    // Brings a generator that the kept keystream left behind to position_:
    // the state after the keystream step where that is where the read-back
    // ended, else the snapshot taken that far.
    void catchUp() {
        if (!lagging_) return;
        lagging_ = false;
        if (position_ == keptBlocks_ * kBlockSize) {
            workingGenerator = afterKept_;
        } else {
            workingGenerator = savedGenerator;
            workingGenerator.advance(static_cast<std::size_t>(position_));
        }
    }

    void reportMismatches(std::size_t differing) {
        if (differing == 0) return;
        fail({0, kReadBackDiffers});
        if (!verbose_) return;
        for (std::size_t i = 0; i < differing; ++i) printLine(dos_, "Byte compare failure.\n");
    }

    // The first thing that went wrong is what the failure is told by.
    void note(const FailureCause& cause) {
        if (!cause_.known()) cause_ = cause;
    }
    void fail(const FailureCause& cause) {
        failed_ = true;
        note(cause);
    }

    DosServices& dos_;
    const char* path_;
    std::uint64_t size_;
    const bool verbose_;
    const int passes_;
    bool failed_ = false;
    FailureCause cause_;
    // Whether the write step under way has met a hard error, and whether it
    // has met one where the file's bytes hold data (it writes nothing more).
    bool stepHard_ = false;
    bool stepStopped_ = false;
    // The stretch of data that the write step under way last asked for:
    // it answers for every offset from where it was asked up to its end.
    DataStretch data_;
    std::uint64_t position_ = 0;
    // The keystream step's keystream, kept for a small file (keptKeystream),
    // the generator after it, and whether the read-back has left the
    // generator behind position_.
    bool kept_ = false;
    std::uint64_t keptBlocks_ = 0;
    morvane afterKept_;
    bool lagging_ = false;
    OverwriteProgress progress_;
    OverwriteEngineFile engine_;
};

}  // namespace

Outcome<bool> overwriteFile(DosServices& dos, const RunSettings& settings, const char* fullPath, std::uint64_t size) {
    // A link, a FIFO, a socket or a device node holds no contents of its own
    // (a link's target is another entry's, and stays as it is): there is
    // nothing to destroy, and no step opens it.
    if (dos.contentsOf(fullPath) == EntryContents::none) return true;
    return Overwrite(dos, settings, fullPath, size).run();
}

}  // namespace torsk

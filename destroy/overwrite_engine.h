// The engine's workers: the threads that make the keystream of a large
// file's steps (and compare its read-back against it) while the main thread
// writes and reads the file.
//
// The keystream of a run is one stream, byte after byte, from the first file
// to the last: a file's first step starts where the file before it left the
// generator, and the keystream of its later passes is the start of the next
// file's. One worker, the lead worker (the lead), runs the generator forward
// along that stream across files and passes and never makes a position of it
// twice; it saves the generator's state every few blocks (a checkpoint, kept
// in destroy/checkpoint_table.h) as it goes. When a step's blocks lie where
// the lead is about to go, the lead fills them itself; every other step (the
// complement, the read-back, the keystream of later passes, and the next
// file's keystream where the lead has already passed it) is cut into chunks
// that the other workers regenerate side by side, each from its own
// checkpoint. The lead runs ahead of the file being written (while its later
// steps go to the disk, while a question waits for its answer) up to a fixed
// number of checkpoints. The blocks pass between the workers and the main
// thread through a ring of 8192-byte blocks (destroy/block_ring.h).
//
// Only the main thread calls the DOS services; the workers touch nothing but
// the ring, the checkpoints and their own copies of the generator. All
// memory is static and fixed: the ring, the checkpoint table and the
// threads' stacks exist before the first file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "cipher/morvane.h"

namespace torsk {

struct OverwriteEngineOptions {
    // Worker threads, at most kMaxWorkers; 0 takes the processor count, at
    // least four, and none on a single processor, where every file goes the
    // serial way. One of them is the lead; with no other, only the steps
    // that the lead can fill in order go to it.
    unsigned workers = 0;
    // A file whose write steps cover fewer bytes stays on the serial path:
    // there the syncs cost more than the keystream, and the hand-overs
    // between threads cost what they save (measured: even at 64 KiB, 1.4
    // times faster at 128 KiB, 2 times at 1 MiB).
    std::uint64_t parallelFromBytes = std::uint64_t{128} << 10;
    // Blocks in the ring, and entries and the least spacing (in blocks) of
    // the checkpoint table; the tests make them small to meet every wait.
    std::size_t ringBlocks = 1024;
    std::size_t checkpointCapacity = 16384;
    std::uint64_t minimumInterval = 4;
    // How many checkpoints the lead may save beyond the furthest block that
    // the current file's steps can meet; cut to a quarter of the table. The
    // default, kAheadByWorkers, takes a quarter of the table with at least
    // three workers besides the lead and none with fewer: where the other
    // workers have no time to spare, a stretch that the lead passes early
    // has to be made once more by them, where it could have filled it itself.
    std::size_t aheadCheckpoints = kAheadByWorkers;

    static constexpr std::size_t kAheadByWorkers = ~std::size_t{0};
};

inline constexpr unsigned kMaxWorkers = 16;

// The options that the next startOverwriteEngine uses; values beyond the
// static storage are cut to it.
void setOverwriteEngineOptions(const OverwriteEngineOptions& options);

// Starts the workers; the driver calls it once, when overwriting was asked
// for, before the first file. Does nothing when they run already.
void startOverwriteEngine();

// Stops the workers and wipes the checkpoints and the ring. The driver calls
// it at the end of the run; program exit does the same.
void stopOverwriteEngine();

// The bytes of the checkpoint table (for the tests and the probe): all zero
// whenever the engine is stopped; between files they hold only what the
// lead made ahead of the next file's start (heldCheckpoints).
std::span<const unsigned char> overwriteCheckpointStorage();

// For the tests, between files: each checkpoint held, in order, with how
// many bytes of the stream it lies ahead of the generator's state at the
// end of the last file (the first one is that state itself).
void heldCheckpoints(const std::function<void(std::uint64_t bytesAhead, std::span<const unsigned char> state)>& see);

// What overwriteFile uses: the engine of one file at a time, on the main
// thread only.
class OverwriteEngine {
public:
    // The running engine, or nullptr when every file goes the serial way.
    static OverwriteEngine* running();

    // Whether a file whose write steps take this many blocks goes to the
    // workers.
    bool takes(std::uint64_t blocks) const;

    // Every file, whether its steps go to the workers or not, says where its
    // stream starts (the generator at the start of the call) and, once its
    // last step ended, how far along it the call left the generator, and
    // the generator there. The lead goes on from file to file when a file
    // starts where the last one ended; otherwise, and after a file that did
    // not end, what it made is dropped.
    void fileStarts(const morvane& start);
    void fileEnds(std::uint64_t advance, const morvane& generator);

    // A file whose steps go to the workers: its stream from start (what
    // fileStarts was given), write steps of blocks blocks and this many
    // passes (the checkpoints are spaced so that they reach every block that
    // a step of such a file can meet). May be called again for the same
    // file, before its first step, when it turned out longer.
    void beginFile(const morvane& start, std::uint64_t blocks, int passes);
    // Stops whatever still runs for the file and wipes its ring blocks.
    void endFile();

    // A write step over the blocks [first, first + blocks) of the file's
    // stream, each byte XORed with flip. False when the workers cannot make
    // it (the caller then makes it itself).
    bool beginWrite(std::uint64_t first, std::uint64_t blocks, std::uint8_t flip);
    // The step's block index, once filled; valid until released.
    const unsigned char* filledBlock(std::uint64_t index);
    void releaseBlock(std::uint64_t index);
    // Waits for the step to end and sets generator to the state after it.
    void endWrite(morvane& generator);

    // The read-back of at most mostBlocks whole blocks from block 0 of the
    // file's stream. False when the workers cannot compare it.
    bool beginCompare(std::uint64_t mostBlocks);
    // Where the block-th whole block is to be read. mismatchesBefore gets
    // the differing bytes of the earlier blocks whose comparison ended
    // since the last call, taken in block order.
    unsigned char* blockToRead(std::uint64_t block, std::size_t& mismatchesBefore);
    // The block was read whole: compare it.
    void handOver(std::uint64_t block);
    // No more blocks than those handed over: waits for their comparisons
    // and gives the differing bytes of the blocks not given yet.
    std::size_t endCompare(std::uint64_t handed);

    // Sets generator to the state of the file's stream at byte position.
    void stateAt(std::uint64_t position, morvane& generator);

    OverwriteEngine(const OverwriteEngine&) = delete;
    OverwriteEngine& operator=(const OverwriteEngine&) = delete;

    // The engine's threads, ring and table, in overwrite_engine.cpp.
    struct State;

private:
    friend struct State;
    explicit OverwriteEngine(State& state) : state_(state) {}
    ~OverwriteEngine() = default;

    State& state_;
};

// The engine as one call of overwriteFile sees it, on the main thread: the
// running engine (none when every file goes the serial way), which hears of
// every file, and whether it takes this file's steps to its workers. A file
// that it took is ended when this goes out of scope, also when a service
// call throws (as the tests' volume does to end a run).
class OverwriteEngineFile {
public:
    // No engine until the file starts.
    OverwriteEngineFile() = default;
    ~OverwriteEngineFile() {
        if (taken_) engine_->endFile();
    }
    OverwriteEngineFile(const OverwriteEngineFile&) = delete;
    OverwriteEngineFile& operator=(const OverwriteEngineFile&) = delete;

    // The file's stream starts at start: the running engine is told.
    void starts(const morvane& start) {
        engine_ = OverwriteEngine::running();
        if (engine_ != nullptr) engine_->fileStarts(start);
    }
    // The workers take the file when it is large enough (beginFile).
    void plan(const morvane& start, std::uint64_t blocks, int passes) {
        taken_ = engine_ != nullptr && engine_->takes(blocks);
        if (taken_) engine_->beginFile(start, blocks, passes);
    }
    // The file's last step ended (fileEnds).
    void ends(std::uint64_t advance, const morvane& generator) {
        if (engine_ != nullptr) engine_->fileEnds(advance, generator);
    }

    // Whether the file's steps go to the workers: only then may the calls
    // of its steps be made through operator->.
    bool taken() const { return taken_; }
    OverwriteEngine* operator->() const { return engine_; }

private:
    OverwriteEngine* engine_ = nullptr;
    bool taken_ = false;
};

}  // namespace torsk

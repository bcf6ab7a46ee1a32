#include "destroy/overwrite_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "destroy/block_ring.h"
#include "destroy/checkpoint_table.h"
#include "run/buffers.h"

namespace torsk {

namespace {

constexpr std::size_t kStateSize = morvane::stateSize;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// The lead advances by at most this many blocks between two looks at what
// is asked of it.
constexpr std::uint64_t kLeadStride = 8;

// The states of a ring slot (destroy/block_ring.h).
constexpr std::uint32_t freeFor(std::uint64_t block) { return BlockRing::freeFor(block); }
constexpr std::uint32_t holding(std::uint64_t block) { return BlockRing::holding(block); }

enum class JobKind : std::uint8_t {
    none,
    produce,     // the lead fills the step's blocks [from, to) in order, from where it stands
    regenerate,  // the step's blocks [from, to) again, chunk by chunk from the checkpoints
    compare,     // the blocks read back, chunk by chunk against the checkpoints' keystream
};

// A job over the blocks [from, to) of the current step, whose block 0 is the
// stream's block first. Index i of the step is ring slot i.
struct Job {
    JobKind kind = JobKind::none;
    std::uint64_t first = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint8_t flip = 0;
    std::uint64_t next = 0;  // the next index to claim, or to fill in order
    unsigned active = 0;
    morvane state;  // produce: the lead's generator after the last block

    bool over() const { return kind == JobKind::none || (next >= to && active == 0); }
    // Whether the workers have chunks of it still to claim.
    bool unclaimed() const { return (kind == JobKind::regenerate || kind == JobKind::compare) && next < to; }
    void clear() {
        kind = JobKind::none;
        first = from = to = next = 0;
        active = 0;
        state.wipeState();
    }
};

// A chunk that a worker makes: the step's indices [begin, end) from entry.
struct Unit {
    std::uint64_t entry = 0;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

OverwriteEngineOptions requestedOptions;

}  // namespace

struct OverwriteEngine::State {
    OverwriteEngine handle{*this};

    std::mutex mutex;
    std::condition_variable workerWake;  // regenerating workers: a job, a checkpoint, the stop
    std::condition_variable leadWake;    // the lead: something to do, or the stop
    std::condition_variable done;        // main thread: a job's unit ended
    std::thread threads[kMaxWorkers];
    unsigned workerCount = 0;
    bool stopping = false;
    OverwriteEngineOptions options;
    std::size_t aheadEntries = 0;

    Job regen;    // the step's blocks that lie behind the lead
    Job produce;  // the step's blocks that the lead fills as it goes
    unsigned idleWorkers = 0;

    BlockRing ring;
    std::size_t mismatches[BlockRing::kMaxBlocks] = {};
    std::uint64_t reported = 0;
    std::uint64_t stepStart = 0;   // the current write step's first block, counted from the file's start
    std::uint64_t stepBlocks = 0;

    // ---- the lead and the checkpoint table, under the mutex
    //
    // The table's entries are the lead's states at their blocks (counted
    // from where the lead began), in block order. Its first entry is the
    // stream at fileBlock, where the current file starts (or the next one
    // will): nothing behind it is kept. The lead's generator stands at
    // leadBlock, and goes to leadTarget in the move it is making; every
    // entry up to leadBlock is in the table.
    bool leadLive = false;
    std::uint64_t epoch = 0;       // changes whenever the lead must start again from leadStart
    morvane leadStart;
    std::uint64_t leadStartBlock = 0;
    std::uint64_t leadBlock = 0;
    std::uint64_t leadTarget = 0;
    // Its bytes hold what the last wipe left in them also after the
    // program's destructors have run (the engine's state is static), which
    // is what the probe looks at.
    CheckpointTable table;
    std::uint64_t spacing = 1;     // blocks between two entries the lead saves
    std::uint64_t fileBlock = 0;
    std::uint64_t needEnd = 0;     // the furthest block the current file's steps can meet
    bool inFile = false;           // a file has started and not ended

    ~State() {
        stop();
        leadStart.wipeState();
    }

    void start() {
        std::lock_guard<std::mutex> lock(mutex);
        if (workerCount > 0) return;
        options = requestedOptions;
        options.ringBlocks = std::clamp<std::size_t>(options.ringBlocks, 1, BlockRing::kMaxBlocks);
        options.checkpointCapacity =
            std::clamp<std::size_t>(options.checkpointCapacity, 4, CheckpointTable::kMaxEntries);
        options.minimumInterval = std::max<std::uint64_t>(options.minimumInterval, 1);
        ring.setBlocks(options.ringBlocks);
        table.setCapacity(options.checkpointCapacity);
        unsigned wanted = options.workers;
        if (wanted == 0) {
            // At least four on two processors or more: the lead and three
            // that regenerate, so that the regeneration can take every core
            // that the lead leaves, also while the lead waits.
            const unsigned cores = std::thread::hardware_concurrency();
            wanted = cores >= 2 ? std::max(cores, 4u) : 0;
        }
        wanted = std::min(wanted, kMaxWorkers);
        stopping = false;
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                if (i == 0)
                    threads[i] = std::thread([this] { leadWork(); });
                else
                    threads[i] = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads, or none: the files go the serial way
            }
            ++workerCount;
        }
        const std::size_t quarter = table.capacity() / 4;
        aheadEntries = options.aheadCheckpoints == OverwriteEngineOptions::kAheadByWorkers
                           ? (workerCount >= 4 ? quarter : 0)
                           : std::min(options.aheadCheckpoints, quarter);
        if (workerCount < 2) aheadEntries = 0;  // nobody would make what the lead passes
    }

    void stop() {
        if (workerCount == 0) return;
        endFile();
        {
            std::lock_guard<std::mutex> lock(mutex);
            dropLead();
            inFile = false;
            stopping = true;
        }
        workerWake.notify_all();
        leadWake.notify_all();
        for (unsigned i = 0; i < workerCount; ++i) threads[i].join();
        workerCount = 0;
    }

    bool regenerators() const { return workerCount >= 2; }

    // Under the mutex: whether a worker waits while the step has chunks yet
    // to claim, which a checkpoint or a move of the lead may let it take.
    // Otherwise nobody is woken: on a file's first step, where the lead
    // fills every block itself, a wake of every worker at each checkpoint
    // cost the lead a fifth of its speed (measured: the first step of /O on
    // 256 MiB on tmpfs, 1.95 s against 1.61 s for the lead alone).
    bool workersWaitForLead() const { return idleWorkers > 0 && regen.unclaimed(); }

    // Everything the lead made, wiped; the lead stops until a file starts
    // it again.
    void dropLead() {
        table.wipe();
        leadLive = false;
        leadStart.wipeState();
        leadBlock = leadTarget = leadStartBlock = 0;
        fileBlock = needEnd = 0;
        ++epoch;
    }

    // The lead begins (again) at block, from generator, with only that
    // entry in the table.
    void restartLead(std::uint64_t block, const morvane& generator) {
        dropLead();
        leadLive = true;
        leadStart = generator;
        leadStartBlock = leadBlock = leadTarget = block;
        fileBlock = needEnd = block;
        table.append(block, generator.stateBytes());
        leadWake.notify_all();
    }

    // ---- the lead

    // Under the mutex: the block at which the lead is to save its state, if
    // it stands there.
    bool checkpointDue(std::uint64_t block) {
        return table.empty() || block >= table.lastBlock() + spacing;
    }

    // Under the mutex: how many blocks the lead may advance from block
    // without filling any; 0 when it is to wait.
    std::uint64_t advanceAllowed(std::uint64_t block) {
        std::uint64_t limit = block;
        if (produce.kind == JobKind::produce && produce.next < produce.to) {
            limit = produce.first + produce.next;  // on to the step's next block, then fill it
        } else if (regenerators()) {
            limit = needEnd;
            if (block >= needEnd && table.beyond(needEnd) < aheadEntries) limit = kNoLimit;
        }
        if (limit <= block) return 0;
        std::uint64_t step = std::min<std::uint64_t>(kLeadStride, limit - block);
        if (!table.empty()) {
            const std::uint64_t nextEntry = table.lastBlock() + spacing;
            if (nextEntry > block) step = std::min(step, nextEntry - block);
        }
        return step;
    }

    bool producesAt(std::uint64_t block) const {
        return produce.kind == JobKind::produce && produce.next < produce.to && produce.first + produce.next == block;
    }

    void leadWork() {
        std::unique_lock<std::mutex> lock(mutex);
        morvane generator;
        std::uint64_t block = 0;
        std::uint64_t seen = epoch - 1;
        for (;;) {
            std::uint64_t stride = 0;
            bool fill = false;
            leadWake.wait(lock, [&] {
                if (stopping) return true;
                if (!leadLive) return false;
                if (seen != epoch) return true;
                if (checkpointDue(block)) {
                    if (table.full()) return false;  // the table is full: wait for a file to end
                    table.append(block, generator.stateBytes());
                    if (workersWaitForLead()) workerWake.notify_all();
                }
                fill = producesAt(block);
                stride = fill ? 1 : advanceAllowed(block);
                return stride > 0;
            });
            if (stopping) break;
            if (seen != epoch) {
                seen = epoch;
                generator = leadStart;
                block = leadStartBlock;
                continue;
            }
            leadTarget = block + stride;
            const std::uint64_t moveEpoch = epoch;
            if (fill) {
                const std::uint64_t index = block - produce.first;
                const std::uint8_t flip = produce.flip;
                ++produce.active;
                lock.unlock();
                const bool free = ring.waitForRun(index, produce.to, freeFor, true);
                if (free) {
                    generator.fillKeystream(slot(index), kBlockSize, flip);
                    ring.setSlot(index, holding(index));
                }
                lock.lock();
                --produce.active;
                if (free) {
                    ++block;
                    leadBlock = block;
                    ++produce.next;
                    if (produce.next == produce.to) produce.state = generator;
                } else {
                    // The step was stopped: the lead stands where it stood.
                    produce.next = produce.to;
                    leadTarget = block;
                }
                if (produce.active == 0) done.notify_all();
                continue;
            }
            lock.unlock();
            generator.advance(static_cast<std::size_t>(stride * kBlockSize));
            lock.lock();
            if (moveEpoch != epoch) continue;  // started again meanwhile: the move counts for nothing
            block += stride;
            leadBlock = block;
            if (workersWaitForLead()) workerWake.notify_all();
        }
        generator.wipeState();
    }

    // ---- the workers that regenerate

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            Unit unit;
            Job* job = nullptr;
            ++idleWorkers;
            workerWake.wait(lock, [&] {
                if (stopping) return true;
                job = claim(unit);
                return job != nullptr;
            });
            --idleWorkers;
            if (stopping) return;
            ++job->active;
            morvane generator;
            generator.loadState(table.stateOf(unit.entry));
            const std::uint64_t from = table.blockOf(unit.entry);
            lock.unlock();
            const std::uint64_t begin = job->first + unit.begin;
            if (begin > from) generator.advance(static_cast<std::size_t>((begin - from) * kBlockSize));
            if (job->kind == JobKind::regenerate)
                regenerate(*job, unit, generator);
            else
                compare(unit, generator);
            generator.wipeState();
            lock.lock();
            --job->active;
            if (job->active == 0) done.notify_all();
        }
    }

    // Under the mutex: the next chunk of the step that a worker can make
    // now, with the entry it starts from. A chunk ends at the next entry, or
    // at the job's end once the lead has passed it with no entry between.
    Job* claim(Unit& unit) {
        if (ring.stopped()) return nullptr;
        Job& job = regen;
        if (!job.unclaimed()) return nullptr;
        if (job.kind == JobKind::compare && job.next >= ring.end()) return nullptr;
        const std::uint64_t begin = job.first + job.next;
        const std::uint64_t last = job.first + job.to;
        const std::uint64_t entry = table.atOrBefore(begin);
        std::uint64_t end;
        if (entry + 1 < table.end())
            end = std::min(last, table.blockOf(entry + 1));
        else if (leadBlock >= last)
            end = last;
        else
            return nullptr;  // the lead has yet to get there
        unit.entry = entry;
        unit.begin = job.next;
        unit.end = end - job.first;
        job.next = unit.end;
        return &job;
    }

    // Each slot waited for alone: the main thread may be waiting for a run
    // of blocks that reaches into another worker's chunk, and a wait for a
    // slot further on could then need the very block it waits for.
    void regenerate(const Job& job, const Unit& unit, morvane& generator) {
        for (std::uint64_t index = unit.begin; index < unit.end; ++index) {
            if (!ring.waitForSlot(index, freeFor(index), true)) return;
            generator.fillKeystream(slot(index), kBlockSize, job.flip);
            ring.setSlot(index, holding(index));
        }
    }

    void compare(const Unit& unit, morvane& generator) {
        for (std::uint64_t block = unit.begin; block < unit.end; ++block) {
            if (!ring.waitForRun(block, unit.end, holding, true)) return;
            mismatches[block % ring.blocks()] = generator.countComplementMismatches(slot(block), kBlockSize);
            ring.setSlot(block, freeFor(block + ring.blocks()));
        }
    }

    unsigned char* slot(std::uint64_t index) { return ring.slot(index); }

    // ---- jobs, from the main thread

    static void startJob(Job& job, JobKind kind, std::uint64_t first, std::uint64_t from, std::uint64_t to,
                         std::uint8_t flip) {
        job.kind = kind;
        job.first = first;
        job.from = from;
        job.to = to;
        job.next = from;
        job.flip = flip;
        job.active = 0;
    }

    void waitForStep() {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return regen.over() && produce.over(); });
    }

    void endFile() {
        // Stop whatever still runs, and wake every wait so that it sees it.
        ring.stop();
        ring.endAt(0);
        ring.close();
        {
            std::unique_lock<std::mutex> lock(mutex);
            workerWake.notify_all();
            leadWake.notify_all();
            done.wait(lock, [&] { return regen.active == 0 && produce.active == 0; });
            regen.clear();
            produce.clear();
            // A file that did not end leaves nothing behind it: where the
            // stream goes on from is not known.
            if (inFile && leadLive) dropLead();
            // Nothing of the file's blocks stays behind.
            ring.wipe();
            std::fill(std::begin(mismatches), std::end(mismatches), 0);
            reported = 0;
        }
    }
};

namespace {

OverwriteEngine::State engineState;

}  // namespace

void setOverwriteEngineOptions(const OverwriteEngineOptions& options) { requestedOptions = options; }

void startOverwriteEngine() { engineState.start(); }

void stopOverwriteEngine() { engineState.stop(); }

std::span<const unsigned char> overwriteCheckpointStorage() { return engineState.table.storage(); }

void heldCheckpoints(const std::function<void(std::uint64_t, std::span<const unsigned char>)>& see) {
    OverwriteEngine::State& s = engineState;
    std::lock_guard<std::mutex> lock(s.mutex);
    for (std::uint64_t entry = s.table.first(); entry < s.table.end(); ++entry) {
        see((s.table.blockOf(entry) - s.fileBlock) * kBlockSize, {s.table.stateOf(entry), kStateSize});
    }
}

OverwriteEngine* OverwriteEngine::running() {
    return engineState.workerCount > 0 ? &engineState.handle : nullptr;
}

bool OverwriteEngine::takes(std::uint64_t blocks) const {
    const std::uint64_t from = state_.options.parallelFromBytes;
    return state_.workerCount > 0 && blocks >= from / kBlockSize + (from % kBlockSize != 0);
}

void OverwriteEngine::fileStarts(const morvane& start) {
    State& s = state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    // The lead goes on only along the stream that this file starts on.
    if (s.leadLive &&
        (s.inFile || std::memcmp(start.stateBytes(), s.table.stateOf(s.table.first()), kStateSize) != 0)) {
        s.dropLead();
    }
    s.inFile = true;
}

void OverwriteEngine::fileEnds(std::uint64_t advance, const morvane& generator) {
    State& s = state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.inFile = false;
    if (!s.leadLive) return;
    if (advance % kBlockSize != 0) {
        // The next file starts within a block: the lead's blocks are not
        // its blocks. The lead starts again where that file starts.
        s.dropLead();
        return;
    }
    const std::uint64_t next = s.fileBlock + advance / kBlockSize;
    if (next > s.leadBlock) {
        // The file went further than the lead (its steps were made here):
        // the lead goes on from there.
        s.restartLead(next, generator);
        return;
    }
    // Nothing behind the next file's start is kept; the entry that was at
    // or before it now holds the stream at it.
    s.table.dropBefore(next, generator.stateBytes());
    s.fileBlock = next;
}

void OverwriteEngine::beginFile(const morvane& start, std::uint64_t blocks, int passes) {
    State& s = state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    // The first file on the workers, or the first since the lead was
    // dropped: the lead begins at its start.
    if (!s.leadLive) s.restartLead(0, start);
    // The furthest block a step reaches: the read-back may meet one block
    // more than was written, and from the second pass on the keystream step
    // starts where the read-back ended.
    s.needEnd = s.fileBlock + (passes > 1 ? 2 * blocks + 1 : blocks + 1);
    const std::uint64_t from = std::max(s.leadTarget, s.fileBlock);
    if (s.needEnd <= from) return;
    // Room for the entries up to needEnd, beside those held and those the
    // lead may save beyond it.
    auto room = [&]() -> std::uint64_t {
        const std::uint64_t used = s.table.size() + s.aheadEntries;
        return used < s.table.capacity() ? s.table.capacity() - used : 0;
    };
    const std::uint64_t enough = std::max<std::uint64_t>(2, s.table.capacity() / 8);
    while (room() < enough && s.table.size() > 2) s.table.thinOut();
    if (room() < 2) {
        // Only the start is kept: the lead makes the file's stretch anew.
        morvane start;
        start.loadState(s.table.stateOf(s.table.first()));
        s.restartLead(s.fileBlock, start);
        start.wipeState();
        s.needEnd = s.fileBlock + (passes > 1 ? 2 * blocks + 1 : blocks + 1);
    }
    const std::uint64_t span = s.needEnd - std::max(s.leadTarget, s.fileBlock);
    s.spacing = s.options.minimumInterval;
    // At most span / spacing + 1 entries up to needEnd.
    while (span / s.spacing + 1 > room()) s.spacing *= 2;
    s.leadWake.notify_all();
}

void OverwriteEngine::endFile() { state_.endFile(); }

bool OverwriteEngine::beginWrite(std::uint64_t first, std::uint64_t blocks, std::uint8_t flip) {
    State& s = state_;
    if (blocks == 0) return false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.leadLive) return false;
        const std::uint64_t begin = s.fileBlock + first;
        const std::uint64_t end = begin + blocks;
        if (end > s.needEnd) return false;
        // The blocks that the lead has passed, or is passing, are made
        // again from the checkpoints; from where it is about to stand on, it
        // fills them itself.
        const std::uint64_t behind = s.leadTarget > begin ? std::min(s.leadTarget - begin, blocks) : 0;
        if (behind > 0 && !s.regenerators()) return false;
        s.ring.prepare(blocks);
        s.stepStart = first;
        s.stepBlocks = blocks;
        if (behind > 0) State::startJob(s.regen, JobKind::regenerate, begin, 0, behind, flip);
        if (behind < blocks) State::startJob(s.produce, JobKind::produce, begin, behind, blocks, flip);
    }
    s.workerWake.notify_all();
    s.leadWake.notify_all();
    return true;
}

const unsigned char* OverwriteEngine::filledBlock(std::uint64_t index) {
    State& s = state_;
    // The run that one filler makes in order: the blocks behind the lead
    // (those of several workers, each of which waits for its own slots only
    // once the blocks before them are taken), or the lead's own.
    const std::uint64_t behind = s.regen.kind == JobKind::regenerate ? s.regen.to : 0;
    s.ring.waitForRun(index, index < behind ? behind : s.stepBlocks, holding, false);
    return s.slot(index);
}

void OverwriteEngine::releaseBlock(std::uint64_t index) {
    state_.ring.setSlot(index, freeFor(index + state_.ring.blocks()));
}

void OverwriteEngine::endWrite(morvane& generator) {
    State& s = state_;
    s.waitForStep();
    std::uint64_t end;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const bool produced = s.produce.kind == JobKind::produce;
        end = s.stepStart + s.stepBlocks;
        if (produced) generator = s.produce.state;
        s.regen.clear();
        s.produce.clear();
        if (produced) return;
    }
    stateAt(end * kBlockSize, generator);
}

bool OverwriteEngine::beginCompare(std::uint64_t mostBlocks) {
    State& s = state_;
    if (mostBlocks == 0 || !s.regenerators()) return false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.leadLive || s.fileBlock + mostBlocks > s.needEnd) return false;
        s.reported = 0;
        s.ring.prepare(mostBlocks);
        State::startJob(s.regen, JobKind::compare, s.fileBlock, 0, mostBlocks, 0);
    }
    s.workerWake.notify_all();
    return true;
}

unsigned char* OverwriteEngine::blockToRead(std::uint64_t block, std::size_t& mismatchesBefore) {
    State& s = state_;
    s.ring.waitForSlot(block, freeFor(block), false);
    mismatchesBefore = 0;
    // The slot is free once the block a ring before has been compared, and
    // with it every block before that one.
    const std::size_t ringBlocks = s.ring.blocks();
    if (block >= ringBlocks && s.reported == block - ringBlocks) {
        mismatchesBefore = s.mismatches[block % ringBlocks];
        ++s.reported;
    }
    return s.slot(block);
}

void OverwriteEngine::handOver(std::uint64_t block) { state_.ring.setSlot(block, holding(block)); }

std::size_t OverwriteEngine::endCompare(std::uint64_t handed) {
    State& s = state_;
    s.ring.endAt(handed);
    s.ring.close();
    {
        // No chunk beyond the blocks handed over is begun any more.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.regen.to = std::max(s.regen.next, std::min(s.regen.to, handed));
    }
    s.workerWake.notify_all();
    std::size_t differing = 0;
    for (std::uint64_t block = s.reported; block < handed; ++block) {
        s.ring.waitForSlot(block, freeFor(block + s.ring.blocks()), false);
        differing += s.mismatches[block % s.ring.blocks()];
    }
    s.reported = handed;
    s.waitForStep();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.regen.clear();
    return differing;
}

void OverwriteEngine::stateAt(std::uint64_t position, morvane& generator) {
    State& s = state_;
    std::uint64_t from;
    std::uint64_t at;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        at = s.fileBlock * kBlockSize + position;
        const std::uint64_t entry = s.table.atOrBefore(at / kBlockSize);
        generator.loadState(s.table.stateOf(entry));
        from = s.table.blockOf(entry) * kBlockSize;
    }
    generator.advance(static_cast<std::size_t>(at - from));
}

}  // namespace torsk

#include "destroy/overwrite_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "run/buffers.h"

namespace torsk {

namespace {

constexpr std::size_t kStateSize = morvane::stateSize;
constexpr std::size_t kRingStorageBlocks = 1024;
constexpr std::size_t kCheckpointStorageEntries = 16384;

// Plain bytes of static storage: they hold what the last wipe left in them
// also after the program's destructors have run, which is what the probe
// looks at.
alignas(64) unsigned char ringStorage[kRingStorageBlocks][kBlockSize];
alignas(64) unsigned char checkpointStorage[kCheckpointStorageEntries][kStateSize];

// A ring slot's state says which block it waits for and whether that block
// is in it: 2b while it is free for block b, 2b + 1 once block b is in it.
// kWaiter is set by a thread that sleeps on the slot, so that the thread
// that changes it calls the kernel only then. kClosed is set when the blocks
// end early (a read-back that got fewer blocks, or a stop), so that a
// sleeping thread wakes and looks at why. The count wraps, which is
// harmless: the blocks that meet in one slot at a time lie a ring apart.
constexpr std::uint32_t kClosed = 0x80000000u;
constexpr std::uint32_t kWaiter = 0x40000000u;
constexpr std::uint32_t kSequence = 0x3FFFFFFFu;

// A thread that has to wait for a block of a run that one other thread
// makes in order waits for up to this many at once, and so wakes (and wakes
// the other) once for them all.
constexpr std::uint64_t kWaitBatch = 8;

constexpr std::uint32_t freeFor(std::uint64_t block) {
    return static_cast<std::uint32_t>(block << 1) & kSequence;
}
constexpr std::uint32_t holding(std::uint64_t block) { return freeFor(block) | 1u; }

enum class JobKind : std::uint8_t {
    none,
    produce,     // one worker makes the blocks in order, from the generator, and saves checkpoints
    extend,      // one worker runs the stream on from the last checkpoint, saving checkpoints only
    regenerate,  // the blocks again, chunk by chunk from the checkpoints
    compare,     // the blocks read back, chunk by chunk against the checkpoints' keystream
};

struct Job {
    JobKind kind = JobKind::none;
    std::uint64_t first = 0;   // the stream block of the job's block 0
    std::uint64_t blocks = 0;  // how many (compare: at most)
    std::uint8_t flip = 0;
    morvane state;             // produce, extend: the generator at block first; produce: then at the end
    std::uint64_t units = 0;
    std::uint64_t nextUnit = 0;
    unsigned active = 0;

    void clear() {
        kind = JobKind::none;
        units = nextUnit = 0;
        state.wipeState();
    }
};

OverwriteEngineOptions requestedOptions;

}  // namespace

struct OverwriteEngine::State {
    OverwriteEngine handle{*this};

    std::mutex mutex;
    std::condition_variable wake;  // workers: a job or the stop
    std::condition_variable done;  // main thread: a unit ended
    std::thread threads[kMaxWorkers];
    unsigned workerCount = 0;
    bool stopping = false;
    OverwriteEngineOptions options;

    Job foreground;  // the step's job
    Job background;  // the stream run on for later passes, beside the steps
    bool extending = false;
    std::uint64_t extendTo = 0;  // the last stream block the checkpoints are to reach

    std::atomic<bool> aborted{false};
    std::atomic<std::uint64_t> compareEnd{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<std::uint32_t> slotState[kRingStorageBlocks] = {};
    std::size_t mismatches[kRingStorageBlocks] = {};
    std::size_t ringBlocks = 0;
    std::size_t ringUsed = 0;
    std::uint64_t reported = 0;

    // Checkpoint i is the stream's state at block i * interval. published
    // counts those in place (with kClosed set to wake a waiter at a stop);
    // frontier is the block up to which the table is complete.
    std::atomic<std::uint32_t> published{0};
    std::size_t checkpointsWritten = 0;
    std::uint64_t interval = 1;
    std::uint64_t frontier = 0;

    ~State() { stop(); }

    void start() {
        std::lock_guard<std::mutex> lock(mutex);
        if (workerCount > 0) return;
        options = requestedOptions;
        options.ringBlocks = std::clamp<std::size_t>(options.ringBlocks, 1, kRingStorageBlocks);
        options.checkpointCapacity = std::clamp<std::size_t>(options.checkpointCapacity, 2, kCheckpointStorageEntries);
        options.minimumInterval = std::max<std::uint64_t>(options.minimumInterval, 1);
        ringBlocks = options.ringBlocks;
        unsigned wanted = options.workers;
        if (wanted == 0) {
            const unsigned cores = std::thread::hardware_concurrency();
            wanted = cores >= 2 ? cores : 0;
        }
        wanted = std::min(wanted, kMaxWorkers);
        stopping = false;
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                threads[i] = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads, or none: the files go the serial way
            }
            ++workerCount;
        }
    }

    void stop() {
        if (workerCount == 0) return;
        endFile();
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (unsigned i = 0; i < workerCount; ++i) threads[i].join();
        workerCount = 0;
    }

    // ---- the workers

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            Job* job = nullptr;
            wake.wait(lock, [&] {
                job = claimable();
                return stopping || job != nullptr;
            });
            if (stopping) return;
            const std::uint64_t unit = job->nextUnit++;
            ++job->active;
            lock.unlock();
            run(*job, unit);
            lock.lock();
            --job->active;
            if (job == &background && job->active == 0 && !aborted.load()) {
                // The stream has been run on as far as the later passes reach.
                frontier = extendTo;
                extending = false;
                background.clear();
            }
            if (job->active == 0) done.notify_all();
        }
    }

    // Under the mutex. The stream run on goes first: the later passes wait
    // for its checkpoints.
    Job* claimable() {
        if (aborted.load()) return nullptr;
        if (background.kind != JobKind::none && background.nextUnit < background.units) return &background;
        if (foreground.kind != JobKind::none && foreground.nextUnit < foreground.units) return &foreground;
        return nullptr;
    }

    void run(Job& job, std::uint64_t unit) {
        switch (job.kind) {
            case JobKind::produce: produce(job); break;
            case JobKind::extend: extend(job); break;
            case JobKind::regenerate: regenerate(job, unit); break;
            case JobKind::compare: compare(job, unit); break;
            case JobKind::none: break;
        }
    }

    void produce(Job& job) {
        morvane generator = job.state;
        for (std::uint64_t index = 0; index < job.blocks; ++index) {
            noteCheckpoint(job.first + index, generator);
            if (!waitForRun(index, job.blocks, freeFor, true)) return;
            generator.fillKeystream(slot(index), kBlockSize, job.flip);
            setSlot(index, holding(index));
        }
        noteCheckpoint(job.first + job.blocks, generator);
        job.state = generator;
    }

    void extend(Job& job) {
        // A few blocks at a time, so that a stop is seen soon.
        constexpr std::uint64_t kStride = 8;
        morvane generator = job.state;
        const std::uint64_t last = job.first + job.blocks;
        std::uint64_t block = job.first;
        while (block < last) {
            noteCheckpoint(block, generator);
            if (aborted.load()) return;
            const std::uint64_t nextCheckpoint = (block / interval + 1) * interval;
            const std::uint64_t stride = std::min({kStride, last - block, nextCheckpoint - block});
            generator.advance(stride * kBlockSize);
            block += stride;
        }
        noteCheckpoint(last, generator);
    }

    void regenerate(const Job& job, std::uint64_t unit) {
        const std::uint64_t chunk = job.first / interval + unit;
        const std::uint64_t chunkStart = chunk * interval;
        const std::uint64_t begin = std::max(job.first, chunkStart);
        const std::uint64_t end = std::min(job.first + job.blocks, chunkStart + interval);
        morvane generator;
        if (!loadCheckpoint(chunk, generator)) return;
        if (begin > chunkStart) generator.advance((begin - chunkStart) * kBlockSize);
        for (std::uint64_t block = begin; block < end; ++block) {
            const std::uint64_t index = block - job.first;
            if (!waitForRun(index, end - job.first, freeFor, true)) return;
            generator.fillKeystream(slot(index), kBlockSize, job.flip);
            setSlot(index, holding(index));
        }
    }

    void compare(const Job& job, std::uint64_t chunk) {
        const std::uint64_t begin = chunk * interval;
        const std::uint64_t end = std::min(job.blocks, begin + interval);
        if (begin >= compareEnd.load()) return;
        morvane generator;
        if (!loadCheckpoint(chunk, generator)) return;
        for (std::uint64_t block = begin; block < end; ++block) {
            if (!waitForRun(block, end, holding, true)) return;
            mismatches[block % ringBlocks] = generator.countComplementMismatches(slot(block), kBlockSize);
            setSlot(block, freeFor(block + ringBlocks));
        }
    }

    // ---- the ring

    unsigned char* slot(std::uint64_t index) { return ringStorage[index % ringBlocks]; }

    void setSlot(std::uint64_t index, std::uint32_t value) {
        std::atomic<std::uint32_t>& state = slotState[index % ringBlocks];
        if (state.exchange(value) & kWaiter) state.notify_all();
    }

    bool slotIs(std::uint64_t index, std::uint32_t wanted) const {
        return (slotState[index % ringBlocks].load() & kSequence) == wanted;
    }

    // Waits until the slot of index holds wanted. A worker's wait (mayEnd)
    // gives false when the block will not come: a stop, or a read-back that
    // ended before it. The reason is looked at after the state was read, so
    // that a close made at any moment is seen: it either came before that
    // read, or it changes the state and ends the sleep.
    bool waitForSlot(std::uint64_t index, std::uint32_t wanted, bool mayEnd = true) {
        std::atomic<std::uint32_t>& state = slotState[index % ringBlocks];
        for (;;) {
            std::uint32_t seen = state.load();
            if ((seen & kSequence) == wanted) return true;
            if (mayEnd && (aborted.load() || index >= compareEnd.load())) return false;
            if (!(seen & kWaiter)) {
                if (!state.compare_exchange_weak(seen, seen | kWaiter)) continue;
                seen |= kWaiter;
            }
            state.wait(seen);
        }
    }

    // Waits for block index of a run [index, end) that one thread fills in
    // order: for several of them at once when it has to wait at all. At
    // most a ring of blocks can be waited for at once, or the filler would
    // wait for a slot that the waiter is yet to free.
    bool waitForRun(std::uint64_t index, std::uint64_t end, std::uint32_t (*wanted)(std::uint64_t), bool mayEnd) {
        if (slotIs(index, wanted(index))) return true;
        const std::uint64_t last = std::min({index + kWaitBatch, index + ringBlocks, end}) - 1;
        if (last > index && waitForSlot(last, wanted(last), mayEnd) && slotIs(index, wanted(index))) return true;
        return waitForSlot(index, wanted(index), mayEnd);
    }

    void prepareSlots(std::uint64_t blocks) {
        const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(blocks, ringBlocks));
        for (std::size_t index = 0; index < used; ++index) slotState[index].store(freeFor(index));
        ringUsed = std::max(ringUsed, used);
    }

    void closeSlots() {
        for (std::size_t index = 0; index < ringUsed; ++index) {
            if (slotState[index].fetch_or(kClosed) & kWaiter) slotState[index].notify_all();
        }
    }

    // ---- the checkpoints

    std::uint32_t publishedCount() const { return published.load() & ~kClosed; }

    // Under the mutex: the checkpoints that exist, or will once the stream
    // has been run on.
    std::uint64_t plannedCount() const {
        if (extending) return std::min<std::uint64_t>(options.checkpointCapacity, extendTo / interval + 1);
        return publishedCount();
    }

    // Run by the one thread that makes the stream in order: saves the state
    // at block when it is the next checkpoint due.
    void noteCheckpoint(std::uint64_t block, const morvane& generator) {
        if (block % interval != 0) return;
        const std::uint64_t index = block / interval;
        if (index != publishedCount() || index >= options.checkpointCapacity) return;
        checkpointsWritten = std::max(checkpointsWritten, static_cast<std::size_t>(index) + 1);
        std::memcpy(checkpointStorage[index], generator.stateBytes(), kStateSize);
        published.store(static_cast<std::uint32_t>(index) + 1);
        published.notify_all();
    }

    bool loadCheckpoint(std::uint64_t index, morvane& generator) {
        for (;;) {
            const std::uint32_t seen = published.load();
            if ((seen & ~kClosed) > index) break;
            if (aborted.load()) return false;
            published.wait(seen);
        }
        generator.loadState(checkpointStorage[index]);
        return true;
    }

    // ---- jobs, from the main thread

    void startJob(Job& job, JobKind kind, std::uint64_t first, std::uint64_t blocks, std::uint8_t flip,
                  std::uint64_t units) {
        job.kind = kind;
        job.first = first;
        job.blocks = blocks;
        job.flip = flip;
        job.units = units;
        job.nextUnit = 0;
        job.active = 0;
    }

    void waitFor(Job& job) {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return job.active == 0 && job.nextUnit >= job.units; });
    }

    void endFile() {
        // Stop whatever still runs, and wake every wait so that it sees it.
        aborted.store(true);
        compareEnd.store(0);
        closeSlots();
        published.fetch_or(kClosed);
        published.notify_all();
        {
            std::unique_lock<std::mutex> lock(mutex);
            done.wait(lock, [&] { return foreground.active == 0 && background.active == 0; });
            foreground.clear();
            background.clear();
            extending = false;
        }
        // Nothing of the file's stream stays behind.
        std::memset(checkpointStorage, 0, checkpointsWritten * kStateSize);
        std::memset(ringStorage, 0, ringUsed * kBlockSize);
        for (std::size_t index = 0; index < ringUsed; ++index) mismatches[index] = 0;
        checkpointsWritten = 0;
        ringUsed = 0;
        published.store(0);
        frontier = 0;
    }
};

namespace {

OverwriteEngine::State engineState;

}  // namespace

void setOverwriteEngineOptions(const OverwriteEngineOptions& options) { requestedOptions = options; }

void startOverwriteEngine() { engineState.start(); }

void stopOverwriteEngine() { engineState.stop(); }

std::span<const unsigned char> overwriteCheckpointStorage() {
    return {&checkpointStorage[0][0], sizeof checkpointStorage};
}

OverwriteEngine* OverwriteEngine::running() {
    return engineState.workerCount > 0 ? &engineState.handle : nullptr;
}

bool OverwriteEngine::takes(std::uint64_t blocks) const {
    const std::uint64_t from = state_.options.parallelFromBytes;
    return state_.workerCount > 0 && blocks >= from / kBlockSize + (from % kBlockSize != 0);
}

void OverwriteEngine::beginFile(const morvane& start, std::uint64_t blocks, int passes) {
    State& s = state_;
    s.endFile();
    // The furthest block a step reaches: the read-back may meet one block
    // more than was written, and from the second pass on the keystream step
    // starts where the read-back ended.
    const std::uint64_t last = passes > 1 ? 2 * blocks + 1 : blocks + 1;
    s.interval = s.options.minimumInterval;
    while (last / s.interval + 1 > s.options.checkpointCapacity) s.interval *= 2;
    s.extendTo = (passes > 1 && s.workerCount >= 2) ? last : 0;
    std::memcpy(checkpointStorage[0], start.stateBytes(), kStateSize);
    s.checkpointsWritten = 1;
    s.published.store(1);
    s.frontier = 0;
    s.reported = 0;
    s.compareEnd.store(std::numeric_limits<std::uint64_t>::max());
    s.aborted.store(false);
}

void OverwriteEngine::endFile() { state_.endFile(); }

bool OverwriteEngine::beginWrite(std::uint64_t first, std::uint64_t blocks, std::uint8_t flip, const morvane& at) {
    State& s = state_;
    if (blocks == 0) return false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.compareEnd.store(std::numeric_limits<std::uint64_t>::max());
        const std::uint64_t firstChunk = first / s.interval;
        const std::uint64_t lastChunk = (first + blocks - 1) / s.interval;
        if (!s.extending && first == s.frontier) {
            // The step goes on from where the table ends: it is made in
            // order, and the table grows with it.
            s.prepareSlots(blocks);
            s.startJob(s.foreground, JobKind::produce, first, blocks, flip, 1);
            s.foreground.state = at;
        } else if (lastChunk < s.plannedCount()) {
            s.prepareSlots(blocks);
            s.startJob(s.foreground, JobKind::regenerate, first, blocks, flip, lastChunk - firstChunk + 1);
        } else {
            return false;
        }
    }
    s.wake.notify_all();
    return true;
}

const unsigned char* OverwriteEngine::filledBlock(std::uint64_t index) {
    State& s = state_;
    // The run that one worker fills in order: the whole step when it is
    // made in order, else the rest of the block's chunk.
    std::uint64_t end = s.foreground.blocks;
    if (s.foreground.kind == JobKind::regenerate) {
        const std::uint64_t block = s.foreground.first + index;
        end = std::min(end, (block / s.interval + 1) * s.interval - s.foreground.first);
    }
    s.waitForRun(index, end, holding, false);
    return s.slot(index);
}

void OverwriteEngine::releaseBlock(std::uint64_t index) {
    state_.setSlot(index, freeFor(index + state_.ringBlocks));
}

void OverwriteEngine::endWrite(morvane& generator) {
    State& s = state_;
    s.waitFor(s.foreground);
    const std::uint64_t end = s.foreground.first + s.foreground.blocks;
    if (s.foreground.kind == JobKind::produce) {
        generator = s.foreground.state;
        bool extend = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.foreground.clear();
            s.frontier = end;
            if (s.extendTo > end) {
                s.startJob(s.background, JobKind::extend, end, s.extendTo - end, 0, 1);
                s.background.state = generator;
                s.extending = true;
                extend = true;
            }
        }
        if (extend) s.wake.notify_all();
    } else {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.foreground.clear();
        }
        stateAt(end * kBlockSize, generator);
    }
}

bool OverwriteEngine::beginCompare(std::uint64_t mostBlocks) {
    State& s = state_;
    if (mostBlocks == 0) return false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const std::uint64_t lastChunk = (mostBlocks - 1) / s.interval;
        if (lastChunk >= s.plannedCount()) return false;
        s.compareEnd.store(std::numeric_limits<std::uint64_t>::max());
        s.reported = 0;
        s.prepareSlots(mostBlocks);
        s.startJob(s.foreground, JobKind::compare, 0, mostBlocks, 0, lastChunk + 1);
    }
    s.wake.notify_all();
    return true;
}

unsigned char* OverwriteEngine::blockToRead(std::uint64_t block, std::size_t& mismatchesBefore) {
    State& s = state_;
    s.waitForSlot(block, freeFor(block), false);
    mismatchesBefore = 0;
    // The slot is free once the block a ring before has been compared, and
    // with it every block before that one.
    if (block >= s.ringBlocks && s.reported == block - s.ringBlocks) {
        mismatchesBefore = s.mismatches[block % s.ringBlocks];
        ++s.reported;
    }
    return s.slot(block);
}

void OverwriteEngine::handOver(std::uint64_t block) { state_.setSlot(block, holding(block)); }

std::size_t OverwriteEngine::endCompare(std::uint64_t handed) {
    State& s = state_;
    s.compareEnd.store(handed);
    s.closeSlots();
    std::size_t differing = 0;
    for (std::uint64_t block = s.reported; block < handed; ++block) {
        s.waitForSlot(block, freeFor(block + s.ringBlocks), false);
        differing += s.mismatches[block % s.ringBlocks];
    }
    s.reported = handed;
    s.waitFor(s.foreground);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.foreground.clear();
    return differing;
}

void OverwriteEngine::stateAt(std::uint64_t position, morvane& generator) {
    State& s = state_;
    std::uint64_t index;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        index = std::min<std::uint64_t>(position / kBlockSize / s.interval, s.plannedCount() - 1);
    }
    s.loadCheckpoint(index, generator);
    generator.advance(static_cast<std::size_t>(position - index * s.interval * kBlockSize));
}

}  // namespace torsk

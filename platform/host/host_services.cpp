#include "platform/host/host_services.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
#include "platform/host/host_filesystem.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_progress.h"
#include "platform/host/host_search.h"
#include "platform/host/host_walk.h"

namespace torsk {

namespace {

// The sweep recurses once per directory level. A path of kMaxPath bytes
// allows about 2047 levels, each with some 13 KB of fixed buffers, and the
// sanitizers of a test build need more again.
constexpr rlim_t kStackReserve = 256ull * 1024 * 1024;
// Each level of a walk keeps its directory open: one descriptor per level,
// as many as the hard limit allows.
void raiseDescriptorLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void raiseSoftLimit(int resource, rlim_t wanted) {
    rlimit limit;
    if (getrlimit(resource, &limit) != 0) return;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
    rlim_t reachable = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted ? wanted : limit.rlim_max;
    if (reachable <= limit.rlim_cur) return;
    limit.rlim_cur = reachable;
    setrlimit(resource, &limit);
}

// The signal that asked the run to stop, 0 while none has. The handler only
// records it; the services look at it on every call that begins work
// (searches, opens, reads, writes, progress, key reads) and then stop the
// run in order. It is installed without SA_RESTART, so that a blocking call
// comes back with EINTR.
volatile std::sig_atomic_t stopSignal = 0;

// The thread that caught the signals: the program's own. A signal that the
// kernel hands to another thread is passed on to it, so that a blocking
// call of the program's thread comes back with EINTR all the same.
pthread_t programThread;

extern "C" void recordStopSignal(int signalNumber) {
    int savedErrno = errno;  // the services read errno right after a failed call
    if (stopSignal == 0) stopSignal = signalNumber;
    if (!pthread_equal(pthread_self(), programThread)) pthread_kill(programThread, signalNumber);
    errno = savedErrno;
}

const char* signalName(int signalNumber) {
    switch (signalNumber) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

class HostServices final : public DosServices {
public:
    HostServices(int inputFd, int outputFd, int errorFd)
        : console_(inputFd, outputFd, errorFd), owner_(std::this_thread::get_id()) {
        console_.watchInterruptions(&stopSignal);
    }

    int findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) override {
        return search(pattern, mask, record, host::SearchScope::everyEntry);
    }
    int findNext(FindRecord& record) override { return searchOn(record); }
    int findFirstDirectory(const char* pattern, std::uint8_t mask, FindRecord& record) override {
        return search(pattern, mask, record, host::SearchScope::directoriesOnly);
    }
    int findNextDirectory(FindRecord& record) override { return searchOn(record); }
    int findEntry(const char* path, std::uint8_t mask, FindRecord& record) override {
        return host::findLiteralEntry(walk_, path, mask, record);
    }
    bool beginWalk(const char* pattern, const char* referenceDir, bool directoryArgument) override {
        return walk_.begin(pattern, referenceDir, directoryArgument);
    }
    void endWalk() override { walk_.end(); }

    int setAttributes(const char* path, std::uint8_t attributes) override {
        host::EntryPlace place;
        if (!walk_.actionPlaceOf(path, place)) return kPathNotFound;
        return host::setEntryAttributes(place, attributes);
    }
    DosHandle openReadWrite(const char* path) override {
        host::EntryPlace place;
        FailureCause cause{0, host::kUnreachable};
        int handle = walk_.actionPlaceOf(path, place) ? files_.openReadWrite(place, cause) : -kPathNotFound;
        if (handle < 0) return {handle, cause};
        // Only the overwrite opens files for writing: before its first byte
        // goes to a file system where overwriting cannot reach every copy,
        // the user is told.
        warnOfOverwriteLimit(handle, path);
        return handle;
    }
    DosHandle createTruncate(const char* path, std::uint8_t) override {
        host::EntryPlace place;
        FailureCause cause{0, host::kUnreachable};
        int handle = walk_.actionPlaceOf(path, place) ? files_.createTruncate(place, cause) : -kPathNotFound;
        return {handle, handle < 0 ? cause : FailureCause{}};
    }
    DosCount readBlock(int handle, void* buffer, std::size_t count) override {
        errno = 0;
        long got = files_.readBlock(handle, buffer, count);
        if (got < 0) return {got, {errno, "a read failed"}};
        return got;
    }
    DosCount writeBlock(int handle, const void* buffer, std::size_t count) override {
        errno = 0;
        return written(files_.writeBlock(handle, buffer, count), count);
    }
    DosCount writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset) override {
        errno = 0;
        return written(files_.writeBlockAt(handle, buffer, count, offset), count);
    }
    EntryContents contentsOf(const char* path) override {
        host::EntryPlace place;
        if (!walk_.actionPlaceOf(path, place)) return EntryContents::ownBytes;
        return host::contentsAt(place);
    }
    DosStatus closeFile(int handle) override {
        FailureCause cause;
        int result = files_.closeFile(handle, cause);
        return {result, result != 0 ? cause : FailureCause{}};
    }
    long long fileLength(int handle) override { return files_.fileLength(handle); }
    int renameFile(const char* oldPath, const char* newPath) override {
        host::EntryPlace from;
        host::EntryPlace to;
        if (!walk_.actionPlaceOf(oldPath, from) || !walk_.actionPlaceOf(newPath, to)) return kPathNotFound;
        int result = host::renameEntry(from, to);
        if (result == 0) host::HostWalk::noteRenamed(from, to);
        return result;
    }
    DosStatus deleteFile(const char* path) override {
        host::EntryPlace place;
        errno = 0;
        bool reached = walk_.actionPlaceOf(path, place);
        // Outside a walk, the open of the directory says why it was not
        // reached; inside one, the walk's own rule.
        FailureCause cause{errno, host::kUnreachable};
        int result = reached ? host::deleteEntry(place, cause) : kPathNotFound;
        if (result == 0) return 0;
        return {result, cause.known() ? cause : FailureCause{0, "the entry cannot be removed"}};
    }
    int removeDirectory(const char* path) override {
        host::EntryPlace place;
        host::Identity current;
        if (!walk_.actionPlaceOf(path, place)) return kPathNotFound;
        if (!walk_.currentDirectory(current)) return kAccessDenied;
        return host::removeDirectoryEntry(place, current);
    }
    void syncDirectoryOf(const char* path) override {
        host::EntryPlace place;
        if (walk_.placeOf(path, place)) host::syncDirectory(place);
    }
    void flushDiskBuffers() override { files_.flushDiskBuffers(); }
    DiskFigures diskFree(int drive) override { return host::diskFiguresOf(drive); }

    char* fullPath(char* destination, const char* path, std::size_t capacity) override {
        return walk_.qualify(destination, path, capacity);
    }
    int splitPath(const char* path, PathParts& parts) override { return host::splitDosPath(path, parts); }

    std::uint32_t currentTime(std::uint8_t* destination) override {
        auto seconds = static_cast<std::uint32_t>(std::time(nullptr));
        if (destination != nullptr) {
            storeSeconds(seconds, destination);
        }
        return seconds;
    }
    LocalDate localDate(std::uint32_t seconds) override {
        std::time_t when = static_cast<std::time_t>(seconds);
        std::tm local{};
        LocalDate date;
        if (localtime_r(&when, &local) == nullptr) return date;
        date.day = local.tm_mday;
        date.month = local.tm_mon;
        date.year = local.tm_year;
        return date;
    }

    int readKey() override {
        // A signal that came before the question stops the run; while the
        // question waits, SIGINT (Ctrl-C where the keyboard is not read raw)
        // is the answer Ctrl-C, and the others stop the run.
        stopPoint();
        int key = console_.readKey();
        int signalNumber = stopSignal;
        if (signalNumber == SIGINT) {
            stopSignal = 0;
            return kKeyCtrlC;
        }
        if (signalNumber != 0) stopForSignal(signalNumber);
        return key == host::kKeyInterrupted ? kKeyEscape : key;
    }
    void readTimerCounter(std::uint8_t bytes[4]) override { host::randomBytes(bytes, 4); }
    void* allocateMemory(std::size_t bytes) override { return std::malloc(bytes); }

    void print(std::string_view text) override { console_.print(text); }
    std::size_t printName(std::string_view name) override { return console_.printName(name); }
    void flushOutput() override { console_.flush(); }
    void printError(std::string_view line) override { console_.printError(line); }
    bool hostPathExists(const char* path) override {
        struct stat status;
        return lstat(path, &status) == 0;
    }

    void overwriteProgress(const OverwriteProgress& progress) override {
        stopPoint();
        if (!overwriting_) {
            overwriting_ = true;
            overwritePath_ = progress.path != nullptr ? progress.path : "";
        }
        overwriteAt_ = progress;
        console_.showProgress(progress);
    }
    void overwriteEnded() override {
        overwriting_ = false;
        console_.endProgress();
    }

    void reportFailure(const char* path, FileFailure failure, const FailureCause& cause,
                       const char* leftAs) override {
        std::string line = path;
        if (failure == FileFailure::notOverwritten) {
            line += ": overwrite failed, its contents may remain on the disk: " + host::causeText(cause);
        } else {
            line += ": not deleted";
            if (leftAs != nullptr && std::strcmp(leftAs, path) != 0) line += std::string(", left as ") + leftAs;
            line += ": " + host::causeText(cause);
        }
        console_.printError(line);
    }

    [[noreturn]] void endProgram(int exitCode) override {
        console_.flush();
        std::exit(exitCode);
    }

private:
    // A write's result with its cause when it came back short: the error
    // that stopped it (errno right after the call), hard or not.
    static DosCount written(long count, std::size_t asked) {
        if (count == static_cast<long>(asked)) return count;
        int error = errno;
        return {count, {error, "a write came back short", host::isHardWriteError(error)}};
    }

    // One line on standard error, once per file system, when the file of
    // the open handle (the host handle is its descriptor) lies on one where
    // overwriting in place leaves copies out of reach.
    void warnOfOverwriteLimit(int handle, const char* path) {
        char hostPath[kPathCapacity];
        if (!walk_.hostFormOf(path, hostPath, sizeof hostPath)) return;
        auto finding = overwriteLimits_.firstOnDevice(handle, hostPath);
        if (!finding) return;
        std::string place;
        if (finding->mountPoint.empty()) {
            place = "the file system of " + std::string(path);
        } else {
            // The mount point as a path of drive C:, as every path is shown.
            place = "C:" + finding->mountPoint;
            for (char& c : place)
                if (c == '/') c = '\\';
        }
        // On a line of its own after what was printed; control characters
        // are scrubbed where standard error is a terminal.
        console_.printError(host::overwriteWarningLine(finding->limit, place));
    }

    // The searches: each is a point to stop at, before the sweep moves on
    // to another entry.
    int search(const char* pattern, std::uint8_t mask, FindRecord& record, host::SearchScope scope) {
        stopPoint();
        return host::findFirstEntry(walk_, pattern, mask, record, scope);
    }
    int searchOn(FindRecord& record) {
        stopPoint();
        return host::findNextEntry(record);
    }

    // The one place where a pending signal stops the run. The run reaches
    // it at three kinds of points: before the sweep moves on to another
    // entry (every search), before every step and block of an overwrite
    // (overwriteProgress), and at a question (readKey). The calls between
    // them belong to one entry's work (its opens, renames, cut and delete)
    // and run to their end.
    //
    // Only the thread that runs the program stops it: the exit runs the
    // static destructors, which must not wipe a generator that another
    // thread still uses. A call from any other thread goes on, and the
    // program's own thread stops at its next point.
    void stopPoint() {
        int signalNumber = stopSignal;
        if (signalNumber != 0 && std::this_thread::get_id() == owner_) stopForSignal(signalNumber);
    }

    // The orderly stop: what was printed goes out (a log of what was deleted
    // survives), the file in the middle of its overwrite is named, and the
    // normal exit wipes the generators.
    [[noreturn]] void stopForSignal(int signalNumber) {
        console_.flush();
        if (overwriting_) {
            char where[96];
            std::snprintf(where, sizeof where, " (pass %d of %d, %s)", overwriteAt_.pass + 1, overwriteAt_.passes,
                          host::stepName(overwriteAt_.step));
            console_.printError(std::string("interrupted by ") + signalName(signalNumber) +
                                " while overwriting " + overwritePath_ + where +
                                ": its name and part of its contents may remain");
        }
        endProgram(128 + signalNumber);
    }

    host::HostConsole console_;
    host::HostFiles files_;
    host::HostWalk walk_;
    host::OverwriteLimits overwriteLimits_;
    std::thread::id owner_;

    bool overwriting_ = false;
    std::string overwritePath_;
    OverwriteProgress overwriteAt_;
};

}  // namespace

void catchStopSignals() {
    programThread = pthread_self();
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) != 0) continue;
        // A signal that the program was started with ignored stays ignored
        // (nohup, a background job of a script).
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action{};
        action.sa_handler = recordStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a blocking call comes back
        sigaction(signalNumber, &action, nullptr);
    }
}

std::unique_ptr<DosServices> makeHostServices(int inputFd, int outputFd, int errorFd) {
    // A reader that goes away must not end the run before its normal exit:
    // writes to a closed pipe then fail, and the run goes on.
    signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) must not end the run in the middle of an
    // overwrite: the write past it fails with EFBIG instead, which is that
    // file's failure, and the run goes on with the next.
    signal(SIGXFSZ, SIG_IGN);
    raiseSoftLimit(RLIMIT_STACK, kStackReserve);
    raiseDescriptorLimit();
    return std::make_unique<HostServices>(inputFd, outputFd, errorFd);
}

}  // namespace torsk

#include "platform/host/host_services.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "platform/host/host_console.h"
#include "platform/host/host_entries.h"
#include "platform/host/host_extents.h"
#include "platform/host/host_files.h"
#include "platform/host/host_filesystem.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_progress.h"
#include "platform/host/host_search.h"
#include "platform/host/host_walk.h"

namespace torsk {

namespace {

// A walk keeps a share of the limit of open files for its levels: as many
// as the hard limit allows.
void raiseDescriptorLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Which of the standard descriptors were closed when the program began
// (before /dev/null took their place).
bool standardClosed[3] = {false, false, false};

// The exit code of a run that reached its end but whose listing was lost.
constexpr int kExitRecordLost = 4;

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
    case SIGQUIT: return "SIGQUIT";
    case SIGALRM: return "SIGALRM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGXCPU: return "SIGXCPU";
    case SIGIO: return "SIGIO";
#ifdef SIGPWR
    case SIGPWR: return "SIGPWR";
#endif
    default: return "a signal";
    }
}

class HostServices final : public DosServices {
public:
    HostServices(int inputFd, int outputFd, int errorFd)
        : console_(inputFd, outputFd, errorFd), owner_(std::this_thread::get_id()), outputFd_(outputFd),
          errorFd_(errorFd) {
        console_.watchInterruptions(&stopSignal);
        walk_.setReporter([this](std::string_view path, std::string_view reason) { reportLeft(path, reason); });
        // Standard output closed when the program began: the listing has
        // nowhere to go (writing to a closed descriptor fails so).
        if (outputFd >= 0 && outputFd <= 2 && standardClosed[outputFd]) console_.noteOutputClosed(EBADF);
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
        if (!walk_.actionPlaceOf(path, place)) return {-kPathNotFound, cause};
        // Only the overwrite opens files for writing. Before its first open
        // of a file: the kernel's own files are never opened for writing
        // (on sysfs or efivarfs a write is an order to the kernel), and on a
        // union file system the file is looked at before the open copies it
        // up.
        host::ExtentMap before;
        bool mapped = false;
        std::string lowerCopy;
        if (!watched_.active) {
            std::optional<std::int64_t> fsType = host::fileSystemTypeOf(place.directory());
            if (const char* kernel = fsType ? overwriteLimits_.kernelFileSystemAt(place.directory(), *fsType) : nullptr)
                return {-kAccessDenied, FailureCause{0, host::kernelFileReason(kernel)}};
            if (fsType && host::isOverlay(*fsType)) mapped = lookBeforeCopyUp(place, before, lowerCopy);
        }
        int handle = files_.openReadWrite(place, cause);
        if (handle < 0) return {handle, cause};
        // Before its first byte goes to a file system where overwriting
        // cannot reach every copy, the user is told.
        warnOfOverwriteLimit(handle, path);
        if (!watched_.active) watchBlocks(handle, path, mapped ? std::move(before) : host::mapExtents(handle), lowerCopy);
        return handle;
    }
    Outcome<long long> foreseeOpen(const char* path) override {
        host::EntryPlace place;
        FailureCause cause{0, host::kUnreachable};
        if (!walk_.actionPlaceOf(path, place)) return {-1, cause};
        std::optional<std::int64_t> fsType = host::fileSystemTypeOf(place.directory());
        if (const char* kernel = fsType ? overwriteLimits_.kernelFileSystemAt(place.directory(), *fsType) : nullptr)
            return {-1, FailureCause{0, host::kernelFileReason(kernel)}};
        int descriptor = files_.openToLook(place, cause);
        if (descriptor < 0) return {-1, cause};
        warnOfOverwriteLimit(descriptor, path);
        struct stat status;
        long long length = fstat(descriptor, &status) == 0 ? static_cast<long long>(status.st_size) : 0;
        close(descriptor);
        return length;
    }
    DosHandle createTruncate(const char* path, std::uint8_t) override {
        host::EntryPlace place;
        FailureCause cause{0, host::kUnreachable};
        if (!walk_.actionPlaceOf(path, place)) return {-kPathNotFound, cause};
        // The cut opens for writing too: never a file of the kernel's own.
        if (const char* kernel = overwriteLimits_.kernelFileSystemAt(place.directory()))
            return {-kAccessDenied, FailureCause{0, host::kernelFileReason(kernel)}};
        int handle = files_.createTruncate(place, cause);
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
    DataStretch nextDataAt(int handle, std::uint64_t offset) override { return files_.nextDataAt(handle, offset); }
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
        EntryId current;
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
    bool isRunOutput(const char* path) override {
        if (!outputsKnown_) {
            outputsKnown_ = true;
            host::EntryStatus status;
            if (host::statEntry(outputFd_, "", status)) outputs_[0] = status.id;
            if (host::statEntry(errorFd_, "", status)) outputs_[1] = status.id;
        }
        host::EntryPlace place;
        if (!walk_.actionPlaceOf(path, place)) return false;
        EntryId entry = place.identity;
        if (!place.inWalk || !place.described) {
            host::EntryStatus status;
            if (!host::statEntry(place.directory(), place.name.c_str(), status)) return false;
            entry = status.id;
        }
        for (const EntryId& output : outputs_)
            if (output.inode != 0 && output.device == entry.device && output.inode == entry.inode) return true;
        return false;
    }
    bool hostPathExists(const char* path) override {
        struct stat status;
        return lstat(path, &status) == 0;
    }

    bool isHostRoot(const char* directory) override {
        char hostPath[kPathCapacity];
        if (!walk_.hostFormOf(directory, hostPath, sizeof hostPath)) return false;
        // Followed as the walk follows the directory part it is given.
        struct stat there;
        struct stat root;
        return stat(hostPath, &there) == 0 && stat("/", &root) == 0 && there.st_dev == root.st_dev &&
               there.st_ino == root.st_ino;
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
        checkOverwrittenBlocks();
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

    // A listing that could not be written is a lost record of the run: the
    // run went on to its end, says so once, and a run that would have ended
    // 0 ends 4 (every other exit code keeps its meaning).
    [[noreturn]] void endProgram(int exitCode) override {
        console_.flush();
        if (console_.outputLost()) {
            console_.printError(std::string("standard output could not be written: ") +
                                std::strerror(console_.outputError()));
            if (exitCode == 0) exitCode = kExitRecordLost;
        }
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
    // overwriting in place leaves copies out of reach, and one once per
    // disk that levels its wear.
    void warnOfOverwriteLimit(int handle, const char* path) {
        char hostPath[kPathCapacity];
        if (!walk_.hostFormOf(path, hostPath, sizeof hostPath)) return;
        for (const auto& finding : overwriteLimits_.firstOnDevice(handle, hostPath)) printWarning(finding, path);
    }

    void printWarning(const host::OverwriteLimits::Finding& finding, const char* path) {
        std::string place = finding.mountPoint.empty() ? "the file system of " + std::string(path)
                                                       : dosFormOf(finding.mountPoint);
        // On a line of its own after what was printed; control characters
        // are scrubbed where standard error is a terminal.
        console_.printError(host::overwriteWarningLine(finding.limit, place));
    }

    // A host path as a path of drive C:, as every path is shown.
    static std::string dosFormOf(std::string_view hostPath) {
        std::string place = "C:" + std::string(hostPath);
        for (char& c : place)
            if (c == '/') c = '\\';
        return place;
    }

    // On a union file system, before the first open for writing copies the
    // file up: whether a lower layer holds a file of its name, and where
    // its bytes lie now (the file system maps the lower file). True when the
    // map was taken.
    bool lookBeforeCopyUp(const host::EntryPlace& place, host::ExtentMap& before, std::string& lowerCopy) {
        char link[64];
        char directory[kPathCapacity];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", place.directory());
        ssize_t length = readlink(link, directory, sizeof directory - 1);
        if (length > 0) {
            std::string hostPath(directory, static_cast<std::size_t>(length));
            if (hostPath != "/") hostPath += '/';
            hostPath += place.name;
            std::optional<host::MountEntry> entry = overwriteLimits_.entryOf(place.directory(), hostPath.c_str());
            if (entry) lowerCopy = host::lowerLayerCopyOf(*entry, hostPath).value_or("");
        }
        // Read-only, and only the regular file that the search described:
        // nothing else is opened at all.
        host::EntryStatus status;
        if (!place.mayAct() || !host::statEntry(place.directory(), place.name.c_str(), status) ||
            !S_ISREG(status.mode) || (place.inWalk && status.id != place.identity))
            return false;
        int descriptor = openat(place.directory(), place.name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) return false;
        struct stat opened;
        bool same = fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == status.id.device &&
                    opened.st_ino == status.id.inode;
        if (same) before = host::mapExtents(descriptor);
        close(descriptor);
        return same;
    }

    // The overwrite of the file at path begins with its first open: a
    // descriptor of its own keeps the file for the look at its blocks once
    // the last step has flushed them.
    void watchBlocks(int handle, const char* path, host::ExtentMap before, const std::string& lowerCopy) {
        // Never one of the standard descriptors, should one be closed: what
        // goes to standard error must not go into the file.
        int descriptor = fcntl(handle, F_DUPFD_CLOEXEC, 3);
        if (descriptor < 0) return;
        watched_.active = true;
        watched_.descriptor = descriptor;
        watched_.path = path;
        watched_.before = std::move(before);
        watched_.lowerCopy = lowerCopy;
    }

    // After the last step of a file's overwrite: where the file's bytes lie
    // now against where they lay. What the overwrite did not reach is named
    // and left for the exit status; data kept in the inode gets its file
    // system's warning.
    void checkOverwrittenBlocks() {
        if (!watched_.active) return;
        Watched file = std::move(watched_);
        watched_ = {};
        if (!file.lowerCopy.empty()) {
            reportLeft(file.path, "its original lies in a lower layer of the overlay, " + dosFormOf(file.lowerCopy) +
                                      ", which no write here reaches: it stays whole there");
        } else {
            switch (host::compareExtents(file.before, host::mapExtents(file.descriptor))) {
            case host::ExtentFinding::shared:
                reportLeft(file.path, "its blocks were shared with another file or a snapshot, which keeps every "
                                      "byte of the old contents");
                break;
            case host::ExtentFinding::moved:
                reportLeft(file.path, "the file system wrote the overwrite to new blocks: the old contents remain "
                                      "in the blocks that held them");
                break;
            case host::ExtentFinding::inInode: {
                char hostPath[kPathCapacity];
                if (!walk_.hostFormOf(file.path.c_str(), hostPath, sizeof hostPath)) hostPath[0] = '\0';
                if (auto finding = overwriteLimits_.dataInInode(file.descriptor, hostPath))
                    printWarning(*finding, file.path.c_str());
                break;
            }
            case host::ExtentFinding::inPlace:
            case host::ExtentFinding::unknown:
                break;
            }
        }
        close(file.descriptor);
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
    // Standard output and error: a file that is either is never touched.
    int outputFd_;
    int errorFd_;
    bool outputsKnown_ = false;
    EntryId outputs_[2];

    // The file whose overwrite is under way, from its first open on.
    struct Watched {
        bool active = false;
        int descriptor = -1;
        std::string path;
        host::ExtentMap before;
        std::string lowerCopy;  // the host path of its original in a lower layer
    };
    Watched watched_;

    bool overwriting_ = false;
    std::string overwritePath_;
    OverwriteProgress overwriteAt_;
};

}  // namespace

void keepStandardDescriptorsOpen() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        standardClosed[descriptor] = true;
        // The lowest free descriptor is this one: the ones below it are open
        // by now. Where there is no /dev/null, a path descriptor of the root
        // holds the place (reading or writing it fails, as on a closed one).
        int opened = open("/dev/null", (descriptor == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened < 0) opened = open("/", O_PATH);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}

namespace {

// The signals that end a process unless it catches them, apart from those
// that a fault raises (its state is not to be trusted then), SIGPIPE (a
// reader that went away makes a write fail instead), SIGXFSZ (a write past
// the file-size limit is that file's failure, not the run's end) and those
// that cannot be caught.
constexpr int kEndingSignals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
};

}  // namespace

void catchStopSignals() {
    programThread = pthread_self();
    host::catchTerminalStops();
    for (int signalNumber : kEndingSignals) {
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
    raiseDescriptorLimit();
    return std::make_unique<HostServices>(inputFd, outputFd, errorFd);
}

}  // namespace torsk

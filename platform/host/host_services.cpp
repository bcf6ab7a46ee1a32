#include "platform/host/host_services.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
#include "platform/host/host_filesystem.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_search.h"

namespace torsk {

namespace {

// The sweep recurses once per directory level. A path of kMaxPath bytes
// allows about 2047 levels, each with some 13 KB of fixed buffers, and the
// sanitizers of a test build need more again.
constexpr rlim_t kStackReserve = 256ull * 1024 * 1024;
// Each level keeps its directory search open: one descriptor per level.
constexpr rlim_t kDescriptorReserve = 4096 + 64;

void raiseSoftLimit(int resource, rlim_t wanted) {
    rlimit limit;
    if (getrlimit(resource, &limit) != 0) return;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
    rlim_t reachable = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted ? wanted : limit.rlim_max;
    if (reachable <= limit.rlim_cur) return;
    limit.rlim_cur = reachable;
    setrlimit(resource, &limit);
}

class HostServices final : public DosServices {
public:
    HostServices(int inputFd, int outputFd) : console_(inputFd, outputFd), outputFd_(outputFd) {}

    int findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) override {
        return host::findFirstEntry(pattern, mask, record);
    }
    int findNext(FindRecord& record) override { return host::findNextEntry(record); }
    int findFirstDirectory(const char* pattern, std::uint8_t mask, FindRecord& record) override {
        return host::findFirstEntry(pattern, mask, record, host::SearchScope::directoriesOnly);
    }
    int findNextDirectory(FindRecord& record) override { return host::findNextEntry(record); }
    int setAttributes(const char* path, std::uint8_t attributes) override {
        return host::setEntryAttributes(path, attributes);
    }
    // Only the overwrite opens files for writing: before its first byte
    // goes to a file system where overwriting cannot reach every copy, the
    // user is told.
    int openReadWrite(const char* path) override {
        int handle = files_.openReadWrite(path);
        if (handle >= 0) warnOfOverwriteLimit(handle, path);
        return handle;
    }
    int createTruncate(const char* path, std::uint8_t attributes) override {
        return files_.createTruncate(path, attributes);
    }
    long readBlock(int handle, void* buffer, std::size_t count) override {
        return files_.readBlock(handle, buffer, count);
    }
    long writeBlock(int handle, const void* buffer, std::size_t count) override {
        return files_.writeBlock(handle, buffer, count);
    }
    int closeFile(int handle) override { return files_.closeFile(handle); }
    long long fileLength(int handle) override { return files_.fileLength(handle); }
    int renameFile(const char* oldPath, const char* newPath) override {
        return host::renameEntry(oldPath, newPath);
    }
    int deleteFile(const char* path) override { return host::deleteEntry(path); }
    int removeDirectory(const char* path) override { return host::removeDirectoryEntry(path); }
    void flushDiskBuffers() override { files_.flushDiskBuffers(); }
    void syncDirectoryOf(const char* path) override {
        char hostPath[kPathCapacity];
        if (host::hostPathOf(path, hostPath, sizeof hostPath)) host::syncDirectoryHolding(hostPath);
    }
    DiskFigures diskFree(int drive) override { return host::diskFiguresOf(drive); }

    char* fullPath(char* destination, const char* path, std::size_t capacity) override {
        return host::fullPathOf(destination, path, capacity);
    }
    int splitPath(const char* path, PathParts& parts) override { return host::splitDosPath(path, parts); }

    std::uint32_t currentTime(std::uint8_t* destination) override {
        auto seconds = static_cast<std::uint32_t>(std::time(nullptr));
        if (destination != nullptr) {
            for (int i = 0; i < 4; ++i) destination[i] = static_cast<std::uint8_t>(seconds >> (8 * i));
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

    int readKey() override { return console_.readKey(); }
    void readTimerCounter(std::uint8_t bytes[4]) override { host::randomBytes(bytes, 4); }
    void* allocateMemory(std::size_t bytes) override { return std::malloc(bytes); }

    void print(std::string_view text) override {
        console_.print(text);
        if (!text.empty()) lineOpen_ = text.back() != '\n';
    }
    void printName(std::string_view name) override {
        console_.printName(name);
        if (!name.empty()) lineOpen_ = name.back() != '\n';
    }
    void flushOutput() override { console_.flush(); }

    [[noreturn]] void endProgram(int exitCode) override {
        console_.flush();
        std::exit(exitCode);
    }

private:
    // One line on standard error, once per file system, when the file of
    // the open handle (the host handle is its descriptor) lies on one where
    // overwriting in place leaves copies out of reach.
    void warnOfOverwriteLimit(int handle, const char* path) {
        char hostPath[kPathCapacity];
        if (!host::hostPathOf(path, hostPath, sizeof hostPath)) return;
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
        if (isatty(STDERR_FILENO)) place = host::scrubControlCharacters(place);
        std::string line = host::overwriteWarningLine(finding->limit, place);
        // What was printed goes first, so that where both streams reach the
        // same place the warning stands after it, on a line of its own.
        console_.flush();
        if (lineOpen_ && sameFile(outputFd_, STDERR_FILENO)) line.insert(line.begin(), '\n');
        for (std::size_t done = 0; done < line.size();) {
            ssize_t put = write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
    }

    static bool sameFile(int first, int second) {
        struct stat a;
        struct stat b;
        return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    host::HostConsole console_;
    host::HostFiles files_;
    host::OverwriteLimits overwriteLimits_;
    int outputFd_;
    bool lineOpen_ = false;  // the last text printed did not end its line
};

}  // namespace

std::unique_ptr<DosServices> makeHostServices(int inputFd, int outputFd) {
    // A reader that goes away must not end the run before its normal exit:
    // writes to a closed pipe then fail, and the run goes on.
    signal(SIGPIPE, SIG_IGN);
    raiseSoftLimit(RLIMIT_STACK, kStackReserve);
    raiseSoftLimit(RLIMIT_NOFILE, kDescriptorReserve);
    return std::make_unique<HostServices>(inputFd, outputFd);
}

}  // namespace torsk

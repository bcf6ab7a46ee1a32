#include "platform/host/host_services.h"

#include <sys/resource.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host/host_console.h"
#include "platform/host/host_files.h"
#include "platform/host/host_paths.h"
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

class HostServices final : public DosServices {
public:
    HostServices(int inputFd, int outputFd) : console_(inputFd, outputFd) {}

    int findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) override {
        return host::findFirstEntry(walk_, pattern, mask, record);
    }
    int findNext(FindRecord& record) override { return host::findNextEntry(record); }
    int findFirstDirectory(const char* pattern, std::uint8_t mask, FindRecord& record) override {
        return host::findFirstEntry(walk_, pattern, mask, record, host::SearchScope::directoriesOnly);
    }
    int findNextDirectory(FindRecord& record) override { return host::findNextEntry(record); }
    int findEntry(const char* path, std::uint8_t mask, FindRecord& record) override {
        return host::findLiteralEntry(walk_, path, mask, record);
    }
    void beginWalk(const char* pattern, const char* referenceDir) override { walk_.begin(pattern, referenceDir); }
    void endWalk() override { walk_.end(); }

    int setAttributes(const char* path, std::uint8_t attributes) override {
        host::EntryPlace place;
        if (!walk_.placeOf(path, place)) return kPathNotFound;
        return host::setEntryAttributes(place, attributes);
    }
    int openReadWrite(const char* path) override {
        host::EntryPlace place;
        if (!walk_.placeOf(path, place)) return -kPathNotFound;
        return files_.openReadWrite(place);
    }
    int createTruncate(const char* path, std::uint8_t) override {
        host::EntryPlace place;
        if (!walk_.placeOf(path, place)) return -kPathNotFound;
        return files_.createTruncate(place);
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
        host::EntryPlace from;
        host::EntryPlace to;
        if (!walk_.placeOf(oldPath, from) || !walk_.placeOf(newPath, to)) return kPathNotFound;
        int result = host::renameEntry(from, to);
        if (result == 0) host::HostWalk::noteRenamed(from, to);
        return result;
    }
    int deleteFile(const char* path) override {
        host::EntryPlace place;
        if (!walk_.placeOf(path, place)) return kPathNotFound;
        return host::deleteEntry(place);
    }
    int removeDirectory(const char* path) override {
        host::EntryPlace place;
        host::Identity current;
        if (!walk_.placeOf(path, place)) return kPathNotFound;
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

    int readKey() override { return console_.readKey(); }
    void readTimerCounter(std::uint8_t bytes[4]) override { host::randomBytes(bytes, 4); }
    void* allocateMemory(std::size_t bytes) override { return std::malloc(bytes); }

    void print(std::string_view text) override { console_.print(text); }
    void printName(std::string_view name) override { console_.printName(name); }
    void flushOutput() override { console_.flush(); }

    [[noreturn]] void endProgram(int exitCode) override {
        console_.flush();
        std::exit(exitCode);
    }

private:
    host::HostConsole console_;
    host::HostFiles files_;
    host::HostWalk walk_;
};

}  // namespace

std::unique_ptr<DosServices> makeHostServices(int inputFd, int outputFd) {
    // A reader that goes away must not end the run before its normal exit:
    // writes to a closed pipe then fail, and the run goes on.
    signal(SIGPIPE, SIG_IGN);
    raiseSoftLimit(RLIMIT_STACK, kStackReserve);
    raiseDescriptorLimit();
    return std::make_unique<HostServices>(inputFd, outputFd);
}

}  // namespace torsk

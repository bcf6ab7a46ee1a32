// Services that pass every call to other services: the base of a layer that
// wraps a DosServices and changes a few of its calls (the dry run, a test's
// probe). Every service of DosServices is forwarded here, the ones with a
// default body too, so that a wrapper derived from this one changes only
// what it overrides: a service added to DosServices is added here as one
// more forwarding line.
#pragma once

#include <cstdlib>

#include "platform/dos_services.h"

namespace torsk {

class ForwardingServices : public DosServices {
public:
    explicit ForwardingServices(DosServices& inner) : inner_(inner) {}

    int findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) override {
        return inner_.findFirst(pattern, mask, record);
    }
    int findNext(FindRecord& record) override { return inner_.findNext(record); }
    int findFirstDirectory(const char* pattern, std::uint8_t mask, FindRecord& record) override {
        return inner_.findFirstDirectory(pattern, mask, record);
    }
    int findNextDirectory(FindRecord& record) override { return inner_.findNextDirectory(record); }
    int findEntry(const char* path, std::uint8_t mask, FindRecord& record) override {
        return inner_.findEntry(path, mask, record);
    }
    bool beginWalk(const char* pattern, const char* referenceDir, bool directoryArgument) override {
        return inner_.beginWalk(pattern, referenceDir, directoryArgument);
    }
    void endWalk() override { inner_.endWalk(); }

    int setAttributes(const char* path, std::uint8_t attributes) override {
        return inner_.setAttributes(path, attributes);
    }
    DosHandle openReadWrite(const char* path) override { return inner_.openReadWrite(path); }
    DosHandle createTruncate(const char* path, std::uint8_t attributes) override {
        return inner_.createTruncate(path, attributes);
    }
    DosCount readBlock(int handle, void* buffer, std::size_t count) override {
        return inner_.readBlock(handle, buffer, count);
    }
    DosCount writeBlock(int handle, const void* buffer, std::size_t count) override {
        return inner_.writeBlock(handle, buffer, count);
    }
    DosCount writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset) override {
        return inner_.writeBlockAt(handle, buffer, count, offset);
    }
    DataStretch nextDataAt(int handle, std::uint64_t offset) override { return inner_.nextDataAt(handle, offset); }
    DosStatus closeFile(int handle) override { return inner_.closeFile(handle); }
    EntryContents contentsOf(const char* path) override { return inner_.contentsOf(path); }
    Outcome<long long> foreseeOpen(const char* path) override { return inner_.foreseeOpen(path); }
    long long fileLength(int handle) override { return inner_.fileLength(handle); }
    int renameFile(const char* oldPath, const char* newPath) override {
        return inner_.renameFile(oldPath, newPath);
    }
    DosStatus deleteFile(const char* path) override { return inner_.deleteFile(path); }
    int removeDirectory(const char* path) override { return inner_.removeDirectory(path); }
    void flushDiskBuffers() override { inner_.flushDiskBuffers(); }
    void syncDirectoryOf(const char* path) override { inner_.syncDirectoryOf(path); }
    DiskFigures diskFree(int drive) override { return inner_.diskFree(drive); }

    char* fullPath(char* destination, const char* path, std::size_t capacity) override {
        return inner_.fullPath(destination, path, capacity);
    }
    int splitPath(const char* path, PathParts& parts) override { return inner_.splitPath(path, parts); }

    std::uint32_t currentTime(std::uint8_t* destination = nullptr) override {
        return inner_.currentTime(destination);
    }
    LocalDate localDate(std::uint32_t seconds) override { return inner_.localDate(seconds); }
    int readKey() override { return inner_.readKey(); }
    void seedRandom(std::uint16_t seed) override { inner_.seedRandom(seed); }
    int nextRandom() override { return inner_.nextRandom(); }
    void readTimerCounter(std::uint8_t bytes[4]) override { inner_.readTimerCounter(bytes); }
    void* allocateMemory(std::size_t bytes) override { return inner_.allocateMemory(bytes); }

    void print(std::string_view text) override { inner_.print(text); }
    std::size_t printName(std::string_view name) override { return inner_.printName(name); }
    void flushOutput() override { inner_.flushOutput(); }
    void overwriteProgress(const OverwriteProgress& progress) override { inner_.overwriteProgress(progress); }
    void overwriteEnded() override { inner_.overwriteEnded(); }
    void reportFailure(const char* path, FileFailure failure, const FailureCause& cause,
                       const char* leftAs) override {
        inner_.reportFailure(path, failure, cause, leftAs);
    }
    void reportLeft(std::string_view path, std::string_view reason) override { inner_.reportLeft(path, reason); }
    std::uint32_t leftCount() override { return inner_.leftCount(); }
    void printError(std::string_view line) override { inner_.printError(line); }
    bool hostPathExists(const char* path) override { return inner_.hostPathExists(path); }
    bool isRunOutput(const char* path) override { return inner_.isRunOutput(path); }
    bool isHostRoot(const char* directory) override { return inner_.isHostRoot(directory); }
    [[noreturn]] void endProgram(int exitCode) override {
        inner_.endProgram(exitCode);
        std::abort();  // endProgram does not return
    }

protected:
    DosServices& inner() { return inner_; }

private:
    DosServices& inner_;
};

}  // namespace torsk

// The in-memory volume seen through the calls of one overwrite: forwards
// every service to the volume, and on the way notes what a comparison of two
// engines needs (the file's contents at the end of every step, the progress
// reports) and makes the faults the volume itself has not (short reads).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "support/memory_volume.h"

namespace torsk::testing {

class RecordingVolume final : public DosServices {
public:
    explicit RecordingVolume(MemoryVolume& volume) : volume_(volume) {}

    // The n-th readBlock from now (1 = the next one) asks the volume for at
    // most bytes bytes.
    void shortReadAt(int nthRead, std::size_t bytes) { shortReads_[readsMade_ + nthRead] = bytes; }

    // A digest of the file's contents at every closeFile, in order.
    const std::vector<std::size_t>& contentsAtCloses() const { return contentsAtCloses_; }
    // "pass step done/total" for every progress report, "ended" for the end,
    // with the length of the output at that moment.
    const std::vector<std::string>& progress() const { return progress_; }
    // Called at every service call that the overwrite makes: a test may end
    // it there (by throwing) or look around.
    std::function<void(const char* operation)> onCall;

    DosHandle openReadWrite(const char* path) override {
        called("openReadWrite");
        DosHandle handle = volume_.openReadWrite(path);
        if (handle >= 0) paths_[handle] = path;
        return handle;
    }
    DosCount readBlock(int handle, void* buffer, std::size_t count) override {
        called("readBlock");
        auto found = shortReads_.find(++readsMade_);
        if (found != shortReads_.end() && found->second < count) count = found->second;
        return volume_.readBlock(handle, buffer, count);
    }
    DosCount writeBlock(int handle, const void* buffer, std::size_t count) override {
        called("writeBlock");
        return volume_.writeBlock(handle, buffer, count);
    }
    DosCount writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset) override {
        called("writeBlockAt");
        return volume_.writeBlockAt(handle, buffer, count, offset);
    }
    DataStretch nextDataAt(int handle, std::uint64_t offset) override {
        called("nextDataAt");
        return volume_.nextDataAt(handle, offset);
    }
    EntryContents contentsOf(const char* path) override {
        called("contentsOf");
        return volume_.contentsOf(path);
    }
    DosStatus closeFile(int handle) override {
        called("closeFile");
        auto found = paths_.find(handle);
        if (found != paths_.end()) {
            contentsAtCloses_.push_back(std::hash<std::string>{}(volume_.contents(found->second.c_str())));
            paths_.erase(found);
        }
        return volume_.closeFile(handle);
    }
    long long fileLength(int handle) override {
        called("fileLength");
        return volume_.fileLength(handle);
    }
    void flushDiskBuffers() override {
        called("flushDiskBuffers");
        volume_.flushDiskBuffers();
    }
    void overwriteProgress(const OverwriteProgress& progress) override {
        called("overwriteProgress");
        static const char* const steps[] = {"keystream", "complement", "verify"};
        progress_.push_back(std::to_string(progress.pass) + "/" + std::to_string(progress.passes) + " " +
                            steps[static_cast<int>(progress.step)] + " " + std::to_string(progress.done) + "/" +
                            std::to_string(progress.total) + " " + progress.path);
    }
    void overwriteEnded() override {
        called("overwriteEnded");
        progress_.push_back("ended at output " + std::to_string(volume_.output().size()));
    }
    void print(std::string_view text) override {
        called("print");
        volume_.print(text);
    }
    std::size_t printName(std::string_view name) override {
        called("printName");
        return volume_.printName(name);
    }

    // The rest goes to the volume as it is.
    int findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) override {
        return volume_.findFirst(pattern, mask, record);
    }
    int findNext(FindRecord& record) override { return volume_.findNext(record); }
    int setAttributes(const char* path, std::uint8_t attributes) override {
        return volume_.setAttributes(path, attributes);
    }
    DosHandle createTruncate(const char* path, std::uint8_t attributes) override {
        return volume_.createTruncate(path, attributes);
    }
    int renameFile(const char* oldPath, const char* newPath) override { return volume_.renameFile(oldPath, newPath); }
    DosStatus deleteFile(const char* path) override { return volume_.deleteFile(path); }
    void syncDirectoryOf(const char* path) override { volume_.syncDirectoryOf(path); }
    bool beginWalk(const char* pattern, const char* referenceDir, bool directoryArgument) override {
        return volume_.beginWalk(pattern, referenceDir, directoryArgument);
    }
    void endWalk() override { volume_.endWalk(); }
    void printError(std::string_view line) override { volume_.printError(line); }
    void reportLeft(std::string_view path, std::string_view reason) override { volume_.reportLeft(path, reason); }
    std::uint32_t leftCount() override { return volume_.leftCount(); }
    bool isRunOutput(const char* path) override { return volume_.isRunOutput(path); }
    bool hostPathExists(const char* path) override { return volume_.hostPathExists(path); }
    void reportFailure(const char* path, FileFailure failure, const FailureCause& cause, const char* leftAs) override {
        volume_.reportFailure(path, failure, cause, leftAs);
    }
    int removeDirectory(const char* path) override { return volume_.removeDirectory(path); }
    DiskFigures diskFree(int drive) override { return volume_.diskFree(drive); }
    char* fullPath(char* destination, const char* path, std::size_t capacity) override {
        return volume_.fullPath(destination, path, capacity);
    }
    int splitPath(const char* path, PathParts& parts) override { return volume_.splitPath(path, parts); }
    std::uint32_t currentTime(std::uint8_t* destination) override { return volume_.currentTime(destination); }
    LocalDate localDate(std::uint32_t seconds) override { return volume_.localDate(seconds); }
    int readKey() override { return volume_.readKey(); }
    void readTimerCounter(std::uint8_t bytes[4]) override { volume_.readTimerCounter(bytes); }
    void* allocateMemory(std::size_t bytes) override { return volume_.allocateMemory(bytes); }
    void flushOutput() override { volume_.flushOutput(); }
    [[noreturn]] void endProgram(int exitCode) override { volume_.endProgram(exitCode); }

private:
    void called(const char* operation) {
        if (onCall) onCall(operation);
    }

    MemoryVolume& volume_;
    std::map<int, std::string> paths_;
    std::map<std::uint64_t, std::size_t> shortReads_;
    std::uint64_t readsMade_ = 0;
    std::vector<std::size_t> contentsAtCloses_;
    std::vector<std::string> progress_;
};

}  // namespace torsk::testing

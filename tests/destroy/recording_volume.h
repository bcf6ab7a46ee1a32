// The in-memory volume seen through the calls of one overwrite: forwards
// every service to the volume (the forwarding base), and on the way notes
// what a comparison of two engines needs (the file's contents at the end of
// every step, the progress reports) and makes the faults the volume itself
// has not (short reads).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/forwarding_services.h"
#include "support/memory_volume.h"

namespace torsk::testing {

class RecordingVolume final : public ForwardingServices {
public:
    explicit RecordingVolume(MemoryVolume& volume) : ForwardingServices(volume), volume_(volume) {}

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

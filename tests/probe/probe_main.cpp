// torsk_probe: a test build of the program over the host layer, with faults
// that a test switches on and a look at the two generators at the very end
// of the process. Not part of the product: the product's own main() knows
// nothing of it, and nothing in the host layer changes for it.
//
//   torsk_probe MODE [arguments of the program...]
//
// MODE is one of
//   plain                 the host layer as it is
//   trace                 the same, and every block read and written is
//                         reported on standard error:
//                         "probe: write COUNT = RESULT", "probe: read COUNT = RESULT"
//   no-memory             allocateMemory gives nullptr (the read-back buffer
//                         cannot be had)
//   link-at-open=N,TARGET right before the N-th openReadWrite of the run,
//                         the file it names is replaced by a symbolic link
//                         to TARGET (a host path)
//   delete-at-open=N      right before the N-th openReadWrite, the file it
//                         names is deleted
//
// Argument 0 of the program is "TORSK". On standard error, the probe
// reports the state of the generators and of the overwrite engine's
// checkpoint table (saved generator states) together:
//   probe: keyed during the run: yes|no    (at any open, key read or exit call)
//   probe: at the exit call: zero|nonzero  (when endProgram is called)
//   probe: at the end: zero|nonzero        (after the static destructors)
// and of the checkpoint table alone:
//   probe: checkpoints at the end: zero|nonzero
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/generators.h"
#include "destroy/overwrite_engine.h"
#include "driver/driver.h"
#include "platform/host/host_services.h"

namespace {

using torsk::DosServices;

bool checkpointsZero() {
    // Plain bytes of static storage, there after the destructors too;
    // compared a page at a time, as the look is taken at every open.
    static const unsigned char zeros[4096] = {};
    const auto table = torsk::overwriteCheckpointStorage();
    for (std::size_t at = 0; at < table.size(); at += sizeof zeros) {
        const std::size_t count = std::min(sizeof zeros, table.size() - at);
        if (std::memcmp(table.data() + at, zeros, count) != 0) return false;
    }
    return true;
}

bool generatorsZero() {
    // Read as bytes: after the static destructors have run, the objects'
    // storage is still there and holds what the destructors left in it.
    for (const torsk::morvane* generator : {&torsk::workingGenerator, &torsk::savedGenerator}) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(generator);
        for (std::size_t i = 0; i < sizeof(torsk::morvane); ++i) {
            if (bytes[i] != 0) return false;
        }
    }
    return checkpointsZero();
}

bool keyedDuringRun = false;
const char* stateAtExitCall = "not reached";

void noteState() {
    if (!generatorsZero()) keyedDuringRun = true;
}

// The last look, from the executable's own finalisers: these run after
// every handler registered with atexit and every static destructor
// (the generators' included), so nothing can change the state after it.
[[gnu::destructor]] void reportAtEnd() {
    std::fprintf(stderr, "probe: keyed during the run: %s\n", keyedDuringRun ? "yes" : "no");
    std::fprintf(stderr, "probe: at the exit call: %s\n", stateAtExitCall);
    std::fprintf(stderr, "probe: at the end: %s\n", generatorsZero() ? "zero" : "nonzero");
    std::fprintf(stderr, "probe: checkpoints at the end: %s\n", checkpointsZero() ? "zero" : "nonzero");
}

enum class Mode { none, trace, noMemory, linkAtOpen, deleteAtOpen };

// A DOS path as the core passes it ("C:\a\b") in host form ("/a/b").
std::string hostFormOf(const char* path) {
    std::string text(path);
    if (text.size() >= 2 && text[1] == ':') text.erase(0, 2);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

class ProbeServices final : public DosServices {
public:
    ProbeServices(std::unique_ptr<DosServices> host, Mode mode, int faultOpen, std::string linkTarget)
        : host_(std::move(host)), mode_(mode), faultOpen_(faultOpen), linkTarget_(std::move(linkTarget)) {}

    int openReadWrite(const char* path) override {
        noteState();
        ++opens_;
        if (opens_ == faultOpen_) {
            std::error_code error;
            std::filesystem::path file(hostFormOf(path));
            if (mode_ == Mode::linkAtOpen) {
                std::filesystem::remove(file, error);
                std::filesystem::create_symlink(linkTarget_, file, error);
            } else if (mode_ == Mode::deleteAtOpen) {
                std::filesystem::remove(file, error);
            }
            if (error) {
                std::fprintf(stderr, "probe: the fault could not be made: %s\n", error.message().c_str());
                std::_Exit(125);
            }
        }
        return host_->openReadWrite(path);
    }
    void* allocateMemory(std::size_t bytes) override {
        if (mode_ == Mode::noMemory) return nullptr;
        return host_->allocateMemory(bytes);
    }
    int readKey() override {
        noteState();
        return host_->readKey();
    }
    [[noreturn]] void endProgram(int exitCode) override {
        noteState();
        stateAtExitCall = generatorsZero() ? "zero" : "nonzero";
        host_->endProgram(exitCode);
        std::abort();  // the host's endProgram does not return
    }

    // Everything else goes to the host layer as it is.
    int findFirst(const char* pattern, std::uint8_t mask, torsk::FindRecord& record) override {
        return host_->findFirst(pattern, mask, record);
    }
    int findNext(torsk::FindRecord& record) override { return host_->findNext(record); }
    int findFirstDirectory(const char* pattern, std::uint8_t mask, torsk::FindRecord& record) override {
        return host_->findFirstDirectory(pattern, mask, record);
    }
    int findNextDirectory(torsk::FindRecord& record) override { return host_->findNextDirectory(record); }
    int setAttributes(const char* path, std::uint8_t attributes) override {
        return host_->setAttributes(path, attributes);
    }
    int createTruncate(const char* path, std::uint8_t attributes) override {
        return host_->createTruncate(path, attributes);
    }
    long readBlock(int handle, void* buffer, std::size_t count) override {
        long result = host_->readBlock(handle, buffer, count);
        if (mode_ == Mode::trace) std::fprintf(stderr, "probe: read %zu = %ld\n", count, result);
        return result;
    }
    long writeBlock(int handle, const void* buffer, std::size_t count) override {
        long result = host_->writeBlock(handle, buffer, count);
        if (mode_ == Mode::trace) std::fprintf(stderr, "probe: write %zu = %ld\n", count, result);
        return result;
    }
    int closeFile(int handle) override { return host_->closeFile(handle); }
    long long fileLength(int handle) override { return host_->fileLength(handle); }
    int findEntry(const char* path, std::uint8_t mask, torsk::FindRecord& record) override {
        return host_->findEntry(path, mask, record);
    }
    void beginWalk(const char* pattern, const char* referenceDir) override { host_->beginWalk(pattern, referenceDir); }
    void endWalk() override { host_->endWalk(); }
    void syncDirectoryOf(const char* path) override { host_->syncDirectoryOf(path); }
    void overwriteProgress(const torsk::OverwriteProgress& progress) override { host_->overwriteProgress(progress); }
    void overwriteEnded() override { host_->overwriteEnded(); }
    void reportFailure(const char* path, torsk::FileFailure failure) override { host_->reportFailure(path, failure); }
    int renameFile(const char* oldPath, const char* newPath) override { return host_->renameFile(oldPath, newPath); }
    int deleteFile(const char* path) override { return host_->deleteFile(path); }
    int removeDirectory(const char* path) override { return host_->removeDirectory(path); }
    void flushDiskBuffers() override { host_->flushDiskBuffers(); }
    torsk::DiskFigures diskFree(int drive) override { return host_->diskFree(drive); }
    char* fullPath(char* destination, const char* path, std::size_t capacity) override {
        return host_->fullPath(destination, path, capacity);
    }
    int splitPath(const char* path, torsk::PathParts& parts) override { return host_->splitPath(path, parts); }
    std::uint32_t currentTime(std::uint8_t* destination) override { return host_->currentTime(destination); }
    torsk::LocalDate localDate(std::uint32_t seconds) override { return host_->localDate(seconds); }
    void seedRandom(std::uint16_t seed) override { host_->seedRandom(seed); }
    int nextRandom() override { return host_->nextRandom(); }
    void readTimerCounter(std::uint8_t bytes[4]) override { host_->readTimerCounter(bytes); }
    void print(std::string_view text) override { host_->print(text); }
    void printName(std::string_view name) override { host_->printName(name); }
    void flushOutput() override { host_->flushOutput(); }

private:
    std::unique_ptr<DosServices> host_;
    Mode mode_;
    int faultOpen_;
    std::string linkTarget_;
    int opens_ = 0;
};

[[noreturn]] void usage() {
    std::fputs("usage: torsk_probe plain|trace|no-memory|link-at-open=N,TARGET|delete-at-open=N [arguments...]\n", stderr);
    std::_Exit(125);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    std::string_view text(argv[1]);
    Mode mode = Mode::none;
    int faultOpen = 0;
    std::string linkTarget;
    auto number = [](std::string_view digits) { return std::atoi(std::string(digits).c_str()); };
    constexpr std::string_view kLink = "link-at-open=";
    constexpr std::string_view kDelete = "delete-at-open=";
    if (text == "plain") {
    } else if (text == "trace") {
        mode = Mode::trace;
    } else if (text == "no-memory") {
        mode = Mode::noMemory;
    } else if (text.substr(0, kLink.size()) == kLink) {
        std::string_view rest = text.substr(kLink.size());
        std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) usage();
        mode = Mode::linkAtOpen;
        faultOpen = number(rest.substr(0, comma));
        linkTarget = std::string(rest.substr(comma + 1));
    } else if (text.substr(0, kDelete.size()) == kDelete) {
        mode = Mode::deleteAtOpen;
        faultOpen = number(text.substr(kDelete.size()));
    } else {
        usage();
    }

    std::vector<const char*> arguments{"TORSK"};
    for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    ProbeServices dos(torsk::makeHostServices(), mode, faultOpen, linkTarget);
    int exitCode = torsk::runProgram(dos, static_cast<int>(arguments.size()) - 1, arguments.data());
    dos.endProgram(exitCode);
}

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
//                         "probe: write COUNT = RESULT" (at the position or at
//                         an offset), "probe: read COUNT = RESULT"; and every open for
//                         writing and every look at what an entry holds:
//                         "probe: open PATH = HANDLE", "probe: cut PATH = HANDLE",
//                         "probe: contents of PATH = none|own bytes"
//   no-memory             allocateMemory gives nullptr (the read-back buffer
//                         cannot be had)
//   link-at-open=N,TARGET right before the N-th openReadWrite of the run,
//                         the file it names is replaced by a symbolic link
//                         to TARGET (a host path)
//   delete-at-open=N      right before the N-th openReadWrite, the file it
//                         names is deleted
//   at=SERVICE,N,ACTION,PATH[,ARGUMENT]
//                         right before the N-th call of SERVICE (findFirst,
//                         findFirstDirectory, findEntry, setAttributes,
//                         openReadWrite, createTruncate, renameFile,
//                         deleteFile, removeDirectory, readKey, beginWalk,
//                         syncDirectoryOf), the host path
//                         PATH is changed:
//                           swap-link  PATH moves to PATH.moved and a symbolic
//                                      link to ARGUMENT takes its place
//                           to-dir     the file PATH is replaced by an empty
//                                      directory
//                           delete     the file PATH is deleted
//                           grow       ARGUMENT bytes are appended to PATH
//                           cut        PATH is cut to ARGUMENT bytes
//                           replace    a new file holding ARGUMENT takes the
//                                      place of PATH (another inode, the same
//                                      name)
//                           recreate   PATH is deleted and a new file holding
//                                      ARGUMENT is made under its name (where
//                                      the file system hands out the number
//                                      just freed, ext4 for one, the newcomer
//                                      has the old file's device, inode and
//                                      kind)
//   slow-writes=MS        every writeBlock waits MS milliseconds first, so
//                         that an overwrite takes long enough for a test to
//                         interrupt it or watch its progress
//   slow-deletes=MS       every deleteFile waits MS milliseconds first
//
// Modes join with "+": "trace+at=..." traces and changes.
//
// Argument 0 of the program is "TORSK". On standard error, the probe
// reports the state of the generators and of the overwrite engine's
// checkpoint table (saved generator states) together:
//   probe: keyed during the run: yes|no    (at any open, key read or exit call)
//   probe: at the exit call: zero|nonzero  (when endProgram is called)
//   probe: at the end: zero|nonzero        (after the static destructors)
// and of the checkpoint table alone:
//   probe: checkpoints at the end: zero|nonzero
// and of the overwrite's buffers, writeBuffer, readBuffer and the kept keystream (which
// hold the help text and nothing, until a file is overwritten):
//   probe: buffers at the end: zero|nonzero|help text
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cipher/generators.h"
#include "destroy/overwrite_engine.h"
#include "driver/driver.h"
#include "platform/forwarding_services.h"
#include "platform/host/host_services.h"
#include "run/buffers.h"
#include "run/help_text.h"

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

const char* buffersAtEnd() {
    static const unsigned char zeros[torsk::kBlockSize] = {};
    bool keptZero = true;
    for (std::size_t at = 0; at < sizeof torsk::keptKeystream; at += sizeof zeros)
        keptZero = keptZero && std::memcmp(torsk::keptKeystream + at, zeros, sizeof zeros) == 0;
    const bool readZero =
        keptZero && (torsk::readBuffer == nullptr || std::memcmp(torsk::readBuffer, zeros, torsk::kBlockSize) == 0);
    if (std::memcmp(torsk::writeBuffer, zeros, torsk::kBlockSize) == 0) return readZero ? "zero" : "nonzero";
    const bool helpText = std::memcmp(torsk::writeBuffer, torsk::helpText, sizeof torsk::helpText) == 0;
    return readZero && helpText ? "help text" : "nonzero";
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
    std::fprintf(stderr, "probe: buffers at the end: %s\n", buffersAtEnd());
}

enum class Mode { none, trace, noMemory, linkAtOpen, deleteAtOpen, slowWrites, slowDeletes };

// A change of the tree right before a chosen call.
struct ChangeAt {
    std::string service;
    int call = 0;
    std::string action;
    std::string path;
    std::string argument;
};

[[noreturn]] void changeFailed(const std::string& what) {
    std::fprintf(stderr, "probe: the change could not be made: %s\n", what.c_str());
    std::_Exit(125);
}

void makeChange(const ChangeAt& change) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path(change.path);
    if (change.action == "swap-link") {
        fs::rename(path, change.path + ".moved", error);
        if (!error) fs::create_symlink(change.argument, path, error);
    } else if (change.action == "to-dir") {
        fs::remove(path, error);
        if (!error) fs::create_directory(path, error);
    } else if (change.action == "cut") {
        fs::resize_file(path, static_cast<std::uintmax_t>(std::atoll(change.argument.c_str())), error);
    } else if (change.action == "replace") {
        std::FILE* file = std::fopen((change.path + ".new").c_str(), "wb");
        if (file == nullptr) changeFailed("open " + change.path + ".new");
        std::fwrite(change.argument.data(), 1, change.argument.size(), file);
        std::fclose(file);
        fs::rename(change.path + ".new", path, error);
    } else if (change.action == "recreate") {
        fs::remove(path, error);
        std::FILE* file = error ? nullptr : std::fopen(change.path.c_str(), "wbx");
        if (file == nullptr) changeFailed("recreate " + change.path);
        std::fwrite(change.argument.data(), 1, change.argument.size(), file);
        std::fclose(file);
    } else if (change.action == "delete") {
        fs::remove(path, error);
    } else if (change.action == "grow") {
        std::FILE* file = std::fopen(change.path.c_str(), "ab");
        if (file == nullptr) changeFailed("open " + change.path);
        std::string bytes(static_cast<std::size_t>(std::atol(change.argument.c_str())), 'g');
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    } else {
        changeFailed("no action " + change.action);
    }
    if (error) changeFailed(change.action + " " + change.path + ": " + error.message());
}

// A DOS path as the core passes it ("C:\a\b") in host form ("/a/b").
std::string hostFormOf(const char* path) {
    std::string text(path);
    if (text.size() >= 2 && text[1] == ':') text.erase(0, 2);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// The host layer with the probe's faults and changes: every service that the
// probe leaves as it is goes to the host layer by the forwarding base.
class ProbeServices final : public torsk::ForwardingServices {
public:
    ProbeServices(DosServices& host, Mode mode, int faultOpen, std::string linkTarget, std::optional<ChangeAt> change)
        : ForwardingServices(host), mode_(mode), faultOpen_(faultOpen), linkTarget_(std::move(linkTarget)),
          change_(std::move(change)) {}

    // For slow-writes and slow-deletes: the wait before each call, in
    // milliseconds.
    int delay = 0;

    torsk::DosHandle openReadWrite(const char* path) override {
        noteState();
        before("openReadWrite");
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
        torsk::DosHandle handle = inner().openReadWrite(path);
        if (mode_ == Mode::trace) std::fprintf(stderr, "probe: open %s = %d\n", path, handle.value);
        return handle;
    }
    void* allocateMemory(std::size_t bytes) override {
        if (mode_ == Mode::noMemory) return nullptr;
        return inner().allocateMemory(bytes);
    }
    int readKey() override {
        noteState();
        before("readKey");
        return inner().readKey();
    }
    [[noreturn]] void endProgram(int exitCode) override {
        noteState();
        stateAtExitCall = generatorsZero() ? "zero" : "nonzero";
        ForwardingServices::endProgram(exitCode);
    }

    // The services a change of the tree can wait for.
    int findFirst(const char* pattern, std::uint8_t mask, torsk::FindRecord& record) override {
        before("findFirst");
        return inner().findFirst(pattern, mask, record);
    }
    int findFirstDirectory(const char* pattern, std::uint8_t mask, torsk::FindRecord& record) override {
        before("findFirstDirectory");
        return inner().findFirstDirectory(pattern, mask, record);
    }
    int findEntry(const char* path, std::uint8_t mask, torsk::FindRecord& record) override {
        before("findEntry");
        return inner().findEntry(path, mask, record);
    }
    int setAttributes(const char* path, std::uint8_t attributes) override {
        before("setAttributes");
        return inner().setAttributes(path, attributes);
    }
    bool beginWalk(const char* pattern, const char* referenceDir, bool directoryArgument) override {
        before("beginWalk");
        return inner().beginWalk(pattern, referenceDir, directoryArgument);
    }
    void syncDirectoryOf(const char* path) override {
        before("syncDirectoryOf");
        inner().syncDirectoryOf(path);
    }
    int renameFile(const char* oldPath, const char* newPath) override {
        before("renameFile");
        return inner().renameFile(oldPath, newPath);
    }
    torsk::DosStatus deleteFile(const char* path) override {
        before("deleteFile");
        if (mode_ == Mode::slowDeletes) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return inner().deleteFile(path);
    }
    int removeDirectory(const char* path) override {
        before("removeDirectory");
        return inner().removeDirectory(path);
    }

    // The services that trace mode reports and slow-writes slows.
    torsk::DosHandle createTruncate(const char* path, std::uint8_t attributes) override {
        before("createTruncate");
        torsk::DosHandle handle = inner().createTruncate(path, attributes);
        if (mode_ == Mode::trace) std::fprintf(stderr, "probe: cut %s = %d\n", path, handle.value);
        return handle;
    }
    torsk::DosCount readBlock(int handle, void* buffer, std::size_t count) override {
        torsk::DosCount result = inner().readBlock(handle, buffer, count);
        if (mode_ == Mode::trace) std::fprintf(stderr, "probe: read %zu = %ld\n", count, result.value);
        return result;
    }
    torsk::DosCount writeBlock(int handle, const void* buffer, std::size_t count) override {
        if (mode_ == Mode::slowWrites) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        torsk::DosCount result = inner().writeBlock(handle, buffer, count);
        if (mode_ == Mode::trace) std::fprintf(stderr, "probe: write %zu = %ld\n", count, result.value);
        return result;
    }
    torsk::DosCount writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset) override {
        if (mode_ == Mode::slowWrites) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        torsk::DosCount result = inner().writeBlockAt(handle, buffer, count, offset);
        if (mode_ == Mode::trace) std::fprintf(stderr, "probe: write %zu = %ld\n", count, result.value);
        return result;
    }
    torsk::DataStretch nextDataAt(int handle, std::uint64_t offset) override {
        torsk::DataStretch result = inner().nextDataAt(handle, offset);
        if (mode_ == Mode::trace && result.holdsNone())
            std::fprintf(stderr, "probe: data at %llu = none\n", static_cast<unsigned long long>(offset));
        else if (mode_ == Mode::trace)
            std::fprintf(stderr, "probe: data at %llu = %llu %llu\n", static_cast<unsigned long long>(offset),
                         static_cast<unsigned long long>(result.start), static_cast<unsigned long long>(result.end));
        return result;
    }
    torsk::EntryContents contentsOf(const char* path) override {
        torsk::EntryContents result = inner().contentsOf(path);
        if (mode_ == Mode::trace)
            std::fprintf(stderr, "probe: contents of %s = %s\n", path,
                         result == torsk::EntryContents::none ? "none" : "own bytes");
        return result;
    }

private:
    // Counts the call and makes the change that waits for it.
    void before(const char* service) {
        if (!change_ || change_->service != service) return;
        if (++calls_ == change_->call) makeChange(*change_);
    }

    Mode mode_;
    int faultOpen_;
    std::string linkTarget_;
    int opens_ = 0;
    std::optional<ChangeAt> change_;
    int calls_ = 0;
};

[[noreturn]] void usage() {
    std::fputs("usage: torsk_probe plain|trace|no-memory|link-at-open=N,TARGET|delete-at-open=N|slow-writes=MS|"
               "slow-deletes=MS|at=SERVICE,N,ACTION,PATH[,ARGUMENT] (joined with +) [arguments...]\n",
               stderr);
    std::_Exit(125);
}

}  // namespace

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

int main(int argc, char** argv) {
    if (argc < 2) usage();
    Mode mode = Mode::none;
    int faultOpen = 0;
    std::string linkTarget;
    std::optional<ChangeAt> change;
    auto number = [](std::string_view digits) { return std::atoi(std::string(digits).c_str()); };
    constexpr std::string_view kLink = "link-at-open=";
    constexpr std::string_view kDelete = "delete-at-open=";
    constexpr std::string_view kAt = "at=";
    constexpr std::string_view kSlowWrites = "slow-writes=";
    constexpr std::string_view kSlowDeletes = "slow-deletes=";
    int delay = 0;
    for (std::string_view text : split(argv[1], '+')) {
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
        } else if (text.substr(0, kSlowWrites.size()) == kSlowWrites) {
            mode = Mode::slowWrites;
            delay = number(text.substr(kSlowWrites.size()));
        } else if (text.substr(0, kSlowDeletes.size()) == kSlowDeletes) {
            mode = Mode::slowDeletes;
            delay = number(text.substr(kSlowDeletes.size()));
        } else if (text.substr(0, kAt.size()) == kAt) {
            std::vector<std::string_view> fields = split(text.substr(kAt.size()), ',');
            if (fields.size() < 4 || fields.size() > 5) usage();
            change = ChangeAt{std::string(fields[0]), number(fields[1]), std::string(fields[2]),
                              std::string(fields[3]), fields.size() == 5 ? std::string(fields[4]) : ""};
        } else {
            usage();
        }
    }

    std::vector<const char*> arguments{"TORSK"};
    for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    torsk::catchStopSignals();
    std::unique_ptr<DosServices> host = torsk::makeHostServices();
    ProbeServices dos(*host, mode, faultOpen, linkTarget, change);
    dos.delay = delay;
    int exitCode = torsk::runProgram(dos, static_cast<int>(arguments.size()) - 1, arguments.data());
    dos.endProgram(exitCode);
}

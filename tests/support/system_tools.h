// The system's own tools for the black-box tests that need root: mounts,
// loop devices, device nodes and file-system images. Each tool is run as a
// process; a test that finds one missing skips with a reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/host_testing.h"

namespace torsk::testing {

// Where a tool of that name lies, or "" when the system has none.
std::string toolPath(const std::string& name);

// Whether the running kernel knows the file-system type (/proc/filesystems).
bool kernelHas(const std::string& type);

// Runs a system tool by name, with no input; exit code -1 when the tool is
// not there.
ProcessResult runTool(std::vector<std::string> argv);

// A mount made for one test and undone when it goes (lazily when the file
// system is still busy), so that no test leaves one behind. arguments are
// those of mount(8) before the target.
class Mount {
public:
    Mount(std::vector<std::string> arguments, const std::filesystem::path& target);
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() { unmount(); }

    bool mounted() const { return mounted_; }
    // Why the mount failed: what mount(8) said, or that there is none.
    const std::string& error() const { return error_; }
    // True when the file system is no longer mounted there.
    bool unmount();

private:
    std::filesystem::path target_;
    bool mounted_ = false;
    std::string error_;
};

// A loop device over an image, detached when it goes; device() is "" when
// none could be had.
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& image);
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice();
    const std::string& device() const { return device_; }

private:
    std::string device_;
};

// Byte ranges [begin, end) of a file-system image.
using ByteRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Where an ext file system's journal (inode 8) lies in its image, one range
// a block of blockBytes; empty when debugfs finds none.
ByteRanges extJournalRanges(const std::filesystem::path& image, std::uint64_t blockBytes);

bool insideAny(const ByteRanges& ranges, std::uint64_t at);

}  // namespace torsk::testing

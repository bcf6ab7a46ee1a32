// The system's own tools for the black-box tests that need root: mounts,
// loop devices, device nodes and file-system images. Each tool is run as a
// process; a test that finds one missing skips with a reason.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_testing.h"

namespace torsk::testing {

// Where a tool of that name lies, or "" when the system has none.
inline std::string toolPath(const std::string& name) {
    for (const char* directory : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        std::error_code error;
        if (std::filesystem::exists(directory + name, error)) return directory + name;
    }
    return "";
}

// Runs a system tool by name, with no input; exit code -1 when the tool is
// not there.
inline ProcessResult runTool(std::vector<std::string> argv) {
    argv[0] = toolPath(argv[0]);
    if (argv[0].empty()) return {};
    return runProcess(argv, "/", "", true);
}

// A mount made for one test and undone when it goes (lazily when the file
// system is still busy), so that no test leaves one behind. arguments are
// those of mount(8) before the target.
class Mount {
public:
    Mount(std::vector<std::string> arguments, const std::filesystem::path& target) : target_(target) {
        arguments.insert(arguments.begin(), "mount");
        arguments.push_back(target.string());
        mounted_ = runTool(arguments).exitCode == 0;
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() { unmount(); }

    bool mounted() const { return mounted_; }
    // True when the file system is no longer mounted there.
    bool unmount() {
        if (!mounted_) return true;
        if (runTool({"umount", target_.string()}).exitCode == 0) {
            mounted_ = false;
            return true;
        }
        runTool({"umount", "-l", target_.string()});
        mounted_ = false;
        return false;
    }

private:
    std::filesystem::path target_;
    bool mounted_ = false;
};

// A loop device over an image, detached when it goes; device() is "" when
// none could be had.
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& image) {
        auto result = runTool({"losetup", "-f", "--show", image.string()});
        if (result.exitCode == 0 && !result.output.empty()) device_ = result.output.substr(0, result.output.find('\n'));
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice() {
        if (!device_.empty()) runTool({"losetup", "-d", device_});
    }
    const std::string& device() const { return device_; }

private:
    std::string device_;
};

}  // namespace torsk::testing

#include "support/system_tools.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace torsk::testing {

bool kernelHas(const std::string& type) {
    std::ifstream known("/proc/filesystems");
    std::string line;
    while (std::getline(known, line))
        if (line.substr(line.find('\t') + 1) == type) return true;
    return false;
}

std::string toolPath(const std::string& name) {
    for (const char* directory : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        // With an error code, a directory that cannot be examined counts as not holding the tool
        // instead of throwing.
        std::error_code error;
        if (std::filesystem::exists(directory + name, error)) return directory + name;
    }
    return "";
}

ProcessResult runTool(std::vector<std::string> argv) {
    // argv must hold at least the tool's name; its full path replaces it here.
    argv[0] = toolPath(argv[0]);
    if (argv[0].empty()) return {};
    return runProcess(argv, "/", "", true);
}

Mount::Mount(std::vector<std::string> arguments, const std::filesystem::path& target) : target_(target) {
    arguments.insert(arguments.begin(), "mount");
    arguments.push_back(target.string());
    ProcessResult result = runTool(arguments);
    mounted_ = result.exitCode == 0;
    // An absent tool leaves no error text of its own, so it is told apart by a second look-up.
    if (!mounted_) error_ = toolPath("mount").empty() ? "no mount command" : result.errors;
}

bool Mount::unmount() {
    if (!mounted_) return true;
    if (runTool({"umount", target_.string()}).exitCode == 0) {
        mounted_ = false;
        return true;
    }
    // The lazy unmount still reports false, and clearing mounted_ keeps the destructor from trying
    // again.
    runTool({"umount", "-l", target_.string()});
    mounted_ = false;
    return false;
}

LoopDevice::LoopDevice(const std::filesystem::path& image) {
    auto result = runTool({"losetup", "-f", "--show", image.string()});
    // losetup prints the device path and a newline, which must not become part of the name.
    if (result.exitCode == 0 && !result.output.empty()) device_ = result.output.substr(0, result.output.find('\n'));
}

LoopDevice::~LoopDevice() {
    if (!device_.empty()) runTool({"losetup", "-d", device_});
}

ByteRanges extJournalRanges(const std::filesystem::path& image, std::uint64_t blockBytes) {
    ByteRanges ranges;
    std::istringstream numbers(runTool({"debugfs", "-R", "blocks <8>", image.string()}).output);
    std::uint64_t block;
    while (numbers >> block) ranges.emplace_back(block * blockBytes, (block + 1) * blockBytes);
    return ranges;
}

bool insideAny(const ByteRanges& ranges, std::uint64_t at) {
    for (const auto& [begin, end] : ranges) {
        if (at >= begin && at < end) return true;
    }
    return false;
}

}  // namespace torsk::testing

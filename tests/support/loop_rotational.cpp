/*
 * Looks up the mounted device with findmnt, saves the first line of its sysfs flag, writes the
 * wanted value and restores the saved line on destruction.
 */
#include "support/loop_rotational.h"

#include <fstream>

#include "support/system_tools.h"

namespace torsk::testing {

LoopRotational::LoopRotational(const std::filesystem::path& mountPoint, bool rotational) {
    auto source = runTool({"findmnt", "-nvo", "SOURCE", mountPoint.string()});
    std::string device = source.output.substr(0, source.output.find('\n'));
    if (device.rfind("/dev/", 0) != 0) return;
    file_ = "/sys/block/" + device.substr(5) + "/queue/rotational";
    std::ifstream current(file_);
    if (!std::getline(current, was_)) return;
    std::ofstream wanted(file_);
    wanted << (rotational ? "1" : "0");
    // Closing flushes the buffer, so a refused write shows in the state read next.
    wanted.close();
    set_ = static_cast<bool>(wanted);
}

LoopRotational::~LoopRotational() {
    if (set_) std::ofstream(file_) << was_;
}

}  // namespace torsk::testing

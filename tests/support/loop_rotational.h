// Whether the kernel takes a loop device for a rotational disk: set by a
// test for as long as it needs, so that the warning of a disk that levels
// its wear shows only where the test means it to.
#pragma once

#include <filesystem>
#include <string>

namespace torsk::testing {

// Sets queue/rotational of the device mounted at mountPoint, and puts back
// what it was when the object goes; set() is false when the device could
// not be found or set.
class LoopRotational {
public:
    LoopRotational(const std::filesystem::path& mountPoint, bool rotational);
    ~LoopRotational();
    LoopRotational(const LoopRotational&) = delete;
    LoopRotational& operator=(const LoopRotational&) = delete;
    bool set() const { return set_; }

private:
    std::string file_;
    std::string was_;
    bool set_ = false;
};

}  // namespace torsk::testing

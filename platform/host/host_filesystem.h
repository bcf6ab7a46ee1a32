// The file system under a file, as far as destroying it is concerned.
//
// Overwriting a file in place reaches its contents only where the file
// system writes the new bytes over the old ones. A copy-on-write or
// log-structured file system (btrfs, bcachefs, zfs, nilfs2, f2fs) writes them
// to new blocks and keeps the old ones (and snapshots keep them on purpose);
// ext3 and ext4 mounted data=journal write every block to the journal first;
// a network file system leaves the bytes to the server; tmpfs keeps the file
// in memory, whose pages may have gone to swap. The run goes on on all of
// them; the user is told once per file system, on standard error, before the
// first byte is written there.
#pragma once

#include "platform/host/host_layer.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torsk::host {

// One line of /proc/self/mountinfo, the fields that matter here.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mountPoint;  // octal escapes ("\040" for a space) decoded
    std::string type;        // "ext4", "btrfs", "fuse.sshfs"
    std::string mountOptions;
    std::string superOptions;
};

// The entries of a mountinfo text; lines that do not parse are left out.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The entry that holds hostPath: of those on the device major:minor, the one
// with the longest mount point that contains hostPath (the first on the
// device when none does); when no entry has that device (btrfs gives each
// subvolume a device of its own), the one with the longest mount point that
// contains hostPath.
std::optional<MountEntry> mountEntryFor(const std::vector<MountEntry>& entries, unsigned major, unsigned minor,
                                        std::string_view hostPath);

// What an overwrite in place cannot reach on a file system.
struct OverwriteLimit {
    std::string fileSystem;  // as the user knows it: "btrfs", "ext4 mounted data=journal"
    std::string mayRemain;   // what may be left after the overwrite
};

// The limit of the file system whose statfs type is fsType, with its mount
// entry when one was found and, for ext3 and ext4, the file system's options
// as the kernel lists them (/proc/fs/ext4/DEVICE/options, one a line; empty
// when unknown). Nothing when overwriting in place reaches the contents.
std::optional<OverwriteLimit> overwriteLimitOf(std::int64_t fsType, const MountEntry* entry,
                                               std::string_view extOptions);

// The warning line (without its newline) for a file system at the given place,
// which is named as the user sees it (a DOS path).
std::string overwriteWarningLine(const OverwriteLimit& limit, std::string_view place);

// Remembers the file systems of one run: each device is looked at once.
class OverwriteLimits {
public:
    // For the open descriptor of the file at hostPath: the limit of its file
    // system and the mount point (a host path, "" when unknown) when this is
    // the first file on that device and overwriting there cannot reach every
    // copy; nothing otherwise.
    struct Finding {
        OverwriteLimit limit;
        std::string mountPoint;
    };
    std::optional<Finding> firstOnDevice(int descriptor, const char* hostPath);

private:
    std::vector<dev_t> seen_;
};

}  // namespace torsk::host

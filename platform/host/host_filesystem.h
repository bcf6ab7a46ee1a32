// The file system under a file, as far as destroying it is concerned.
//
// Overwriting a file in place reaches its contents only where the file
// system writes the new bytes over the old ones. A copy-on-write or
// log-structured file system (btrfs, bcachefs, zfs, nilfs2, f2fs) writes them
// to new blocks and keeps the old ones (and snapshots keep them on purpose);
// ext3 and ext4 mounted data=journal write every block to the journal first;
// a network file system leaves the bytes to the server; tmpfs keeps the file
// in memory, whose pages may have gone to swap; a union file system (overlay)
// copies a file from a lower layer up before the first write and leaves the
// original whole below; a device that levels its wear (an SSD, flash) writes
// where it chooses. The run goes on on all of them; the user is told once per
// file system (and once per such device), on standard error, before the
// first byte is written there.
//
// The kernel's own file systems (proc, sysfs and the like) hold no data of
// anyone's: their files are the kernel's settings, and a write is an order
// to it. No overwrite ever writes there.
//
// Linux: the file system is told by its statfs magic number and
// /proc/self/mountinfo, ext4's data mode by /proc/fs/ext4, a device's
// rotation by /sys/dev/block.
#pragma once

#include "platform/host/host_layer.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torsk::host {

// One line of /proc/self/mountinfo, the fields that matter here.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the directory of the file system mounted there
    std::string mountPoint;  // octal escapes ("\040" for a space) decoded
    std::string type;        // "ext4", "btrfs", "fuse.sshfs"
    std::string source;      // "/dev/loop0", "server:/export"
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
// when unknown) and whether it keeps small files in their inodes (the
// inline_data feature). Nothing when overwriting in place reaches the
// contents.
std::optional<OverwriteLimit> overwriteLimitOf(std::int64_t fsType, const MountEntry* entry,
                                               std::string_view extOptions, bool extInlineData = false);

// The name of the kernel's file system whose statfs type is fsType ("sysfs",
// "proc"), with the mount type where the statfs type is shared (devtmpfs is
// a tmpfs to statfs); nullptr for any other.
const char* kernelFileSystemOf(std::int64_t fsType, std::string_view mountType);

// The reason given for a file on that kernel file system, which is never
// opened for writing: a text that lives as long as the program.
const char* kernelFileReason(const char* kernelFileSystem);

// The statfs type of the file system of the open descriptor; nullopt when
// the system will not say.
std::optional<std::int64_t> fileSystemTypeOf(int descriptor);

// The union file systems' statfs types: a file opened for writing there may
// be a copy made from a lower layer.
bool isOverlay(std::int64_t fsType);

// The lower layers of an overlay mount, from its options (lowerdir=, with
// ':' between layers and "\:" for a colon in a name; lowerdir+= and
// datadir+= one layer each), topmost first.
std::vector<std::string> overlayLowerLayers(const MountEntry& overlay);

// For the file at hostPath (as the kernel names it) on the overlay mounted
// as entry: the host path of the file of that name in the topmost lower
// layer that has one ("" when none does); nullopt when a lower layer cannot
// be looked at from here (an overlay made in another mount namespace).
std::optional<std::string> lowerLayerCopyOf(const MountEntry& overlay, std::string_view hostPath);

// The disk that the block device lies on ("loop0", "nvme0n1"; a partition's
// disk), when the kernel says that it is not rotational (an SSD, flash, most
// virtual disks over them); "" for a rotational disk or when unknown.
std::string nonRotationalDisk(unsigned major, unsigned minor);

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
    //
    // A second finding follows when the file system lies on a disk that
    // levels its wear, the first time that disk is seen.
    struct Finding {
        OverwriteLimit limit;
        std::string mountPoint;
    };
    std::vector<Finding> firstOnDevice(int descriptor, const char* hostPath);

    // For a file whose data lay in its inode, on the device of the open
    // descriptor: the warning that such data may remain in the file
    // system's metadata, unless the file system has had a warning already.
    std::optional<Finding> dataInInode(int descriptor, const char* hostPath);

    // Whether the file system of the open directory is one of the kernel's:
    // its name when it is (see kernelFileSystemOf), nullptr when not or
    // unknown. The second form is for a directory whose statfs type is known.
    const char* kernelFileSystemAt(int directoryDescriptor);
    const char* kernelFileSystemAt(int directoryDescriptor, std::int64_t fsType);

    // The mount entry of the device of the open descriptor (looked up once
    // a device); when no entry has that device, one with only the mount
    // point and the source of the mount that holds hostPath; nullopt when
    // there is neither.
    std::optional<MountEntry> entryOf(int descriptor, const char* hostPath);

private:
    struct Device {
        dev_t device;
        bool warned;
    };
    std::vector<Device> seen_;
    std::vector<std::string> disks_;
    std::vector<std::pair<dev_t, MountEntry>> entries_;
};

}  // namespace torsk::host

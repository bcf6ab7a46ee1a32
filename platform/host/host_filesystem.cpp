#include "platform/host/host_filesystem.h"
#include "platform/host/host_retry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace torsk::host {

namespace {

// statfs types (linux/magic.h and the file systems' own headers).
constexpr std::int64_t kBtrfs = 0x9123683E;
constexpr std::int64_t kBcachefs = 0xCA451A4E;
constexpr std::int64_t kZfs = 0x2FC12FC1;
constexpr std::int64_t kNilfs = 0x3434;
constexpr std::int64_t kF2fs = 0xF2F52010;
constexpr std::int64_t kExt = 0xEF53;  // ext2, ext3 and ext4 alike
constexpr std::int64_t kTmpfs = 0x01021994;
constexpr std::int64_t kFuse = 0x65735546;
constexpr std::int64_t kRamfs = 0x858458F6;
constexpr std::int64_t kOverlay = 0x794C7630;
constexpr std::int64_t kAufs = 0x61756673;

// The kernel's own file systems, and what is said of a file on each. A
// tmpfs (or a ramfs) is devtmpfs when its mount says so.
struct KernelFileSystem {
    std::int64_t type;
    const char* name;
    const char* reason;
};
#define TORSK_KERNEL_FS(type, name) \
    KernelFileSystem { type, name, "it lies on " name ", one of the kernel's own file systems, where nothing is ever overwritten" }
constexpr std::array kKernelFileSystems{
    TORSK_KERNEL_FS(0x9FA0, "proc"),           TORSK_KERNEL_FS(0x62656572, "sysfs"),
    TORSK_KERNEL_FS(0, "devtmpfs"),            TORSK_KERNEL_FS(0x64626720, "debugfs"),
    TORSK_KERNEL_FS(0x74726163, "tracefs"),    TORSK_KERNEL_FS(0x73636673, "securityfs"),
    TORSK_KERNEL_FS(0x62656570, "configfs"),   TORSK_KERNEL_FS(0x0027E0EB, "cgroup"),
    TORSK_KERNEL_FS(0x63677270, "cgroup2"),    TORSK_KERNEL_FS(static_cast<std::int64_t>(0xDE5E81E4), "efivarfs"),
    TORSK_KERNEL_FS(static_cast<std::int64_t>(0xCAFE4A11), "bpf"),
    TORSK_KERNEL_FS(0x6165676C, "pstore"),
    TORSK_KERNEL_FS(0x42494E4D, "binfmt_misc"), TORSK_KERNEL_FS(static_cast<std::int64_t>(0xF97CFF8C), "selinuxfs"),
    TORSK_KERNEL_FS(0x43415D53, "smackfs"),    TORSK_KERNEL_FS(0x65735543, "fusectl"),
};
#undef TORSK_KERNEL_FS

struct NamedType {
    std::int64_t type;
    const char* name;
};
constexpr std::array kCopyOnWrite{NamedType{kBtrfs, "btrfs"}, NamedType{kBcachefs, "bcachefs"},
                                  NamedType{kZfs, "zfs"}, NamedType{kNilfs, "nilfs2"}};
constexpr std::array kNetwork{
    NamedType{0x6969, "nfs"},     NamedType{0x517B, "smb"},      NamedType{0xFF534D42, "cifs"},
    NamedType{0xFE534D42, "smb3"}, NamedType{0x01021997, "9p"},   NamedType{0x00C36400, "ceph"},
    NamedType{0x5346414F, "afs"}, NamedType{0x6B414653, "afs"},  NamedType{0x73757245, "coda"},
    NamedType{0x564C, "ncp"},     NamedType{0x0BD00BD0, "lustre"},
};
// FUSE union file systems that copy a file up from a lower branch.
constexpr std::string_view kUnionFuse[] = {"unionfs", "unionfs-fuse"};
// FUSE file systems whose files live on another machine (the mount type
// after "fuse.").
constexpr std::string_view kNetworkFuse[] = {
    "sshfs", "glusterfs", "ceph-fuse", "ceph",    "s3fs",    "rclone", "gcsfuse",
    "curlftpfs", "smbnetfs", "davfs", "juicefs", "goofys", "cvmfs",
};

// The nullptr for a type that is not in the table doubles as the "no" answer: the callers test it
// in their if.
const char* nameIn(std::int64_t type, const auto& table) {
    for (const auto& entry : table)
        if (entry.type == type) return entry.name;
    return nullptr;
}

// Whether a comma-separated option list holds the option.
bool hasOption(std::string_view options, std::string_view option) {
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        // Whole options are compared, so a longer option that merely begins with the wanted text
        // does not count. In "rw,data=journal" the first round compares "rw" and drops three
        // characters, the second compares the rest.
        if (options.substr(0, comma) == option) return true;
        // The last option has no comma; without this exit npos + 1 would wrap to 0, nothing would
        // be removed and the loop would not end.
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

// mountinfo writes a space, tab, newline and backslash in a path as an
// octal escape.
std::string decodeEscapes(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string decoded;
    for (std::size_t at = 0; at < field.size(); ++at) {
        // A backslash without three octal digits behind it is copied as it stands; the length test
        // comes first, so no read passes the end of the field.
        if (field[at] == '\\' && at + 3 < field.size() && octal(field[at + 1]) && octal(field[at + 2]) &&
            octal(field[at + 3])) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            int code = (field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 + (field[at + 3] - '0');
            decoded += static_cast<char>(code);
            at += 3;
        } else {
            decoded += field[at];
        }
    }
    return decoded;
}

// Whether the mount point contains the path: equal, or a prefix that ends
// at a separator.
bool contains(std::string_view mountPoint, std::string_view path) {
    // The root already ends in its separator, so the general test below would look for a second
    // one and refuse "/home".
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    // "/mnt" contains "/mnt/a" but not "/mnt2", whose character at index 4 is "2". A path shorter
    // than the mount point fails the first comparison, so the index is in range.
    return path.substr(0, mountPoint.size()) == mountPoint &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// A file that cannot be opened reads as empty, which the callers take as no mounts or no options.
// Reading to the end matters because files in /proc commonly report a size of 0.
std::string readWhole(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// ext's own list of the options in force, which also names those that the
// superblock makes the default (mountinfo leaves those out).
std::string extOptionsOf(dev_t device) {
    std::string link = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[PATH_MAX];
    // readlink adds no NUL, so the target is used only through its returned length.
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    std::string_view path(target, static_cast<std::size_t>(length));
    // The link's last component is the kernel's name for the block device, such as "sda1". Without
    // a "/" rfind gives npos, npos + 1 wraps to 0 and the whole target is taken.
    std::string_view name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") return "";
    return readWhole("/proc/fs/ext4/" + std::string(name) + "/options");
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at < line.size();) {
            std::size_t space = line.find(' ', at);
            if (space == std::string_view::npos) space = line.size();
            if (space > at) fields.push_back(line.substr(at, space - at));
            at = space + 1;
        }
        auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 4)
            continue;
        MountEntry entry;
        std::string_view device = fields[2];
        std::size_t colon = device.find(':');
        if (colon == std::string_view::npos) continue;
        try {
            entry.major = static_cast<unsigned>(std::stoul(std::string(device.substr(0, colon))));
            entry.minor = static_cast<unsigned>(std::stoul(std::string(device.substr(colon + 1))));
        } catch (const std::exception&) {
            continue;
        }
        entry.root = decodeEscapes(fields[3]);
        entry.mountPoint = decodeEscapes(fields[4]);
        entry.source = decodeEscapes(dash[2]);
        entry.mountOptions = std::string(fields[5]);
        entry.type = decodeEscapes(dash[1]);
        entry.superOptions = std::string(dash[3]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<MountEntry> mountEntryFor(const std::vector<MountEntry>& entries, unsigned major, unsigned minor,
                                        std::string_view hostPath) {
    const MountEntry* onDevice = nullptr;
    const MountEntry* holding = nullptr;  // on the device and containing the path
    const MountEntry* anyHolding = nullptr;
    for (const MountEntry& entry : entries) {
        bool containsPath = contains(entry.mountPoint, hostPath);
        // Taken before the device test below, so that a place can still be named when no entry has
        // the device number. For "/home/a" the mount point "/home" beats "/".
        if (containsPath && (anyHolding == nullptr || entry.mountPoint.size() >= anyHolding->mountPoint.size()))
            anyHolding = &entry;
        if (entry.major != major || entry.minor != minor) continue;
        if (onDevice == nullptr) onDevice = &entry;
        if (containsPath && (holding == nullptr || entry.mountPoint.size() >= holding->mountPoint.size()))
            holding = &entry;
    }
    // Of equal mount points the later entry wins: it is mounted over the
    // earlier one.
    const MountEntry* chosen = holding != nullptr ? holding : onDevice != nullptr ? onDevice : anyHolding;
    if (chosen == nullptr) return std::nullopt;
    // Returns a copy because firstOnDevice passes a temporary vector, into which the pointer would
    // dangle.
    return *chosen;
}

std::optional<OverwriteLimit> overwriteLimitOf(std::int64_t fsType, const MountEntry* entry,
                                               std::string_view extOptions, bool extInlineData) {
    if (const char* name = nameIn(fsType, kCopyOnWrite))
        return OverwriteLimit{std::string(name) + ", copy-on-write",
                              "the old contents may remain in the blocks they were first written to, and in "
                              "snapshots"};
    if (fsType == kF2fs)
        return OverwriteLimit{"f2fs, log-structured",
                              "the old contents may remain in the blocks they were first written to"};
    if (fsType == kTmpfs)
        return OverwriteLimit{"tmpfs, in memory", "copies of the contents may remain in swap"};
    if (fsType == kExt) {
        bool journalled = false;
        if (entry != nullptr)
            journalled =
                hasOption(entry->superOptions, "data=journal") || hasOption(entry->mountOptions, "data=journal");
        for (std::string_view lines = extOptions; !journalled && !lines.empty();) {
            std::size_t end = lines.find('\n');
            journalled = lines.substr(0, end) == "data=journal";
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        }
        if (!journalled && !extInlineData) return std::nullopt;
        std::string type = entry != nullptr && (entry->type == "ext3" || entry->type == "ext4") ? entry->type : "ext4";
        if (!journalled)
            return OverwriteLimit{type + " with inline_data",
                                  "the contents of small files lie in their inodes, and copies of them may remain "
                                  "in the journal"};
        OverwriteLimit limit{type + " mounted data=journal", "a copy of the contents may remain in the journal"};
        if (extInlineData) {
            limit.fileSystem += " with inline_data";
            limit.mayRemain += ", with the inodes that hold small files' contents";
        }
        return limit;
    }
    bool unionFuse = false;
    if (fsType == kFuse && entry != nullptr && entry->type.rfind("fuse.", 0) == 0) {
        std::string_view subtype = std::string_view(entry->type).substr(5);
        unionFuse = std::find(std::begin(kUnionFuse), std::end(kUnionFuse), subtype) != std::end(kUnionFuse);
    }
    if (fsType == kOverlay || fsType == kAufs || unionFuse) {
        std::string type = entry != nullptr ? entry->type : fsType == kAufs ? "aufs" : "overlay";
        return OverwriteLimit{type + ", a union file system",
                              "a file from a lower layer is copied up by the first write, and its original stays "
                              "whole in the lower layer"};
    }
    std::string network;
    if (const char* name = nameIn(fsType, kNetwork)) network = entry != nullptr ? entry->type : name;
    if (fsType == kFuse && entry != nullptr && entry->type.rfind("fuse.", 0) == 0) {
        std::string_view subtype = std::string_view(entry->type).substr(5);
        if (std::find(std::begin(kNetworkFuse), std::end(kNetworkFuse), subtype) != std::end(kNetworkFuse))
            network = entry->type;
    }
    if (network.empty()) return std::nullopt;
    return OverwriteLimit{network + ", a network file system",
                          "copies may remain on the server, out of reach of overwriting from here"};
}

std::string overwriteWarningLine(const OverwriteLimit& limit, std::string_view place) {
    std::string line = "warning: ";
    line += place;
    line += " is ";
    line += limit.fileSystem;
    line += ": ";
    line += limit.mayRemain;
    return line;
}

const char* kernelFileSystemOf(std::int64_t fsType, std::string_view mountType) {
    if (fsType == kTmpfs || fsType == kRamfs) return mountType == "devtmpfs" ? "devtmpfs" : nullptr;
    for (const KernelFileSystem& kernel : kKernelFileSystems)
        if (kernel.type == fsType && kernel.type != 0) return kernel.name;
    return nullptr;
}

const char* kernelFileReason(const char* kernelFileSystem) {
    for (const KernelFileSystem& kernel : kKernelFileSystems)
        if (kernelFileSystem != nullptr && std::string_view(kernel.name) == kernelFileSystem) return kernel.reason;
    return "it lies on one of the kernel's own file systems, where nothing is ever overwritten";
}

bool isOverlay(std::int64_t fsType) { return fsType == kOverlay || fsType == kAufs; }

std::vector<std::string> overlayLowerLayers(const MountEntry& overlay) {
    std::vector<std::string> layers;
    std::string_view options = overlay.superOptions;
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        std::string_view option = options.substr(0, comma);
        options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
        std::string_view value;
        bool several = false;
        for (std::string_view key : {"lowerdir=", "lowerdir+=", "datadir+="}) {
            if (option.substr(0, key.size()) != key) continue;
            value = option.substr(key.size());
            several = key == "lowerdir=";
        }
        if (value.empty()) continue;
        // Layers are split at ':' where no backslash escapes it; "::" puts
        // the data-only layers after the others, which are layers all the
        // same.
        std::string decoded = decodeEscapes(value);
        std::string layer;
        for (std::size_t at = 0; at < decoded.size(); ++at) {
            char c = decoded[at];
            if (c == '\\' && at + 1 < decoded.size()) {
                layer += decoded[++at];
            } else if (c == ':' && several) {
                if (!layer.empty()) layers.push_back(layer);
                layer.clear();
            } else {
                layer += c;
            }
        }
        if (!layer.empty()) layers.push_back(layer);
    }
    return layers;
}

std::optional<std::string> lowerLayerCopyOf(const MountEntry& overlay, std::string_view hostPath) {
    if (!contains(overlay.mountPoint, hostPath)) return std::nullopt;
    std::string_view inMount = hostPath.substr(overlay.mountPoint == "/" ? 0 : overlay.mountPoint.size());
    std::string relative = overlay.root == "/" ? std::string(inMount) : overlay.root + std::string(inMount);
    std::vector<std::string> layers = overlayLowerLayers(overlay);
    if (layers.empty()) return std::nullopt;
    for (const std::string& layer : layers) {
        struct stat status;
        // A layer that is not a directory here is one of another mount
        // namespace: nothing below it can be seen.
        if (layer.empty() || layer[0] != '/' || stat(layer.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return std::nullopt;
        std::string copy = layer + relative;
        if (lstat(copy.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return copy;
    }
    return std::string();
}

std::string nonRotationalDisk(unsigned major, unsigned minor) {
    std::string link = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char resolved[PATH_MAX];
    if (realpath(link.c_str(), resolved) == nullptr) return "";
    std::string disk = resolved;
    // A partition's queue is its disk's, one directory up.
    if (access((disk + "/partition").c_str(), F_OK) == 0) disk = disk.substr(0, disk.rfind('/'));
    std::string rotational = readWhole(disk + "/queue/rotational");
    if (rotational.empty() || rotational[0] != '0') return "";
    return disk.substr(disk.rfind('/') + 1);
}

namespace {

// The block device that holds the file system on device: the device itself
// where it is one, else the source of its mount (btrfs gives its file
// systems devices of their own); false when neither is.
bool blockDeviceOf(dev_t device, const MountEntry* entry, unsigned& major, unsigned& minor) {
    std::string link = "/sys/dev/block/" + std::to_string(::major(device)) + ":" + std::to_string(::minor(device));
    if (access(link.c_str(), F_OK) == 0) {
        major = ::major(device);
        minor = ::minor(device);
        return true;
    }
    struct stat status;
    if (entry == nullptr || entry->source.empty() || entry->source[0] != '/' ||
        stat(entry->source.c_str(), &status) != 0 || !S_ISBLK(status.st_mode))
        return false;
    major = ::major(status.st_rdev);
    minor = ::minor(status.st_rdev);
    return true;
}

// Whether the ext file system on device keeps small files in their inodes:
// the superblock of its mount's source, where that is the device and can be
// read.
bool extInlineDataOf(dev_t device, const MountEntry* entry) {
    constexpr std::uint32_t kInlineData = 0x8000;  // an incompatible feature
    struct stat status;
    if (entry == nullptr || entry->source.empty() || entry->source[0] != '/' ||
        stat(entry->source.c_str(), &status) != 0 || !S_ISBLK(status.st_mode) || status.st_rdev != device)
        return false;
    int descriptor = open(entry->source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) return false;
    unsigned char block[1024];
    ssize_t got = pread(descriptor, block, sizeof block, 1024);
    close(descriptor);
    if (got != static_cast<ssize_t>(sizeof block)) return false;
    auto little = [&](std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = bytes; i-- > 0;) value = value << 8 | block[at + i];
        return value;
    };
    return little(0x38, 2) == 0xEF53 && (little(0x60, 4) & kInlineData) != 0;
}

}  // namespace

std::optional<std::int64_t> fileSystemTypeOf(int descriptor) {
    struct statfs disk;
    if (retryOnInterrupt([&] { return fstatfs(descriptor, &disk); }) != 0) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(disk.f_type));
}

std::optional<MountEntry> OverwriteLimits::entryOf(int descriptor, const char* hostPath) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) return std::nullopt;
    for (const auto& [device, entry] : entries_)
        if (device == status.st_dev) return entry;
    std::optional<MountEntry> entry = mountEntryFor(parseMountInfo(readWhole("/proc/self/mountinfo")),
                                                    major(status.st_dev), minor(status.st_dev), hostPath);
    // An entry found by path alone names the place, but tells nothing of
    // this file system's type or options.
    if (entry && (entry->major != major(status.st_dev) || entry->minor != minor(status.st_dev))) {
        // The device under the mount that holds the path is the one that
        // holds this file system too (a btrfs subvolume's).
        MountEntry place;
        place.mountPoint = entry->mountPoint;
        place.source = entry->source;
        entry = place;
    }
    if (entry) entries_.emplace_back(status.st_dev, *entry);
    return entry;
}

const char* OverwriteLimits::kernelFileSystemAt(int directoryDescriptor) {
    std::optional<std::int64_t> fsType = fileSystemTypeOf(directoryDescriptor);
    return fsType ? kernelFileSystemAt(directoryDescriptor, *fsType) : nullptr;
}

const char* OverwriteLimits::kernelFileSystemAt(int directoryDescriptor, std::int64_t fsType) {
    if (fsType != kTmpfs && fsType != kRamfs) return kernelFileSystemOf(fsType, "");
    std::optional<MountEntry> entry = entryOf(directoryDescriptor, "");
    return kernelFileSystemOf(fsType, entry ? std::string_view(entry->type) : std::string_view());
}

std::vector<OverwriteLimits::Finding> OverwriteLimits::firstOnDevice(int descriptor, const char* hostPath) {
    std::vector<Finding> findings;
    struct stat status;
    if (fstat(descriptor, &status) != 0) return findings;
    for (const Device& seen : seen_)
        if (seen.device == status.st_dev) return findings;
    seen_.push_back({status.st_dev, false});

    std::optional<std::int64_t> type = fileSystemTypeOf(descriptor);
    if (!type) return findings;
    const std::int64_t fsType = *type;
    std::optional<MountEntry> entry = entryOf(descriptor, hostPath);
    bool onDevice = entry && !entry->type.empty();
    std::string mountPoint = entry ? entry->mountPoint : "";
    std::string extOptions = fsType == kExt ? extOptionsOf(status.st_dev) : "";
    bool inlineData = fsType == kExt && extInlineDataOf(status.st_dev, onDevice ? &*entry : nullptr);
    std::optional<OverwriteLimit> limit =
        overwriteLimitOf(fsType, onDevice ? &*entry : nullptr, extOptions, inlineData);
    if (limit) {
        seen_.back().warned = true;
        findings.push_back({std::move(*limit), mountPoint});
    }

    unsigned diskMajor = 0;
    unsigned diskMinor = 0;
    if (blockDeviceOf(status.st_dev, entry ? &*entry : nullptr, diskMajor, diskMinor)) {
        std::string disk = nonRotationalDisk(diskMajor, diskMinor);
        if (!disk.empty() && std::find(disks_.begin(), disks_.end(), disk) == disks_.end()) {
            disks_.push_back(disk);
            findings.push_back({OverwriteLimit{"on a non-rotational device (" + disk + ")",
                                               "wear levelling may keep copies of the old contents in blocks that "
                                               "no overwrite reaches"},
                                mountPoint});
        }
    }
    return findings;
}

std::optional<OverwriteLimits::Finding> OverwriteLimits::dataInInode(int descriptor, const char* hostPath) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) return std::nullopt;
    auto seen = std::find_if(seen_.begin(), seen_.end(), [&](const Device& d) { return d.device == status.st_dev; });
    if (seen == seen_.end() || seen->warned) return std::nullopt;
    seen->warned = true;
    std::optional<std::int64_t> fsType = fileSystemTypeOf(descriptor);
    std::optional<MountEntry> entry = entryOf(descriptor, hostPath);
    std::string name = fsType == kExt && entry && !entry->type.empty() ? entry->type + " with inline_data"
                                                                       : "a file system that keeps small files in their inodes";
    return Finding{OverwriteLimit{name, "the contents of small files lie in their inodes, and copies of them may "
                                        "remain in the file system's journal or log"},
                   entry ? entry->mountPoint : ""};
}

}  // namespace torsk::host

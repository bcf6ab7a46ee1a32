#include "platform/host/host_filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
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
// FUSE file systems whose files live on another machine (the mount type
// after "fuse.").
constexpr std::string_view kNetworkFuse[] = {
    "sshfs", "glusterfs", "ceph-fuse", "ceph",    "s3fs",    "rclone", "gcsfuse",
    "curlftpfs", "smbnetfs", "davfs", "juicefs", "goofys", "cvmfs",
};

const char* nameIn(std::int64_t type, const auto& table) {
    for (const auto& entry : table)
        if (entry.type == type) return entry.name;
    return nullptr;
}

// Whether a comma-separated option list holds the option.
bool hasOption(std::string_view options, std::string_view option) {
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        if (options.substr(0, comma) == option) return true;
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
        if (field[at] == '\\' && at + 3 < field.size() && octal(field[at + 1]) && octal(field[at + 2]) &&
            octal(field[at + 3])) {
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
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    return path.substr(0, mountPoint.size()) == mountPoint &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

std::string readWhole(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// ext's own list of the options in force, which also names those that the
// superblock makes the default (mountinfo leaves those out).
std::string extOptionsOf(dev_t device) {
    std::string link = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[PATH_MAX];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    std::string_view path(target, static_cast<std::size_t>(length));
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
        entry.mountPoint = decodeEscapes(fields[4]);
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
    return *chosen;
}

std::optional<OverwriteLimit> overwriteLimitOf(std::int64_t fsType, const MountEntry* entry,
                                               std::string_view extOptions) {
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
        if (!journalled) return std::nullopt;
        std::string type = entry != nullptr && (entry->type == "ext3" || entry->type == "ext4") ? entry->type : "ext4";
        return OverwriteLimit{type + " mounted data=journal", "a copy of the contents may remain in the journal"};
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

std::optional<OverwriteLimits::Finding> OverwriteLimits::firstOnDevice(int descriptor, const char* hostPath) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) return std::nullopt;
    if (std::find(seen_.begin(), seen_.end(), status.st_dev) != seen_.end()) return std::nullopt;
    seen_.push_back(status.st_dev);

    struct statfs disk;
    int result;
    do {
        result = fstatfs(descriptor, &disk);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return std::nullopt;
    auto fsType = static_cast<std::int64_t>(static_cast<std::uint32_t>(disk.f_type));

    std::optional<MountEntry> entry = mountEntryFor(parseMountInfo(readWhole("/proc/self/mountinfo")),
                                                    major(status.st_dev), minor(status.st_dev), hostPath);
    // An entry found by path alone names the place, but tells nothing of
    // this file system's type or options.
    bool onDevice = entry && entry->major == major(status.st_dev) && entry->minor == minor(status.st_dev);
    std::string extOptions = fsType == kExt ? extOptionsOf(status.st_dev) : "";
    std::optional<OverwriteLimit> limit = overwriteLimitOf(fsType, onDevice ? &*entry : nullptr, extOptions);
    if (!limit) return std::nullopt;
    return Finding{std::move(*limit), entry ? entry->mountPoint : ""};
}


}  // namespace torsk::host

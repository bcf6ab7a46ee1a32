#include "platform/host/host_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/host/host_mounts.h"

namespace torsk::host {

PackedStamp stampOf(std::int64_t seconds) {
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime fails only for times far outside what the packed form holds:
    // they read as its nearer end.
    if (localtime_r(&when, &local) == nullptr) return packStamp(seconds < 0 ? 1979 : 2108, 1, 1, 0, 0, 0);
    return packStamp(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                     static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                     static_cast<unsigned>(local.tm_sec));
}

std::uint8_t attributesOf(const EntryStatus& status, bool hiddenName, bool mountPoint) {
    std::uint8_t attributes = 0;
    mode_t type = status.mode & S_IFMT;
    if (type == S_IFDIR) {
        attributes |= kAttrDirectory;
        if (mountPoint) attributes |= kAttrSystem;
    } else if (type == S_IFREG) {
        attributes |= kAttrArchive;
        if (status.links > 1 || mountPoint) attributes |= kAttrSystem;
    } else {
        // Links, devices, FIFOs and sockets.
        attributes |= kAttrSystem;
    }
    if ((status.mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
    if (hiddenName) attributes |= kAttrHidden;
    return attributes;
}

void describeEntry(const EntryStatus& status, std::string_view name, bool hiddenName, bool mountPoint,
                   FindRecord& record) {
    record.attrib = attributesOf(status, hiddenName, mountPoint);
    PackedStamp stamp = stampOf(status.modified);
    record.date = stamp.date;
    record.time = stamp.time;
    record.size = S_ISDIR(status.mode) || status.size < 0 ? 0 : static_cast<std::uint64_t>(status.size);
    std::size_t length = name.size() < kMaxName ? name.size() : kMaxName;
    std::memcpy(record.name, name.data(), length);
    record.name[length] = '\0';
}

namespace {

// An overlay file system copies a file up to its upper layer when it is
// first written or its mode changes: the entry keeps its device and inode
// number but takes the birth time of the copy, so there a birth time tells
// nothing about the entry's lifetime.
constexpr long kOverlayMagic = 0x794c7630;

struct DeviceBirths {
    dev_t device;
    bool kept;  // the birth times of its entries last as long as they do
};

// Whether the births on the device of the entry just described can be
// trusted; asked of the file system once per device. False where that
// cannot be told (the entry changed under the question).
bool birthsKept(int directory, const char* name, dev_t device) {
    thread_local std::vector<DeviceBirths> known;
    for (const DeviceBirths& entry : known)
        if (entry.device == device) return entry.kept;
    int descriptor = directory;
    if (name[0] != '\0') {
        descriptor = openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) return false;
    }
    struct stat again;
    struct statfs system;
    bool answered = fstat(descriptor, &again) == 0 && again.st_dev == device && fstatfs(descriptor, &system) == 0;
    if (descriptor != directory) close(descriptor);
    if (!answered) return false;
    bool kept = system.f_type != kOverlayMagic;
    known.push_back({device, kept});
    return kept;
}

}  // namespace

bool statEntry(int directory, const char* name, EntryStatus& status) {
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    EntryStatus found;
    struct statx extended;
    if (statx(directory, name, flags, STATX_BASIC_STATS | STATX_BTIME, &extended) != 0) {
        if (errno != ENOSYS) return false;
        // No statx: no birth time known, and the mount identifiers tell a
        // mount's root.
        struct stat old;
        if (fstatat(directory, name, &old, flags) != 0) return false;
        found.id = EntryId{static_cast<std::uint64_t>(old.st_dev), static_cast<std::uint64_t>(old.st_ino),
                           static_cast<std::uint32_t>(old.st_mode & S_IFMT), 0};
        found.mode = static_cast<std::uint32_t>(old.st_mode);
        found.links = static_cast<std::uint64_t>(old.st_nlink);
        found.size = static_cast<std::int64_t>(old.st_size);
        found.modified = static_cast<std::int64_t>(old.st_mtim.tv_sec);
        found.mountRoot = isMountRootByIds(directory, name);
        status = found;
        return true;
    }
    dev_t device = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    std::int64_t birth = 0;
    if ((extended.stx_mask & STATX_BTIME) != 0 && birthsKept(directory, name, device))
        birth = static_cast<std::int64_t>(extended.stx_btime.tv_sec) * 1'000'000'000 +
                static_cast<std::int64_t>(extended.stx_btime.tv_nsec);
    found.id = EntryId{static_cast<std::uint64_t>(device), extended.stx_ino,
                       static_cast<std::uint32_t>(extended.stx_mode & S_IFMT), birth};
    found.mode = extended.stx_mode;
    found.links = extended.stx_nlink;
    found.size = static_cast<std::int64_t>(extended.stx_size);
    found.modified = static_cast<std::int64_t>(extended.stx_mtime.tv_sec);
    // A kernel before 5.8 has statx but no mount-root attribute.
    found.mountRoot = (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
                          ? (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                          : isMountRootByIds(directory, name);
    status = found;
    return true;
}

bool passesMask(std::uint8_t attributes, std::uint8_t mask) {
    if (attributes & kAttrVolumeLabel) return false;
    constexpr std::uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
    // A hidden directory (0x12) under mask 0x10 leaves 0x02 and is refused; mask 0x12 leaves 0 and
    // it passes. Read-only and archive bits drop out before the test.
    return (attributes & kSpecial & ~mask) == 0;
}

}  // namespace torsk::host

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

std::uint8_t attributesOf(const struct stat& status, bool hiddenName, bool mountPoint) {
    std::uint8_t attributes = 0;
    mode_t type = status.st_mode & S_IFMT;
    if (type == S_IFDIR) {
        attributes |= kAttrDirectory;
        if (mountPoint) attributes |= kAttrSystem;
    } else if (type == S_IFREG) {
        attributes |= kAttrArchive;
        if (status.st_nlink > 1 || mountPoint) attributes |= kAttrSystem;
    } else {
        // Links, devices, FIFOs and sockets.
        attributes |= kAttrSystem;
    }
    if ((status.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
    if (hiddenName) attributes |= kAttrHidden;
    return attributes;
}

void describeEntry(const struct stat& status, std::string_view name, bool hiddenName,
                   bool mountPoint, FindRecord& record) {
    record.attrib = attributesOf(status, hiddenName, mountPoint);
    PackedStamp stamp = stampOf(static_cast<std::int64_t>(status.st_mtime));
    record.date = stamp.date;
    record.time = stamp.time;
    record.size = S_ISDIR(status.st_mode) || status.st_size < 0
                      ? 0
                      : static_cast<std::uint64_t>(status.st_size);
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

bool statEntry(int directory, const char* name, struct stat& status, bool& mountRoot) {
    mountRoot = false;
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    struct statx extended;
    if (statx(directory, name, flags, STATX_BASIC_STATS | STATX_BTIME, &extended) != 0) {
        if (errno != ENOSYS) return false;
        if (fstatat(directory, name, &status, flags) != 0) return false;
        status.st_atim = {0, 0};  // no birth time known
        mountRoot = isMountRootByIds(directory, name);
        return true;
    }
    status = {};
    status.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    status.st_ino = extended.stx_ino;
    status.st_mode = extended.stx_mode;
    status.st_nlink = extended.stx_nlink;
    status.st_uid = extended.stx_uid;
    status.st_gid = extended.stx_gid;
    status.st_rdev = makedev(extended.stx_rdev_major, extended.stx_rdev_minor);
    status.st_size = static_cast<off_t>(extended.stx_size);
    status.st_blksize = static_cast<blksize_t>(extended.stx_blksize);
    status.st_blocks = static_cast<blkcnt_t>(extended.stx_blocks);
    // Where the access time would be: the birth time, or 0 where the file
    // system keeps none.
    if ((extended.stx_mask & STATX_BTIME) != 0 && birthsKept(directory, name, status.st_dev))
        status.st_atim = timespec{static_cast<time_t>(extended.stx_btime.tv_sec), static_cast<long>(extended.stx_btime.tv_nsec)};
    else
        status.st_atim = timespec{0, 0};
    status.st_mtim = timespec{static_cast<time_t>(extended.stx_mtime.tv_sec), static_cast<long>(extended.stx_mtime.tv_nsec)};
    status.st_ctim = timespec{static_cast<time_t>(extended.stx_ctime.tv_sec), static_cast<long>(extended.stx_ctime.tv_nsec)};
    // A kernel before 5.8 has statx but no mount-root attribute.
    mountRoot = (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
                    ? (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                    : isMountRootByIds(directory, name);
    return true;
}

std::int64_t birthOf(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_atim.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(status.st_atim.tv_nsec);
}

bool passesMask(std::uint8_t attributes, std::uint8_t mask) {
    if (attributes & kAttrVolumeLabel) return false;
    constexpr std::uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
    return (attributes & kSpecial & ~mask) == 0;
}

}  // namespace torsk::host

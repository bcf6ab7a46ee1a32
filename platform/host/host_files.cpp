#include "platform/host/host_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/host/host_entries.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_retry.h"

namespace torsk::host {

namespace {

constexpr int kOpenFlags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A file whose contents belong to this one name alone: a regular file with
// one link that is not bound here from elsewhere.
bool isSoleRegularFile(const EntryStatus& status) {
    return S_ISREG(status.mode) && status.links == 1 && !status.mountRoot;
}

// Whether the entry now at place is the one that its search described (any
// entry outside a walk, where nothing was described).
bool isDescribedEntry(const EntryPlace& place, const EntryStatus& status) {
    return !place.inWalk || status.id == place.identity;
}

// Opens the entry at place with flags and keeps the descriptor only when it
// is a sole regular file (and, inside a walk, the one described); -1 with
// the cause otherwise. An entry that its lstat already shows to be something
// else is not opened at all (opening a device can have effects of its own);
// the check after the open is the one that holds.
int openSoleRegularFile(const EntryPlace& place, int flags, FailureCause& cause) {
    if (!place.mayAct()) {
        cause = {0, kUnreachable};
        return -1;
    }
    // Refused for what it is, not for a system error: the layer's reason.
    auto refuse = [&cause, &place](const EntryStatus& status) {
        cause = {0, isDescribedEntry(place, status) ? kNotSoleFile : kReplaced};
        return -1;
    };
    EntryStatus status;
    if (!statEntry(place.directory(), place.name.c_str(), status)) {
        cause = {errno, nullptr};
        return -1;
    }
    if (!isSoleRegularFile(status) || !isDescribedEntry(place, status)) return refuse(status);
    int descriptor = openBeneath(place.directory(), place.name.c_str(), flags);
    if (descriptor < 0) {
        cause = {errno, nullptr};
        return -1;
    }
    if (!statEntry(descriptor, "", status) || !isSoleRegularFile(status) || !isDescribedEntry(place, status)) {
        close(descriptor);
        return refuse(status);
    }
    return descriptor;
}

int errorCode() { return errno == ENOENT ? kFileNotFound : kAccessDenied; }

// Keeps the errno of the call that failed across the clean-up after it.
struct KeepError {
    int saved = errno;
    ~KeepError() { errno = saved; }
};

}  // namespace

HostFiles::~HostFiles() {
    for (std::size_t handle = 0; handle < handles_.size(); ++handle) {
        FailureCause ignored;
        if (handles_[handle].open) closeFile(static_cast<int>(handle), ignored);
    }
}

HostFiles::Handle* HostFiles::handleOf(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size()) return nullptr;
    Handle& state = handles_[static_cast<std::size_t>(handle)];
    return state.open ? &state : nullptr;
}

int HostFiles::adopt(int descriptor, bool written) {
    if (static_cast<std::size_t>(descriptor) >= handles_.size())
        handles_.resize(static_cast<std::size_t>(descriptor) + 1);
    // Nothing is unsynced yet: only the bytes that writeBlock puts through
    // the handle are synced at its close.
    handles_[static_cast<std::size_t>(descriptor)] = Handle{true, written, false};
    return descriptor;
}

bool HostFiles::sync(int handle, Handle& state) {
    if (retryOnInterrupt([&] { return fdatasync(handle); }) != 0) return false;
    state.unsynced = false;
    // The pages are clean now; dropping them makes the next read go to the
    // medium.
    posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

namespace {

// The kernel's count of a file's pages in the cache (cachestat, Linux 6.5
// and later); the structures as the kernel defines them.
#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif
struct CachestatRange {
    std::uint64_t offset;
    std::uint64_t length;  // 0: to the end of the file
};
struct Cachestat {
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};

// Whether the file's memory is its medium (tmpfs, ramfs, hugetlbfs): its
// pages are never dropped, and a read of them reads what the file holds.
bool memoryIsTheMedium(int descriptor) {
    struct statfs disk;
    if (fstatfs(descriptor, &disk) != 0) return false;
    switch (static_cast<unsigned long>(disk.f_type)) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case HUGETLBFS_MAGIC: return true;
    default: return false;
    }
}

// Whether any page of the synced file stays in the cache once it was asked
// to drop them (someone maps the file, or holds a page): the next read would
// read that page, not the medium. Asked twice before it counts; false where
// the kernel cannot tell.
bool pagesStayCached(int descriptor) {
    if (memoryIsTheMedium(descriptor)) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        CachestatRange range{0, 0};
        Cachestat counts{};
        if (syscall(__NR_cachestat, descriptor, &range, &counts, 0) != 0) return false;
        if (counts.cached == 0) return false;
        posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    }
    return true;
}

}  // namespace

std::string causeText(const FailureCause& cause) {
    if (cause.error != 0) return std::strerror(cause.error);
    return cause.reason != nullptr ? cause.reason : "for a reason the system did not give";
}

int HostFiles::openReadWrite(const EntryPlace& place, FailureCause& cause) {
    int descriptor = openSoleRegularFile(place, kOpenFlags, cause);
    return descriptor < 0 ? -1 : adopt(descriptor, false);
}

int HostFiles::openToLook(const EntryPlace& place, FailureCause& cause) {
    return openSoleRegularFile(place, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, cause);
}

int HostFiles::createTruncate(const EntryPlace& place, FailureCause& cause) {
    int descriptor = openSoleRegularFile(place, kOpenFlags, cause);
    if (descriptor < 0) return -1;
    if (ftruncate(descriptor, 0) != 0) {
        cause = {errno, nullptr};
        KeepError keep;
        close(descriptor);
        return -1;
    }
    return adopt(descriptor, true);
}

long HostFiles::readBlock(int handle, void* buffer, std::size_t count) {
    if (handleOf(handle) == nullptr) return -1;
    if (count > static_cast<std::size_t>(LONG_MAX)) count = static_cast<std::size_t>(LONG_MAX);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        ssize_t got = retryOnInterrupt([&] { return read(handle, bytes + total, count - total); });
        if (got < 0) return total > 0 ? static_cast<long>(total) : -1;
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<long>(total);
}

long HostFiles::writeAll(int handle, const void* buffer, std::size_t count, const std::uint64_t* offset) {
    Handle* state = handleOf(handle);
    if (state == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (count > static_cast<std::size_t>(LONG_MAX)) count = static_cast<std::size_t>(LONG_MAX);
    if (offset != nullptr && *offset > static_cast<std::uint64_t>(LLONG_MAX) - count) {
        errno = EFBIG;
        return -1;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        ssize_t put = retryOnInterrupt([&] {
            return offset == nullptr
                       ? write(handle, bytes + total, count - total)
                       : pwrite(handle, bytes + total, count - total, static_cast<off_t>(*offset + total));
        });
        // A full disk (or another error): short, errno says why.
        if (put <= 0) break;
        total += static_cast<std::size_t>(put);
        state->written = true;
        state->unsynced = true;
    }
    if (total == 0 && count > 0) return -1;
    return static_cast<long>(total);
}

long HostFiles::writeBlock(int handle, const void* buffer, std::size_t count) {
    return writeAll(handle, buffer, count, nullptr);
}

long HostFiles::writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset) {
    return writeAll(handle, buffer, count, &offset);
}

DataStretch HostFiles::nextDataAt(int handle, std::uint64_t offset) {
    const DataStretch everything{offset, kNoMoreData};
    if (handleOf(handle) == nullptr || offset > static_cast<std::uint64_t>(LLONG_MAX)) return everything;
    const off_t here = lseek(handle, 0, SEEK_CUR);
    DataStretch found = everything;
    const off_t start = lseek(handle, static_cast<off_t>(offset), SEEK_DATA);
    if (start >= 0) {
        const off_t hole = lseek(handle, start, SEEK_HOLE);
        found = {static_cast<std::uint64_t>(start), hole > start ? static_cast<std::uint64_t>(hole) : kNoMoreData};
    } else if (errno == ENXIO) {
        found = {};
    }
    if (here >= 0) lseek(handle, here, SEEK_SET);
    return found;
}

bool isHardWriteError(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EROFS: return true;
    default: return false;
    }
}

EntryContents contentsAt(const EntryPlace& place) {
    if (!place.mayAct()) return EntryContents::ownBytes;
    EntryStatus status;
    if (!statEntry(place.directory(), place.name.c_str(), status) || status.mountRoot ||
        !isDescribedEntry(place, status))
        return EntryContents::ownBytes;
    mode_t kind = status.mode & S_IFMT;
    bool contentless = kind == S_IFLNK || kind == S_IFIFO || kind == S_IFSOCK || kind == S_IFCHR || kind == S_IFBLK;
    return contentless ? EntryContents::none : EntryContents::ownBytes;
}

long long HostFiles::fileLength(int handle) {
    struct stat status;
    if (handleOf(handle) == nullptr || fstat(handle, &status) != 0) return -1;
    return static_cast<long long>(status.st_size);
}

int HostFiles::closeFile(int handle, FailureCause& cause) {
    Handle* state = handleOf(handle);
    if (state == nullptr) {
        cause = {EBADF, nullptr};
        return kInvalidHandle;
    }
    // Bytes written since the last sync: they go to the medium now, and
    // their pages out of the cache.
    const bool unsynced = state->unsynced;
    if (unsynced && !sync(handle, *state)) {
        syncFailed_ = true;
        cause = {errno, kNotFlushed};
    } else if (unsynced && pagesStayCached(handle)) {
        cause = {0, kStillCached};
    }
    *state = Handle{};
    // Linux releases the descriptor even when close reports an error; it is
    // never retried. An error of the close itself after a sound sync says
    // nothing about the bytes, which are on the medium.
    if (close(handle) != 0 && !cause.known()) cause = {errno, unsynced ? kNotFlushed : nullptr};
    return cause.known() ? kAccessDenied : 0;
}

void HostFiles::flushDiskBuffers() {
    for (std::size_t handle = 0; handle < handles_.size(); ++handle) {
        Handle& state = handles_[handle];
        if (state.open && state.unsynced && !sync(static_cast<int>(handle), state)) syncFailed_ = true;
    }
    if (syncFailed_) {
        // Some handle's data could not be synced on its own: the whole
        // system's buffers are the last resort.
        ::sync();
        syncFailed_ = false;
    }
}

int renameEntry(const EntryPlace& from, const EntryPlace& to) {
    if (!from.mayAct() || (from.inWalk && from.level != to.level)) return kAccessDenied;
    int fromDirectory = from.directory();
    int toDirectory = to.directory();
    const char* oldName = from.name.c_str();
    const char* newName = to.name.c_str();
    if (from.inWalk) {
        // Only the entry that was described: a directory or anything else
        // put in its place keeps its name.
        EntryStatus status;
        if (!statEntry(fromDirectory, oldName, status)) return errorCode();
        if (!isDescribedEntry(from, status)) return kAccessDenied;
    }
    if (renameat2(fromDirectory, oldName, toDirectory, newName, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errorCode();
    // The file system cannot rename without replacing: a new link fails when
    // the name exists, and then the old name goes.
    if (linkat(fromDirectory, oldName, toDirectory, newName, 0) == 0) {
        if (unlinkat(fromDirectory, oldName, 0) != 0) {
            int code = errorCode();
            KeepError keep;
            unlinkat(toDirectory, newName, 0);
            return code;
        }
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP) return errorCode();
    // Nor can it link (FAT through FUSE): the new name is claimed by creating
    // it, which fails when it exists, and the rename replaces only that claim.
    int claim = openBeneath(toDirectory, newName, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC);
    if (claim < 0) return errorCode();
    close(claim);
    if (renameat(fromDirectory, oldName, toDirectory, newName) == 0) return 0;
    int code = errorCode();
    KeepError keep;
    unlinkat(toDirectory, newName, 0);
    return code;
}

int deleteEntry(const EntryPlace& place, FailureCause& cause) {
    if (!place.mayAct()) {
        cause = {0, kUnreachable};
        return kPathNotFound;
    }
    if (place.inWalk) {
        // Only the inode that the listing described: a file put in its
        // place under the same name stays.
        EntryStatus status;
        if (!statEntry(place.directory(), place.name.c_str(), status)) {
            cause = {errno, nullptr};
            return errorCode();
        }
        if (!isDescribedEntry(place, status)) {
            cause = {0, kReplaced};
            return kAccessDenied;
        }
    }
    if (unlinkat(place.directory(), place.name.c_str(), 0) == 0) return 0;
    cause = {errno, nullptr};
    return errorCode();
}

int removeDirectoryEntry(const EntryPlace& place, const EntryId& currentDirectory) {
    if (!place.mayAct()) return kPathNotFound;
    EntryStatus status;
    if (!statEntry(place.directory(), place.name.c_str(), status)) return errorCode();
    if (status.id == currentDirectory) return kCurrentDirectory;
    if (!isDescribedEntry(place, status)) return kAccessDenied;
    return unlinkat(place.directory(), place.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errorCode();
}

int setEntryAttributes(const EntryPlace& place, std::uint8_t attributes) {
    if (!place.mayAct()) return kFileNotFound;
    // A path descriptor of the entry itself (a link is not followed): the
    // mode is read and changed on that very inode. The mode of an inode that
    // other names share, or that is bound here from elsewhere, is theirs too
    // and stays as it is.
    int entry = openBeneath(place.directory(), place.name.c_str(), O_PATH | O_CLOEXEC);
    if (entry < 0) return errorCode();
    EntryStatus status;
    if (!statEntry(entry, "", status) || !(S_ISREG(status.mode) || S_ISDIR(status.mode)) || status.mountRoot ||
        (S_ISREG(status.mode) && status.links > 1) || !isDescribedEntry(place, status)) {
        close(entry);
        return kAccessDenied;
    }
    mode_t mode = status.mode & 07777;
    mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
    int result = 0;
    if (wanted != mode) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", entry);
        result = chmod(procPath, wanted);
        if (result != 0 && errno == ENOENT) {
            // No /proc: open the entry for real (never through a link), make
            // sure it is the same inode, and change it there.
            int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISDIR(status.mode) ? O_DIRECTORY : 0);
            int opened = openBeneath(place.directory(), place.name.c_str(), flags);
            EntryStatus again;
            result = -1;
            if (opened >= 0) {
                if (statEntry(opened, "", again) && again.id == status.id) result = fchmod(opened, wanted);
                close(opened);
            }
        }
    }
    KeepError keep;
    close(entry);
    return result == 0 ? 0 : kAccessDenied;
}

int syncDirectory(const EntryPlace& place) {
    return retryOnInterrupt([&] { return fsync(place.directory()); }) == 0 ? 0 : kAccessDenied;
}

DiskFigures diskFiguresOf(int drive) {
    DiskFigures figures;
    if (drive != 0 && drive != 3) return figures;
    struct statvfs disk;
    if (statvfs(".", &disk) != 0) return figures;
    // A fragment (the unit of the block counts) stands for a sector, and a
    // cluster is one file-system block: sectors per cluster is the block
    // size over the fragment size (usually 1).
    unsigned long sectorsPerCluster = disk.f_frsize > 0 ? disk.f_bsize / disk.f_frsize : 0;
    figures.freeClusters = static_cast<std::uint16_t>(disk.f_bavail & 0xFFFF);
    figures.totalClusters = static_cast<std::uint16_t>(disk.f_blocks & 0xFFFF);
    figures.bytesPerSector = static_cast<std::uint16_t>(disk.f_frsize & 0xFFFF);
    figures.sectorsPerCluster = static_cast<std::uint16_t>(sectorsPerCluster & 0xFFFF);
    return figures;
}

void randomBytes(std::uint8_t* bytes, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t got = retryOnInterrupt([&] { return getrandom(bytes + filled, count - filled, 0); });
        if (got < 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled == count) return;
    // No getrandom: the random device, and failing that the clock.
    int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (device >= 0) {
        while (filled < count) {
            ssize_t got = retryOnInterrupt([&] { return read(device, bytes + filled, count - filled); });
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        close(device);
    }
    if (filled == count) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                          static_cast<std::uint64_t>(now.tv_sec);
    for (; filled < count; ++filled, mixed >>= 8) bytes[filled] = static_cast<std::uint8_t>(mixed);
}

}  // namespace torsk::host

#include "platform/host/host_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/host/host_entries.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_search.h"

namespace torsk::host {

namespace {

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A file whose contents belong to this one name alone: a regular file with
// one link that is not bound here from elsewhere.
bool isSoleRegularFile(const struct stat& status, bool mountRoot) {
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && !mountRoot;
}

// Opens hostPath with flags and keeps the descriptor only when it is a sole
// regular file; -1 otherwise. An entry that lstat already shows to be
// something else is not opened at all (opening a device can have effects of
// its own); the check after the open is the one that holds.
int openSoleRegularFile(const char* hostPath, int flags, mode_t mode) {
    struct stat status;
    bool mountRoot = false;
    if (statEntry(AT_FDCWD, hostPath, status, mountRoot)) {
        if (!isSoleRegularFile(status, mountRoot)) return -1;
    } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
        return -1;
    }
    int descriptor;
    do {
        descriptor = open(hostPath, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return -1;
    if (!statEntry(descriptor, "", status, mountRoot) || !isSoleRegularFile(status, mountRoot)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

int errorCode() { return errno == ENOENT ? kFileNotFound : kAccessDenied; }

}  // namespace

HostFiles::~HostFiles() {
    for (std::size_t handle = 0; handle < handles_.size(); ++handle) {
        if (handles_[handle].open) closeFile(static_cast<int>(handle));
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
    int result;
    do {
        result = fdatasync(handle);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    state.unsynced = false;
    // The pages are clean now; dropping them makes the next read go to the
    // medium.
    posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

int HostFiles::openReadWrite(const char* path) {
    char hostPath[kPathCapacity];
    if (!hostPathOf(path, hostPath, sizeof hostPath)) return -1;
    int descriptor = openSoleRegularFile(hostPath, kOpenFlags, 0);
    return descriptor < 0 ? -1 : adopt(descriptor, false);
}

int HostFiles::createTruncate(const char* path, std::uint8_t attributes) {
    char hostPath[kPathCapacity];
    if (!hostPathOf(path, hostPath, sizeof hostPath)) return -1;
    mode_t mode = (attributes & kAttrReadOnly) ? 0444 : 0666;
    // No O_TRUNC: the entry is checked first, and only then cut.
    int descriptor = openSoleRegularFile(hostPath, kOpenFlags | O_CREAT, mode);
    if (descriptor < 0) return -1;
    if (ftruncate(descriptor, 0) != 0) {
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
        ssize_t got = read(handle, bytes + total, count - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            return total > 0 ? static_cast<long>(total) : -1;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<long>(total);
}

long HostFiles::writeBlock(int handle, const void* buffer, std::size_t count) {
    Handle* state = handleOf(handle);
    if (state == nullptr) return -1;
    if (count > static_cast<std::size_t>(LONG_MAX)) count = static_cast<std::size_t>(LONG_MAX);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        ssize_t put = write(handle, bytes + total, count - total);
        if (put < 0) {
            if (errno == EINTR) continue;
            break;  // a full disk (or another error): short
        }
        if (put == 0) break;
        total += static_cast<std::size_t>(put);
        state->written = true;
        state->unsynced = true;
    }
    if (total == 0 && count > 0) return -1;
    return static_cast<long>(total);
}

long long HostFiles::fileLength(int handle) {
    struct stat status;
    if (handleOf(handle) == nullptr || fstat(handle, &status) != 0) return -1;
    return static_cast<long long>(status.st_size);
}

int HostFiles::closeFile(int handle) {
    Handle* state = handleOf(handle);
    if (state == nullptr) return kInvalidHandle;
    bool sound = true;
    if (state->unsynced && !sync(handle, *state)) {
        syncFailed_ = true;
        sound = false;
    }
    *state = Handle{};
    // Linux releases the descriptor even when close reports an error; it is
    // never retried.
    if (close(handle) != 0) sound = false;
    return sound ? 0 : kAccessDenied;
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

int renameEntry(const char* oldPath, const char* newPath) {
    char oldHost[kPathCapacity];
    char newHost[kPathCapacity];
    if (!hostPathOf(oldPath, oldHost, sizeof oldHost) || !hostPathOf(newPath, newHost, sizeof newHost))
        return kFileNotFound;
    if (renameat2(AT_FDCWD, oldHost, AT_FDCWD, newHost, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errorCode();
    // The file system cannot rename without replacing: a new link fails when
    // the name exists, and then the old name goes.
    if (link(oldHost, newHost) == 0) {
        if (unlink(oldHost) != 0) {
            int code = errorCode();
            unlink(newHost);
            return code;
        }
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP) return errorCode();
    // Nor can it link (FAT through FUSE): the new name is claimed by creating
    // it, which fails when it exists, and the rename replaces only that claim.
    int claim = open(newHost, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (claim < 0) return errorCode();
    close(claim);
    if (rename(oldHost, newHost) == 0) return 0;
    int code = errorCode();
    unlink(newHost);
    return code;
}

int deleteEntry(const char* path) {
    char hostPath[kPathCapacity];
    if (!hostPathOf(path, hostPath, sizeof hostPath)) return kFileNotFound;
    // An entry of the directory just listed goes by its name in that
    // directory; any other by its whole path.
    std::string_view whole(hostPath);
    std::size_t slash = whole.rfind('/');
    int directory = scannedDirectory(whole.substr(0, slash == 0 ? 1 : slash));
    int result = directory >= 0 && slash + 1 < whole.size() ? unlinkat(directory, hostPath + slash + 1, 0)
                                                            : unlink(hostPath);
    return result == 0 ? 0 : errorCode();
}

int removeDirectoryEntry(const char* path) {
    char hostPath[kPathCapacity];
    if (!hostPathOf(path, hostPath, sizeof hostPath)) return kFileNotFound;
    struct stat target;
    struct stat current;
    if (lstat(hostPath, &target) != 0) return errorCode();
    if (stat(".", &current) == 0 && current.st_dev == target.st_dev && current.st_ino == target.st_ino)
        return kCurrentDirectory;
    return rmdir(hostPath) == 0 ? 0 : errorCode();
}

int setEntryAttributes(const char* path, std::uint8_t attributes) {
    char hostPath[kPathCapacity];
    if (!hostPathOf(path, hostPath, sizeof hostPath)) return kFileNotFound;
    // A path descriptor of the entry itself (a link in the last component is
    // not followed): the mode is read and changed on that very inode. The
    // mode of an inode that other names share, or that is bound here from
    // elsewhere, is theirs too and stays as it is.
    int entry = open(hostPath, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) return errorCode();
    struct stat status;
    bool mountRoot = false;
    if (!statEntry(entry, "", status, mountRoot) || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) ||
        mountRoot || (S_ISREG(status.st_mode) && status.st_nlink > 1)) {
        close(entry);
        return kAccessDenied;
    }
    mode_t mode = status.st_mode & 07777;
    mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
    int result = 0;
    if (wanted != mode) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", entry);
        result = chmod(procPath, wanted);
        if (result != 0 && errno == ENOENT) {
            // No /proc: open the entry for real (never through a link), make
            // sure it is the same inode, and change it there.
            int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                        (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0);
            int opened = open(hostPath, flags);
            struct stat again;
            result = -1;
            if (opened >= 0) {
                if (fstat(opened, &again) == 0 && again.st_dev == status.st_dev &&
                    again.st_ino == status.st_ino)
                    result = fchmod(opened, wanted);
                close(opened);
            }
        }
    }
    close(entry);
    return result == 0 ? 0 : kAccessDenied;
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
        ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled == count) return;
    // No getrandom: the random device, and failing that the clock.
    int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (device >= 0) {
        while (filled < count) {
            ssize_t got = read(device, bytes + filled, count - filled);
            if (got > 0) filled += static_cast<std::size_t>(got);
            else if (got == 0 || errno != EINTR) break;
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

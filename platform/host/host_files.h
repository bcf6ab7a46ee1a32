// Files, directories and disks of the host layer.
//
// Only a regular file with a single link is ever opened for writing: a
// symbolic link, a device, a FIFO, a socket or a file whose contents other
// names share is refused, so overwriting one name never reaches another's
// contents. A handle that was written is synced (fdatasync) before it is
// closed and its cached pages are dropped, so that what a write step wrote is
// on the medium before the next step writes over it and a read-back reads
// the medium, not the page cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dos_services.h"

namespace torsk::host {

class HostFiles {
public:
    HostFiles() = default;
    HostFiles(const HostFiles&) = delete;
    HostFiles& operator=(const HostFiles&) = delete;
    ~HostFiles();  // closes (and syncs) whatever is still open

    // An existing regular file with one link, for reading and writing: never
    // follows a link in the last component, never blocks, never creates.
    int openReadWrite(const char* path);
    // The same entries are refused; an accepted file is cut to 0 bytes, a
    // missing one is created (never through a link). The cut alone is not
    // synced at the close: it leaves no bytes that a later step could write
    // over, so only what is written through the handle afterwards is.
    int createTruncate(const char* path, std::uint8_t attributes);
    // Reads until count bytes or the end of the file; -1 on an error before
    // any byte was read.
    long readBlock(int handle, void* buffer, std::size_t count);
    // Writes all of it, or comes back short when the disk is full; -1 when
    // nothing could be written.
    long writeBlock(int handle, const void* buffer, std::size_t count);
    int closeFile(int handle);
    long long fileLength(int handle);
    // Syncs every open handle with unsynced writes; when a sync at a close
    // failed, falls back to syncing the whole system.
    void flushDiskBuffers();

private:
    struct Handle {
        bool open = false;
        bool written = false;   // ever written or truncated through this handle
        bool unsynced = false;  // bytes written since the last sync
    };
    Handle* handleOf(int handle);
    int adopt(int descriptor, bool written);
    bool sync(int handle, Handle& state);

    std::vector<Handle> handles_;
    bool syncFailed_ = false;
};

// 0 on success. Never replaces: fails when newPath exists (renameat2 with
// RENAME_NOREPLACE; where a file system lacks it, a new link and then the
// old name's removal; where it has no links either, a claim of the new name
// by an exclusive create, which the rename then replaces).
int renameEntry(const char* oldPath, const char* newPath);
// unlink: a directory is refused.
int deleteEntry(const char* path);
// rmdir, refusing the current directory (same device and inode as ".").
int removeDirectoryEntry(const char* path);
// Without the read-only bit: gives the owner write permission back on a
// regular file or a directory, never through a link. With it: takes the
// owner's write permission away. Hidden and system cannot change.
int setEntryAttributes(const char* path, std::uint8_t attributes);

// statvfs of the current directory (drive 0 or 3, C:), each figure cut to its
// low 16 bits; zeros for any other drive.
DiskFigures diskFiguresOf(int drive);

// Bytes from the kernel's random source.
void randomBytes(std::uint8_t* bytes, std::size_t count);

}  // namespace torsk::host

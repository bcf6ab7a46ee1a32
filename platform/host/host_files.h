// Files, directories and disks of the host layer.
//
// Every operation takes the entry's place (host_walk.h): the open directory
// that holds it and its bare name there; inside a walk it acts only on the
// entry that the directory's search described, and refuses an entry whose
// device and inode are no longer those.
//
// Only a regular file with a single link is ever opened for writing: a
// symbolic link, a device, a FIFO, a socket or a file whose contents other
// names share is refused, so overwriting one name never reaches another's
// contents. A handle that was written is synced (fdatasync) before it is
// closed and its cached pages are dropped, so that what a write step wrote is
// on the medium before the next step writes over it and a read-back reads
// the medium, not the page cache; the close fails when either could not be
// done.
//
// Linux: renames that never replace are renameat2(RENAME_NOREPLACE); pages
// left in the cache are counted by cachestat (Linux 6.5); memory file
// systems are told by their statfs magic numbers; an entry is reopened
// through /proc/self/fd; random bytes come from getrandom.
#pragma once

#include "platform/host/host_layer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/host_walk.h"

namespace torsk::host {

// A failure's cause as standard error says it: the system's text for its
// error number, or the reason in words.
std::string causeText(const FailureCause& cause);

// The layer's own reasons.
inline constexpr const char* kNotSoleFile = "not a regular file with a single link";
inline constexpr const char* kReplaced = "its name now stands for another entry than the one listed";
inline constexpr const char* kUnreachable = "the walk cannot reach it";
inline constexpr const char* kStillCached =
    "its pages stay in the cache after the flush, so a read-back would not read the disk";

class HostFiles {
public:
    HostFiles() = default;
    HostFiles(const HostFiles&) = delete;
    HostFiles& operator=(const HostFiles&) = delete;
    ~HostFiles();  // closes (and syncs) whatever is still open

    // An existing regular file with one link, for reading and writing: never
    // follows a link, never blocks, never creates. On failure, cause says
    // why.
    int openReadWrite(const EntryPlace& place, FailureCause& cause);
    // The same entries are refused, but the file is opened only to be looked
    // at (read-only, so that nothing is copied up): a plain descriptor of
    // the caller's, to be closed by it, or -1 with the cause.
    int openToLook(const EntryPlace& place, FailureCause& cause);
    // The same entries are refused, and nothing is ever created: the
    // existing file is cut to 0 bytes (so a file that vanished is not made
    // again). The cut alone is not synced at the close: it leaves no bytes
    // that a later step could write over, so only what is written through
    // the handle afterwards is.
    int createTruncate(const EntryPlace& place, FailureCause& cause);
    // Reads until count bytes or the end of the file; -1 on an error before
    // any byte was read.
    long readBlock(int handle, void* buffer, std::size_t count);
    // Writes all of it, or comes back short when the disk is full; -1 when
    // nothing could be written. errno holds the error that stopped it.
    long writeBlock(int handle, const void* buffer, std::size_t count);
    // The same at offset (pwrite): the file position does not move.
    long writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset);
    // The next stretch of data at or after offset, from lseek's SEEK_DATA
    // and SEEK_HOLE; none when the file system says no data lies there
    // (ENXIO), everything from offset on when it cannot tell. The file
    // position is put back where it stood.
    DataStretch nextDataAt(int handle, std::uint64_t offset);
    // 0 when closed and, for a handle that was written, synced and its
    // cached pages dropped; otherwise nonzero, with the cause (the descriptor
    // is closed all the same).
    int closeFile(int handle, FailureCause& cause);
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
    long writeAll(int handle, const void* buffer, std::size_t count, const std::uint64_t* offset);

    std::vector<Handle> handles_;
    bool syncFailed_ = false;
};

// 0 on success. Never replaces: fails when the new name exists (renameat2
// with RENAME_NOREPLACE; where a file system lacks it, a new link and then
// the old name's removal; where it has no links either, a claim of the new
// name by an exclusive create, which the rename then replaces). Inside a
// walk both names lie in the one directory, and the entry renamed is the
// one that was described.
int renameEntry(const EntryPlace& from, const EntryPlace& to);
// unlink of the name: a directory is refused. Inside a walk, the entry is
// first looked at through its verified parent: kFileNotFound when the name is
// gone (someone else removed the file), a refusal when it now stands for
// another inode than the one listed (a file put in its place is not
// removed), kPathNotFound when the place was never reached. The window left
// between that look and the unlink is the one that rm has too. On failure,
// cause says why.
int deleteEntry(const EntryPlace& place, FailureCause& cause);
// rmdir of the name, refusing the current directory (same device and inode
// as ".") and, inside a walk, a directory that is not the one described.
int removeDirectoryEntry(const EntryPlace& place, const EntryId& currentDirectory);
// Without the read-only bit: gives the owner write permission back on a
// regular file or a directory, never through a link. With it: takes the
// owner's write permission away. Hidden and system cannot change.
int setEntryAttributes(const EntryPlace& place, std::uint8_t attributes);
// fsync of the directory that holds the place.
int syncDirectory(const EntryPlace& place);

// statvfs of the current directory (drive 0 or 3, C:), each figure cut to its
// low 16 bits; zeros for any other drive.
DiskFigures diskFiguresOf(int drive);

// Whether a write that failed with this errno met a hard error: the medium
// takes no more of it in any size.
bool isHardWriteError(int error);

// What the entry at place holds: none for a symbolic link, FIFO, socket or
// device node that is the entry described; ownBytes for anything else.
EntryContents contentsAt(const EntryPlace& place);

// Bytes from the kernel's random source.
void randomBytes(std::uint8_t* bytes, std::size_t count);

}  // namespace torsk::host

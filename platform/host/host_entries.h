// How a host entry reads as a DOS directory entry: its attribute bits, its
// date and time, its size, and the search mask rule.
//
// Linux: one statx gives the entry, its birth time and whether it is the
// root of a mount (STATX_ATTR_MOUNT_ROOT, Linux 5.8); an overlay's births are
// told by its statfs magic number.
#pragma once

#include "platform/host/host_layer.h"

#include <cstdint>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/walk_ledger.h"

namespace torsk::host {

// What one look at an entry tells the layer (statEntry): what it is, and the
// few fields of its status that the layer reads.
struct EntryStatus {
    // Device, inode, kind (the S_IFMT bits of the mode) and birth time
    // (nanoseconds since 1970; 0 where the file system keeps none, or keeps
    // one that does not last as long as the entry).
    EntryId id;
    std::uint32_t mode = 0;  // kind and permission bits
    std::uint64_t links = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970
    // The entry is the root of a mount: another file system mounted there,
    // or a directory or file bound there from elsewhere.
    bool mountRoot = false;
};

// A modification time (seconds since 1970) in local time, seconds rounded
// down to even. A time before 1980 reads as 1 Jan 1980 00:00:00, one after
// 2107 as 31 Dec 2107 23:59:58, the ends of what the packed form holds.
PackedStamp stampOf(std::int64_t seconds);

// The attributes of an entry as statEntry describes it (its link not
// followed):
//   0x10 directory: a real directory (a link to one is not)
//   0x01 read-only: the owner's write permission is clear
//   0x02 hidden:    hiddenName (the name begins with ".")
//   0x04 system:    whatever reaches beyond this one name: a symbolic link, a
//                   device, a FIFO or socket, a regular file with more than
//                   one link, and a directory or file that is a mount point
//                   (mountPoint: another file system mounted there, or a
//                   directory or file bound there from elsewhere)
//   0x20 archive:   every regular file
std::uint8_t attributesOf(const EntryStatus& status, bool hiddenName, bool mountPoint);

// Fills the record's attributes, date, time, size (0 for a directory) and
// name from the entry's status. name holds at most kMaxName bytes.
void describeEntry(const EntryStatus& status, std::string_view name, bool hiddenName, bool mountPoint,
                   FindRecord& record);

// The status of name relative to the descriptor directory (AT_FDCWD for a
// path; an empty name describes the descriptor itself), a link not
// followed: one statx that asks for the birth time too, and whether the
// entry is the root of a mount. A bind mount from the same file system keeps
// the device number of its parent; only the kernel's mount-root attribute
// tells it (where the kernel has no statx, the mount identifiers do:
// host_mounts.h, and no birth time is known). False when the entry cannot
// be described; status is then as it was.
bool statEntry(int directory, const char* name, EntryStatus& status);

// The search rule: an entry without hidden, system or directory bits is
// always found; one with any of them only when each of its bits is in the
// mask. A volume label is never found.
bool passesMask(std::uint8_t attributes, std::uint8_t mask);

}  // namespace torsk::host

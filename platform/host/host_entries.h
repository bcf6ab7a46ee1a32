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

struct stat;

namespace torsk::host {

// A modification time (seconds since 1970) in local time, seconds rounded
// down to even. A time before 1980 reads as 1 Jan 1980 00:00:00, one after
// 2107 as 31 Dec 2107 23:59:58, the ends of what the packed form holds.
PackedStamp stampOf(std::int64_t seconds);

// The attributes of an entry as lstat describes it:
//   0x10 directory: a real directory (a link to one is not)
//   0x01 read-only: the owner's write permission is clear
//   0x02 hidden:    hiddenName (the name begins with ".")
//   0x04 system:    whatever reaches beyond this one name: a symbolic link, a
//                   device, a FIFO or socket, a regular file with more than
//                   one link, and a directory or file that is a mount point
//                   (mountPoint: another file system mounted there, or a
//                   directory or file bound there from elsewhere)
//   0x20 archive:   every regular file
std::uint8_t attributesOf(const struct stat& status, bool hiddenName, bool mountPoint);

// Fills the record's attributes, date, time, size (0 for a directory) and
// name from the entry's lstat. name holds at most kMaxName bytes.
void describeEntry(const struct stat& status, std::string_view name, bool hiddenName,
                   bool mountPoint, FindRecord& record);

// The lstat of name relative to the descriptor directory (AT_FDCWD for a
// path; an empty name describes the descriptor itself), and whether the
// entry is the root of a mount. The same call asks for the entry's birth
// time, which the status carries in place of the access time (nothing in
// the layer reads an access time): birthOf reads it. A bind mount from the same file system keeps
// the device number of its parent; only the kernel's mount-root attribute
// tells it (where the kernel has no statx, the mount identifiers do:
// host_mounts.h). False when the entry cannot be described.
bool statEntry(int directory, const char* name, struct stat& status, bool& mountRoot);

// The birth time of an entry that statEntry described, in nanoseconds since
// 1970; 0 where the file system keeps none.
std::int64_t birthOf(const struct stat& status);

// The search rule: an entry without hidden, system or directory bits is
// always found; one with any of them only when each of its bits is in the
// mask. A volume label is never found.
bool passesMask(std::uint8_t attributes, std::uint8_t mask);

}  // namespace torsk::host

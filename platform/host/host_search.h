// The directory search of the host layer: findFirst and findNext.
//
// A pattern with "*" or "?" in its last part scans its directory: findFirst
// reads the names once, keeps those that match, sorted in byte order (so
// runs are reproducible), and the search then walks that snapshot, which the
// record owns. Each name is described (lstat, relative to the directory) only
// when its turn comes, so an entry deleted, renamed or removed meanwhile never
// comes back, and a name is given at most once. An entry that the mask keeps
// out by what the listing already told (a directory, a link, device, FIFO or
// socket, a dot-name) is passed over without an lstat. "." and ".." are not
// part of a scan, nor is a name with a "\" in it (no DOS path can name it):
// inside a walk, each such name that the search would have given is named
// as left, and so is a level whose listing fails part-way (the end of a
// listing and an error of it are told apart).
// A scan for directories only keeps no name that the listing reports as
// another kind, so the files of a directory cost it nothing but the listing.
//
// The directory searched, and the directory of a look-up, come from the walk:
// inside a walk they are reached through its descriptors, never by path.
//
// A pattern without wildcards is a direct look-up of that one entry. When its
// last part is empty (it ends with a separator) the directory itself is
// looked up. A look-up of "." or ".." finds the directory it stands for, with
// the directory bit and without the hidden bit.
#pragma once

#include "platform/host/host_layer.h"

#include <cstdint>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/host/host_walk.h"

namespace torsk::host {

// What a search gives: every entry that passes the mask, or only the
// directories among them. A scan for directories stores no name that the
// listing reports as another kind and describes none but directories (and
// names of unknown kind), so a directory of files costs one listing.
enum class SearchScope { everyEntry, directoriesOnly };

// The directory is the walk's (see host_walk.h); each entry given is noted
// as the one its level described last.
int findFirstEntry(HostWalk& walk, const char* pattern, std::uint8_t mask, FindRecord& record,
                   SearchScope scope = SearchScope::everyEntry);
// Goes on in the scope that findFirstEntry began.
int findNextEntry(FindRecord& record);

// The one entry that path names, its last part taken literally, in the
// reference tree of the walk.
int findLiteralEntry(HostWalk& walk, const char* path, std::uint8_t mask, FindRecord& record);

}  // namespace torsk::host

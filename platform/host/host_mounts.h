// Which mount an open descriptor is on, where the kernel has no statx mount
// attribute and no openat2: the walk's fallbacks compare mounts with it, so
// that a bind mount from the same file system (same device number) is still
// seen as the mount it is.
//
// Linux: the mount identifier is read from /proc/self/fdinfo.
#pragma once

#include "platform/host/host_layer.h"

#include <cstdint>

namespace torsk::host {

// The kernel's identifier of the mount the descriptor is on: from
// name_to_handle_at, or /proc/self/fdinfo where the file system gives no
// handles. False when neither tells.
bool mountIdOf(int descriptor, std::uint64_t& id);

// Whether both descriptors are known to be on the same mount (false when
// either cannot be told).
bool onSameMount(int first, int second);

// Whether the entry at name in the directory (AT_FDCWD for a path) is the
// root of a mount, by mount identifiers: on another mount than the directory
// that holds it. Where that cannot be told it counts as a mount root, which
// nothing acts on. With an empty name, the descriptor itself: a directory
// whose ".." is on another mount or is itself (the root); a file, or a
// directory whose ".." cannot be reached, is none here, since the walk's
// opens compared its mount with its directory's already.
bool isMountRootByIds(int directory, const char* name);

}  // namespace torsk::host

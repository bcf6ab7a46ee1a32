#include "platform/host/host_extents.h"
#include "platform/host/host_retry.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace torsk::host {

namespace {

constexpr std::uint32_t kExtentsPerCall = 64;
// A map longer than this is not kept: the file is then taken as one the file
// system would not map (a million extents is some 32 MiB of memory).
constexpr std::size_t kMostExtents = std::size_t{1} << 20;

// Extents whose bytes are not at a known place of the device: data not yet
// written out (delayed allocation), or preallocated space that holds none of
// the file's bytes.
constexpr std::uint32_t kNoPlace = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNWRITTEN;
// Data kept with metadata rather than in blocks of its own.
constexpr std::uint32_t kWithMetadata = FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL;

}  // namespace

ExtentMap mapExtents(int descriptor) {
    // The request and the extents that come back after it.
    alignas(struct fiemap) unsigned char request[sizeof(struct fiemap) + kExtentsPerCall * sizeof(fiemap_extent)];
    auto* head = reinterpret_cast<struct fiemap*>(request);
    ExtentMap map;
    std::uint64_t start = 0;
    for (;;) {
        std::memset(request, 0, sizeof request);
        head->fm_start = start;
        head->fm_length = FIEMAP_MAX_OFFSET - start;
        head->fm_extent_count = kExtentsPerCall;
        int result = retryOnInterrupt([&] { return ioctl(descriptor, FS_IOC_FIEMAP, head); });
        if (result != 0) {
            map.extents.clear();
            map.mapping = errno == EOPNOTSUPP || errno == ENOTTY || errno == EINVAL
                              ? ExtentMap::Mapping::unsupported
                              : ExtentMap::Mapping::notMapped;
            return map;
        }
        std::uint32_t got = std::min(head->fm_mapped_extents, kExtentsPerCall);
        bool last = got == 0;
        for (std::uint32_t i = 0; i < got; ++i) {
            const fiemap_extent& extent = head->fm_extents[i];
            map.extents.push_back({extent.fe_logical, extent.fe_physical, extent.fe_length, extent.fe_flags});
            if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
        }
        if (map.extents.size() > kMostExtents) {
            map.extents.clear();
            map.mapping = ExtentMap::Mapping::notMapped;
            return map;
        }
        if (last) break;
        const Extent& end = map.extents.back();
        std::uint64_t next = end.logical + end.length;
        if (end.length == 0 || next <= start || next >= FIEMAP_MAX_OFFSET) break;
        start = next;
    }
    map.mapping = ExtentMap::Mapping::mapped;
    return map;
}

ExtentFinding compareExtents(const ExtentMap& before, const ExtentMap& after) {
    if (before.mapping != ExtentMap::Mapping::mapped) return ExtentFinding::unknown;
    for (const Extent& extent : before.extents)
        if (extent.flags & FIEMAP_EXTENT_SHARED) return ExtentFinding::shared;
    for (const Extent& extent : before.extents)
        if (extent.flags & kWithMetadata) return ExtentFinding::inInode;
    if (after.mapping != ExtentMap::Mapping::mapped) return ExtentFinding::unknown;

    std::vector<Extent> now = after.extents;
    std::sort(now.begin(), now.end(), [](const Extent& a, const Extent& b) { return a.logical < b.logical; });
    bool unknown = false;
    for (const Extent& old : before.extents) {
        if (old.flags & kNoPlace) continue;
        // Each byte of the old extent must lie where it lay: covered by
        // extents of the new map at the same offset from the old place.
        std::uint64_t at = old.logical;
        const std::uint64_t end = old.logical + old.length;
        for (const Extent& extent : now) {
            if (at >= end) break;
            std::uint64_t extentEnd = extent.logical + extent.length;
            if (extentEnd <= at) continue;
            if (extent.logical > at) return ExtentFinding::moved;  // a hole where bytes lay
            if (extent.flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC)) {
                unknown = true;  // not on the device yet, even after the flush
            } else if ((extent.flags & kWithMetadata) ||
                       extent.physical + (at - extent.logical) != old.physical + (at - old.logical)) {
                return ExtentFinding::moved;
            }
            at = std::min(end, extentEnd);
        }
        if (at < end) return ExtentFinding::moved;
    }
    return unknown ? ExtentFinding::unknown : ExtentFinding::inPlace;
}

}  // namespace torsk::host

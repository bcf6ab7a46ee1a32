// Where a file's bytes lie on its device, and whether an overwrite in place
// reached them.
//
// Overwriting helps only where the new bytes land on the blocks that held
// the old ones. The file system says where a file's bytes lie (the FIEMAP
// ioctl); the map taken before the overwrite's first write and the one
// taken after its last flush tell whether the old blocks were written over,
// were only ever a copy held with another file (a reflinked copy, a
// snapshot), or were left behind when the file system wrote elsewhere.
//
// Linux: the extent map is the FS_IOC_FIEMAP ioctl (linux/fiemap.h).
#pragma once

#include "platform/host/host_layer.h"

#include <cstdint>
#include <vector>

namespace torsk::host {

// One extent of a file: logical..logical+length of the file lies at
// physical on the device, with the FIEMAP_EXTENT_* flags.
struct Extent {
    std::uint64_t logical = 0;
    std::uint64_t physical = 0;
    std::uint64_t length = 0;
    std::uint32_t flags = 0;
};

struct ExtentMap {
    enum class Mapping {
        mapped,       // the extents below are the file's, every one
        notMapped,    // the file system has FIEMAP but would not map the file
        unsupported,  // the file system has no FIEMAP
    };
    Mapping mapping = Mapping::unsupported;
    std::vector<Extent> extents;
};

// The extents of the file open at descriptor, as they stand (nothing is
// flushed first: data that has not reached the device yet has no place
// there, and forcing it out would only make one more copy).
ExtentMap mapExtents(int descriptor);

// What the overwrite did to the blocks that held the file.
enum class ExtentFinding {
    inPlace,   // every byte that lay on the device was written over where it lay
    shared,    // the blocks were shared with another file or a snapshot before
    moved,     // some bytes were written elsewhere: the old blocks are whole
    inInode,   // the data lay in the inode (or its metadata), which has no extents
    unknown,   // the file system would not tell, before or after
};

ExtentFinding compareExtents(const ExtentMap& before, const ExtentMap& after);

}  // namespace torsk::host

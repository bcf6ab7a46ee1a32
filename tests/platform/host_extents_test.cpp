// Where a file's bytes lie, before and after its overwrite: the comparison of
// the two maps, the map of a real file, and the file systems that the
// overwrite treats apart (the kernel's own, union file systems and their
// layers).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/host/host_extents.h"
#include "platform/host/host_filesystem.h"
#include "support/host_tree.h"

namespace torsk::host {
namespace {

namespace fs = std::filesystem;

ExtentMap mapped(std::vector<Extent> extents) { return {ExtentMap::Mapping::mapped, std::move(extents)}; }

constexpr std::uint32_t kLast = FIEMAP_EXTENT_LAST;

TEST(HostExtents, TheMapsBeforeAndAfterTellWhatTheOverwriteReached) {
    const ExtentMap notMapped{ExtentMap::Mapping::notMapped, {}};
    const ExtentMap unsupported{ExtentMap::Mapping::unsupported, {}};
    struct Case {
        const char* what;
        ExtentMap before;
        ExtentMap after;
        ExtentFinding finding;
    } cases[] = {
        {"one extent, written where it lay", mapped({{0, 1 << 20, 8192, kLast}}),
         mapped({{0, 1 << 20, 8192, kLast}}), ExtentFinding::inPlace},
        {"the file grew past its extent: the old bytes are still where they lay",
         mapped({{0, 1 << 20, 4096, kLast}}), mapped({{0, 1 << 20, 4096, 0}, {4096, 9 << 20, 4096, kLast}}),
         ExtentFinding::inPlace},
        {"the file system merged what it had split", mapped({{0, 1 << 20, 4096, 0}, {4096, (1 << 20) + 4096, 4096, kLast}}),
         mapped({{0, 1 << 20, 8192, kLast}}), ExtentFinding::inPlace},
        {"the new map in another order", mapped({{0, 100 << 12, 4096, 0}, {4096, 7 << 12, 4096, kLast}}),
         mapped({{4096, 7 << 12, 4096, kLast}, {0, 100 << 12, 4096, 0}}), ExtentFinding::inPlace},
        {"copy-on-write: the same range elsewhere", mapped({{0, 1 << 20, 8192, kLast}}),
         mapped({{0, 2 << 20, 8192, kLast}}), ExtentFinding::moved},
        {"half of it elsewhere", mapped({{0, 1 << 20, 8192, kLast}}),
         mapped({{0, 1 << 20, 4096, 0}, {4096, 5 << 20, 4096, kLast}}), ExtentFinding::moved},
        {"the same place, at another offset of the file", mapped({{0, 1 << 20, 4096, 0}, {4096, 2 << 20, 4096, kLast}}),
         mapped({{0, 2 << 20, 4096, 0}, {4096, 1 << 20, 4096, kLast}}), ExtentFinding::moved},
        {"a hole where bytes lay", mapped({{0, 1 << 20, 8192, kLast}}), mapped({{4096, (1 << 20) + 4096, 4096, kLast}}),
         ExtentFinding::moved},
        {"the file's start no longer mapped", mapped({{0, 1 << 20, 8192, kLast}}), mapped({}), ExtentFinding::moved},
        {"moved into the metadata", mapped({{0, 1 << 20, 4096, kLast}}),
         mapped({{0, 1 << 20, 4096, kLast | FIEMAP_EXTENT_DATA_INLINE}}), ExtentFinding::moved},
        {"a shared extent, even where written in place", mapped({{0, 1 << 20, 8192, kLast | FIEMAP_EXTENT_SHARED}}),
         mapped({{0, 1 << 20, 8192, kLast}}), ExtentFinding::shared},
        {"a shared extent among others", mapped({{0, 1 << 20, 4096, 0}, {4096, 3 << 20, 4096, kLast | FIEMAP_EXTENT_SHARED}}),
         mapped({{0, 7 << 20, 8192, kLast}}), ExtentFinding::shared},
        {"data in the inode", mapped({{0, 0, 60, kLast | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_NOT_ALIGNED}}),
         mapped({{0, 1 << 20, 8192, kLast}}), ExtentFinding::inInode},
        {"a tail packed with others", mapped({{0, 4096, 100, kLast | FIEMAP_EXTENT_DATA_TAIL}}),
         mapped({{0, 4096, 8192, kLast}}), ExtentFinding::inInode},
        // Bytes that had not reached the device were on no block of it.
        {"delayed allocation before", mapped({{0, 0, 8192, kLast | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN}}),
         mapped({{0, 5 << 20, 8192, kLast}}), ExtentFinding::inPlace},
        {"preallocated and never written", mapped({{0, 1 << 20, 8192, kLast | FIEMAP_EXTENT_UNWRITTEN}}),
         mapped({{0, 5 << 20, 8192, kLast}}), ExtentFinding::inPlace},
        {"an empty file", mapped({}), mapped({{0, 5 << 20, 8192, kLast}}), ExtentFinding::inPlace},
        {"still not on the device after the flush", mapped({{0, 1 << 20, 8192, kLast}}),
         mapped({{0, 0, 8192, kLast | FIEMAP_EXTENT_UNKNOWN}}), ExtentFinding::unknown},
        {"no map before", notMapped, mapped({{0, 1 << 20, 8192, kLast}}), ExtentFinding::unknown},
        {"no FIEMAP", unsupported, unsupported, ExtentFinding::unknown},
        {"no map after", mapped({{0, 1 << 20, 8192, kLast}}), notMapped, ExtentFinding::unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(compareExtents(c.before, c.after), c.finding) << c.what;
}

// The map of a real file on the test's file system, where it has FIEMAP.
TEST(HostExtents, ARealFileIsMappedWholeOnceItIsOnTheDevice) {
    testing::TempTree tree("torsk-extents");
    const fs::path path = tree.path() / "data.bin";
    // Every other 4 KiB written, 200 times: as many extents as holes allow,
    // more than one request's worth of them.
    int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    std::string block(4096, 'x');
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(pwrite(descriptor, block.data(), block.size(), static_cast<off_t>(i) * 8192), 4096);
    ASSERT_EQ(fsync(descriptor), 0);
    ExtentMap map = mapExtents(descriptor);
    if (map.mapping == ExtentMap::Mapping::unsupported) {
        close(descriptor);
        GTEST_SKIP() << "the temporary directory's file system has no FIEMAP";
    }
    ASSERT_EQ(map.mapping, ExtentMap::Mapping::mapped);
    std::uint64_t covered = 0;
    for (const Extent& extent : map.extents) covered += extent.length;
    EXPECT_EQ(covered, 200u * 4096);
    ASSERT_FALSE(map.extents.empty());
    EXPECT_EQ(map.extents.front().logical, 0u);
    EXPECT_EQ(map.extents.back().logical + map.extents.back().length, 199u * 8192 + 4096);
    EXPECT_TRUE(map.extents.back().flags & FIEMAP_EXTENT_LAST);
    close(descriptor);
}

TEST(HostExtents, TheKernelsOwnFileSystemsAreKnownByTheirTypes) {
    struct Case {
        std::int64_t type;
        const char* mountType;
        const char* name;  // nullptr: not the kernel's
    } cases[] = {
        {0x9FA0, "proc", "proc"},
        {0x62656572, "sysfs", "sysfs"},
        {0x01021994, "devtmpfs", "devtmpfs"},
        {0x858458F6, "devtmpfs", "devtmpfs"},
        {0x01021994, "tmpfs", nullptr},  // devtmpfs's type, a tmpfs of anyone's
        {0x01021994, "", nullptr},
        {0x64626720, "debugfs", "debugfs"},
        {0x74726163, "tracefs", "tracefs"},
        {0x73636673, "securityfs", "securityfs"},
        {0x62656570, "configfs", "configfs"},
        {0x0027E0EB, "cgroup", "cgroup"},
        {0x63677270, "cgroup2", "cgroup2"},
        {static_cast<std::int64_t>(0xDE5E81E4), "efivarfs", "efivarfs"},
        {static_cast<std::int64_t>(0xCAFE4A11), "bpf", "bpf"},
        {0x6165676C, "pstore", "pstore"},
        {0xEF53, "ext4", nullptr},
        {0, "", nullptr},
    };
    for (const Case& c : cases) {
        const char* name = kernelFileSystemOf(c.type, c.mountType);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << std::hex << c.type << " " << c.mountType;
            continue;
        }
        ASSERT_NE(name, nullptr) << c.name;
        EXPECT_STREQ(name, c.name);
        EXPECT_NE(std::string(kernelFileReason(name)).find(std::string(" ") + c.name + ","), std::string::npos)
            << kernelFileReason(name);
    }
}

TEST(HostExtents, TheOpenDirectoriesOfTheKernelsFileSystemsAreTold) {
    // Every mount of a kernel's file system this machine has, and the
    // temporary directory, which is none.
    std::vector<std::pair<std::string, std::string>> places;  // mount point, type
    testing::TempTree tree("torsk-kernel");
    places.emplace_back(tree.path().string(), "");
    for (const MountEntry& entry : parseMountInfo(testing::readFile("/proc/self/mountinfo"))) {
        for (const char* type : {"proc", "sysfs", "devtmpfs", "cgroup", "cgroup2", "debugfs", "tracefs",
                                 "securityfs", "configfs", "bpf", "pstore", "efivarfs", "tmpfs"})
            if (entry.type == type) places.emplace_back(entry.mountPoint, entry.type == "tmpfs" ? "" : entry.type);
    }
    OverwriteLimits limits;
    int looked = 0;
    for (const auto& [place, type] : places) {
        int descriptor = open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) continue;
        ++looked;
        const char* name = limits.kernelFileSystemAt(descriptor);
        close(descriptor);
        if (type.empty()) {
            EXPECT_EQ(name, nullptr) << place;
        } else {
            ASSERT_NE(name, nullptr) << place;
            EXPECT_EQ(name, type) << place;
        }
    }
    EXPECT_GT(looked, 2);
}

TEST(HostExtents, AnOverlaysLowerLayersAreReadFromItsOptions) {
    struct Case {
        const char* what;
        const char* superOptions;
        std::vector<std::string> layers;
    } cases[] = {
        {"one layer", "rw,lowerdir=/l,upperdir=/u,workdir=/w", {"/l"}},
        {"layers topmost first", "rw,lowerdir=/a:/b:/c,upperdir=/u,workdir=/w,uuid=on", {"/a", "/b", "/c"}},
        {"data-only layers after \"::\"", "ro,lowerdir=/a::/data", {"/a", "/data"}},
        {"a colon escaped in a name", "rw,lowerdir=/x\\:y:/z,upperdir=/u", {"/x:y", "/z"}},
        {"octal escapes of the mount table", "rw,lowerdir=/with\\040space\\054comma,upperdir=/u",
         {"/with space,comma"}},
        {"one layer an option", "rw,lowerdir+=/a,lowerdir+=/b:c,datadir+=/d,upperdir=/u", {"/a", "/b:c", "/d"}},
        {"no lower layer named", "rw,upperdir=/u", {}},
    };
    for (const Case& c : cases) {
        MountEntry entry;
        entry.type = "overlay";
        entry.superOptions = c.superOptions;
        EXPECT_EQ(overlayLowerLayers(entry), c.layers) << c.what;
    }
}

TEST(HostExtents, AFileIsFoundInTheTopmostLowerLayerThatHasIt) {
    testing::TempTree tree("torsk-layers");
    const fs::path top = tree.path() / "top";
    const fs::path bottom = tree.path() / "bottom";
    testing::writeFile(top / "d" / "both.txt", "top");
    testing::writeFile(bottom / "d" / "both.txt", "bottom");
    testing::writeFile(bottom / "d" / "deep.txt", "bottom");
    fs::create_directories(bottom / "d" / "dir.txt");
    MountEntry overlay;
    overlay.root = "/";
    overlay.mountPoint = "/merged";
    overlay.type = "overlay";
    overlay.superOptions = "rw,lowerdir=" + top.string() + ":" + bottom.string() + ",upperdir=/u,workdir=/w";
    struct Case {
        const char* path;
        std::optional<std::string> copy;
    } cases[] = {
        {"/merged/d/both.txt", (top / "d" / "both.txt").string()},
        {"/merged/d/deep.txt", (bottom / "d" / "deep.txt").string()},
        {"/merged/d/new.txt", ""},
        {"/merged/d/dir.txt", ""},  // a directory is no copy of a file
        {"/elsewhere/d/both.txt", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(lowerLayerCopyOf(overlay, c.path), c.copy) << c.path;

    // A bind mount of a directory of the overlay.
    MountEntry bound = overlay;
    bound.root = "/d";
    bound.mountPoint = "/b";
    EXPECT_EQ(lowerLayerCopyOf(bound, "/b/deep.txt"), (bottom / "d" / "deep.txt").string());

    // A layer that cannot be seen from here (another mount namespace's):
    // nothing can be told.
    MountEntry hidden = overlay;
    hidden.superOptions = "rw,lowerdir=" + top.string() + ":/no/such/layer,upperdir=/u";
    EXPECT_EQ(lowerLayerCopyOf(hidden, "/merged/d/new.txt"), std::nullopt);
}

TEST(HostExtents, UnionFileSystemsAndExtsInlineDataAreWarnedOf) {
    MountEntry overlay;
    overlay.type = "overlay";
    MountEntry unionFuse;
    unionFuse.type = "fuse.unionfs";
    MountEntry sshfs;
    sshfs.type = "fuse.sshfs";
    MountEntry ext4;
    ext4.type = "ext4";
    struct Case {
        const char* what;
        std::int64_t type;
        const MountEntry* entry;
        const char* extOptions;
        bool inlineData;
        const char* fileSystem;  // nullptr: none
        const char* mayRemain;   // a part of it
    } cases[] = {
        {"overlay", 0x794C7630, &overlay, "", false, "overlay, a union file system", "lower layer"},
        {"overlay without an entry", 0x794C7630, nullptr, "", false, "overlay, a union file system", "lower layer"},
        {"aufs", 0x61756673, nullptr, "", false, "aufs, a union file system", "lower layer"},
        {"unionfs through FUSE", 0x65735546, &unionFuse, "", false, "fuse.unionfs, a union file system", "lower layer"},
        {"sshfs stays a network one", 0x65735546, &sshfs, "", false, "fuse.sshfs, a network file system", "server"},
        {"ext4 with inline_data", 0xEF53, &ext4, "rw\n", true, "ext4 with inline_data", "inodes"},
        {"ext4 without", 0xEF53, &ext4, "rw\n", false, nullptr, nullptr},
        {"ext4 data=journal and inline_data", 0xEF53, &ext4, "data=journal\n", true,
         "ext4 mounted data=journal with inline_data", "inodes"},
    };
    for (const Case& c : cases) {
        auto limit = overwriteLimitOf(c.type, c.entry, c.extOptions, c.inlineData);
        if (c.fileSystem == nullptr) {
            EXPECT_FALSE(limit.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(limit.has_value()) << c.what;
        EXPECT_EQ(limit->fileSystem, c.fileSystem) << c.what;
        EXPECT_NE(limit->mayRemain.find(c.mayRemain), std::string::npos) << c.what << ": " << limit->mayRemain;
    }
}

TEST(HostExtents, MountInfoGivesEachMountsRootAndSource) {
    auto entries = parseMountInfo(
        "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "63 22 7:1 /sub\\040dir /bound rw,relatime - ext4 /dev/loop\\0401 rw\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].root, "/");
    EXPECT_EQ(entries[0].source, "/dev/vda");
    EXPECT_EQ(entries[1].root, "/sub dir");
    EXPECT_EQ(entries[1].source, "/dev/loop 1");
}

}  // namespace
}  // namespace torsk::host

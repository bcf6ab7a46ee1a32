// The file systems where overwriting in place cannot reach every copy: how
// mountinfo is read, which entry holds a file, which kinds are named and in
// what words, and the directory sync.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host_filesystem.h"
#include "support/host_tree.h"

namespace torsk::host {
namespace {

namespace fs = std::filesystem;

// Tests the reading of mountinfo and the judgement built on it with fixed text, so the results do
// not depend on the mounts of the machine. parseMountInfo turns the text into entries,
// mountEntryFor picks the one that holds a file, overwriteLimitOf weighs a type number together
// with such an entry and ext's option list, and overwriteWarningLine puts the limit into words.
// Tests take entries by index, so a line inserted in the middle of the text would shift the ones
// they mean.
constexpr char kMountInfo[] =
    "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
    "30 22 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=100k\n"
    "51 22 0:44 / /mnt/b rw,relatime - btrfs /dev/loop0 rw,space_cache=v2,subvolid=5,subvol=/\n"
    "50 22 7:1 / /mnt/with\\040space rw,relatime shared:7 - ext4 /dev/loop1 rw,nodelalloc,data=journal\n"
    "60 22 0:50 / /home/u/remote rw,nosuid - fuse.sshfs u@host:/ rw,user_id=0\n"
    "61 22 0:51 / /media/stick rw - fuse.fusefat /dev/sdb1 rw\n"
    "62 22 0:52 / /srv/nfs rw - nfs4 server:/export rw,vers=4.2\n"
    "63 22 7:1 /sub /bound rw,relatime - ext4 /dev/loop1 rw,nodelalloc,data=journal\n"
    "not a mountinfo line\n";

TEST(HostFileSystem, MountInfoIsReadFieldByField) {
    auto entries = parseMountInfo(kMountInfo);
    ASSERT_EQ(entries.size(), 8u);  // the last line is left out
    // The hardest line of the text: the mount point holds an octal escape, \040 for a space, and
    // the optional shared:7 pushes the dash one field further. Type and super options therefore
    // have to be found from the dash, not by a fixed column.
    const MountEntry& journal = entries[3];
    EXPECT_EQ(journal.major, 7u);
    EXPECT_EQ(journal.minor, 1u);
    EXPECT_EQ(journal.mountPoint, "/mnt/with space");  // after the optional field, the escape decoded
    EXPECT_EQ(journal.type, "ext4");
    // The options before the dash and those after the source stay in separate fields, since
    // data=journal can stand in either.
    EXPECT_EQ(journal.mountOptions, "rw,relatime");
    EXPECT_EQ(journal.superOptions, "rw,nodelalloc,data=journal");
    // The part after "fuse." is kept, because it alone tells a network file system from a local
    // one under FUSE.
    EXPECT_EQ(entries[4].type, "fuse.sshfs");
}

TEST(HostFileSystem, TheEntryOfAFileIsFoundByDeviceAndThenByPath) {
    auto entries = parseMountInfo(kMountInfo);
    struct Case {
        unsigned major, minor;
        const char* path;
        const char* mountPoint;  // "" for none
    } cases[] = {
        {254, 0, "/etc/passwd", "/"},
        {0, 27, "/dev/shm/x", "/dev/shm"},
        // The same device mounted twice: the mount that holds the path.
        {7, 1, "/bound/a/b", "/bound"},
        {7, 1, "/mnt/with space/a", "/mnt/with space"},
        // On the device, though its path is neither: the device's first.
        {7, 1, "/elsewhere", "/mnt/with space"},
        // A btrfs subvolume has a device no entry shows: by path, and a
        // mount point that is a mere prefix of a name does not hold it.
        {0, 45, "/mnt/b/sub/file", "/mnt/b"},
        {0, 45, "/mnt/bx/file", "/"},
    };
    // Device 7:1 matches two entries, and "/bound/a/b" lies under the second, so that one wins.
    // Device 0:45 matches none, so the path decides: "/" and "/mnt/b" both hold "/mnt/b/sub/file"
    // and the longer is taken, while in "/mnt/bx/file" no slash follows "/mnt/b", which leaves
    // "/".
    for (const auto& c : cases) {
        auto entry = mountEntryFor(entries, c.major, c.minor, c.path);
        // This must end the test on failure, since the next line dereferences the entry.
        ASSERT_TRUE(entry.has_value()) << c.path;
        EXPECT_EQ(entry->mountPoint, c.mountPoint) << c.path;
    }
    // With no entries there is no fallback such as "/", so callers must be ready for an empty
    // result.
    EXPECT_FALSE(mountEntryFor({}, 1, 2, "/x").has_value());
}

TEST(HostFileSystem, TheKindsWhereOverwritingCannotReachAreNamed) {
    auto entries = parseMountInfo(kMountInfo);
    MountEntry plainExt4 = entries[0];
    MountEntry journalExt4 = entries[3];
    // A copy with two fields changed: its super options stay "rw,discard", so data=journal is to
    // be found in the mount options alone.
    MountEntry ext3Mount = plainExt4;
    ext3Mount.type = "ext3";
    ext3Mount.mountOptions = "rw,data=journal";
    MountEntry sshfs = entries[4];
    MountEntry fusefat = entries[5];
    MountEntry nfs = entries[6];
    // The rows point at the local entries above, which must outlive the table. A null entry stands
    // for a file whose mount was not found. Unlike the comma-separated options of mountinfo,
    // extOptions has one option on a line, and a whole line must match: "data=journalx" does not
    // count.
    struct Case {
        const char* what;
        std::int64_t type;
        const MountEntry* entry;
        const char* extOptions;
        const char* fileSystem;  // nullptr: overwriting reaches
    } cases[] = {
        {"btrfs", 0x9123683E, nullptr, "", "btrfs, copy-on-write"},
        {"bcachefs", 0xCA451A4E, nullptr, "", "bcachefs, copy-on-write"},
        {"zfs", 0x2FC12FC1, nullptr, "", "zfs, copy-on-write"},
        {"nilfs2", 0x3434, nullptr, "", "nilfs2, copy-on-write"},
        {"f2fs", 0xF2F52010, nullptr, "", "f2fs, log-structured"},
        {"tmpfs", 0x01021994, nullptr, "", "tmpfs, in memory"},
        {"ext4", 0xEF53, &plainExt4, "rw\nbsddf\ndata=ordered\n", nullptr},
        {"ext2 without an entry", 0xEF53, nullptr, "", nullptr},
        {"ext4 data=journal in mountinfo", 0xEF53, &journalExt4, "", "ext4 mounted data=journal"},
        {"ext3 data=journal as a mount option", 0xEF53, &ext3Mount, "", "ext3 mounted data=journal"},
        // The superblock's default, which mountinfo does not show.
        {"ext4 data=journal in ext's own list", 0xEF53, &plainExt4, "rw\ndata=journal\n",
         "ext4 mounted data=journal"},
        {"ext4 with a look-alike option", 0xEF53, &plainExt4, "rw\ndata=journalx\n", nullptr},
        {"nfs4", 0x6969, &nfs, "", "nfs4, a network file system"},
        {"nfs without an entry", 0x6969, nullptr, "", "nfs, a network file system"},
        {"cifs", 0xFF534D42, nullptr, "", "cifs, a network file system"},
        {"9p", 0x01021997, nullptr, "", "9p, a network file system"},
        {"ceph", 0x00C36400, nullptr, "", "ceph, a network file system"},
        {"sshfs", 0x65735546, &sshfs, "", "fuse.sshfs, a network file system"},
        {"a FUSE file system on a local disk", 0x65735546, &fusefat, "", nullptr},
        {"xfs", 0x58465342, nullptr, "", nullptr},
    };
    for (const auto& c : cases) {
        // The number does not settle every case. 0xEF53 covers ext2, ext3 and ext4, and 0x65735546
        // any FUSE file system, so there the entry gives the name and the options or subtype
        // decide: fuse.sshfs is limited, fuse.fusefat is not.
        auto limit = overwriteLimitOf(c.type, c.entry, c.extOptions);
        if (c.fileSystem == nullptr) {
            EXPECT_FALSE(limit.has_value()) << c.what;
            // Skips the checks below, which would read an empty limit and a null name.
            continue;
        }
        ASSERT_TRUE(limit.has_value()) << c.what;
        EXPECT_EQ(limit->fileSystem, c.fileSystem) << c.what;
        // The table asks merely for some text here; the next test pins the exact words for two
        // kinds.
        EXPECT_FALSE(limit->mayRemain.empty()) << c.what;
    }
}

TEST(HostFileSystem, TheWarningNamesThePlaceTheFileSystemAndWhatMayRemain) {
    auto limit = overwriteLimitOf(0x9123683E, nullptr, "");
    ASSERT_TRUE(limit.has_value());
    // The place is printed just as the caller passes it, here as a DOS path, and the line carries
    // no newline of its own.
    EXPECT_EQ(overwriteWarningLine(*limit, "C:\\mnt\\b"),
              "warning: C:\\mnt\\b is btrfs, copy-on-write: the old contents may remain in the blocks they "
              "were first written to, and in snapshots");
    // Ext's own list is enough without a mount entry. With no type to read, the name falls back to
    // ext4.
    auto journal = overwriteLimitOf(0xEF53, nullptr, "data=journal\n");
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(overwriteWarningLine(*journal, "C:\\j"),
              "warning: C:\\j is ext4 mounted data=journal: a copy of the contents may remain in the "
              "journal");
}

}  // namespace
}  // namespace torsk::host

// Proof on a real disk: a file of random bytes is written to a small ext2,
// ext4 or FAT image, the image is remounted so that nothing of it is left in
// a cache, torsk deletes the file, and the raw image is searched for what is
// left of the file's bytes and of its name.
//
// After /O and after /G not one 512-byte sector of the contents may be left;
// after a plain deletion they all are (so the search can fail). Nor may any
// 12-byte piece of the file's name be left, as it stands or in UTF-16 (as
// FAT's long-name entries hold it): on FAT a plain deletion leaves them (the
// entries are only marked free), and so would a rename to a shorter name
// alone, which rewrites only the first of the old name's entries. Each file
// system prints one line of what it found.
//
// Each run deletes one file in a new image, as a directory's first deletion:
// fusefat puts a renamed entry into the first free run of entries that can
// hold it, so in a directory where files were deleted before, the new name
// may go there instead of over the old one.
//
// The file system's own records stay out of reach: ext4's journal keeps the
// copy of the directory block that was written when the file was made, name
// included; the test shows that every copy of the name lies in the journal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/system_tools.h"
#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/loop_rotational.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runTool;
using testing::toolPath;

constexpr std::size_t kImageBytes = 16 * 1024 * 1024;
constexpr std::size_t kMarkerBytes = 256 * 1024;
constexpr std::size_t kSector = 512;
constexpr std::size_t kMarkerSectors = kMarkerBytes / kSector;
constexpr std::size_t kBlockBytes = 1024;  // the ext images' block size
// A long name, which FAT keeps in five long-name entries, and an 8.3 name,
// which every file system stores as it stands.
constexpr char kLongName[] = "kept-secret-Qv3Xk9mZ-a-long-and-distinctive-file-name.dat";
constexpr char kShortName[] = "SECRETNM.DAT";
constexpr std::size_t kNamePiece = 12;

std::string randomBytes(std::size_t count) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937_64 random(seed);
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; i += 8) {
        std::uint64_t value = random();
        for (std::size_t j = 0; j < 8 && i + j < count; ++j) bytes[i + j] = static_cast<char>(value >> (8 * j));
    }
    return bytes;
}

std::vector<std::size_t> offsetsOf(std::string_view text, std::string_view part) {
    std::vector<std::size_t> offsets;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) offsets.push_back(at);
    return offsets;
}

std::string utf16(std::string_view ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// What is searched for of a name: every piece of kNamePiece bytes, as it
// stands and in UTF-16 (from a character boundary on), and for an 8.3 name
// FAT's short entry after deletion, its first byte overwritten ("ECRETNMDAT").
std::vector<std::string> namePieces(std::string_view name) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at + kNamePiece <= name.size(); ++at) pieces.emplace_back(name.substr(at, kNamePiece));
    const std::string wide = utf16(name);
    for (std::size_t at = 0; at + kNamePiece <= wide.size(); at += 2) pieces.push_back(wide.substr(at, kNamePiece));
    std::size_t dot = name.find('.');
    if (name.size() <= 12 && dot != std::string_view::npos && dot <= 8) {
        std::string entry = std::string(name.substr(0, dot)) + std::string(8 - dot, ' ') +
                            std::string(name.substr(dot + 1)) + std::string(3 - (name.size() - dot - 1), ' ');
        pieces.push_back(entry.substr(1));
    }
    return pieces;
}

bool isMounted(const fs::path& directory) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, target, rest;
    while (mounts >> device >> target && std::getline(mounts, rest)) {
        if (target == directory.string()) return true;
    }
    return false;
}

bool waitUntil(const std::function<bool()>& condition) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Whether the process has ended (gone, or a zombie nobody has reaped).
bool processEnded(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

// What the raw image still holds of the file.
struct Residue {
    std::size_t sectors = 0;       // the marker's 512-byte sectors found anywhere
    std::size_t pieces = 0;        // occurrences of a 64-byte piece of it
    std::size_t whole = 0;         // occurrences of the whole marker in one run
    std::size_t names = 0;         // pieces of the name
    std::size_t namesOutsideJournal = 0;
};

// One file-system image with its mount point, in a directory of its own.
class DiskImage {
public:
    DiskImage(const fs::path& directory, std::string type)
        : image_(directory / (type + ".img")), mountPoint_(directory / "mnt"), type_(std::move(type)) {
        fs::create_directories(mountPoint_);
    }
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;
    ~DiskImage() { unmount(); }

    const fs::path& mountPoint() const { return mountPoint_; }
    bool isFat() const { return type_ == "fat"; }

    // A fresh file system over the whole image; "" or the reason it failed.
    std::string format() {
        { std::ofstream(image_, std::ios::binary | std::ios::trunc); }
        fs::resize_file(image_, kImageBytes);
        ProcessResult made;
        if (isFat()) made = runTool({"mkfs.vfat", image_.string()});
        else made = runTool({"mkfs." + type_, "-q", "-F", "-b", std::to_string(kBlockBytes), image_.string()});
        return made.exitCode == 0 ? "" : "mkfs failed: " + made.output + made.errors;
    }

    // FAT through fusefat (the DOS file system in user space, in the
    // foreground so that its end can be awaited), ext through a loop device.
    bool mount() {
        if (isFat()) {
            std::string command = "'" + toolPath("fusefat") + "' -f -s -o rw+ '" + image_.string() + "' '" +
                                  mountPoint_.string() + "' </dev/null >/dev/null 2>&1 & echo $!";
            auto started = testing::runProcess({"/bin/sh", "-c", command}, "/", "", true);
            fuseDaemon_ = started.output.substr(0, started.output.find('\n'));
            mounted_ = !fuseDaemon_.empty() && waitUntil([&] { return isMounted(mountPoint_); });
        } else {
            mounted_ = runTool({"mount", "-o", "loop", image_.string(), mountPoint_.string()}).exitCode == 0;
        }
        return mounted_;
    }

    // Unmounts and, for fusefat, waits until the daemon has written all it
    // holds and ended.
    bool unmount() {
        if (!mounted_) return true;
        mounted_ = false;
        bool done = runTool({"umount", mountPoint_.string()}).exitCode == 0;
        if (!done) runTool({"umount", "-l", mountPoint_.string()});
        if (!fuseDaemon_.empty()) {
            done = waitUntil([&] { return processEnded(fuseDaemon_); }) && done;
            fuseDaemon_.clear();
        }
        return done;
    }

    std::string raw() const { return testing::readFile(image_); }

    // The byte ranges of ext4's journal in the image (empty without one).
    testing::ByteRanges journalRanges() const {
        return type_ == "ext4" ? testing::extJournalRanges(image_, kBlockBytes) : testing::ByteRanges{};
    }

    Residue residueOf(const std::string& marker, std::string_view name) const {
        const std::string image = raw();
        Residue residue;
        // File data begins at a block boundary, so every sector of it lies
        // on a sector boundary of the image.
        std::unordered_set<std::string_view> sectors;
        for (std::size_t at = 0; at + kSector <= image.size(); at += kSector)
            sectors.insert(std::string_view(image).substr(at, kSector));
        for (std::size_t at = 0; at < marker.size(); at += kSector)
            residue.sectors += sectors.count(std::string_view(marker).substr(at, kSector));
        residue.pieces = offsetsOf(image, std::string_view(marker).substr(100000, 64)).size();
        residue.whole = offsetsOf(image, marker).size();

        std::vector<std::size_t> names;
        for (const std::string& piece : namePieces(name))
            for (std::size_t at : offsetsOf(image, piece)) names.push_back(at);
        residue.names = names.size();
        const testing::ByteRanges journal = journalRanges();
        for (std::size_t at : names) {
            if (!testing::insideAny(journal, at)) ++residue.namesOutsideJournal;
        }
        return residue;
    }

private:
    fs::path image_;
    fs::path mountPoint_;
    std::string type_;
    bool mounted_ = false;
    std::string fuseDaemon_;
};

std::string capabilityMissing(const std::string& type) {
    if (!testing::runningAsRoot()) return "not root: no file-system images can be mounted";
    if (type == "fat") {
        if (toolPath("mkfs.vfat").empty()) return "no mkfs.vfat (dosfstools)";
        if (toolPath("fusefat").empty()) return "no fusefat";
        if (!fs::exists("/dev/fuse")) return "no /dev/fuse";
        return "";
    }
    if (toolPath("mkfs." + type).empty()) return "no mkfs." + type + " (e2fsprogs)";
    if (toolPath("debugfs").empty()) return "no debugfs (e2fsprogs) to find the journal";
    if (toolPath("losetup").empty() || runTool({"losetup", "-f"}).exitCode != 0) return "no free loop device";
    return "";
}

class ResidueOnDisk : public ::testing::TestWithParam<std::string> {
protected:
    // Writes the marker under the name, remounts, runs torsk with the
    // switches on it and unmounts; gives what the image holds then.
    Residue deleteAndSearch(const std::vector<std::string>& switches, const std::string& name) {
        testing::TempTree temp("torsk-residue");
        DiskImage disk(temp.path(), GetParam());
        std::string trouble = disk.format();
        EXPECT_EQ(trouble, "");
        if (!trouble.empty()) return {};
        EXPECT_TRUE(disk.mount());
        const std::string marker = randomBytes(kMarkerBytes);
        testing::writeFile(disk.mountPoint() / name, marker);
        runTool({"sync"});
        EXPECT_TRUE(disk.unmount());
        // Written whole before the run, or the search would prove nothing.
        Residue written = disk.residueOf(marker, name);
        EXPECT_EQ(written.sectors, kMarkerSectors);
        EXPECT_TRUE(disk.mount());
        // A loop device takes after the disk that holds its image: held
        // rotational, so that no warning of a disk that levels its wear
        // comes where this test looks for none.
        testing::LoopRotational rotational(disk.mountPoint(), true);
        EXPECT_EQ(testing::readFile(disk.mountPoint() / name), marker);

        std::vector<std::string> argv{testing::torskBinary()};
        argv.insert(argv.end(), switches.begin(), switches.end());
        argv.push_back(name);
        auto result = testing::runProcess(argv, disk.mountPoint().string(), "", true);
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
        EXPECT_EQ(result.output.find("OVERWRITE FAILED!"), std::string::npos) << result.output;
        // None of these is a file system where overwriting cannot reach.
        EXPECT_EQ(result.errors, "");
        const std::string summary = "1 file deleted.\n";
        EXPECT_TRUE(result.output.size() >= summary.size() &&
                    result.output.compare(result.output.size() - summary.size(), summary.size(), summary) == 0)
            << result.output;
        // Nothing is left under any name: no one-character scrub name either.
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(disk.mountPoint()))
            if (entry.path().filename() != "lost+found") left.insert(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.size() << " entries left";

        EXPECT_TRUE(disk.unmount());
        return disk.residueOf(marker, name);
    }
};

TEST_P(ResidueOnDisk, OverwriteLeavesNoSectorOfTheContentsNorPieceOfTheName) {
    std::string missing = capabilityMissing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;

    Residue plain = deleteAndSearch({}, kLongName);
    Residue once = deleteAndSearch({"/O"}, kLongName);
    Residue eight = deleteAndSearch({"/G"}, kLongName);
    Residue shortName = deleteAndSearch({"/O"}, kShortName);
    if (HasFailure()) return;

    // A plain deletion leaves the contents where they were.
    EXPECT_EQ(plain.sectors, kMarkerSectors);
    EXPECT_GE(plain.pieces, 1u);
    for (const Residue* overwritten : {&once, &eight, &shortName}) {
        EXPECT_EQ(overwritten->sectors, 0u);
        EXPECT_EQ(overwritten->pieces, 0u);
        EXPECT_EQ(overwritten->whole, 0u);
        // Pieces of the name only where no file operation reaches: ext4's
        // journal. Without one, none at all.
        EXPECT_EQ(overwritten->namesOutsideJournal, 0u);
        if (GetParam() != "ext4") {
            EXPECT_EQ(overwritten->names, 0u);
        }
    }
    if (GetParam() == "fat") {
        // FAT marks a deleted entry and leaves its name; the scrub's rename
        // to a name of the same length writes every entry over first.
        EXPECT_GE(plain.names, 1u);
    }

    auto row = [](const Residue& r) {
        return std::to_string(r.sectors) + "/" + std::to_string(kMarkerSectors) + " sectors, " +
               std::to_string(r.pieces) + " 64-byte pieces, " + std::to_string(r.whole) + " whole; name pieces " +
               std::to_string(r.names) + " (" + std::to_string(r.names - r.namesOutsideJournal) + " in the journal)";
    };
    std::cout << "[ residue  ] " << GetParam() << " after /O: " << row(once) << "\n"
              << "[ residue  ] " << GetParam() << " after /O, 8.3 name: " << row(shortName) << "\n"
              << "[ residue  ] " << GetParam() << " after /G: " << row(eight) << "\n"
              << "[ residue  ] " << GetParam() << " after plain deletion: " << row(plain) << "\n";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ResidueOnDisk, ::testing::Values("ext2", "ext4", "fat"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace torsk

#include "platform/host/host_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/host/host_entries.h"
#include "platform/host/host_mounts.h"
#include "platform/host/host_paths.h"

namespace torsk::host {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
// A directory that may be passed through but not read still serves its
// entries' look-ups and operations by name, as a path through it would.
constexpr int kPassageFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Whether ancestor is hostPath itself or one of the directories above it.
bool isAtOrAbove(std::string_view ancestor, std::string_view hostPath) {
    if (ancestor == "/") return true;
    if (hostPath.size() < ancestor.size() || hostPath.substr(0, ancestor.size()) != ancestor) return false;
    return hostPath.size() == ancestor.size() || hostPath[ancestor.size()] == '/';
}

// The first component of hostPath below ancestor (which is at or above it
// and not it).
std::string_view nextComponentBelow(std::string_view ancestor, std::string_view hostPath) {
    std::string_view rest = hostPath.substr(ancestor == "/" ? 1 : ancestor.size() + 1);
    return rest.substr(0, rest.find('/'));
}

std::string childPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path != "/") path += '/';
    path += name;
    return path;
}

bool kernelHasOpenat2 = true;

// Descriptors that a level's own work needs beyond the level itself: the
// open file of an overwrite step, the listing, an entry's path descriptor,
// a rename's claim, and some to spare. A level whose descriptor would leave
// fewer free is not entered: its files could not be opened, and an
// overwrite that cannot open its file leaves the contents behind.
constexpr int kDescriptorReserve = 16;

// Whether a new descriptor leaves the reserve free. Descriptors are given
// lowest first, so the number of the newest tells how many are in use.
bool leavesReserve(int descriptor) {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return static_cast<rlim_t>(descriptor) + kDescriptorReserve < limit.rlim_cur;
}

// Opens name in the parent directory as a level at hostPath, without
// following a link in it: readable where it may be read, else only to pass
// through. nullptr when it cannot be opened or described; mountRoot says
// whether it is the root of a mount.
LevelHandle openChildLevel(int parent, const std::string& name, std::string hostPath, bool sameFileSystem,
                           bool& mountRoot) {
    int descriptor = openBeneath(parent, name.c_str(), kDirectoryFlags, sameFileSystem);
    if (descriptor < 0 && errno == EACCES)
        descriptor = openBeneath(parent, name.c_str(), kPassageFlags, sameFileSystem);
    if (descriptor < 0) return nullptr;
    auto level = std::make_shared<DirectoryLevel>();
    level->descriptor = descriptor;
    level->hostPath = std::move(hostPath);
    struct stat status;
    if (!statEntry(descriptor, "", status, mountRoot)) return nullptr;
    level->identity = identityOf(status);
    return level;
}

// openBeneath where the kernel has no openat2: one openat with O_NOFOLLOW
// per component, each through the descriptor of the one before, so that no
// link is followed anywhere. What openat2's resolve flags promise is kept by
// hand: a name that climbs ("..") or starts at the root is refused with
// EXDEV, as RESOLVE_BENEATH refuses it; with sameFileSystem every step must
// stay on the mount it starts on (by mount identifier, which sees a bind
// mount from the same file system too), else EXDEV, as RESOLVE_NO_XDEV.
int openBeneathByComponents(int directory, const char* name, int flags, bool sameFileSystem) {
    std::string_view rest(name);
    if (rest.empty() || rest.front() == '/') {
        errno = rest.empty() ? ENOENT : EXDEV;
        return -1;
    }
    int current = directory;  // not ours to close while it is the caller's
    auto release = [&](int descriptor) {
        if (descriptor != directory) close(descriptor);
    };
    while (true) {
        std::size_t slash = rest.find('/');
        std::string component(rest.substr(0, slash));
        while (slash != std::string_view::npos && slash < rest.size() && rest[slash] == '/') ++slash;
        bool last = slash == std::string_view::npos || slash >= rest.size();
        if (component == "..") {
            release(current);
            errno = EXDEV;
            return -1;
        }
        int stepFlags = last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next;
        do {
            next = openat(current, component.c_str(), stepFlags);
        } while (next < 0 && errno == EINTR);
        // A name it made itself (O_CREAT | O_EXCL) is on the directory's own mount.
        bool made = last && (flags & O_CREAT) && (flags & O_EXCL);
        if (next >= 0 && sameFileSystem && !made && !onSameMount(current, next)) {
            close(next);
            next = -1;
            errno = EXDEV;
        }
        int saved = errno;
        release(current);
        errno = saved;
        if (next < 0 || last) return next;
        current = next;
        rest = rest.substr(slash);
    }
}

}  // namespace

Identity identityOf(const struct stat& status) {
    return Identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                    static_cast<std::uint32_t>(status.st_mode & S_IFMT)};
}

DirectoryLevel::~DirectoryLevel() {
    if (descriptor >= 0) close(descriptor);
}

int openBeneath(int directory, const char* name, int flags, bool sameFileSystem) {
    int descriptor;
    if (kernelHasOpenat2) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS |
                      (sameFileSystem ? RESOLVE_NO_XDEV : 0);
        // EAGAIN: the kernel saw a rename race during the look-up; a few
        // tries, not an endless loop an attacker could keep going.
        int tries = 0;
        do {
            descriptor = static_cast<int>(syscall(SYS_openat2, directory, name, &how, sizeof how));
        } while (descriptor < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < 8)));
        if (descriptor >= 0 || errno != ENOSYS) return descriptor;
        kernelHasOpenat2 = false;
    }
    return openBeneathByComponents(directory, name, flags, sameFileSystem);
}

bool HostWalk::begin(const char* pattern, const char* referenceDir, bool directoryArgument) {
    end();
    // The working directory as it is now maps every relative path of this
    // walk: read once, not once per call.
    char directory[kPathCapacity];
    working_ = getcwd(directory, sizeof directory) != nullptr ? directory : "";
    haveWorking_ = true;
    active_ = true;

    PathParts parts;
    splitDosPath(pattern, parts);
    std::string directoryPart = std::string(parts.drive) + parts.directory;
    char hostPath[kPathCapacity];
    bool anchored = true;
    if (hostFormOf(directoryPart.c_str(), hostPath, sizeof hostPath)) {
        // The directory part of a pattern is resolved as typed: a link the
        // user typed is followed. A directory argument is looked at once:
        // what the probe described, or nothing.
        LevelHandle anchor = directoryArgument ? openLookedAt(hostPath) : openByPath(hostPath);
        anchored = anchor != nullptr || !directoryArgument;
        if (anchor) levels_.push_back(std::move(anchor));
    } else {
        anchored = !directoryArgument;
    }
    if (hostFormOf(referenceDir, hostPath, sizeof hostPath)) referenceRoot_ = hostPath;
    return anchored;
}

LevelHandle HostWalk::openLookedAt(const std::string& hostPath) {
    if (hostPath != lookedAtPath_) return nullptr;
    LevelHandle level;
    std::string parentPath;
    std::string name;
    if (!splitHostPath(hostPath, parentPath, name)) {
        level = openByPath(hostPath);  // the root, which no link can stand for
    } else if (LevelHandle parent = openByPath(parentPath)) {
        // The argument may be a mount point: it is not held to its parent's
        // file system.
        bool mountRoot = false;
        level = openChildLevel(parent->descriptor, name, hostPath, false, mountRoot);
    }
    if (level == nullptr || level->identity != lookedAt_) return nullptr;
    return level;
}

void HostWalk::noteLookedAt(std::string_view hostPath, const struct stat& status) {
    lookedAtPath_ = hostPath;
    lookedAt_ = identityOf(status);
}

void HostWalk::end() {
    levels_.clear();
    referenceLevels_.clear();
    referenceRoot_.clear();
    referenceTried_ = false;
    active_ = false;
    haveWorking_ = false;
    haveCurrent_ = false;
}

std::string_view HostWalk::workingDirectory() {
    if (haveWorking_) return working_;
    static thread_local char directory[kPathCapacity];
    return getcwd(directory, sizeof directory) != nullptr ? std::string_view(directory) : std::string_view();
}

bool HostWalk::hostFormOf(const char* dosPath, char* hostPath, std::size_t capacity) {
    std::string_view working = needsWorkingDirectory(dosPath) ? workingDirectory() : std::string_view();
    return resolveHostPath(dosPath, working, hostPath, capacity);
}

char* HostWalk::qualify(char* destination, const char* dosPath, std::size_t capacity) {
    std::string_view working = needsWorkingDirectory(dosPath) ? workingDirectory() : std::string_view();
    return qualifyPath(destination, dosPath, capacity, working);
}

LevelHandle HostWalk::openByPath(const std::string& hostPath) {
    int descriptor;
    do {
        descriptor = open(hostPath.c_str(), kDirectoryFlags);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0 && errno == EACCES) descriptor = open(hostPath.c_str(), kPassageFlags);
    if (descriptor < 0) return nullptr;
    auto level = std::make_shared<DirectoryLevel>();
    level->descriptor = descriptor;
    level->hostPath = hostPath;
    struct stat status;
    if (fstat(descriptor, &status) != 0) return nullptr;
    level->identity = identityOf(status);
    return level;
}

bool HostWalk::splitHostPath(std::string_view hostPath, std::string& directory, std::string& name) {
    std::size_t slash = hostPath.rfind('/');
    if (slash == std::string_view::npos || slash + 1 >= hostPath.size()) return false;  // the root
    directory = slash == 0 ? std::string("/") : std::string(hostPath.substr(0, slash));
    name = std::string(hostPath.substr(slash + 1));
    return true;
}

void HostWalk::popTo(std::vector<LevelHandle>& chain, std::string_view hostDirectory) {
    while (chain.size() > 1 && !isAtOrAbove(chain.back()->hostPath, hostDirectory)) chain.pop_back();
}

LevelHandle HostWalk::directoryToSearch(std::string_view hostDirectory) {
    if (!active_) return openByPath(std::string(hostDirectory));
    popTo(levels_, hostDirectory);
    if (levels_.empty() || !isAtOrAbove(levels_.back()->hostPath, hostDirectory)) return nullptr;
    DirectoryLevel& parent = *levels_.back();
    if (parent.hostPath == hostDirectory) return levels_.back();

    // One level down, through the entry that the parent's search described.
    std::string_view name = nextComponentBelow(parent.hostPath, hostDirectory);
    std::string path = childPath(parent.hostPath, name);
    if (path != hostDirectory || !parent.ledger.mayActOn(name)) return nullptr;
    bool mountRoot = false;
    // Also when no descriptor is left, or too few would be: the level is not
    // entered.
    LevelHandle level = openChildLevel(parent.descriptor, std::string(name), std::move(path), true, mountRoot);
    if (level == nullptr || !leavesReserve(level->descriptor)) return nullptr;
    // Only the directory that the listing described, on the parent's own
    // file system.
    if (level->identity != parent.ledger.described() || level->identity.device != parent.identity.device ||
        mountRoot)
        return nullptr;
    levels_.push_back(level);
    return level;
}

bool HostWalk::locate(const char* dosPath, std::string& directory, EntryPlace& place) {
    char hostPath[kPathCapacity];
    if (!hostFormOf(dosPath, hostPath, sizeof hostPath) || !splitHostPath(hostPath, directory, place.name))
        return false;
    if (active_) return true;
    place.level = openByPath(directory);
    return place.level != nullptr;
}

bool HostWalk::placeOf(const char* dosPath, EntryPlace& place) {
    std::string directory;
    if (!locate(dosPath, directory, place)) return false;
    if (!active_) return true;
    popTo(levels_, directory);
    if (levels_.empty() || levels_.back()->hostPath != directory) return false;
    place.level = levels_.back();
    place.inWalk = true;
    place.described = place.level->ledger.mayActOn(place.name);
    place.identity = place.level->ledger.described();
    return true;
}

bool HostWalk::actionPlaceOf(const char* dosPath, EntryPlace& place) {
    std::string_view text(dosPath);
    if (hasDrive(text)) text.remove_prefix(2);
    std::size_t separator = text.find_last_of("\\/");
    std::string_view last = separator == std::string_view::npos ? text : text.substr(separator + 1);
    if (last.empty() || last == "." || last == "..") return false;
    return placeOf(dosPath, place);
}

bool HostWalk::referencePlaceOf(const char* dosPath, EntryPlace& place) {
    std::string directory;
    if (!locate(dosPath, directory, place)) return false;
    if (!active_) return true;
    if (referenceRoot_.empty() || !isAtOrAbove(referenceRoot_, directory)) return false;
    if (!referenceTried_) {
        referenceTried_ = true;
        if (LevelHandle root = openByPath(referenceRoot_)) referenceLevels_.push_back(std::move(root));
    }
    popTo(referenceLevels_, directory);
    if (referenceLevels_.empty()) return false;
    // Down to the directory, one component at a time. The reference tree is
    // only read, never written: a link in it is followed, as a path look-up
    // follows it.
    while (referenceLevels_.back()->hostPath != directory) {
        DirectoryLevel& parent = *referenceLevels_.back();
        std::string name(nextComponentBelow(parent.hostPath, directory));
        int descriptor;
        do {
            descriptor = openat(parent.descriptor, name.c_str(), kPassageFlags);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) return false;
        auto level = std::make_shared<DirectoryLevel>();
        level->descriptor = descriptor;
        level->hostPath = childPath(parent.hostPath, name);
        // Its own device and inode: the entries of the level are told from
        // mount points by them.
        struct stat status;
        if (fstat(descriptor, &status) != 0) return false;
        level->identity = identityOf(status);
        referenceLevels_.push_back(std::move(level));
    }
    place.level = referenceLevels_.back();
    return true;
}

void HostWalk::noteDescribed(DirectoryLevel& level, std::string_view name, const struct stat& status) {
    level.ledger.noteDescribed(name, identityOf(status));
}

void HostWalk::noteRenamed(const EntryPlace& from, const EntryPlace& to) {
    if (from.level == to.level) from.level->ledger.noteRenamed(from.name, to.name);
}

bool HostWalk::currentDirectory(Identity& identity) {
    if (!haveCurrent_ || !active_) {
        struct stat status;
        if (stat(".", &status) != 0) return false;
        current_ = identityOf(status);
        haveCurrent_ = true;
    }
    identity = current_;
    return true;
}

}  // namespace torsk::host

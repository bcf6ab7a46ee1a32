#include "platform/host/host_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/host/host_entries.h"
#include "platform/host/host_mounts.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_retry.h"

namespace torsk::host {

namespace {

constexpr const char* kHostPathTooLong = "its host path would be longer than 4095 bytes";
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

// How many of the walk's levels (and of the reference tree's) hold a
// descriptor at once: a quarter of the limit of open files, at least the
// anchor and the level being worked on, at most 64. The rest of the limit is
// left for the files, the listings and the other levels.
std::size_t levelBudget() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    if (limit.rlim_cur == RLIM_INFINITY) return 64;
    rlim_t quarter = limit.rlim_cur / 4;
    return quarter < 2 ? 2 : quarter > 64 ? 64 : static_cast<std::size_t>(quarter);
}

// Whether a failure to open a level says that the entry is gone or is no
// longer a directory of this file system (no failure of the run: the
// entry the listing described is not there), rather than that it could not
// be reached.
bool openFoundOtherEntry(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV || error == EAGAIN;
}

// Opens name in the parent directory as a level at hostPath, without
// following a link in it: readable where it may be read, else only to pass
// through. nullptr when it cannot be opened or described (errno says why);
// mountRoot says whether it is the root of a mount.
LevelHandle openChildLevel(int parent, const std::string& name, std::string hostPath, bool sameFileSystem,
                           bool& mountRoot) {
    int unreadable = 0;
    int descriptor = openBeneath(parent, name.c_str(), kDirectoryFlags, sameFileSystem);
    if (descriptor < 0 && errno == EACCES) {
        unreadable = EACCES;
        descriptor = openBeneath(parent, name.c_str(), kPassageFlags, sameFileSystem);
    }
    if (descriptor < 0) return nullptr;
    auto level = std::make_shared<DirectoryLevel>();
    level->descriptor = descriptor;
    level->hostPath = std::move(hostPath);
    level->name = name;
    level->unreadable = unreadable;
    EntryStatus status;
    if (!statEntry(descriptor, "", status)) return nullptr;
    level->identity = status.id;
    mountRoot = status.mountRoot;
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
        int next = retryOnInterrupt([&] { return openat(current, component.c_str(), stepFlags); });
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

std::string dosFormOf(std::string_view hostPath) {
    std::string path = "C:";
    for (char c : hostPath) path += c == '/' ? '\\' : c;
    return path;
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
            descriptor = static_cast<int>(
                retryOnInterrupt([&] { return syscall(SYS_openat2, directory, name, &how, sizeof how); }));
        } while (descriptor < 0 && errno == EAGAIN && ++tries < 8);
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
    budget_ = levelBudget();
    lastNamed_.clear();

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
        // A directory that is not there holds nothing to destroy; one that
        // is there but cannot be opened is left.
        if (anchor == nullptr && !directoryArgument && !openFoundOtherEntry(errno))
            nameLeft(dosFormOf(hostPath), std::strerror(errno));
        anchored = anchor != nullptr || !directoryArgument;
        if (anchor) levels_.push_back(std::move(anchor));
    } else {
        anchored = !directoryArgument;
        if (tooLongForTheHost(directoryPart.c_str())) nameLeft(directoryPart, kHostPathTooLong);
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

void HostWalk::noteLookedAt(std::string_view hostPath, const EntryId& id) {
    lookedAtPath_ = hostPath;
    lookedAt_ = id;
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

bool HostWalk::tooLongForTheHost(const char* dosPath) {
    // On drive C:, the one drive there is, only a path too long for the
    // host has no host form worth naming (a ".." above the root names
    // nothing).
    std::string_view text(dosPath);
    if (hasDrive(text) && text[0] != 'C' && text[0] != 'c') return false;
    std::size_t longest = text.size() + (needsWorkingDirectory(dosPath) ? workingDirectory().size() + 1 : 0);
    return longest > kMaxPath;
}

LevelHandle HostWalk::openByPath(const std::string& hostPath) {
    int descriptor = retryOnInterrupt([&] { return open(hostPath.c_str(), kDirectoryFlags); });
    int unreadable = 0;
    if (descriptor < 0 && errno == EACCES) {
        unreadable = EACCES;
        descriptor = open(hostPath.c_str(), kPassageFlags);
    }
    if (descriptor < 0) return nullptr;
    auto level = std::make_shared<DirectoryLevel>();
    level->descriptor = descriptor;
    level->hostPath = hostPath;
    level->unreadable = unreadable;
    EntryStatus status;
    if (!statEntry(descriptor, "", status)) return nullptr;
    level->identity = status.id;
    return level;
}

bool HostWalk::splitHostPath(std::string_view hostPath, std::string& directory, std::string& name) {
    std::size_t slash = hostPath.rfind('/');
    if (slash == std::string_view::npos || slash + 1 >= hostPath.size()) return false;  // the root
    directory = slash == 0 ? std::string("/") : std::string(hostPath.substr(0, slash));
    name = std::string(hostPath.substr(slash + 1));
    return true;
}

void HostWalk::popTo(std::vector<LevelHandle>& levels, std::string_view hostDirectory) {
    while (levels.size() > 1 && !isAtOrAbove(levels.back()->hostPath, hostDirectory)) levels.pop_back();
}

void HostWalk::nameLeft(DirectoryLevel& level, std::string_view reason) {
    if (level.named) return;
    level.named = true;
    nameLeft(dosFormOf(level.hostPath), reason);
}

void HostWalk::nameLeft(std::string_view path, std::string_view reason) {
    // The two searches of a level (its subdirectories, its files) meet the
    // same failure one after the other: it is named once.
    std::string line = std::string(path) + '\n' + std::string(reason);
    if (line == lastNamed_) return;
    lastNamed_ = std::move(line);
    if (reporter_) reporter_(path, reason);
}

void HostWalk::push(std::vector<LevelHandle>& levels, LevelHandle level) {
    const DirectoryLevel* kept = level.get();
    levels.push_back(std::move(level));
    letGoBeyondBudget(levels, kept);
}

void HostWalk::letGoBeyondBudget(std::vector<LevelHandle>& levels, const DirectoryLevel* keep) {
    std::size_t open = 0;
    for (const LevelHandle& level : levels) open += level->descriptor >= 0 ? 1 : 0;
    // The levels nearest the anchor go first: the walk comes back to the
    // deep ones soonest. The anchor itself stays, the root every other
    // level is reached again from.
    for (std::size_t i = 1; i < levels.size() && open > budget_; ++i) {
        DirectoryLevel& level = *levels[i];
        if (level.descriptor < 0 || &level == keep) continue;
        close(level.descriptor);
        level.descriptor = -1;
        --open;
    }
}

bool HostWalk::reach(DirectoryLevel& level) {
    if (level.descriptor >= 0) return true;
    if (level.lost) return false;
    for (std::vector<LevelHandle>* levels : {&levels_, &referenceLevels_}) {
        for (std::size_t i = levels->size(); i-- > 0;)
            if ((*levels)[i].get() == &level) return reachLevel(*levels, i);
    }
    return false;
}

bool HostWalk::reachLevel(std::vector<LevelHandle>& levels, std::size_t index) {
    bool reference = &levels == &referenceLevels_;
    std::size_t open = index;
    while (open > 0 && levels[open]->descriptor < 0) --open;
    if (levels[open]->descriptor < 0) return false;
    for (std::size_t k = open + 1; k <= index; ++k) {
        DirectoryLevel& parent = *levels[k - 1];
        DirectoryLevel& level = *levels[k];
        LevelHandle again;
        if (reference) {
            again = openReferenceLevel(parent, level.name);
        } else {
            bool mountRoot = false;
            again = openChildLevel(parent.descriptor, level.name, level.hostPath, true, mountRoot);
            // Only the very directory that was entered, on its parent's file
            // system.
            if (again != nullptr && (again->identity != level.identity || mountRoot)) again = nullptr;
        }
        if (again == nullptr) {
            for (std::size_t lost = k; lost <= index; ++lost) levels[lost]->lost = true;
            if (!reference) nameLeft(level, "it was moved or replaced while the walk was below it");
            return false;
        }
        level.descriptor = again->descriptor;
        again->descriptor = -1;
        letGoBeyondBudget(levels, &level);
    }
    return true;
}

LevelHandle HostWalk::directoryToSearch(std::string_view hostDirectory) {
    if (!active_) return openByPath(std::string(hostDirectory));
    popTo(levels_, hostDirectory);
    if (levels_.empty() || !isAtOrAbove(levels_.back()->hostPath, hostDirectory)) return nullptr;
    LevelHandle parentHandle = levels_.back();
    DirectoryLevel& parent = *parentHandle;
    if (parent.hostPath == hostDirectory) return reach(parent) ? parentHandle : nullptr;

    // One level down, through the entry that the parent's search described.
    std::string_view name = nextComponentBelow(parent.hostPath, hostDirectory);
    std::string path = childPath(parent.hostPath, name);
    if (path != hostDirectory || !parent.ledger.mayActOn(name)) return nullptr;
    if (!reach(parent)) return nullptr;
    bool mountRoot = false;
    LevelHandle level = openChildLevel(parent.descriptor, std::string(name), path, true, mountRoot);
    if (level == nullptr) {
        // A subdirectory that is there but cannot be entered (no descriptor
        // left, an error of the medium) is left with all it holds.
        int error = errno;
        if (!openFoundOtherEntry(error)) nameLeft(dosFormOf(path), std::strerror(error));
        return nullptr;
    }
    // Only the directory that the listing described, on the parent's own
    // file system.
    if (level->identity != parent.ledger.described() || level->identity.device != parent.identity.device ||
        mountRoot)
        return nullptr;
    push(levels_, level);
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
    if (levels_.empty() || levels_.back()->hostPath != directory || !reach(*levels_.back())) return false;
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
    if (referenceLevels_.empty() || !reach(*referenceLevels_.back())) return false;
    // Down to the directory, one component at a time. The reference tree is
    // only read, never written: a link in it is followed, as a path look-up
    // follows it.
    while (referenceLevels_.back()->hostPath != directory) {
        const DirectoryLevel& parent = *referenceLevels_.back();
        LevelHandle level = openReferenceLevel(parent, std::string(nextComponentBelow(parent.hostPath, directory)));
        if (level == nullptr) return false;
        push(referenceLevels_, std::move(level));
    }
    place.level = referenceLevels_.back();
    return true;
}

LevelHandle HostWalk::openReferenceLevel(const DirectoryLevel& parent, const std::string& name) {
    int descriptor = retryOnInterrupt([&] { return openat(parent.descriptor, name.c_str(), kPassageFlags); });
    if (descriptor < 0) return nullptr;
    auto level = std::make_shared<DirectoryLevel>();
    level->descriptor = descriptor;
    level->hostPath = childPath(parent.hostPath, name);
    level->name = name;
    // Its own device and inode: the entries of the level are told from
    // mount points by them.
    EntryStatus status;
    if (!statEntry(descriptor, "", status)) return nullptr;
    level->identity = status.id;
    return level;
}

void HostWalk::noteDescribed(DirectoryLevel& level, std::string_view name, const EntryId& id) {
    level.ledger.noteDescribed(name, id);
}

void HostWalk::noteRenamed(const EntryPlace& from, const EntryPlace& to) {
    if (from.level == to.level) from.level->ledger.noteRenamed(from.name, to.name);
}

bool HostWalk::currentDirectory(EntryId& identity) {
    if (!haveCurrent_ || !active_) {
        EntryStatus status;
        if (!statEntry(AT_FDCWD, ".", status)) return false;
        current_ = status.id;
        haveCurrent_ = true;
    }
    identity = current_;
    return true;
}

}  // namespace torsk::host

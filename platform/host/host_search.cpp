#include "platform/host/host_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host_entries.h"
#include "platform/host/host_paths.h"
#include "platform/host/host_walk.h"

namespace torsk::host {

namespace {

// The snapshot of one scan: the matching names in byte order, the directory
// they are looked up in, and how far the search has come. The names lie one
// after the other in one block of text, each as the kind of entry the
// listing reported (its d_type byte), the name and a NUL; a large directory
// costs a few bytes per name beyond the names themselves.
struct DirectorySnapshot final : SearchState {
    HostWalk* walk = nullptr;
    LevelHandle directory;
    std::uint8_t mask = 0;
    bool directoriesOnly = false;
    std::vector<char> text;
    std::vector<std::size_t> entries;  // where each entry begins in text, in byte order of the names
    std::size_t next = 0;
};

bool isDotName(std::string_view name) { return name == "." || name == ".."; }

// A name that begins with "." is hidden; "." and ".." as typed stand for a
// directory that is named elsewhere and are not.
bool hiddenAsTyped(std::string_view name) { return !name.empty() && name[0] == '.' && !isDotName(name); }

// Whether an entry of the directory is a mount point: the root of a mount,
// or a directory on another file system than the one that holds it.
bool isMountPoint(const EntryStatus& status, const DirectoryLevel& directory) {
    return status.mountRoot || (S_ISDIR(status.mode) && status.id.device != directory.identity.device);
}

bool passesScope(std::uint8_t attributes, std::uint8_t mask, SearchScope scope) {
    if (!passesMask(attributes, mask)) return false;
    return scope != SearchScope::directoriesOnly || (attributes & kAttrDirectory) != 0;
}

// Fills the record from the entry's status when it passes the mask and
// scope; otherwise the record stays as it was.
int giveEntry(const EntryStatus& status, std::string_view shownName, bool hiddenName, bool mountPoint,
              std::uint8_t mask, SearchScope scope, FindRecord& record) {
    FindRecord found;
    describeEntry(status, shownName, hiddenName, mountPoint, found);
    if (!passesScope(found.attrib, mask, scope)) return kFileNotFound;
    record.attrib = found.attrib;
    record.time = found.time;
    record.date = found.date;
    record.size = found.size;
    std::copy(std::begin(found.name), std::end(found.name), std::begin(record.name));
    return 0;
}

// Describes the entry at place into record when it passes the mask and
// scope; shownName is the name the record carries.
int describePlace(const EntryPlace& place, std::string_view shownName, std::uint8_t mask,
                  SearchScope scope, FindRecord& record, HostWalk* lookingWalk = nullptr) {
    EntryStatus status;
    if (!statEntry(place.directory(), place.name.c_str(), status)) return kFileNotFound;
    bool mountPoint = isMountPoint(status, *place.level);
    int result = giveEntry(status, shownName, hiddenAsTyped(shownName), mountPoint, mask, scope, record);
    if (result != 0) return result;
    if (place.inWalk) {
        HostWalk::noteDescribed(*place.level, place.name, status.id);
    } else if (lookingWalk != nullptr) {
        // A look-up outside a walk: what it described is remembered, so that
        // a walk over the directory it is begins on that very directory.
        std::string path = place.level->hostPath;
        if (path != "/") path += '/';
        lookingWalk->noteLookedAt(path + place.name, status.id);
    }
    return result;
}

// The root has no directory that holds it: it is looked up by itself, and
// only outside a walk.
int describeRoot(HostWalk& walk, std::uint8_t mask, SearchScope scope, FindRecord& record) {
    if (walk.active()) return kFileNotFound;
    EntryStatus status;
    if (!statEntry(AT_FDCWD, "/", status)) return kFileNotFound;
    int result = giveEntry(status, "\\", false, false, mask, scope, record);
    if (result == 0) walk.noteLookedAt("/", status.id);
    return result;
}

// The direct look-up of one entry: the whole pattern names it, shownName is
// its last part as typed.
int lookUp(HostWalk& walk, const char* pattern, std::string_view shownName, std::uint8_t mask,
           SearchScope scope, FindRecord& record) {
    char hostPath[kPathCapacity];
    if (!walk.hostFormOf(pattern, hostPath, sizeof hostPath)) return kPathNotFound;
    if (std::string_view(hostPath) == "/") return describeRoot(walk, mask, scope, record);
    EntryPlace place;
    if (!walk.placeOf(pattern, place)) return kPathNotFound;
    return describePlace(place, shownName, mask, scope, record, &walk);
}

// The last component typed before the trailing separators of text ("\" for
// the root, which has no name).
std::string_view lastTypedComponent(std::string_view text) {
    if (hasDrive(text)) text.remove_prefix(2);
    while (!text.empty() && isPathSeparator(text.back())) text.remove_suffix(1);
    std::size_t separator = text.find_last_of("\\/");
    std::string_view component = separator == std::string_view::npos ? text : text.substr(separator + 1);
    return component.empty() ? std::string_view("\\") : component;
}

// The attribute bits that an entry has for certain, from the kind that the
// listing reported and its name alone: the directory bit for a directory,
// the system bit for a link, device, FIFO or socket, the hidden bit for a
// name that begins with ".". Whatever its lstat says, the entry has at least
// these, so when they already fail the mask it needs no lstat. A regular file
// (a second link makes it system) and an entry of unknown kind have none for
// certain.
std::uint8_t attributesForCertain(unsigned char kind, const char* name) {
    std::uint8_t attributes = name[0] == '.' ? kAttrHidden : 0;
    switch (kind) {
    case DT_REG:
    case DT_UNKNOWN: break;
    case DT_DIR: attributes |= kAttrDirectory; break;
    default: attributes |= kAttrSystem; break;
    }
    return attributes;
}

// Moves the search on to the next name of its snapshot that still exists and
// passes the mask. At the end the snapshot is freed.
int advance(FindRecord& record) {
    auto* snapshot = dynamic_cast<DirectorySnapshot*>(record.reserved.get());
    if (snapshot == nullptr) return kNoMoreFiles;
    DirectoryLevel& directory = *snapshot->directory;
    SearchScope scope = snapshot->directoriesOnly ? SearchScope::directoriesOnly : SearchScope::everyEntry;
    // The walk may have let the level's descriptor go while it was below it.
    if (snapshot->next < snapshot->entries.size() && !snapshot->walk->reach(directory))
        snapshot->next = snapshot->entries.size();
    while (snapshot->next < snapshot->entries.size()) {
        const char* entry = snapshot->text.data() + snapshot->entries[snapshot->next++];
        const char* name = entry + 1;
        if (!passesMask(attributesForCertain(static_cast<unsigned char>(entry[0]), name), snapshot->mask))
            continue;
        EntryStatus status;
        if (!statEntry(directory.descriptor, name, status)) continue;
        bool mountPoint = isMountPoint(status, directory);
        if (!passesScope(attributesOf(status, name[0] == '.', mountPoint), snapshot->mask, scope)) continue;
        describeEntry(status, name, name[0] == '.', mountPoint, record);
        HostWalk::noteDescribed(directory, name, status.id);
        return 0;
    }
    record.reserved.reset();
    return kNoMoreFiles;
}

constexpr const char* kNoDosName = "no DOS path can name it (its name holds a \\)";

// The names of a level that match the search but hold a "\\", which no DOS
// path can name: each that the search would have given (it passes the mask
// and scope) is named as left, by its host path.
void nameUnwritable(HostWalk& walk, DirectoryLevel& directory, std::vector<std::string>& names, std::uint8_t mask,
                    SearchScope scope) {
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        EntryStatus status;
        if (!statEntry(directory.descriptor, name.c_str(), status)) continue;
        bool mountPoint = isMountPoint(status, directory);
        if (!passesScope(attributesOf(status, name[0] == '.', mountPoint), mask, scope)) continue;
        std::string path = directory.hostPath;
        if (path != "/") path += '/';
        walk.nameLeft(path + name, kNoDosName);
    }
}

// Reads the names of the directory that match the last part, then gives the
// first of them. Inside a walk, a level that cannot be listed whole is named
// as left (what it gave before the failure is still given), and so is each
// name there that no DOS path can write.
int scan(HostWalk& walk, std::string_view directoryPart, std::string_view lastPart, std::uint8_t mask,
         SearchScope scope, FindRecord& record) {
    std::string directoryText(directoryPart);
    char hostPath[kPathCapacity];
    if (!walk.hostFormOf(directoryText.c_str(), hostPath, sizeof hostPath)) {
        if (walk.active() && walk.tooLongForTheHost(directoryText.c_str())) {
            while (directoryText.size() > 1 && isPathSeparator(directoryText.back()) &&
                   directoryText[directoryText.size() - 2] != ':')
                directoryText.pop_back();
            walk.nameLeft(directoryText, "its host path would be longer than 4095 bytes");
        }
        return kPathNotFound;
    }

    auto snapshot = std::make_unique<DirectorySnapshot>();
    snapshot->walk = &walk;
    snapshot->mask = mask;
    snapshot->directoriesOnly = scope == SearchScope::directoriesOnly;
    snapshot->directory = walk.directoryToSearch(hostPath);
    if (snapshot->directory == nullptr) return kPathNotFound;
    DirectoryLevel& level = *snapshot->directory;

    // The listing reads through a duplicate from its start, so that the
    // level's own descriptor stays open for the look-ups while the stream
    // and its buffer go at once.
    auto listingFailed = [&](int error) {
        if (!walk.active()) return;
        // A level that could only be opened to pass through cannot be read.
        if (level.unreadable != 0) error = level.unreadable;
        walk.nameLeft(level, std::string("its entries cannot be listed: ") + std::strerror(error));
    };
    int listing = fcntl(level.descriptor, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) {
        listingFailed(errno);
        return kPathNotFound;
    }
    // Reading the listing leaves the directory's access time as it was: a
    // dry run changes nothing on the disk. Where only the owner may ask for
    // that, the listing is read all the same.
    if (int flags = fcntl(listing, F_GETFL); flags >= 0) fcntl(listing, F_SETFL, flags | O_NOATIME);
    DIR* stream = fdopendir(listing);
    if (stream == nullptr) {
        listingFailed(errno);
        close(listing);
        return kPathNotFound;
    }
    rewinddir(stream);
    std::vector<char>& text = snapshot->text;
    std::vector<std::string> unwritable;
    int listingError = 0;
    for (;;) {
        // readdir gives NULL at the end and on an error alike: errno tells.
        errno = 0;
        dirent* entry = readdir(stream);
        if (entry == nullptr) {
            listingError = errno;
            break;
        }
        std::string_view name(entry->d_name);
        if (isDotName(name) || !matchesPattern(lastPart, name)) continue;
        if (snapshot->directoriesOnly && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        if (name.find('\\') != std::string_view::npos) {
            if (walk.active()) unwritable.emplace_back(name);
            continue;
        }
        snapshot->entries.push_back(text.size());
        text.push_back(static_cast<char>(entry->d_type));
        text.insert(text.end(), name.begin(), name.end());
        text.push_back('\0');
    }
    closedir(stream);
    if (listingError != 0) listingFailed(listingError);
    if (!unwritable.empty()) nameUnwritable(walk, level, unwritable, mask, scope);
    // Byte order: strcmp compares as unsigned char, and no name holds a NUL.
    const char* base = text.data();
    std::sort(snapshot->entries.begin(), snapshot->entries.end(), [base](std::size_t a, std::size_t b) {
        return std::strcmp(base + a + 1, base + b + 1) < 0;
    });

    record.reserved = std::move(snapshot);
    int result = advance(record);
    return result == kNoMoreFiles ? kFileNotFound : result;
}

}  // namespace

int findFirstEntry(HostWalk& walk, const char* pattern, std::uint8_t mask, FindRecord& record,
                   SearchScope scope) {
    record.reserved.reset();
    std::string_view text(pattern);
    std::size_t lastSeparator = text.find_last_of("\\/");
    std::size_t lastStart = lastSeparator != std::string_view::npos ? lastSeparator + 1
                            : hasDrive(text)                        ? 2
                                                                    : 0;
    std::string_view lastPart = text.substr(lastStart);
    if (lastPart.empty()) {
        // "" and a bare drive name no entry; "DIR\" names the directory.
        if (lastSeparator == std::string_view::npos) return kFileNotFound;
        return lookUp(walk, pattern, lastTypedComponent(text), mask, scope, record);
    }
    if (lastPart.size() > kMaxName) return kFileNotFound;
    if (!hasWildcards(lastPart)) return lookUp(walk, pattern, lastPart, mask, scope, record);
    return scan(walk, text.substr(0, lastStart), lastPart, mask, scope, record);
}

int findNextEntry(FindRecord& record) { return advance(record); }

int findLiteralEntry(HostWalk& walk, const char* path, std::uint8_t mask, FindRecord& record) {
    record.reserved.reset();
    EntryPlace place;
    if (!walk.referencePlaceOf(path, place)) return kPathNotFound;
    place.inWalk = false;  // the reference tree is only looked at
    return describePlace(place, place.name, mask, SearchScope::everyEntry, record);
}

}  // namespace torsk::host

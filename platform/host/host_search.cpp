#include "platform/host/host_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/host_entries.h"
#include "platform/host/host_paths.h"

namespace torsk::host {

namespace {

// The snapshot of one scan: the matching names in byte order, the directory
// they are looked up in, and how far the search has come. The names lie one
// after the other in one block of text, each as the kind of entry the
// listing reported (its d_type byte), the name and a NUL; a large directory
// costs a few bytes per name beyond the names themselves.
struct DirectorySnapshot final : SearchState {
    int directory = -1;
    dev_t device = 0;  // the directory's own file system, to tell mount points
    std::uint8_t mask = 0;
    bool directoriesOnly = false;
    std::vector<char> text;
    std::vector<std::size_t> entries;  // where each entry begins in text, in byte order of the names
    std::size_t next = 0;

    DirectorySnapshot() = default;
    DirectorySnapshot(const DirectorySnapshot&) = delete;
    DirectorySnapshot& operator=(const DirectorySnapshot&) = delete;
    ~DirectorySnapshot() override {
        if (directory >= 0) close(directory);
    }
};

bool hasDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

bool isDotName(std::string_view name) { return name == "." || name == ".."; }

// A name that begins with "." is hidden; "." and ".." as typed stand for a
// directory that is named elsewhere and are not.
bool hiddenAsTyped(std::string_view name) { return !name.empty() && name[0] == '.' && !isDotName(name); }

// Whether the entry at hostPath is a mount point: the root of a mount, or a
// directory on another file system than its parent (lexical parent). The
// root has no parent and is none.
bool isMountPoint(const char* hostPath, const struct stat& status, bool mountRoot) {
    std::string_view path(hostPath);
    if (path == "/") return false;
    if (mountRoot) return true;
    if (!S_ISDIR(status.st_mode)) return false;
    std::size_t slash = path.rfind('/');
    std::string parent(path.substr(0, slash == 0 ? 1 : slash));
    struct stat parentStatus;
    if (lstat(parent.c_str(), &parentStatus) != 0) return false;
    return parentStatus.st_dev != status.st_dev;
}

// The newest scan's directory: its host path and a descriptor of its own.
struct ScannedDirectory {
    std::string hostPath;
    int descriptor = -1;
};
ScannedDirectory newestScan;

void rememberScan(const char* hostPath, int directory) {
    if (newestScan.descriptor >= 0) close(newestScan.descriptor);
    newestScan.descriptor = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    newestScan.hostPath = hostPath;
}

// The direct look-up of one entry: the whole pattern names it, shownName is
// its last part as typed.
int lookUp(const char* pattern, std::string_view shownName, std::uint8_t mask, SearchScope scope,
           FindRecord& record) {
    char hostPath[kPathCapacity];
    if (!hostPathOf(pattern, hostPath, sizeof hostPath)) return kPathNotFound;
    struct stat status;
    bool mountRoot = false;
    if (!statEntry(AT_FDCWD, hostPath, status, mountRoot)) return kFileNotFound;
    bool mountPoint = isMountPoint(hostPath, status, mountRoot);
    FindRecord found;
    describeEntry(status, shownName, hiddenAsTyped(shownName), mountPoint, found);
    if (!passesMask(found.attrib, mask)) return kFileNotFound;
    if (scope == SearchScope::directoriesOnly && (found.attrib & kAttrDirectory) == 0) return kFileNotFound;
    record.attrib = found.attrib;
    record.time = found.time;
    record.date = found.date;
    record.size = found.size;
    std::copy(std::begin(found.name), std::end(found.name), std::begin(record.name));
    return 0;
}

// The last component typed before the trailing separators of text ("\" for
// the root, which has no name).
std::string_view lastTypedComponent(std::string_view text) {
    if (hasDrive(text)) text.remove_prefix(2);
    while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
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
    while (snapshot->next < snapshot->entries.size()) {
        const char* entry = snapshot->text.data() + snapshot->entries[snapshot->next++];
        const char* name = entry + 1;
        if (!passesMask(attributesForCertain(static_cast<unsigned char>(entry[0]), name), snapshot->mask))
            continue;
        struct stat status;
        bool mountRoot = false;
        if (!statEntry(snapshot->directory, name, status, mountRoot)) continue;
        bool mountPoint = mountRoot || (S_ISDIR(status.st_mode) && status.st_dev != snapshot->device);
        std::uint8_t attributes = attributesOf(status, name[0] == '.', mountPoint);
        if (!passesMask(attributes, snapshot->mask)) continue;
        if (snapshot->directoriesOnly && (attributes & kAttrDirectory) == 0) continue;
        describeEntry(status, name, name[0] == '.', mountPoint, record);
        return 0;
    }
    record.reserved.reset();
    return kNoMoreFiles;
}

// Reads the names of the directory that match the last part, then gives the
// first of them.
int scan(std::string_view directoryPart, std::string_view lastPart, std::uint8_t mask,
         SearchScope scope, FindRecord& record) {
    std::string directoryText(directoryPart);
    char hostPath[kPathCapacity];
    if (!hostPathOf(directoryText.c_str(), hostPath, sizeof hostPath)) return kPathNotFound;

    auto snapshot = std::make_unique<DirectorySnapshot>();
    snapshot->mask = mask;
    snapshot->directoriesOnly = scope == SearchScope::directoriesOnly;
    snapshot->directory = open(hostPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (snapshot->directory < 0) return kPathNotFound;
    struct stat status;
    if (fstat(snapshot->directory, &status) != 0) return kPathNotFound;
    snapshot->device = status.st_dev;
    rememberScan(hostPath, snapshot->directory);

    // The listing reads through a duplicate, so that the directory stays
    // open for the look-ups while the stream and its buffer go at once.
    int listing = fcntl(snapshot->directory, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return kPathNotFound;
    DIR* stream = fdopendir(listing);
    if (stream == nullptr) {
        close(listing);
        return kPathNotFound;
    }
    std::vector<char>& text = snapshot->text;
    while (dirent* entry = readdir(stream)) {
        std::string_view name(entry->d_name);
        if (isDotName(name) || name.find('\\') != std::string_view::npos) continue;
        if (!matchesPattern(lastPart, name)) continue;
        if (snapshot->directoriesOnly && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        snapshot->entries.push_back(text.size());
        text.push_back(static_cast<char>(entry->d_type));
        text.insert(text.end(), name.begin(), name.end());
        text.push_back('\0');
    }
    closedir(stream);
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

int findFirstEntry(const char* pattern, std::uint8_t mask, FindRecord& record, SearchScope scope) {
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
        return lookUp(pattern, lastTypedComponent(text), mask, scope, record);
    }
    if (lastPart.size() > kMaxName) return kFileNotFound;
    if (!hasWildcards(lastPart)) return lookUp(pattern, lastPart, mask, scope, record);
    return scan(text.substr(0, lastStart), lastPart, mask, scope, record);
}

int findNextEntry(FindRecord& record) { return advance(record); }

int scannedDirectory(std::string_view hostDirectory) {
    return newestScan.descriptor >= 0 && hostDirectory == newestScan.hostPath ? newestScan.descriptor : -1;
}

}  // namespace torsk::host

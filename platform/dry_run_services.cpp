#include "platform/dry_run_services.h"

#include <cstring>
#include <memory>

namespace torsk {

namespace {

// Every kind of entry a directory can hold: what a removal must find gone.
constexpr std::uint8_t kEveryEntry = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;

std::string childKey(const std::string& directory, const char* name) {
    std::string key = directory;
    if (!key.empty() && key.back() != '\\') key += '\\';
    return key + name;
}

// The last component of a qualified path.
const char* lastComponent(const std::string& key) {
    std::size_t separator = key.rfind('\\');
    return key.c_str() + (separator == std::string::npos ? 0 : separator + 1);
}

// The mask rule of a search: an entry with hidden, system or directory bits
// only when each of them is in the mask.
bool passesMask(std::uint8_t attrib, std::uint8_t mask) {
    return (attrib & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask) == 0;
}

bool isDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

// A search below, with the directory it searches: the record's own search
// state is held here while this layer has the record.
struct DryRunServices::ViewedSearch final : SearchState {
    std::unique_ptr<SearchState> below;
    std::string directory;
    bool directoriesOnly = false;
};

std::string DryRunServices::keyOf(const char* path) {
    char qualified[kPathCapacity];
    if (inner().fullPath(qualified, path, sizeof qualified) == nullptr) return {};
    return qualified;
}

std::string DryRunServices::directoryKeyOf(const char* pattern) {
    PathParts parts;
    inner().splitPath(pattern, parts);
    // "." names the directory itself, also where the pattern has none.
    std::string directory = std::string(parts.drive) + parts.directory + ".";
    return keyOf(directory.c_str());
}

int DryRunServices::giveMoved(const std::string& key, std::uint8_t mask, FindRecord& record) const {
    auto moved = moved_.find(key);
    if (moved == moved_.end() || !passesMask(moved->second.attrib, mask)) return kFileNotFound;
    record.reserved.reset();
    record.attrib = moved->second.attrib;
    record.time = moved->second.time;
    record.date = moved->second.date;
    record.size = moved->second.size;
    std::strncpy(record.name, lastComponent(key), kMaxName);
    record.name[kMaxName] = '\0';
    return 0;
}

int DryRunServices::search(const char* pattern, std::uint8_t mask, FindRecord& record, bool directoriesOnly) {
    PathParts parts;
    bool wildcards = (inner().splitPath(pattern, parts) & kSplitHasWildcards) != 0;
    if (!wildcards && !directoriesOnly) {
        // A literal name is that one entry: the one a rename gave it, if it
        // was.
        std::string key = keyOf(pattern);
        if (moved_.contains(key)) return giveMoved(key, mask, record);
    }
    auto viewed = std::make_unique<ViewedSearch>();
    viewed->directory = directoryKeyOf(pattern);
    viewed->directoriesOnly = directoriesOnly;
    int status = directoriesOnly ? inner().findFirstDirectory(pattern, mask, record)
                                 : inner().findFirst(pattern, mask, record);
    if (status != 0) return status;
    status = passOverGone(status, record, *viewed);
    // A search that finds nothing at all finds no file.
    if (status != 0) return status == kNoMoreFiles ? kFileNotFound : status;
    viewed->below = std::move(record.reserved);
    record.reserved = std::move(viewed);
    return 0;
}

int DryRunServices::passOverGone(int status, FindRecord& record, const ViewedSearch& search) {
    while (status == 0 && !search.directory.empty() && isGone(childKey(search.directory, record.name)))
        status = search.directoriesOnly ? inner().findNextDirectory(record) : inner().findNext(record);
    return status;
}

int DryRunServices::findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) {
    return search(pattern, mask, record, false);
}

int DryRunServices::findFirstDirectory(const char* pattern, std::uint8_t mask, FindRecord& record) {
    return search(pattern, mask, record, true);
}

int DryRunServices::findNext(FindRecord& record) {
    auto* viewed = dynamic_cast<ViewedSearch*>(record.reserved.get());
    // A name that a rename gave is found alone; a search that ended has no
    // more.
    if (viewed == nullptr) return kNoMoreFiles;
    // The search below goes on with its own state in the record.
    std::unique_ptr<SearchState> held = std::move(record.reserved);
    record.reserved = std::move(viewed->below);
    int status = viewed->directoriesOnly ? inner().findNextDirectory(record) : inner().findNext(record);
    status = passOverGone(status, record, *viewed);
    if (status != 0) return status;
    viewed->below = std::move(record.reserved);
    record.reserved = std::move(held);
    return 0;
}

int DryRunServices::findNextDirectory(FindRecord& record) {
    int status = findNext(record);
    while (status == 0 && (record.attrib & kAttrDirectory) == 0) status = findNext(record);
    return status;
}

int DryRunServices::findEntry(const char* path, std::uint8_t mask, FindRecord& record) {
    std::string key = keyOf(path);
    if (moved_.contains(key)) return giveMoved(key, mask, record);
    if (isGone(key)) {
        record.reserved.reset();
        return kFileNotFound;
    }
    return inner().findEntry(path, mask, record);
}

int DryRunServices::setAttributes(const char* path, std::uint8_t) {
    std::string key = keyOf(path);
    if (isGone(key) && !moved_.contains(key)) return kFileNotFound;
    cleared_.insert(key);
    return 0;
}

int DryRunServices::openHandle(long long length) {
    while (handles_.contains(nextHandle_)) ++nextHandle_;
    int handle = nextHandle_++;
    handles_[handle] = length;
    return handle;
}

DosHandle DryRunServices::openReadWrite(const char* path) {
    std::string key = keyOf(path);
    if (auto moved = moved_.find(key); moved != moved_.end())
        return openHandle(static_cast<long long>(moved->second.size));
    if (isGone(key)) return {-kFileNotFound, {0, "the file is gone"}};
    // Looked at below as the overwrite's open would meet it, without being
    // opened for writing: the host refuses what it would refuse (and warns
    // where overwriting cannot reach every copy).
    Outcome<long long> below = inner().foreseeOpen(path);
    if (below < 0) {
        // A read-only file whose attributes the run has cleared would open
        // once they were cleared for real.
        FindRecord entry;
        if (cleared_.contains(key) && search(path, kEveryEntry, entry, false) == 0 &&
            (entry.attrib & kAttrReadOnly) != 0)
            return openHandle(static_cast<long long>(entry.size));
        return {-kAccessDenied, below.cause};
    }
    return openHandle(below);
}

DosHandle DryRunServices::createTruncate(const char* path, std::uint8_t) {
    std::string key = keyOf(path);
    if (isGone(key) && !moved_.contains(key)) return {-kFileNotFound, {0, "the file is gone"}};
    return openHandle(0);
}

DosCount DryRunServices::readBlock(int handle, void*, std::size_t) {
    if (!handles_.contains(handle)) return -1;
    return {-1, {0, "a dry run reads nothing back"}};
}

DosCount DryRunServices::writeBlock(int handle, const void*, std::size_t count) {
    if (!handles_.contains(handle)) return -1;
    return static_cast<long>(count);
}

DosCount DryRunServices::writeBlockAt(int handle, const void*, std::size_t count, std::uint64_t) {
    if (!handles_.contains(handle)) return -1;
    return static_cast<long>(count);
}

DosStatus DryRunServices::closeFile(int handle) { return handles_.erase(handle) == 1 ? 0 : kInvalidHandle; }

long long DryRunServices::fileLength(int handle) {
    auto open = handles_.find(handle);
    return open == handles_.end() ? -1 : open->second;
}

int DryRunServices::renameFile(const char* oldPath, const char* newPath) {
    std::string from = keyOf(oldPath);
    std::string to = keyOf(newPath);
    if (from.empty() || to.empty()) return kPathNotFound;
    if (moved_.contains(to) || to == from) return kAccessDenied;
    Moved file;
    if (auto moved = moved_.find(from); moved != moved_.end()) {
        file = moved->second;
        moved_.erase(moved);
    } else if (isGone(from)) {
        return kFileNotFound;
    } else {
        // What the search that described the file gave for it: the core
        // renames only such a file.
        FindRecord found;
        if (search(oldPath, kEveryEntry, found, false) != 0) return kFileNotFound;
        file.attrib = found.attrib;
        file.time = found.time;
        file.date = found.date;
        file.size = found.size;
        gone_.insert(from);
    }
    moved_[to] = file;
    return 0;
}

DosStatus DryRunServices::deleteFile(const char* path) {
    std::string key = keyOf(path);
    if (key.empty()) return kPathNotFound;
    if (moved_.erase(key) == 1) {
        gone_.insert(key);
        return 0;
    }
    if (isGone(key)) return {kFileNotFound, {0, "the file is gone"}};
    gone_.insert(key);
    return 0;
}

int DryRunServices::removeDirectory(const char* path) {
    std::string key = keyOf(path);
    if (key.empty() || isGone(key) || moved_.contains(key)) return kPathNotFound;

    PathParts parts;
    inner().splitPath(key.c_str(), parts);
    std::string current = std::string(parts.drive) + ".";
    if (keyOf(current.c_str()) == key) return kCurrentDirectory;

    // Empty when every entry below was deleted or removed, and no rename
    // moved a file into it.
    std::string below = std::string(path) + "\\*.*";
    FindRecord entry;
    int status = inner().findFirst(below.c_str(), kEveryEntry, entry);
    for (; status == 0; status = inner().findNext(entry)) {
        if (!isDotEntry(entry.name) && !isGone(childKey(key, entry.name))) return kAccessDenied;
    }
    // A directory that cannot be searched is not known to be empty.
    if (status != kFileNotFound && status != kNoMoreFiles) return kAccessDenied;
    for (const auto& [name, file] : moved_) {
        if (name.size() > key.size() && name.starts_with(key) && name[key.size()] == '\\' &&
            name.find('\\', key.size() + 1) == std::string::npos)
            return kAccessDenied;
    }
    gone_.insert(key);
    return 0;
}

}  // namespace torsk

// The services of a dry run: the run goes as it would, over the services
// it wraps (the host's, or the in-memory volume's), and nothing on any disk
// changes. Every change the run makes (an attribute change, a write, a cut,
// a rename, a delete, a directory removed, a sync) is taken as done and
// never reaches the services below; what the run asks afterwards is
// answered as if it had been:
// - a search or look-up no longer gives an entry that was deleted, removed
//   or renamed away, and a look-up of the name a rename gave finds the file
//   under it;
// - removeDirectory takes a directory as empty when every entry below
//   gives it (of every kind, hidden ones too) was deleted or removed, and
//   refuses it otherwise, and refuses the current directory, as a real
//   removal would;
// - a delete of a name that was deleted already finds no such file.
// Everything else (the console, the keys, the clock, the paths, the storage
// warnings that the host gives when a file is opened for the overwrite)
// goes through unchanged. A file opened for writing is opened and closed
// again below at once, so that the host can look at it (and warn), and
// the run gets a handle of this layer's own: what is written to it is taken
// as written and goes nowhere, and nothing is read back through it. An open
// that fails below fails here too, unless the file is read-only and the run
// has cleared its attributes (the real run's open comes after that).
//
// What the view does not keep: the attributes and lengths themselves (the
// core changes them only on a file it deletes next), and a rename is
// refused only where the view itself holds the new name (a name of one
// repeated character that stands on the disk already is not looked for: the
// real run would try the next character, with the same listing).
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/forwarding_services.h"

namespace torsk {

class DryRunServices final : public ForwardingServices {
public:
    explicit DryRunServices(DosServices& inner) : ForwardingServices(inner) {}

    int findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) override;
    int findNext(FindRecord& record) override;
    int findFirstDirectory(const char* pattern, std::uint8_t mask, FindRecord& record) override;
    int findNextDirectory(FindRecord& record) override;
    int findEntry(const char* path, std::uint8_t mask, FindRecord& record) override;

    int setAttributes(const char* path, std::uint8_t attributes) override;
    DosHandle openReadWrite(const char* path) override;
    DosHandle createTruncate(const char* path, std::uint8_t attributes) override;
    DosCount readBlock(int handle, void* buffer, std::size_t count) override;
    DosCount writeBlock(int handle, const void* buffer, std::size_t count) override;
    DosCount writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset) override;
    DosStatus closeFile(int handle) override;
    long long fileLength(int handle) override;
    int renameFile(const char* oldPath, const char* newPath) override;
    DosStatus deleteFile(const char* path) override;
    int removeDirectory(const char* path) override;
    void flushDiskBuffers() override {}
    void syncDirectoryOf(const char*) override {}

private:
    // A file under the name a rename gave it: what a search gave for it
    // under its old name.
    struct Moved {
        std::uint8_t attrib = 0;
        PackedTime time = 0;
        PackedDate date = 0;
        std::uint64_t size = 0;
    };

    // The qualified form of a path (fullPath's), the key of every record
    // here; empty when it cannot be qualified.
    std::string keyOf(const char* path);
    // The key of the directory that a pattern searches.
    std::string directoryKeyOf(const char* pattern);
    bool isGone(const std::string& key) const { return gone_.contains(key); }
    int search(const char* pattern, std::uint8_t mask, FindRecord& record, bool directoriesOnly);
    struct ViewedSearch;
    // Goes on below past the entries that are gone.
    int passOverGone(int status, FindRecord& record, const ViewedSearch& search);
    int giveMoved(const std::string& key, std::uint8_t mask, FindRecord& record) const;
    int openHandle(long long length);

    // Files whose attributes the run cleared.
    std::unordered_set<std::string> cleared_;
    // Entries deleted, removed or renamed away.
    std::unordered_set<std::string> gone_;
    // Names that renames gave, each with its file.
    std::unordered_map<std::string, Moved> moved_;
    // The handles given out, each with the length of its file.
    std::unordered_map<int, long long> handles_;
    int nextHandle_ = 5;
};

}  // namespace torsk

// The walk's ledger: which entry of a directory an operation of the walk may
// act on. The sweep acts on what its searches described, by the names it
// composes; a tree that someone else can write may have changed under it
// since. So, between beginWalk and endWalk, an operation on an entry of a
// directory (an attribute change, an open, a rename, a cut, a delete, a
// removal, the descent into a subdirectory) is made only on the entry that
// a search of that directory described last, or on the name that a rename
// gave it since. Both implementations of the services keep one ledger per
// directory of the walk: the host picks its descriptors by it and checks
// the entry's identity against it; the in-memory volume refuses any other
// operation, so that a test of the core sees the rule broken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torsk {

// What an entry is, whatever it is called now: on the host its device,
// inode and kind (an inode number freed by a deletion may come back at once
// as another kind of entry), and its birth time where the file system keeps
// one (the number may come back at once as the same kind of entry too: only
// the birth tells the two lifetimes apart); in the volume the entry itself.
struct EntryId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t kind = 0;
    // Nanoseconds since 1970; 0 where the file system keeps no birth time.
    std::int64_t birth = 0;
    bool operator==(const EntryId&) const = default;
};

// The ledger of one directory of the walk.
class DirectoryLedger {
public:
    // A search of the directory gave this entry.
    void noteDescribed(std::string_view name, const EntryId& id);
    // A rename in the directory moved an entry from one name to another.
    void noteRenamed(std::string_view from, std::string_view to);
    // Whether an operation may act on the entry of that name.
    bool mayActOn(std::string_view name) const { return has_ && name == name_; }
    // What the described entry is (meaningful where mayActOn holds).
    const EntryId& described() const { return id_; }
    void clear();

private:
    bool has_ = false;
    std::string name_;
    EntryId id_;
};

}  // namespace torsk

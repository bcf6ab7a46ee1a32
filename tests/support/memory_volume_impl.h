// The inner records of the in-memory volume, shared by its source files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/memory_volume.h"
#include "platform/walk_ledger.h"
#include "support/memory_volume_names.h"

namespace torsk {

struct MemoryDirectory;

// One directory entry. A subdirectory's entry owns its directory; the "."
// and ".." entries own nothing.
struct MemoryEntry {
    std::string name;  // stored 8.3 form: "A.TMP", "OLD", "." or ".."
    std::uint8_t attrib = 0;
    PackedDate date = 0;
    PackedTime time = 0;
    std::string data;
    std::shared_ptr<MemoryDirectory> directory;
    // Holds no contents of its own (what a link, a FIFO, a socket or a
    // device node is on the host): never opened, never cut.
    bool contentless = false;
};

// A directory is an array of slots in directory order; an empty slot is free.
struct MemoryDirectory {
    std::vector<std::shared_ptr<MemoryEntry>> slots;
};

struct MemoryDrive {
    std::shared_ptr<MemoryDirectory> root;
    std::vector<std::string> currentDirectory;  // stored names, root first
    bool unreadable = false;
};

// A path resolved lexically: drive letter (upper case) and its components,
// "." and ".." already resolved, repeated separators folded.
struct LexicalPath {
    char drive = 0;
    std::vector<std::string> components;
};

// Where a path leads on the volume.
struct Location {
    char drive = 0;
    std::shared_ptr<MemoryDirectory> parent;  // directory that holds the last component
    std::string name;                         // stored form of the last component
    std::size_t slot = 0;                     // its slot when entry is set
    std::shared_ptr<MemoryEntry> entry;       // null when the name is not there
    std::string fullPath;                     // "C:\DIR\NAME", stored names
};

struct OpenFile {
    std::shared_ptr<MemoryEntry> entry;
    std::string path;  // full path the file was opened under
    std::uint64_t position = 0;
    bool written = false;
};

struct Corruption {
    std::uint64_t offset;
    std::uint8_t mask;
};

struct Unfillable {
    std::uint64_t first;
    std::uint64_t bytes;
    bool holdsData;
};

struct MemoryVolume::Impl {
    std::map<char, MemoryDrive> drives;
    char currentDrive = 'C';
    std::map<int, OpenFile> files;

    std::vector<std::string> calls;
    std::string output;
    std::vector<std::string> errors;
    std::set<std::string> hostPaths;
    std::set<std::string> runOutputs;
    std::vector<int> keys;
    std::size_t nextKey = 0;
    std::vector<std::size_t> outputLengthsAtKeyReads;
    std::uint32_t clock = 0;
    int zoneOffset = 0;  // seconds east of UTC
    std::uint8_t timerBytes[4] = {};
    DiskFigures diskFigures;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    std::optional<int> exitCode;

    std::set<std::string> failedOpens;
    std::set<std::string> failedFlushes;
    // path -> each stretch no write reaches: a hole, or data all the same
    std::map<std::string, std::vector<Unfillable>> unfillable;
    std::set<std::string> refusedDeletes;
    std::set<std::string> removedBeforeDelete;
    std::optional<std::uint64_t> capacity;
    std::map<std::uint64_t, long> scheduledWrites;  // write number -> result
    std::set<std::uint64_t> failedReads;            // read number
    std::uint64_t writesMade = 0;
    std::uint64_t readsMade = 0;
    std::map<std::string, std::vector<Corruption>> corruptions;
    bool allocationFails = false;

    // Between beginWalk and endWalk: the directory the walk's pattern names,
    // and the ledger of every directory the walk has searched.
    bool walking = false;
    const MemoryDirectory* anchor = nullptr;
    std::map<const MemoryDirectory*, DirectoryLedger> ledgers;

    void log(std::string line) { calls.push_back(std::move(line)); }
};

// The calendar of a clock value, taken as UTC.
struct CalendarTime {
    int year;    // e.g. 1998
    int month;   // 1..12
    int day;     // 1..31
    int hour;
    int minute;
    int second;
};
CalendarTime breakDownUtc(std::int64_t seconds);

// Ends a test whose volume was built wrongly (a building call that cannot be
// carried out): the message goes to standard error and the program aborts.
[[noreturn]] void setupFault(const std::string& message);

}  // namespace torsk

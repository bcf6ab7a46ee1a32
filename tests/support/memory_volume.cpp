// The in-memory volume: drives, directories, files and their DOS services.
#include "support/memory_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/memory_volume_impl.h"

namespace torsk {

namespace {

// Handles 0..4 belong to the standard devices; a process has 20.
constexpr int kFirstHandle = 5;
constexpr int kHandleLimit = 20;

// An entry that bears one of these bits turns up in a search only when the mask has the same bit
// (isFound). Read-only and archive are left out, so they never hide an entry.
constexpr std::uint8_t kSearchBits = kAttrHidden | kAttrSystem | kAttrDirectory;
// The bits that setAttributes and createTruncate accept from a caller. Any other bit in a request,
// such as the directory bit, is answered with kAccessDenied rather than dropped.
constexpr std::uint8_t kSettableBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// Turns null into an empty string, so that the calls can resolve and log a null path. An empty
// path then stands for the current directory of the current drive.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

std::string hexByte(std::uint8_t value) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "0x%02X", value);
    return digits;
}

// Only the root ends in a backslash: no components give "C:\", while A and B give "C:\A\B". Faults
// and current directories are compared as strings of this form, so a change here must hold for all
// of them.
std::string joinPath(char drive, const std::vector<std::string>& components) {
    std::string path{drive, ':'};
    if (components.empty()) return path + "\\";
    for (const std::string& component : components) path += "\\" + component;
    return path;
}

// With found the entry and its slot are filled in; with missing only the parent, name and full
// path are. With noPath or root no entry may be touched: root has no entry of its own, and noPath
// means that the drive, a directory on the way or the name itself did not resolve.
enum class Lookup { found, missing, noPath, root };

// Whether a missing drive or an unreadable one stops the resolution: the
// services see an unreadable drive as one that cannot be read, the building
// and inspecting calls of the tests do not.
enum class Access { service, setup };

bool lexicalPath(const MemoryVolume::Impl& volume, std::string_view path, Access access,
                 LexicalPath& result) {
    char drive = volume.currentDrive;
    if (path.size() >= 2 && path[1] == ':') {
        drive = foldCase(path[0]);
        path.remove_prefix(2);
    }
    auto found = volume.drives.find(drive);
    if (found == volume.drives.end()) return false;
    if (access == Access::service && found->second.unreadable) return false;

    result.drive = drive;
    result.components.clear();
    // Each drive has its own current directory, so "D:X" starts from that of D whichever drive is
    // current. Only a leading separator starts from the root.
    if (path.empty() || !isPathSeparator(path.front())) result.components = found->second.currentDirectory;
    std::size_t at = 0;
    // The bound is inclusive so that the last component is taken too. Doubled or trailing
    // separators yield empty components, which are skipped: "A\\B\" gives A and B.
    while (at <= path.size()) {
        std::size_t end = at;
        while (end < path.size() && !isPathSeparator(path[end])) ++end;
        std::string_view component = path.substr(at, end - at);
        if (component == "..") {
            if (result.components.empty()) return false;
            result.components.pop_back();
        } else if (!component.empty() && component != ".") {
            result.components.push_back(foldCase(component));
        }
        at = end + 1;
    }
    return true;
}

std::size_t findSlot(const MemoryDirectory& directory, std::string_view name) {
    for (std::size_t i = 0; i < directory.slots.size(); ++i)
        if (directory.slots[i] && directory.slots[i]->name == name) return i;
    return directory.slots.size();
}

// Fills the first gap that a deletion or a move left, and grows the directory only when there is
// none. A running search therefore misses a new entry placed before its next slot: with slot 2
// free and the search at 3, the entry goes to 2 and is not reported.
std::size_t placeInFreeSlot(MemoryDirectory& directory, std::shared_ptr<MemoryEntry> entry) {
    for (std::size_t i = 0; i < directory.slots.size(); ++i) {
        if (!directory.slots[i]) {
            directory.slots[i] = std::move(entry);
            return i;
        }
    }
    directory.slots.push_back(std::move(entry));
    return directory.slots.size() - 1;
}

// Gaps and the two dot entries do not count, so a directory whose files were all deleted is empty
// although its slots remain.
bool isEmptyDirectory(const MemoryDirectory& directory) {
    for (const auto& slot : directory.slots)
        if (slot && slot->name != "." && slot->name != "..") return false;
    return true;
}

// The dot entries carry no directory pointer. Walks never need one, since lexicalPath resolves
// dots beforehand, and dataSize relies on it being null so as not to recurse without end.
std::shared_ptr<MemoryDirectory> newDirectory(std::uint8_t attrib, PackedDate date, PackedTime time) {
    auto directory = std::make_shared<MemoryDirectory>();
    for (const char* name : {".", ".."})
        directory->slots.push_back(std::make_shared<MemoryEntry>(
            MemoryEntry{name, static_cast<std::uint8_t>(attrib | kAttrDirectory), date, time, {}, nullptr}));
    return directory;
}

// Follows the stored names of components[0, count) from the drive's root.
std::shared_ptr<MemoryDirectory> walkDirectories(const MemoryDrive& drive,
                                                 const std::vector<std::string>& components,
                                                 std::size_t count) {
    // A count of 0 gives the root itself. Null means that a component is not a DOS name, does not
    // exist or is a file.
    std::shared_ptr<MemoryDirectory> directory = drive.root;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        if (!toDosName(components[i], name)) return nullptr;
        std::size_t slot = findSlot(*directory, name);
        if (slot == directory->slots.size() || !directory->slots[slot]->directory) return nullptr;
        directory = directory->slots[slot]->directory;
    }
    return directory;
}

// Resolves in two stages: the text to components, then all but the last of them to the parent
// directory, in which the last is looked up. When the entry is missing, the parent, name and full
// path are still set, which is what createTruncate and renameFile need to put an entry there.
Lookup locate(const MemoryVolume::Impl& volume, std::string_view path, Access access, Location& location) {
    LexicalPath lexical;
    if (!lexicalPath(volume, path, access, lexical)) return Lookup::noPath;
    // Clears what an earlier use left, so that a null entry reliably means that nothing was found.
    location = Location{};
    location.drive = lexical.drive;
    if (lexical.components.empty()) {
        location.fullPath = joinPath(lexical.drive, {});
        return Lookup::root;
    }
    const MemoryDrive& drive = volume.drives.at(lexical.drive);
    location.parent = walkDirectories(drive, lexical.components, lexical.components.size() - 1);
    if (!location.parent) return Lookup::noPath;
    if (!toDosName(lexical.components.back(), location.name)) return Lookup::noPath;
    std::vector<std::string> stored;
    // Rebuilds the full path from stored names, so that different spellings of one entry give the
    // same string. Each conversion has already succeeded above, hence the unchecked result.
    for (const std::string& component : lexical.components) {
        stored.emplace_back();
        toDosName(component, stored.back());
    }
    location.fullPath = joinPath(lexical.drive, stored);
    location.slot = findSlot(*location.parent, location.name);
    if (location.slot == location.parent->slots.size()) return Lookup::missing;
    location.entry = location.parent->slots[location.slot];
    return Lookup::found;
}

// True when the directory at path is the current directory of a drive or
// holds one.
bool holdsCurrentDirectory(const MemoryVolume::Impl& volume, const Location& location) {
    for (const auto& [letter, drive] : volume.drives) {
        std::string current = joinPath(letter, drive.currentDirectory);
        // The added backslash keeps C:\AB from passing for something below C:\A.
        if (current == location.fullPath || current.starts_with(location.fullPath + "\\")) return true;
    }
    return false;
}

// Tests for the directory itself only. One that holds the current directory further down is not
// empty, and removeDirectory refuses it on that ground.
bool isCurrentDirectory(const MemoryVolume::Impl& volume, const Location& location) {
    const MemoryDrive& drive = volume.drives.at(location.drive);
    return joinPath(location.drive, drive.currentDirectory) == location.fullPath;
}

// Counts bytes of contents exactly: no rounding to clusters, and nothing for directories or names.
// A test can therefore work out a capacity from file lengths alone.
std::uint64_t dataSize(const MemoryDirectory& directory) {
    std::uint64_t total = 0;
    for (const auto& slot : directory.slots) {
        if (!slot) continue;
        total += slot->data.size();
        if (slot->directory) total += dataSize(*slot->directory);
    }
    return total;
}

// All drives are added up because the capacity is one figure for the whole volume.
std::uint64_t usedBytes(const MemoryVolume::Impl& volume) {
    std::uint64_t total = 0;
    for (const auto& [letter, drive] : volume.drives) total += dataSize(*drive.root);
    return total;
}

// Gives the lowest free handle, as DOS does, from 5 to 19: at most 15 files are open at once. -1
// means that none is left, and the callers turn it into their own error.
int freeHandle(const MemoryVolume::Impl& volume) {
    for (int handle = kFirstHandle; handle < kHandleLimit; ++handle)
        if (!volume.files.contains(handle)) return handle;
    return -1;
}

// What DOS says of a failure code, as a failure's cause.
FailureCause dosCause(int code) {
    switch (code < 0 ? -code : code) {
    case 0: return {};
    case kFileNotFound: return {0, "file not found"};
    case kPathNotFound: return {0, "path not found"};
    case kTooManyOpenFiles: return {0, "too many open files"};
    case kAccessDenied: return {0, "access denied"};
    default: return {0, "DOS error"};
    }
}

// The identity of an entry of the volume: the entry itself.
EntryId idOf(const MemoryEntry& entry) {
    // The address stays the same when the entry is renamed or moved, and differs from that of
    // another live entry, even one that has taken over the old name.
    return EntryId{0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&entry)), entry.directory ? 1u : 0u};
}

// Inside a walk, whether an operation may act on the entry at location: the
// one that the last search of its directory described (or the name a rename
// gave it since), and that very entry when it is there. Outside a walk,
// anything.
bool mayActOn(const MemoryVolume::Impl& volume, const Location& location) {
    // A directory in which no search has described anything has no ledger, and everything in it is
    // refused. A name that is no longer there needs only to match, so a described file can be
    // deleted and then created anew within the walk.
    if (!volume.walking) return true;
    auto ledger = volume.ledgers.find(location.parent.get());
    if (ledger == volume.ledgers.end() || !ledger->second.mayActOn(location.name)) return false;
    return !location.entry || ledger->second.described() == idOf(*location.entry);
}

// Reads the clock as UTC, so the stamps of created files do not depend on the time zone of the
// host.
void packClock(std::uint32_t seconds, PackedDate& date, PackedTime& time) {
    CalendarTime calendar = breakDownUtc(seconds);
    PackedStamp stamp = packStamp(calendar.year, static_cast<unsigned>(calendar.month),
                                  static_cast<unsigned>(calendar.day), static_cast<unsigned>(calendar.hour),
                                  static_cast<unsigned>(calendar.minute), static_cast<unsigned>(calendar.second));
    date = stamp.date;
    time = stamp.time;
}

// The search state kept in FindRecord::reserved: the directory being
// searched and the slot at which the search goes on.
struct MemorySearch final : SearchState {
    // Looked up again at each step, so a drive that becomes unreadable midway ends the search with
    // kNoMoreFiles.
    char drive = 0;
    // Shared ownership: the directory stays alive for the search even when it is removed from its
    // parent meanwhile.
    std::shared_ptr<MemoryDirectory> directory;
    // Stays valid while entries come and go, because a deletion empties a slot and never shifts
    // the ones after it.
    std::size_t nextSlot = 0;
    DirectoryForm pattern{};
    std::uint8_t mask = 0;
};

// The mask adds to the plain files and does not select: a file without special bits is found with
// any mask. An entry that is both hidden and system needs both bits in the mask; with the hidden
// bit alone, the system bit is left over and the entry is skipped. Volume labels are not found at
// all.
bool isFound(const MemoryEntry& entry, const MemorySearch& search) {
    if (entry.attrib & kAttrVolumeLabel) return false;
    if (entry.attrib & kSearchBits & ~search.mask) return false;
    return matchesPattern(search.pattern, directoryForm(entry.name));
}

// Gives the next match from search.nextSlot on and leaves the search just behind it. findFirst and
// findNext share it, so both fill the record and update the ledger alike. The record is untouched
// when nothing more matches.
int searchOn(MemoryVolume::Impl& volume, MemorySearch& search, FindRecord& record, bool describes = true) {
    auto drive = volume.drives.find(search.drive);
    if (drive == volume.drives.end() || drive->second.unreadable) return kNoMoreFiles;
    auto& slots = search.directory->slots;
    for (; search.nextSlot < slots.size(); ++search.nextSlot) {
        const auto& entry = slots[search.nextSlot];
        if (!entry || !isFound(*entry, search)) continue;
        record.attrib = entry->attrib;
        record.date = entry->date;
        record.time = entry->time;
        record.size = entry->directory ? 0 : entry->data.size();
        std::memset(record.name, 0, sizeof record.name);
        // Copies at most one byte less than the field holds; the memset before it leaves the
        // closing zero in place.
        std::memcpy(record.name, entry->name.data(), std::min(entry->name.size(), sizeof record.name - 1));
        // Must move on before the return, or findNext would report the same entry for ever.
        ++search.nextSlot;
        // Each described entry is noted for mayActOn, in the ledger of the directory searched. A
        // literal look-up passes describes as false, so it does not change what the walk may act
        // on.
        if (volume.walking && describes)
            volume.ledgers[search.directory.get()].noteDescribed(entry->name, idOf(*entry));
        return 0;
    }
    return kNoMoreFiles;
}

// Creates the directories of components[0, count) that are missing.
std::shared_ptr<MemoryDirectory> makeDirectories(MemoryDrive& drive, const std::vector<std::string>& components,
                                                 std::size_t count, const std::string& path) {
    std::shared_ptr<MemoryDirectory> directory = drive.root;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        if (!toDosName(components[i], name)) setupFault("not a DOS name in " + path);
        std::size_t slot = findSlot(*directory, name);
        if (slot == directory->slots.size()) {
            // Directories made on the way get this fixed stamp, not the volume's clock, and their
            // dot entries repeat it.
            auto entry = std::make_shared<MemoryEntry>(MemoryEntry{
                name, kAttrDirectory, packDate(1998, 3, 3), packTime(9, 5, 8), {}, nullptr});
            entry->directory = newDirectory(entry->attrib, entry->date, entry->time);
            slot = placeInFreeSlot(*directory, entry);
        }
        // Checks old and new slots alike: a file in the middle of the path ends the test run,
        // since nothing can be built below it.
        if (!directory->slots[slot]->directory) setupFault("a file stands in the way of " + path);
        directory = directory->slots[slot]->directory;
    }
    return directory;
}

// The parent directory (created as needed) and the stored name of a path
// that the tests build.
std::shared_ptr<MemoryDirectory> prepareEntry(MemoryVolume::Impl& volume, const char* path, std::string& name) {
    // Does not check whether the last component exists; makeDirectory and addFile do, as each
    // treats an existing entry in its own way. The root cannot be built, because it has no name.
    LexicalPath lexical;
    if (!lexicalPath(volume, text(path), Access::setup, lexical) || lexical.components.empty())
        setupFault("cannot build " + text(path));
    if (!toDosName(lexical.components.back(), name)) setupFault("not a DOS name: " + text(path));
    return makeDirectories(volume.drives.at(lexical.drive), lexical.components, lexical.components.size() - 1,
                           text(path));
}

// Gives the same form as the full path of a Location, which is how the fault sets are looked up.
// The entry need not exist, so a fault can be set before the file is made; only an unknown drive
// or an impossible name aborts.
std::string canonicalPath(const MemoryVolume::Impl& volume, const char* path) {
    LexicalPath lexical;
    if (!lexicalPath(volume, text(path), Access::setup, lexical)) setupFault("no such drive: " + text(path));
    std::vector<std::string> stored;
    for (const std::string& component : lexical.components) {
        stored.emplace_back();
        if (!toDosName(component, stored.back())) setupFault("not a DOS name in " + text(path));
    }
    return joinPath(lexical.drive, stored);
}

char driveLetter(char letter) {
    char folded = foldCase(letter);
    if (folded < 'A' || folded > 'Z') setupFault(std::string("not a drive letter: ") + letter);
    return folded;
}

}  // namespace

// A mistake in how a test builds its volume ends the process. The callers depend on this never
// returning: they go on to use the pointer or name that they have just checked.
void setupFault(const std::string& message) {
    std::fprintf(stderr, "MemoryVolume: %s\n", message.c_str());
    std::abort();
}

MemoryVolume::MemoryVolume() : impl_(std::make_unique<Impl>()) { addDrive('C'); }

MemoryVolume::~MemoryVolume() = default;

// ---- building the volume

void MemoryVolume::addDrive(char letter) {
    // A drive that is already there keeps its tree. The root is made without the "." and ".."
    // entries that newDirectory gives to other directories, so searches of it do not report them.
    char drive = driveLetter(letter);
    if (!impl_->drives.contains(drive)) impl_->drives[drive].root = std::make_shared<MemoryDirectory>();
}

void MemoryVolume::setCurrentDrive(char letter) {
    char drive = driveLetter(letter);
    if (!impl_->drives.contains(drive)) setupFault(std::string("no drive ") + drive);
    impl_->currentDrive = drive;
}

void MemoryVolume::setCurrentDirectory(const char* path) {
    // Changes the directory of the drive that the path names; the current drive stays as it is.
    // Anything but an existing directory aborts.
    Location location;
    Lookup lookup = locate(*impl_, text(path), Access::setup, location);
    if (lookup == Lookup::root) {
        impl_->drives.at(location.drive).currentDirectory.clear();
        return;
    }
    if (lookup != Lookup::found || !location.entry->directory) setupFault("no directory " + text(path));
    // Parses the full path again, not the typed one, so that the components kept are stored names.
    // isCurrentDirectory and holdsCurrentDirectory could not match them otherwise.
    LexicalPath lexical;
    lexicalPath(*impl_, location.fullPath, Access::setup, lexical);
    impl_->drives.at(location.drive).currentDirectory = lexical.components;
}

void MemoryVolume::makeDirectory(const char* path, std::uint8_t attrib, PackedDate date, PackedTime time) {
    std::string name;
    auto parent = prepareEntry(*impl_, path, name);
    // The directory bit is forced on and the volume label bit off, since isFound would hide an
    // entry with a label bit from every search.
    attrib = static_cast<std::uint8_t>((attrib | kAttrDirectory) & ~kAttrVolumeLabel);
    std::size_t slot = findSlot(*parent, name);
    // An existing directory keeps what it holds and takes only the new attributes and stamp; its
    // dot entries keep their old ones.
    if (slot < parent->slots.size()) {
        MemoryEntry& entry = *parent->slots[slot];
        if (!entry.directory) setupFault("a file of that name exists: " + text(path));
        entry.attrib = attrib;
        entry.date = date;
        entry.time = time;
        return;
    }
    auto entry = std::make_shared<MemoryEntry>(MemoryEntry{name, attrib, date, time, {}, nullptr});
    entry->directory = newDirectory(kAttrDirectory, date, time);
    placeInFreeSlot(*parent, entry);
}

void MemoryVolume::addFile(const char* path, std::string_view contents, std::uint8_t attrib, PackedDate date,
                           PackedTime time) {
    std::string name;
    auto parent = prepareEntry(*impl_, path, name);
    attrib = static_cast<std::uint8_t>(attrib & ~kAttrDirectory);
    std::size_t slot = findSlot(*parent, name);
    // An existing file is overwritten in its own entry and slot, so its place in the search order
    // and its identity stay, and open handles see the new contents at once.
    if (slot < parent->slots.size()) {
        MemoryEntry& entry = *parent->slots[slot];
        if (entry.directory) setupFault("a directory of that name exists: " + text(path));
        entry.attrib = attrib;
        entry.date = date;
        entry.time = time;
        entry.data.assign(contents);
        return;
    }
    placeInFreeSlot(*parent,
                    std::make_shared<MemoryEntry>(MemoryEntry{name, attrib, date, time, std::string(contents), nullptr}));
}

// addFile gives nothing back, so the entry is located again to be marked; it must be there, as
// addFile aborts otherwise. The mark makes both kinds of open fail and contentsOf answer none,
// while contents() still shows the bytes to a test.
void MemoryVolume::addContentless(const char* path, std::string_view contents, std::uint8_t attrib) {
    addFile(path, contents, attrib);
    Location location;
    locate(*impl_, text(path), Access::setup, location);
    location.entry->contentless = true;
}

// ---- inspecting it

bool MemoryVolume::exists(const char* path) const {
    // Uses setup access, like the other inspecting calls, so a test can look at a drive that the
    // services see as unreadable.
    Location location;
    Lookup lookup = locate(*impl_, text(path), Access::setup, location);
    return lookup == Lookup::found || lookup == Lookup::root;
}

// Empty for a missing path and for a directory as well as for an empty file; exists() tells them
// apart.
std::string MemoryVolume::contents(const char* path) const {
    Location location;
    if (locate(*impl_, text(path), Access::setup, location) != Lookup::found) return {};
    return location.entry->data;
}

// 0 also stands for a missing path and for the root, besides a file without any bits set.
std::uint8_t MemoryVolume::attributes(const char* path) const {
    Location location;
    if (locate(*impl_, text(path), Access::setup, location) != Lookup::found) return 0;
    return location.entry->attrib;
}

// Names come in slot order, unsorted, as a search would meet them, and whatever their attributes.
// A file or a missing path gives an empty list.
std::vector<std::string> MemoryVolume::listDirectory(const char* path) const {
    Location location;
    Lookup lookup = locate(*impl_, text(path), Access::setup, location);
    std::shared_ptr<MemoryDirectory> directory;
    if (lookup == Lookup::root) directory = impl_->drives.at(location.drive).root;
    if (lookup == Lookup::found) directory = location.entry->directory;
    std::vector<std::string> names;
    if (!directory) return names;
    for (const auto& slot : directory->slots)
        if (slot && slot->name != "." && slot->name != "..") names.push_back(slot->name);
    return names;
}

std::optional<int> MemoryVolume::exitCode() const { return impl_->exitCode; }

int MemoryVolume::openFileCount() const { return static_cast<int>(impl_->files.size()); }

// ---- faults

void MemoryVolume::failOpens(const char* path) { impl_->failedOpens.insert(canonicalPath(*impl_, path)); }

// Each call adds a stretch and replaces none. Every stretch stops writes; one with holdsData false
// is also reported as a hole by nextDataAt.
void MemoryVolume::makeUnfillable(const char* path, std::uint64_t offset, std::uint64_t length, bool holdsData) {
    impl_->unfillable[canonicalPath(*impl_, path)].push_back({offset, length, holdsData});
}

void MemoryVolume::failFlushes(const char* path) { impl_->failedFlushes.insert(canonicalPath(*impl_, path)); }

void MemoryVolume::refuseDelete(const char* path) { impl_->refusedDeletes.insert(canonicalPath(*impl_, path)); }
void MemoryVolume::removeBeforeDelete(const char* path) {
    impl_->removedBeforeDelete.insert(canonicalPath(*impl_, path));
}

void MemoryVolume::setCapacity(std::uint64_t bytes) { impl_->capacity = bytes; }

// Counts from now on: after 3 writes, a 2 here means the fifth write of the volume. Writes of all
// files share one count, and calls with an invalid handle add to it.
void MemoryVolume::scheduleWriteResult(int nthWrite, long result) {
    if (nthWrite < 1) setupFault("write numbers start at 1");
    impl_->scheduledWrites[impl_->writesMade + static_cast<std::uint64_t>(nthWrite)] = result;
}

// Counts from now on across all files, like scheduleWriteResult, but with a count of reads.
void MemoryVolume::failReadAt(int nthRead) {
    if (nthRead < 1) setupFault("read numbers start at 1");
    impl_->failedReads.insert(impl_->readsMade + static_cast<std::uint64_t>(nthRead));
}

// The stored data stays intact: only the bytes handed to the reader are changed, by exclusive or
// with mask. A mask of 0 changes nothing, and two equal entries for one offset cancel out.
void MemoryVolume::corruptReads(const char* path, std::uint64_t offset, std::uint8_t mask) {
    impl_->corruptions[canonicalPath(*impl_, path)].push_back(Corruption{offset, mask});
}

// Makes the drive when it is missing, so the order of the setup calls does not matter here. Setup
// and inspecting calls still reach its tree.
void MemoryVolume::setDriveUnreadable(char letter) {
    char drive = driveLetter(letter);
    addDrive(drive);
    impl_->drives.at(drive).unreadable = true;
}

void MemoryVolume::failAllocation() { impl_->allocationFails = true; }

// ---- observing

const std::vector<std::string>& MemoryVolume::calls() const { return impl_->calls; }

// Compares the whole first word of a line, so "writeBlock" does not count the lines of
// "writeBlockAt". A line without a space, such as "endWalk", is compared in full.
int MemoryVolume::countCalls(std::string_view operation) const {
    int count = 0;
    for (const std::string& line : impl_->calls)
        if (std::string_view(line).substr(0, line.find(' ')) == operation) ++count;
    return count;
}

void MemoryVolume::clearCalls() { impl_->calls.clear(); }

// ---- directory search

namespace {

// A search of the directory that pattern names for the entries its last
// part matches; literal: that part is a name, never a pattern.
int startSearch(MemoryVolume::Impl& impl, const std::string& typed, std::uint8_t mask, bool literal,
                FindRecord& record) {
    // Drops the state of an earlier search first, so that findNext after a failure cannot carry on
    // with the old one.
    record.reserved.reset();
    std::size_t split = typed.find_last_of("\\/");
    // Without a separator, the drive's colon is where the path is split: "C:*.TXT" gives "C:" and
    // "*.TXT". With neither, the directory part is empty and stands for the current directory.
    if (split == std::string::npos) split = (typed.size() >= 2 && typed[1] == ':') ? 1 : std::string::npos;
    std::string directoryPart = split == std::string::npos ? std::string() : typed.substr(0, split + 1);
    std::string namePart = split == std::string::npos ? typed : typed.substr(split + 1);
    // No DOS name holds a wildcard: a literal "*" names nothing.
    if (literal && namePart.find_first_of("*?") != std::string::npos) return kFileNotFound;

    auto search = std::make_unique<MemorySearch>();
    search->mask = mask;
    // Stays for a directory that cannot be resolved or that the walk may not enter. Once the
    // directory is reached, the answer for no match becomes kNoMoreFiles.
    int result = kPathNotFound;
    LexicalPath lexical;
    if (lexicalPath(impl, directoryPart, Access::service, lexical)) {
        search->drive = lexical.drive;
        search->directory =
            walkDirectories(impl.drives.at(lexical.drive), lexical.components, lexical.components.size());
        // Inside a walk a search reaches the anchor, or a subdirectory that
        // a search of its parent described; a look-up (the reference tree
        // of /M) only reads and reaches anything.
        if (search->directory && impl.walking && !literal && search->directory.get() != impl.anchor) {
            Location location;
            if (locate(impl, directoryPart, Access::service, location) != Lookup::found || !mayActOn(impl, location))
                search->directory = nullptr;
        }
        if (search->directory) {
            result = kNoMoreFiles;
            if (toSearchPattern(namePart, search->pattern)) result = searchOn(impl, *search, record, !literal);
        }
    }
    // The state is kept only for a pattern that matched. After a literal look-up or a failure the
    // record holds none, and findNext ends at once.
    if (result == 0 && !literal) record.reserved = std::move(search);
    return result;
}

}  // namespace

int MemoryVolume::findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) {
    std::string typed = text(pattern);
    int result = startSearch(*impl_, typed, mask, false, record);
    impl_->log("findFirst " + typed + " " + hexByte(mask) + " = " + std::to_string(result));
    return result;
}

// Shares startSearch with findFirst but takes the last part as a name: a wildcard gives
// kFileNotFound, and a plain name that is not there gives kNoMoreFiles.
int MemoryVolume::findEntry(const char* path, std::uint8_t mask, FindRecord& record) {
    std::string typed = text(path);
    int result = startSearch(*impl_, typed, mask, true, record);
    impl_->log("findEntry " + typed + " " + hexByte(mask) + " = " + std::to_string(result));
    return result;
}

// From here until endWalk the changing calls go through mayActOn. The ledgers start empty, so
// nothing described in an earlier walk may be acted on, and even entries of the anchor must first
// be found by a search. The last two parameters are ignored.
bool MemoryVolume::beginWalk(const char* pattern, const char*, bool) {
    impl_->walking = true;
    impl_->ledgers.clear();
    impl_->anchor = nullptr;
    std::string typed = text(pattern);
    std::size_t split = typed.find_last_of("\\/");
    if (split == std::string::npos) split = (typed.size() >= 2 && typed[1] == ':') ? 1 : std::string::npos;
    LexicalPath lexical;
    // The anchor is a bare pointer, compared with the directory of a search and never followed.
    // When the pattern's directory cannot be resolved it stays null, and no directory gets the
    // exemption.
    if (lexicalPath(*impl_, split == std::string::npos ? std::string() : typed.substr(0, split + 1), Access::service,
                    lexical))
        impl_->anchor =
            walkDirectories(impl_->drives.at(lexical.drive), lexical.components, lexical.components.size()).get();
    impl_->log("beginWalk " + typed);
    return true;
}

void MemoryVolume::endWalk() {
    impl_->walking = false;
    impl_->ledgers.clear();
    impl_->anchor = nullptr;
    impl_->log("endWalk");
}

// The cast gives null for a record without a search, which counts as a search that has ended.
// Within a walk each step moves the ledger on to the entry just reported.
int MemoryVolume::findNext(FindRecord& record) {
    auto* search = dynamic_cast<MemorySearch*>(record.reserved.get());
    int result = search ? searchOn(*impl_, *search, record) : kNoMoreFiles;
    impl_->log("findNext = " + std::to_string(result));
    return result;
}

// ---- attributes, files

int MemoryVolume::setAttributes(const char* path, std::uint8_t attributes) {
    Location location;
    int result = 0;
    switch (locate(*impl_, text(path), Access::service, location)) {
        case Lookup::found:
            // Refuses the whole request when one bit is not settable, so nothing is changed in
            // part.
            if ((attributes & ~kSettableBits) || !mayActOn(*impl_, location)) {
                result = kAccessDenied;
            } else {
                MemoryEntry& entry = *location.entry;
                // Replaces the settable bits and keeps the rest: a hidden directory set to
                // read-only stays a directory, but is no longer hidden.
                entry.attrib = static_cast<std::uint8_t>((entry.attrib & ~kSettableBits) | attributes);
            }
            break;
        case Lookup::missing: result = kFileNotFound; break;
        case Lookup::noPath: result = kPathNotFound; break;
        case Lookup::root: result = kAccessDenied; break;
    }
    impl_->log("setAttributes " + text(path) + " " + hexByte(attributes) + " = " + std::to_string(result));
    return result;
}

DosHandle MemoryVolume::openReadWrite(const char* path) {
    Location location;
    int result = 0;
    switch (locate(*impl_, text(path), Access::service, location)) {
        case Lookup::found:
            // The file is opened for writing too, so the read-only bit is enough to refuse it.
            // These refusals come before the search for a handle, so they are reported even when
            // no handle is free.
            if (location.entry->directory || location.entry->contentless || (location.entry->attrib & kAttrReadOnly) ||
                impl_->failedOpens.contains(location.fullPath) || !mayActOn(*impl_, location)) {
                result = -kAccessDenied;
            } else if ((result = freeHandle(*impl_)) < 0) {
                result = -kTooManyOpenFiles;
            } else {
                // The handle shares the entry, so its data outlives a deletion. The path is kept
                // as it was on opening, and the faults set for a path go by it even after a
                // rename.
                impl_->files[result] = OpenFile{location.entry, location.fullPath, 0};
            }
            break;
        case Lookup::missing: result = -kFileNotFound; break;
        case Lookup::noPath: result = -kPathNotFound; break;
        case Lookup::root: result = -kAccessDenied; break;
    }
    impl_->log("openReadWrite " + text(path) + " = " + std::to_string(result));
    return {result, dosCause(result)};
}

DosHandle MemoryVolume::createTruncate(const char* path, std::uint8_t attributes) {
    Location location;
    int result = 0;
    switch (locate(*impl_, text(path), Access::service, location)) {
        case Lookup::found:
            if (location.entry->directory || location.entry->contentless || (location.entry->attrib & kAttrReadOnly) ||
                !mayActOn(*impl_, location)) {
                result = -kAccessDenied;
            } else if ((result = freeHandle(*impl_)) < 0) {
                result = -kTooManyOpenFiles;
            } else {
                // An existing file is emptied in place: it keeps its identity, stamp and
                // attributes, with archive added. The attributes passed in count only for a new
                // file.
                location.entry->data.clear();
                location.entry->attrib |= kAttrArchive;
                impl_->files[result] = OpenFile{location.entry, location.fullPath, 0};
            }
            break;
        case Lookup::missing:
            if ((attributes & ~kSettableBits) || !mayActOn(*impl_, location)) {
                result = -kAccessDenied;
            } else if ((result = freeHandle(*impl_)) < 0) {
                result = -kTooManyOpenFiles;
            } else {
                auto entry = std::make_shared<MemoryEntry>();
                entry->name = location.name;
                entry->attrib = static_cast<std::uint8_t>(attributes | kAttrArchive);
                // A new file is stamped from the volume's own clock, so a test controls its date.
                packClock(impl_->clock, entry->date, entry->time);
                placeInFreeSlot(*location.parent, entry);
                impl_->files[result] = OpenFile{entry, location.fullPath, 0};
            }
            break;
        case Lookup::noPath: result = -kPathNotFound; break;
        case Lookup::root: result = -kAccessDenied; break;
    }
    impl_->log("createTruncate " + text(path) + " " + hexByte(attributes) + " = " + std::to_string(result));
    return {result, dosCause(result)};
}

// Reads the live size through the shared entry, so it includes writes made through other handles.
// An unknown handle gives -1.
long long MemoryVolume::fileLength(int handle) {
    auto file = impl_->files.find(handle);
    long long result = file == impl_->files.end() ? -1 : static_cast<long long>(file->second.entry->data.size());
    impl_->log("fileLength " + std::to_string(handle) + " = " + std::to_string(result));
    return result;
}

DosCount MemoryVolume::readBlock(int handle, void* buffer, std::size_t count) {
    // Every call counts, even one with an invalid handle, which keeps the numbers of failReadAt in
    // step with the calls a test sees.
    std::uint64_t number = ++impl_->readsMade;
    long result = -1;
    auto file = impl_->files.find(handle);
    // erase both tests for the scheduled failure and uses it up, so a repeated read succeeds. The
    // failed read leaves the position where it was, and the retry gets the same bytes.
    if (file != impl_->files.end() && !impl_->failedReads.erase(number)) {
        OpenFile& open = file->second;
        const std::string& data = open.entry->data;
        // A position at or past the end gives 0 bytes, which is a normal result; the plain
        // subtraction would wrap round to a huge count.
        std::uint64_t available = data.size() > open.position ? data.size() - open.position : 0;
        std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(count, available));
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        if (length > 0) std::memcpy(bytes, data.data() + open.position, length);
        auto corruption = impl_->corruptions.find(open.path);
        if (corruption != impl_->corruptions.end()) {
            // Offsets are those of the file and are turned into places in the buffer: a fault at
            // 600 in a read of 512 bytes from 512 changes bytes[88].
            for (const Corruption& flip : corruption->second)
                if (flip.offset >= open.position && flip.offset - open.position < length)
                    bytes[flip.offset - open.position] ^= flip.mask;
        }
        open.position += length;
        result = static_cast<long>(length);
    } else if (file == impl_->files.end()) {
        // With an invalid handle the condition above stops before its erase, so a failure
        // scheduled for this number is used up here.
        impl_->failedReads.erase(number);
    }
    impl_->log("readBlock " + std::to_string(handle) + " " + std::to_string(count) + " = " + std::to_string(result));
    if (result < 0) return {result, {0, "a read error"}};
    return result;
}

namespace {

// One write of the volume at the open file's position, which it moves past
// what it wrote: the capacity and a scheduled result cut it short.
DosCount writeAtPosition(MemoryVolume::Impl& impl, MemoryVolume& volume, int handle, const void* buffer,
                         std::size_t count, std::uint64_t* offset, const std::string& logLine) {
    // writeBlock and writeBlockAt share this count, so scheduled results apply to whichever of
    // them comes next.
    std::uint64_t number = ++impl.writesMade;
    std::optional<long> scheduled;
    if (auto found = impl.scheduledWrites.find(number); found != impl.scheduledWrites.end()) {
        scheduled = found->second;
        impl.scheduledWrites.erase(found);
    }
    long result = -1;
    bool full = false;
    auto file = impl.files.find(handle);
    if (file != impl.files.end()) {
        OpenFile& open = file->second;
        // A write at an offset moves the handle's position for good; a later writeBlock goes on
        // from where this one ends.
        if (offset != nullptr) open.position = *offset;
        std::string& data = open.entry->data;
        std::uint64_t length = count;
        if (scheduled)
            length = *scheduled < 0 ? 0 : std::min<std::uint64_t>(count, static_cast<std::uint64_t>(*scheduled));
        if (impl.capacity) {
            std::uint64_t used = usedBytes(impl);
            // Bytes that overwrite existing ones need no new space, so they are added to the room.
            // With a capacity of 1000, one file of 900 bytes and the position at 800, the room is
            // 100 + 100 = 200: a write of 512 is cut to 200.
            std::uint64_t stored = data.size() > open.position ? data.size() - open.position : 0;
            std::uint64_t room = (*impl.capacity > used ? *impl.capacity - used : 0) + stored;
            if (room < length) full = true;
            length = std::min(length, room);
        }
        if (auto found = impl.unfillable.find(open.path); found != impl.unfillable.end()) {
            for (const auto& [first, bytes, holdsData] : found->second) {
                // The first byte of the stretch that this write reaches.
                std::uint64_t reached = std::max(first, open.position);
                // A stretch of 100 bytes from 1000 cuts a write of 512 at 900 to 100 bytes; a
                // write that starts inside the stretch stores nothing. One that ends exactly at
                // 1000 is not cut.
                if (reached < first + bytes && reached - open.position < length) {
                    length = reached - open.position;
                    full = true;
                }
            }
        }
        if (count == 0 && !scheduled && offset == nullptr) {
            // A write of no bytes cuts the file at the position, as on DOS.
            data.resize(static_cast<std::size_t>(open.position));
            open.entry->attrib |= kAttrArchive;
        } else if (length > 0) {
            std::size_t end = static_cast<std::size_t>(open.position + length);
            // When the position lies past the end, resize fills the gap with zero bytes.
            if (end > data.size()) data.resize(end);
            std::memcpy(data.data() + open.position, buffer, static_cast<std::size_t>(length));
            open.entry->attrib |= kAttrArchive;
            open.written = true;
            // The hook runs after the data is stored but before the position moves, and gets only
            // the bytes that really went in. A write cut to nothing does not call it.
            if (volume.onWrite) volume.onWrite(open.path, open.position, static_cast<const std::uint8_t*>(buffer),
                                               static_cast<std::size_t>(length));
            open.position = end;
        }
        // A scheduled result is returned as it stands, so -1 stores nothing and reports -1, while
        // 100 of 512 stores up to 100 bytes and reports 100.
        result = scheduled ? *scheduled : static_cast<long>(length);
    }
    impl.log(logLine + " = " + std::to_string(result));
    if (result != static_cast<long>(count)) {
        if (file == impl.files.end()) return {result, {0, "an invalid handle"}};
        // The last field is true only when space really ran out and no result was scheduled, so a
        // scheduled short write can be told from a full disk.
        return {result, {0, "the disk is full", full && !scheduled}};
    }
    return result;
}

}  // namespace

DosCount MemoryVolume::writeBlock(int handle, const void* buffer, std::size_t count) {
    return writeAtPosition(*impl_, *this, handle, buffer, count, nullptr,
                           "writeBlock " + std::to_string(handle) + " " + std::to_string(count));
}

// Passing an offset also means that a count of 0 never cuts the file; only writeBlock does that.
DosCount MemoryVolume::writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset) {
    return writeAtPosition(*impl_, *this, handle, buffer, count, &offset,
                           "writeBlockAt " + std::to_string(handle) + " " + std::to_string(count) + " " +
                               std::to_string(offset));
}

DataStretch MemoryVolume::nextDataAt(int handle, std::uint64_t offset) {
    DataStretch found;
    if (auto file = impl_->files.find(handle); file != impl_->files.end()) {
        const OpenFile& open = file->second;
        // Takes only the stretches without data. Empty ones are left out too, so that every step
        // of the loop below moves forward and it must end.
        std::vector<Unfillable> holes;
        if (auto stretches = impl_->unfillable.find(open.path); stretches != impl_->unfillable.end())
            for (const auto& stretch : stretches->second)
                if (!stretch.holdsData && stretch.bytes > 0) holes.push_back(stretch);
        // Past every hole that covers the offset, then up to the next one.
        std::uint64_t start = offset;
        // Holes are kept in the order they were added, so one pass may not be enough. With holes
        // 100 to 200 and then 0 to 100, offset 50 moves to 100 in the first pass and to 200 in the
        // second.
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto& hole : holes)
                if (hole.first <= start && start - hole.first < hole.bytes) {
                    start = hole.first + hole.bytes;
                    moved = true;
                }
        }
        const std::uint64_t length = open.entry->data.size();
        if (start < length) {
            // The data runs to the end of the file or to the nearest hole after start, whichever
            // comes first.
            std::uint64_t end = length;
            for (const auto& hole : holes)
                if (hole.first > start && hole.first < end) end = hole.first;
            found = {start, end};
        }
    } else {
        // An unknown handle is answered as if everything from the offset on were data, so the
        // caller skips nothing.
        found = {offset, kNoMoreData};
    }
    impl_->log("nextDataAt " + std::to_string(handle) + " " + std::to_string(offset) + " = " +
               (found.holdsNone() ? std::string("none")
                                  : std::to_string(found.start) + " " + std::to_string(found.end)));
    return found;
}

// Only an entry that was found and marked gives none. A path that is missing or does not resolve
// gives ownBytes, so this call does not show whether the file exists.
EntryContents MemoryVolume::contentsOf(const char* path) {
    Location location;
    bool contentless = locate(*impl_, text(path), Access::service, location) == Lookup::found &&
                       location.entry->contentless;
    EntryContents result = contentless ? EntryContents::none : EntryContents::ownBytes;
    impl_->log("contentsOf " + text(path) + " = " + (contentless ? "none" : "ownBytes"));
    return result;
}

DosStatus MemoryVolume::closeFile(int handle) {
    auto file = impl_->files.find(handle);
    int result = kInvalidHandle;
    FailureCause cause{0, "an invalid handle"};
    if (file != impl_->files.end()) {
        // The fault strikes only a handle through which bytes were stored; one that only read
        // closes normally. It has to be worked out before the erase, which ends the life of the
        // OpenFile.
        bool flushFails = file->second.written && impl_->failedFlushes.contains(file->second.path);
        result = flushFails ? kAccessDenied : 0;
        cause = flushFails ? FailureCause{0, "the flush to the disk failed"} : FailureCause{};
        // The handle is released even when the flush fails, so closing it a second time reports an
        // invalid handle.
        impl_->files.erase(file);
    }
    impl_->log("closeFile " + std::to_string(handle) + " = " + std::to_string(result));
    return {result, cause};
}

// ---- names and directories

int MemoryVolume::renameFile(const char* oldPath, const char* newPath) {
    Location from;
    Location to;
    // Both paths are resolved before anything changes, and the chain below picks the first error
    // that applies. A bad source therefore hides a bad target, and within a walk a target on
    // another drive gives kAccessDenied, not kNotSameDevice.
    Lookup fromLookup = locate(*impl_, text(oldPath), Access::service, from);
    Lookup toLookup = locate(*impl_, text(newPath), Access::service, to);
    int result = 0;
    if (fromLookup != Lookup::found) {
        result = fromLookup == Lookup::missing ? kFileNotFound : fromLookup == Lookup::root ? kAccessDenied
                                                                                            : kPathNotFound;
    } else if (toLookup == Lookup::noPath) {
        result = kPathNotFound;
    } else if (!mayActOn(*impl_, from) || (impl_->walking && from.parent != to.parent)) {
        // Inside a walk only the described entry, and within its directory.
        result = kAccessDenied;
    } else if (from.drive != to.drive) {
        result = kNotSameDevice;
    } else if (toLookup != Lookup::missing) {
        // The target exists or is a root. Renaming an entry to its own name ends here too.
        result = kAccessDenied;
    } else if (from.entry->directory && (from.parent != to.parent || holdsCurrentDirectory(*impl_, from))) {
        // A directory is renamed in its own parent only, and never from
        // under a drive's current directory.
        result = kAccessDenied;
    } else if (from.parent == to.parent) {
        // The entry keeps its slot, so a running search does not meet it again under the new name.
        // The ledger then takes the new name, or the walk could no longer act on the entry.
        from.entry->name = to.name;
        if (impl_->walking) impl_->ledgers[from.parent.get()].noteRenamed(from.name, to.name);
    } else {
        // Leaves a gap instead of closing up the slots, since running searches count on the
        // positions of the others.
        from.parent->slots[from.slot] = nullptr;
        from.entry->name = to.name;
        placeInFreeSlot(*to.parent, from.entry);
    }
    impl_->log("renameFile " + text(oldPath) + " " + text(newPath) + " = " + std::to_string(result));
    return result;
}

DosStatus MemoryVolume::deleteFile(const char* path) {
    Location location;
    int result = 0;
    switch (locate(*impl_, text(path), Access::service, location)) {
        case Lookup::found:
            // Plays a file that vanishes just before the call: the entry goes, yet the caller
            // hears kFileNotFound. It works once for each setting and comes before the read-only
            // and walk checks.
            if (impl_->removedBeforeDelete.erase(location.fullPath) > 0) {
                location.parent->slots[location.slot] = nullptr;
                result = kFileNotFound;
            } else if (location.entry->directory || (location.entry->attrib & kAttrReadOnly) ||
                impl_->refusedDeletes.contains(location.fullPath) || !mayActOn(*impl_, location)) {
                result = kAccessDenied;
            } else {
                location.parent->slots[location.slot] = nullptr;
            }
            break;
        case Lookup::missing: result = kFileNotFound; break;
        case Lookup::noPath: result = kPathNotFound; break;
        case Lookup::root: result = kAccessDenied; break;
    }
    impl_->log("deleteFile " + text(path) + " = " + std::to_string(result));
    return {result, dosCause(result)};
}

int MemoryVolume::removeDirectory(const char* path) {
    Location location;
    int result = 0;
    switch (locate(*impl_, text(path), Access::service, location)) {
        case Lookup::found:
            if (!location.entry->directory) {
                result = kPathNotFound;
            } else if (!mayActOn(*impl_, location)) {
                result = kAccessDenied;
            } else if (isCurrentDirectory(*impl_, location)) {
                // Tested before emptiness, so a current directory that still holds files gives
                // this code.
                result = kCurrentDirectory;
            } else if (!isEmptyDirectory(*location.entry->directory)) {
                result = kAccessDenied;
            } else {
                location.parent->slots[location.slot] = nullptr;
            }
            break;
        case Lookup::missing:
        case Lookup::noPath: result = kPathNotFound; break;
        case Lookup::root: result = kAccessDenied; break;
    }
    impl_->log("removeDirectory " + text(path) + " = " + std::to_string(result));
    return result;
}

void MemoryVolume::flushDiskBuffers() { impl_->log("flushDiskBuffers"); }

void MemoryVolume::syncDirectoryOf(const char* path) { impl_->log("syncDirectoryOf " + text(path)); }

// Returns the same figures for every drive; neither the capacity set by a test nor the data stored
// enters into them.
DiskFigures MemoryVolume::diskFree(int drive) {
    impl_->log("diskFree " + std::to_string(drive));
    return impl_->diskFigures;
}

// ---- paths

char* MemoryVolume::fullPath(char* destination, const char* path, std::size_t capacity) {
    // Purely lexical: the path need not exist, and its components are folded but not turned into
    // stored names. An unreadable drive gives null, as does ".." above the root.
    LexicalPath lexical;
    std::string qualified;
    bool fits = false;
    if (lexicalPath(*impl_, text(path), Access::service, lexical)) {
        qualified = joinPath(lexical.drive, lexical.components);
        // Counts the closing zero: a path of 10 characters needs a capacity of 11. When it does
        // not fit, destination is left untouched.
        fits = qualified.size() + 1 <= capacity;
    }
    impl_->log("fullPath " + text(path) + " = " + (fits ? qualified : std::string("null")));
    if (!fits) return nullptr;
    std::memcpy(destination, qualified.c_str(), qualified.size() + 1);
    return destination;
}

int MemoryVolume::splitPath(const char* path, PathParts& parts) {
    parts = PathParts{};
    // Only the first 80 characters are looked at.
    std::size_t length = 0;
    while (path && length < 80 && path[length] != '\0') ++length;
    std::string_view typed(path ? path : "", length);
    // Writes up to length characters and a zero, so each field must hold one more than the length
    // passed.
    auto copyCut = [](std::string_view from, char* to, std::size_t length) {
        from = from.substr(0, length);
        from.copy(to, from.size());
        to[from.size()] = '\0';
    };
    if (typed.size() >= 2 && typed[1] == ':') {
        copyCut(typed.substr(0, 2), parts.drive, 2);
        typed.remove_prefix(2);
    }
    std::size_t lastSeparator = typed.find_last_of("\\/");
    // The last separator stays with the directory: "C:/DOCS/READ*.TXT" gives "C:", "\DOCS\",
    // "READ*" and ".TXT", and the result reports wildcards.
    std::size_t nameStart = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
    std::string directory(typed.substr(0, nameStart));
    std::replace(directory.begin(), directory.end(), '/', '\\');
    copyCut(directory, parts.directory, 65);
    std::string_view last = typed.substr(nameStart);
    // The last dot counts, and it belongs to the extension: "A.B.C" gives "A.B" and ".C", while
    // ".TXT" is all extension with an empty name.
    std::size_t dot = last.rfind('.');
    std::string_view name = last.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
    // Overlong parts are cut without an error: "LONGFILENAME.HTML" gives "LONGFILE" and ".HTM".
    copyCut(name, parts.name, 8);
    copyCut(extension, parts.extension, 4);
    // Looks at the parts before they were cut, so a wildcard past the eighth character of the name
    // still counts. One in the directory does not.
    bool wildcards = name.find_first_of("*?") != std::string_view::npos ||
                     extension.find_first_of("*?") != std::string_view::npos;
    return wildcards ? kSplitHasWildcards : 0;
}

}  // namespace torsk

// Where the host layer finds what the core names by a DOS path.
//
// The core names every entry by a path it composed; a tree that root sweeps
// may be writable by someone else, who can rename a directory and put a
// symbolic link in its place while the run goes on. So during the sweep of
// one filespec (between begin and end) no path below the
// directory that the pattern names is ever resolved from the root again:
//
// - The anchor: that directory, resolved once as typed (a link the user
//   typed is followed), opened, and its device and inode kept.
// - A subdirectory is entered only through the entry that its parent's
//   search described last: opened by its bare name through the parent's
//   descriptor without following a link, and kept only when its device and
//   inode are those the search described and it is on the parent's file
//   system. A level is a record while the walk is at or below it, but only
//   a bounded number of levels hold a descriptor (the anchor always, and
//   the ones nearest the walk's place): a level whose descriptor was let go
//   is reached again from the nearest level still open, one verified step
//   at a time (its bare name through its parent, no link followed, the
//   device and inode it had when it was entered), so the depth of a walk
//   is bounded by nothing but the length of its paths. A level that is no
//   longer the directory it was is not reached again, and is named as
//   left.
// - Every other operation on an entry is made through the descriptor of the
//   level that holds it, by bare name, and only on the entry that a search
//   of that level described (or the name a rename gave it since).
// - The reference tree of /M has levels of its own, anchored at the
//   reference directory and entered component by component. It is only
//   read, so a link in it is followed as a path look-up follows it.
//
// Outside a walk (the driver's look at its arguments, and tests of single
// services) an entry is found by opening its parent directory by path.
//
// The DOS paths themselves are mapped to host paths lexically, against the
// working directory as it was when the walk began.
//
// Linux: a step beneath a directory is openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS (Linux 5.6), or one openat(O_NOFOLLOW) per component
// where the kernel has none; levels kept only to be passed through are
// O_PATH descriptors.
#pragma once

#include "platform/host/host_layer.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/walk_ledger.h"

namespace torsk::host {

// One open directory of the walk (or, outside a walk, opened for one call).
struct DirectoryLevel {
    std::string hostPath;  // lexical host form: "/a/b", "/" for the root
    // -1 while the level is let go (see HostWalk::reach).
    int descriptor = -1;
    EntryId identity;
    // Its bare name in the level above, by which it is reached again.
    std::string name;
    // The level could only be opened to pass through, not to be read: why
    // its listing fails.
    int unreadable = 0;
    // It could not be reached again as the directory it was.
    bool lost = false;
    // What it leaves has been named (once per level).
    bool named = false;
    // The entry that a search of this directory gave last: the only one that
    // an operation of the walk may act on.
    DirectoryLedger ledger;

    DirectoryLevel() = default;
    DirectoryLevel(const DirectoryLevel&) = delete;
    DirectoryLevel& operator=(const DirectoryLevel&) = delete;
    ~DirectoryLevel();
};
using LevelHandle = std::shared_ptr<DirectoryLevel>;

// An entry as the host layer reaches it: the directory that holds it, open,
// and its bare name there.
struct EntryPlace {
    LevelHandle level;
    std::string name;
    // Inside a walk: whether the name is the entry that the level's search
    // described, and what that entry is. Operations on an entry that was
    // never described are refused inside a walk.
    bool inWalk = false;
    bool described = false;
    EntryId identity;

    int directory() const { return level->descriptor; }
    // Inside a walk, only a described entry may be acted on.
    bool mayAct() const { return !inWalk || described; }
};

// Opens name in the directory without following a link in it: with openat2
// and RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS (| RESOLVE_NO_XDEV when
// sameFileSystem) where the kernel has it, otherwise openat with
// O_NOFOLLOW. Interrupted opens are retried. -1 on failure, with errno.
int openBeneath(int directory, const char* name, int flags, bool sameFileSystem = true);

// Names what the walk leaves: a path (the DOS form where one can be
// written, else the host's) and the reason.
using LeftReporter = std::function<void(std::string_view path, std::string_view reason)>;

// The DOS form of a host path: "C:" and the path with "\" for "/".
std::string dosFormOf(std::string_view hostPath);

class HostWalk {
public:
    HostWalk() = default;
    HostWalk(const HostWalk&) = delete;
    HostWalk& operator=(const HostWalk&) = delete;

    // The sweep of one pattern; referenceDir is the /M reference directory
    // (empty: the current directory). The reference tree is opened at its
    // first look-up. directoryArgument: the pattern's directory is the
    // directory that the last look-up outside a walk described (the
    // driver's probe of its argument); it is opened without following a
    // link in its last component and kept only when it is that directory.
    // False when it is not.
    bool begin(const char* pattern, const char* referenceDir, bool directoryArgument);
    void end();
    bool active() const { return active_; }

    // Where the walk names what it cannot reach: a level that cannot be
    // entered, reached again or listed, a name no DOS path can write.
    void setReporter(LeftReporter reporter) { reporter_ = std::move(reporter); }
    // Names a level as left, once, with the reason.
    void nameLeft(DirectoryLevel& level, std::string_view reason);
    void nameLeft(std::string_view path, std::string_view reason);

    // Makes sure the level holds its descriptor: a level of the walk that
    // was let go is opened again from the nearest open level above it, one
    // verified step at a time. False when it cannot be (it is then lost and
    // named as left). A level outside a walk always holds its descriptor.
    bool reach(DirectoryLevel& level);

    // The host form of a DOS path (inside a walk against the working
    // directory as it was at its start). False when it has none.
    bool hostFormOf(const char* dosPath, char* hostPath, std::size_t capacity);
    // fullPath: the qualified DOS form, the same way.
    char* qualify(char* destination, const char* dosPath, std::size_t capacity);
    // Whether a DOS path of drive C: has no host form only because that
    // would pass the host's limit of 4095 bytes.
    bool tooLongForTheHost(const char* dosPath);

    // The directory to search, by its host form. Inside a walk: the level
    // itself, or its child entered as described above; nullptr for anything
    // else.
    LevelHandle directoryToSearch(std::string_view hostDirectory);

    // The place of the entry that a DOS path names (the core's operations),
    // and of an entry of the reference tree (its literal look-ups). False
    // when the path has no entry name or its directory cannot be reached.
    bool placeOf(const char* dosPath, EntryPlace& place);
    // The place of the entry that an operation acts on: as placeOf, but only
    // for a path whose last component, as composed, is a name. A path that
    // ends in a separator, "." or ".." names a directory that holds the
    // entry, never an entry of it: such a path reaches nothing (and never
    // makes the walk leave a level).
    bool actionPlaceOf(const char* dosPath, EntryPlace& place);
    bool referencePlaceOf(const char* dosPath, EntryPlace& place);

    // A look-up outside a walk described the entry at hostPath.
    void noteLookedAt(std::string_view hostPath, const EntryId& id);
    // A search of level gave this entry; a rename moved the described entry.
    static void noteDescribed(DirectoryLevel& level, std::string_view name, const EntryId& id);
    static void noteRenamed(const EntryPlace& from, const EntryPlace& to);

    // The working directory's device and inode (removeDirectory refuses it).
    bool currentDirectory(EntryId& identity);

private:
    static LevelHandle openByPath(const std::string& hostPath);
    LevelHandle openLookedAt(const std::string& hostPath);
    // The host form of dosPath split into its directory and the place's
    // name; outside a walk the place's directory is opened by path.
    bool locate(const char* dosPath, std::string& directory, EntryPlace& place);
    static bool splitHostPath(std::string_view hostPath, std::string& directory, std::string& name);
    void popTo(std::vector<LevelHandle>& levels, std::string_view hostDirectory);
    std::string_view workingDirectory();
    // Adds a level below the last of levels (the walk's or the reference
    // tree's), letting go of the descriptors of the levels nearest the
    // anchor beyond the budget.
    void push(std::vector<LevelHandle>& levels, LevelHandle level);
    void letGoBeyondBudget(std::vector<LevelHandle>& levels, const DirectoryLevel* keep);
    // Reaches levels[index] again from the nearest open level above it.
    bool reachLevel(std::vector<LevelHandle>& levels, std::size_t index);
    // The reference tree's next level, its name opened through parent.
    static LevelHandle openReferenceLevel(const DirectoryLevel& parent, const std::string& name);

    bool active_ = false;
    LeftReporter reporter_;
    std::string lastNamed_;  // the path and reason named last
    // How many of the walk's levels, and of the reference tree's, may hold a
    // descriptor at once.
    std::size_t budget_ = 2;
    std::vector<LevelHandle> levels_;  // the anchor first
    std::string referenceRoot_;        // host form of the reference directory
    bool referenceTried_ = false;
    std::vector<LevelHandle> referenceLevels_;
    bool haveWorking_ = false;
    std::string working_;
    bool haveCurrent_ = false;
    EntryId current_;
    // What the last look-up outside a walk described.
    std::string lookedAtPath_;
    EntryId lookedAt_;
};

}  // namespace torsk::host

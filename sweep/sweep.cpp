#include "sweep/sweep.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "destroy/removal.h"
#include "run/run_settings.h"
#include "run/status_words.h"
#include "platform/print.h"
#include "run/compose_path.h"
#include "sweep/listing.h"
#include "sweep/selection.h"

namespace torsk {

// Every path the sweep composes is bounded by its buffer. A composition that
// would not fit, and a file path that fullPath cannot qualify, leave that
// entry (or subdirectory) neither acted on nor visited; where the entry is
// one the run was asked to destroy or to look through (a selected file, a
// subdirectory to sweep), it is named on standard error as left, so the run
// ends with exit code 4. What is left behind keeps its parent from being
// removed, so under /R the parent's line ends in "skipped".
//
// The walk goes as deep as paths can be written: its levels are records on
// the heap, one per directory between the filespec's own and the one being
// swept, never frames of the call stack.

namespace {

constexpr const char* kPathTooLong = "its path would be longer than 4095 bytes";
constexpr const char* kReferenceTooLong = "its path in the reference directory would be longer than 4095 bytes";
constexpr const char* kRunOutput = "it is where this run writes its standard output or standard error";
constexpr const char* kClosedDirectory =
    "a sweep never enters a hidden or system directory (a dot-directory, a mount point); to sweep it, "
    "name its contents: '";

// What both phases do with an entry that the selection rules chose: list it
// (unless quiet) and, under /P, ask. Gives whether it is still selected; a
// declined entry's line ends in "skipped".
template <class List>
bool listAndConfirm(DosServices& dos, const RunSettings& settings, bool selected, bool isFile, List list) {
    if (!selected || !settings.showNames) return selected;
    list();
    if (settings.promptEach && !askConfirmation(dos, isFile)) {
        printLine(dos, "skipped");
        return false;
    }
    return true;
}

// Whatever was printed is out before a removal is tried: a run that ends
// in the middle of one still leaves the record of every removal before it.
void flushBeforeRemoval(DosServices& dos, const RunSettings& settings) {
    if (settings.showNames) dos.flushOutput();
}

// One directory of the walk: the pattern that names it, and where its
// subdirectory phase stands.
struct Level {
    std::string pattern;
    std::string drive;
    std::string directory;
    std::string name;       // of the pattern's last part
    std::string extension;  // from its last dot
    std::string referenceDir;
    // The subdirectory search of this level, and whether it has begun.
    FindRecord entry;
    bool searching = false;
    // The subtree of the entry the search gave last has been swept: its own
    // removal is decided next.
    bool deciding = false;
};

std::unique_ptr<Level> makeLevel(DosServices& dos, const char* pattern, const char* referenceDir) {
    auto level = std::make_unique<Level>();
    PathParts parts;
    dos.splitPath(pattern, parts);
    level->pattern = pattern;
    level->drive = parts.drive;
    level->directory = parts.directory;
    level->name = parts.name;
    level->extension = parts.extension;
    level->referenceDir = referenceDir;
    return level;
}

// The DOS path of an entry of the level, in full, however long: what a line
// on standard error names when it cannot be composed.
std::string entryText(const Level& level, const char* name) { return level.drive + level.directory + name; }

// The scratch space of one sweep, shared by its levels: a level composes
// into it only while it is the one being worked on.
struct Scratch {
    char path[kPathCapacity];
    char referencePath[kPathCapacity];
    FindRecord lookup;
};

// The file phase of one level. matched is set when the search gives any
// entry.
void sweepFiles(DosServices& dos, const Run& run, const Level& level, Scratch& scratch, bool& matched) {
    FindRecord entry;
    char entryPath[kPathCapacity];
    const char* drive = level.drive.c_str();
    const char* directory = level.directory.c_str();
    const char* referenceDir = level.referenceDir.c_str();

    // The search is the one /Z makes also without it, so that the files the
    // protection rule passes over can be counted.
    std::uint8_t mask =
        static_cast<std::uint8_t>(run.settings.searchAttributes | kAttrReadOnly | kAttrHidden | kAttrSystem);
    bool scrubbedAny = false;
    for (int status = dos.findFirst(level.pattern.c_str(), mask, entry); status == 0;
         status = dos.findNext(entry)) {
        matched = true;
        if (isProtected(run.settings, entry)) {
            // Counted only when /Z alone would have let it in.
            if (selectFile(dos, run.settings, entry, referenceDir, scratch.referencePath, scratch.lookup))
                ++run.tally.passedOver;
            continue;
        }

        if (!composePath(scratch.path, sizeof scratch.path, "%s%s%s", drive, directory, entry.name) ||
            dos.fullPath(entryPath, scratch.path, sizeof entryPath) == nullptr) {
            if (selectFile(dos, run.settings, entry, referenceDir, scratch.referencePath, scratch.lookup))
                dos.reportLeft(entryText(level, entry.name), kPathTooLong);
            continue;
        }

        bool selected = selectFile(dos, run.settings, entry, referenceDir, scratch.referencePath, scratch.lookup);
        // The run's own record is never destroyed under it.
        if (selected && dos.isRunOutput(entryPath)) {
            dos.reportLeft(entryPath, kRunOutput);
            continue;
        }
        if (!listAndConfirm(dos, run.settings, selected, true, [&] { listFile(dos, entryPath, entry); })) continue;
        flushBeforeRemoval(dos, run.settings);
        removeFile(dos, run, entryPath, drive, directory, entry.size, entry.attrib);
        scrubbedAny = scrubbedAny || run.settings.overwritePasses > 0;
    }
    // The level's last removal is behind it: one sync of its directory makes
    // the scrubbed files' one-character names and their removal durable
    // before the walk leaves it.
    if (scrubbedAny) dos.syncDirectoryOf(level.pattern.c_str());
}

// The removal of the subdirectory that the level's search gave last, once
// its subtree has been swept. matched is set when it is selected.
void decideOnSubdirectory(DosServices& dos, const Run& run, Level& level, Scratch& scratch, bool& matched) {
    const FindRecord& entry = level.entry;
    // The subdirectory's own path, as composed (relative when the pattern
    // was).
    if (!composePath(scratch.path, sizeof scratch.path, "%s%s%s", level.drive.c_str(), level.directory.c_str(),
                     entry.name))
        return;
    bool selected =
        selectDirectory(dos, run.settings, entry, level.referenceDir.c_str(), scratch.referencePath, scratch.lookup);
    matched = matched || selected;
    if (!listAndConfirm(dos, run.settings, selected, false, [&] { listDirectory(dos, scratch.path, entry); }))
        return;
    flushBeforeRemoval(dos, run.settings);
    if (dos.removeDirectory(scratch.path) == 0) {
        ++run.tally.dirsRemoved;
        if (run.settings.showNames) printLine(dos, directoryDoneWord(run.settings));
    } else if (run.settings.showNames) {
        printLine(dos, "skipped");
    }
}

// The next subdirectory of the level to descend into, its pattern and
// reference directory composed into scratch; false once the level's
// subdirectory phase is over. A subdirectory whose paths cannot be written
// is named as left and passed over; so is, under /Z, one that a sweep never
// enters (without /Z it is counted). matched is set by either.
bool nextSubdirectory(DosServices& dos, const Run& run, Level& level, Scratch& scratch, bool& matched) {
    FindRecord& entry = level.entry;
    const char* drive = level.drive.c_str();
    const char* directory = level.directory.c_str();
    for (;;) {
        int status;
        if (!level.searching) {
            level.searching = true;
            if (!composePath(scratch.path, sizeof scratch.path, "%s%s*.*", drive, directory)) {
                dos.reportLeft(level.drive + level.directory, kPathTooLong);
                return false;
            }
            // Hidden and system subdirectories are searched for too, so
            // that the user can be told of each one the sweep leaves.
            status = dos.findFirstDirectory(scratch.path, kAttrDirectory | kAttrHidden | kAttrSystem, entry);
        } else {
            status = dos.findNextDirectory(entry);
        }
        if (status != 0) return false;
        if (std::string_view(entry.name) == "." || std::string_view(entry.name) == "..") continue;
        if (isClosedDirectory(entry)) {
            matched = true;
            passOverClosedDirectory(dos, run, entryText(level, entry.name), level.name + level.extension);
            continue;
        }

        if (!composePath(scratch.path, sizeof scratch.path, "%s%s%s\\%s%s", drive, directory, entry.name,
                         level.name.c_str(), level.extension.c_str())) {
            dos.reportLeft(entryText(level, entry.name), kPathTooLong);
            continue;
        }
        // The child reference directory is formed at every level, also
        // without /M, so the reference tree stays in step with the walk.
        if (!composePath(scratch.referencePath, sizeof scratch.referencePath, "%s%s\\",
                         level.referenceDir.c_str(), entry.name)) {
            dos.reportLeft(entryText(level, entry.name), kReferenceTooLong);
            continue;
        }
        return true;
    }
}

}  // namespace

void passOverClosedDirectory(DosServices& dos, const Run& run, std::string_view path, std::string_view filePattern) {
    if (!run.settings.force) {
        ++run.tally.passedOver;
        return;
    }
    std::string reason(kClosedDirectory);
    reason += path;
    if (path.empty() || !isPathSeparator(path.back())) reason += '\\';
    reason += filePattern;
    reason += '\'';
    dos.reportLeft(path, reason);
}

bool sweepDirectory(DosServices& dos, const Run& run, const char* pattern, const char* referenceDir) {
    auto scratch = std::make_unique<Scratch>();
    bool matched = false;
    std::vector<std::unique_ptr<Level>> levels;
    levels.push_back(makeLevel(dos, pattern, referenceDir));
    // Each level: every subdirectory is swept whole (its subdirectories,
    // then its files) and then its own removal is decided; after the last,
    // the level's own files.
    while (!levels.empty()) {
        Level& level = *levels.back();
        if (run.settings.recurse) {
            if (level.deciding) {
                level.deciding = false;
                decideOnSubdirectory(dos, run, level, *scratch, matched);
                continue;
            }
            if (nextSubdirectory(dos, run, level, *scratch, matched)) {
                level.deciding = true;
                levels.push_back(makeLevel(dos, scratch->path, scratch->referencePath));
                continue;
            }
        }
        sweepFiles(dos, run, level, *scratch, matched);
        levels.pop_back();
    }
    return matched;
}

}  // namespace torsk

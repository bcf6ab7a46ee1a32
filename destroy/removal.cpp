#include "destroy/removal.h"

#include <cstring>

#include "destroy/foreseen_overwrite.h"
#include "destroy/overwrite.h"
#include "run/run_settings.h"
#include "run/status_words.h"
#include "platform/print.h"
#include "run/compose_path.h"

namespace torsk {

namespace {

constexpr int kScrubAttempts = 255;

// The character that the same-length name is made of first. A run of one
// byte of 0x80 or more is never valid UTF-8: FAT through FUSE refuses every
// such name (as does any file system that keeps its names in Unicode), so
// starting where the one-character scrub starts would cost 129 failed
// renames per file there (it refuses DEL too) before reaching a character it
// takes. "~" is valid
// in the names of every file system, long and 8.3 alike, and is no letter,
// so no case folding makes it another name. On FAT, whose names through FUSE
// are ASCII, a run of "~" as long as the old name needs as many long-name
// entries as the old one, and a rename that rewrites in place writes every
// one of them over.
constexpr char kSameLengthFirst = '~';

// Whether a name made of c alone, once or repeated, names a new entry in the
// directory: a run of separators names the directory itself, one or two dots
// the directory or its parent. Such a character only makes its own attempt
// fail; it is never composed into a path.
bool repeatsIntoAName(char c) { return c != '\\' && c != '/' && c != '.'; }

// Renames the file at fullPath, in its own directory, to a name of the same
// length made of one repeated character: "~" first, then the characters 255
// down to 1. A rename never replaces anything, so a name that exists, or
// that the file system refuses, only costs its own attempt. Gives true with
// the new path in renamedPath (kPathCapacity bytes) at the first success;
// false when every attempt failed or the name has a single character (the
// one-character scrub then writes the same bytes).
bool renameToSameLength(DosServices& dos, const char* fullPath, const char* drivePart,
                        const char* directoryPart, char* renamedPath) {
    const char* name = fullPath;
    for (const char* at = fullPath; *at != '\0'; ++at)
        if (*at == '\\') name = at + 1;
    std::size_t length = std::strlen(name);
    if (length <= 1 || length > kMaxName) return false;

    char sameLengthName[kMaxName + 1] = {};
    for (int attempt = 0; attempt <= kScrubAttempts; ++attempt) {
        char c = attempt == 0 ? kSameLengthFirst : static_cast<char>(kScrubAttempts + 1 - attempt);
        if ((attempt > 0 && c == kSameLengthFirst) || !repeatsIntoAName(c)) continue;
        std::memset(sameLengthName, static_cast<unsigned char>(c), length);
        // Every target has the same length: when one does not fit, none does.
        if (!composePath(renamedPath, kPathCapacity, "%s%s%s", drivePart, directoryPart, sameLengthName))
            return false;
        if (dos.renameFile(fullPath, renamedPath) == 0) return true;
    }
    return false;
}

// Cuts the file to 0 bytes under the given name and deletes it. Only the
// deletion decides the outcome: deleteFile's result.
DosStatus truncateAndDelete(DosServices& dos, const char* path) {
    int handle = dos.createTruncate(path, 0);
    if (handle >= 0) dos.closeFile(handle);
    return dos.deleteFile(path);
}

// A selected file that is still there, or whose contents may be: counted for
// the exit code and reported with its reason; deletedAs is the name it was
// left under. A file that someone else removed meanwhile (the deletion found
// no such file) is no failure of the deletion; but an overwrite that failed
// is one whether the file is gone or not, since what it did not destroy lies
// in free space all the same. One that could not be reached is still there.
void noteFailures(DosServices& dos, RunTally& tally, const char* fullPath, const Outcome<bool>& overwrite,
                  const DosStatus& deletion, const char* deletedAs) {
    bool deleted = deletion == 0 || deletion == kFileNotFound;
    if (overwrite && deleted) return;
    ++tally.filesFailed;
    if (!overwrite) dos.reportFailure(fullPath, FileFailure::notOverwritten, overwrite.cause, nullptr);
    if (!deleted) dos.reportFailure(fullPath, FileFailure::notDeleted, deletion.cause, deletedAs);
}

}  // namespace

void removeFile(DosServices& dos, const Run& run, const char* fullPath, const char* drivePart,
                const char* directoryPart, std::uint64_t size, std::uint8_t attributes) {
    const RunSettings& settings = run.settings;
    // What force clears, and what a file that stays gets back.
    constexpr std::uint8_t kCleared = kAttrReadOnly | kAttrHidden | kAttrSystem;
    const bool cleared = settings.force && (attributes & kCleared) != 0;
    if (settings.force) dos.setAttributes(fullPath, 0);

    DosStatus deletion = 0;
    Outcome<bool> overwrite = true;
    const char* deletedAs = fullPath;
    char sameLengthPath[kPathCapacity];
    char scrubPath[kPathCapacity];
    if (settings.overwritePasses > 0) {
        overwrite = settings.dryRun ? foreseeOverwrite(dos, settings, fullPath, size)
                                    : overwriteFile(dos, settings, fullPath, size);

        // The name scrub. The file first takes a name of its own length, so
        // that where the file system renames in place (FAT writes the new
        // name into the old name's slots) every byte of the old name is
        // written over; a shorter name would leave the slots it does not
        // need marked free with the old characters in them. Then it moves to
        // a one-character name, trying the characters 255 down to 1, and
        // stops at the first rename that succeeds. A failed attempt (the name
        // exists, the character is not allowed) only costs that attempt.
        const char* currentPath = fullPath;
        // The first name that replaces the old one reaches the medium before
        // anything else happens to the file: a file system that folds the
        // renames and the removal into one log checkpoint would otherwise
        // bring the old name back after a crash.
        if (renameToSameLength(dos, fullPath, drivePart, directoryPart, sameLengthPath)) {
            currentPath = sameLengthPath;
            dos.syncDirectoryOf(currentPath);
        }
        char scrubName[2] = {'\0', '\0'};
        bool renamed = false;
        for (int attempt = 0; attempt < kScrubAttempts && !renamed; ++attempt) {
            scrubName[0] = static_cast<char>(kScrubAttempts - attempt);
            if (!repeatsIntoAName(scrubName[0])) continue;
            // Every target has the same length: when one does not fit, none
            // does, and the file keeps the name it has.
            if (!composePath(scrubPath, sizeof scrubPath, "%s%s%s", drivePart, directoryPart, scrubName))
                break;
            if (dos.renameFile(currentPath, scrubPath) == 0) {
                // Without a same-length name before it, this is the first.
                if (currentPath == fullPath) dos.syncDirectoryOf(scrubPath);
                currentPath = scrubPath;
                renamed = true;
            }
        }
        deletion = truncateAndDelete(dos, currentPath);
        deletedAs = currentPath;
    } else {
        deletion = dos.deleteFile(fullPath);
    }
    bool deleted = deletion == 0;
    // A file that stays keeps the protection it had: a read-only file is
    // not left writable because its deletion failed.
    if (cleared && !deleted && deletion != kFileNotFound)
        dos.setAttributes(deletedAs, static_cast<std::uint8_t>(attributes & (kCleared | kAttrArchive)));

    if (deleted) {
        ++run.tally.filesDeleted;
        if (settings.showNames) printLine(dos, fileDoneWord(settings));
    } else if (settings.showNames) {
        printLine(dos, "skipped");
    }
    noteFailures(dos, run.tally, fullPath, overwrite, deletion, deletedAs);
}

}  // namespace torsk

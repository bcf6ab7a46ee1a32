#include "sweep/sweep.h"

#include "destroy/removal.h"
#include "run/run_settings.h"
#include "platform/print.h"
#include "run/compose_path.h"
#include "sweep/listing.h"
#include "sweep/selection.h"

namespace torsk {

// Every path the sweep composes is bounded by its buffer. A composition that
// would not fit, and a file path that fullPath cannot qualify, are refused
// silently: that entry (or subdirectory) is neither acted on nor visited,
// just as entries that fail the selection rules leave no line. What is left
// behind keeps its parent from being removed, so under /R the parent's line
// ends in "skipped".

namespace {

// What both phases do with an entry that the selection rules chose: list it
// (unless quiet) and, under /P, ask. Gives whether it is still selected; a
// declined entry's line ends in "skipped".
template <class List>
bool listAndConfirm(DosServices& dos, bool selected, bool isFile, List list) {
    if (!selected || !runSettings.showNames) return selected;
    list();
    if (runSettings.promptEach && !askConfirmation(dos, isFile)) {
        printLine(dos, "skipped");
        return false;
    }
    return true;
}

// The subdirectory phase of one level: every subdirectory is swept first,
// then its own removal is decided. The working state lives in this frame for
// the whole phase; the recursion runs through it.
void sweepSubdirectories(DosServices& dos, const PathParts& parts, const char* referenceDir) {
    FindRecord entry;
    FindRecord lookup;
    char entryPath[kPathCapacity];
    char referencePath[kPathCapacity];

    if (!composePath(entryPath, sizeof entryPath, "%s%s*.*", parts.drive, parts.directory)) return;
    for (int status = dos.findFirstDirectory(entryPath, kAttrDirectory, entry); status == 0;
         status = dos.findNextDirectory(entry)) {
        // "." and ".." (and any other name that begins with a dot) are
        // passed over.
        if (entry.name[0] == '.') continue;

        if (!composePath(entryPath, sizeof entryPath, "%s%s%s\\%s%s", parts.drive, parts.directory,
                         entry.name, parts.name, parts.extension))
            continue;
        // The child reference directory is formed at every level, also
        // without /M, so the reference tree stays in step with the walk.
        if (!composePath(referencePath, sizeof referencePath, "%s%s\\", referenceDir, entry.name))
            continue;
        sweepDirectory(dos, entryPath, referencePath);

        // The subdirectory's own path, as composed (relative when the
        // pattern was).
        if (!composePath(entryPath, sizeof entryPath, "%s%s%s", parts.drive, parts.directory,
                         entry.name))
            continue;
        bool selected = selectDirectory(dos, entry, referenceDir, referencePath, lookup);
        if (!listAndConfirm(dos, selected, false, [&] { listDirectory(dos, entryPath, entry); })) continue;
        if (dos.removeDirectory(entryPath) == 0) {
            ++runTally.dirsRemoved;
            if (runSettings.showNames) printLine(dos, "REMOVED");
        } else if (runSettings.showNames) {
            printLine(dos, "skipped");
        }
    }
}

// The file phase of one level. Kept out of line so that its buffers are not
// on the stack while the subdirectories are swept.
[[gnu::noinline]] void sweepFiles(DosServices& dos, const char* pattern, const PathParts& parts,
                                  const char* referenceDir) {
    FindRecord entry;
    FindRecord lookup;
    char scratchPath[kPathCapacity];
    char entryPath[kPathCapacity];
    char referencePath[kPathCapacity];

    std::uint8_t mask = static_cast<std::uint8_t>(runSettings.searchAttributes);
    bool scrubbedAny = false;
    for (int status = dos.findFirst(pattern, mask, entry); status == 0; status = dos.findNext(entry)) {
        if (isProtected(entry)) continue;

        if (!composePath(scratchPath, sizeof scratchPath, "%s%s%s", parts.drive, parts.directory,
                         entry.name))
            continue;
        if (dos.fullPath(entryPath, scratchPath, sizeof entryPath) == nullptr) continue;

        bool selected = selectFile(dos, entry, referenceDir, referencePath, lookup);
        if (!listAndConfirm(dos, selected, true, [&] { listFile(dos, entryPath, entry); })) continue;
        removeFile(dos, entryPath, parts.drive, parts.directory, entry.size, entry.attrib);
        scrubbedAny = scrubbedAny || runSettings.overwritePasses > 0;
    }
    // The level's last removal is behind it: one sync of its directory makes
    // the scrubbed files' one-character names and their removal durable
    // before the walk leaves it.
    if (scrubbedAny) dos.syncDirectoryOf(pattern);
}

}  // namespace

void sweepDirectory(DosServices& dos, const char* pattern, const char* referenceDir) {
    PathParts parts;
    dos.splitPath(pattern, parts);
    if (runSettings.recurse) sweepSubdirectories(dos, parts, referenceDir);
    sweepFiles(dos, pattern, parts, referenceDir);
}

}  // namespace torsk

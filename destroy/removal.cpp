#include "destroy/removal.h"

#include "destroy/overwrite.h"
#include "run/run_settings.h"
#include "platform/print.h"
#include "run/compose_path.h"

namespace torsk {

namespace {

constexpr int kScrubAttempts = 255;

// What the last deleteFile of the current removeFile gave: 0, or the DOS
// error code that tells a file still there from one that is gone.
int lastDeletion = 0;

bool deleteNamed(DosServices& dos, const char* path) {
    lastDeletion = dos.deleteFile(path);
    return lastDeletion == 0;
}

// Cuts the file to 0 bytes under the given name and deletes it. Only the
// deletion decides the outcome.
bool truncateAndDelete(DosServices& dos, const char* path) {
    int handle = dos.createTruncate(path, 0);
    if (handle >= 0) dos.closeFile(handle);
    return deleteNamed(dos, path);
}

// A selected file that is still there, or whose contents may be: counted for
// the exit code and reported with its reason. A file that someone else
// removed meanwhile is no failure, whatever the overwrite found.
void noteFailures(DosServices& dos, const char* fullPath, bool overwritten, bool deleted) {
    bool gone = !deleted && (lastDeletion == kFileNotFound || lastDeletion == kPathNotFound);
    if (gone || (overwritten && deleted)) return;
    ++runTally.filesFailed;
    if (!overwritten) dos.reportFailure(fullPath, FileFailure::notOverwritten);
    if (!deleted) dos.reportFailure(fullPath, FileFailure::notDeleted);
}

}  // namespace

void removeFile(DosServices& dos, const char* fullPath, const char* drivePart,
                const char* directoryPart, std::uint64_t size) {
    if (runSettings.force) dos.setAttributes(fullPath, 0);

    bool deleted = false;
    bool overwritten = true;
    if (runSettings.overwritePasses > 0) {
        overwritten = overwriteFile(dos, fullPath, size);

        // The name scrub: move the file to a one-character name in its own
        // directory, trying the characters 255 down to 1, and stop at the
        // first rename that succeeds. A failed attempt (the name exists, the
        // character is not allowed) only costs that attempt.
        char scrubName[2] = {'\0', '\0'};
        char scrubPath[kPathCapacity];
        bool renamed = false;
        for (int attempt = 0; attempt < kScrubAttempts && !renamed; ++attempt) {
            scrubName[0] = static_cast<char>(kScrubAttempts - attempt);
            // Every target has the same length: when one does not fit, none
            // does, and the file keeps its own name.
            if (!composePath(scrubPath, sizeof scrubPath, "%s%s%s", drivePart, directoryPart, scrubName))
                break;
            if (dos.renameFile(fullPath, scrubPath) == 0) {
                deleted = truncateAndDelete(dos, scrubPath);
                renamed = true;
            }
        }
        if (!renamed) deleted = truncateAndDelete(dos, fullPath);
    } else {
        deleted = deleteNamed(dos, fullPath);
    }

    if (deleted) {
        ++runTally.filesDeleted;
        if (runSettings.showNames) printLine(dos, "DELETED");
    } else if (runSettings.showNames) {
        printLine(dos, "skipped");
    }
    noteFailures(dos, fullPath, overwritten, deleted);
}

}  // namespace torsk

#include "destroy/removal.h"

#include "destroy/overwrite.h"
#include "run/run_settings.h"
#include "platform/print.h"
#include "run/compose_path.h"

namespace torsk {

namespace {

constexpr int kScrubAttempts = 255;

// Cuts the file to 0 bytes under the given name and deletes it. Only the
// deletion decides the outcome.
bool truncateAndDelete(DosServices& dos, const char* path) {
    int handle = dos.createTruncate(path, 0);
    if (handle >= 0) dos.closeFile(handle);
    return dos.deleteFile(path) == 0;
}

}  // namespace

void removeFile(DosServices& dos, const char* fullPath, const char* drivePart,
                const char* directoryPart, std::uint64_t size) {
    if (runSettings.force) dos.setAttributes(fullPath, 0);

    bool deleted = false;
    if (runSettings.overwritePasses > 0) {
        overwriteFile(dos, fullPath, size);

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
        deleted = dos.deleteFile(fullPath) == 0;
    }

    if (deleted) {
        ++runTally.filesDeleted;
        if (runSettings.showNames) printLine(dos, "DELETED");
    } else if (runSettings.showNames) {
        printLine(dos, "skipped");
    }
}

}  // namespace torsk

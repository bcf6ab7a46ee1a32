// The words that say what became of an entry: one place for the status
// words of the listing and the count of the summary, so that a dry run
// says "would" in every line that a log could take for a real run's.
#pragma once

#include "run/run_settings.h"

namespace torsk {

// The status word of a file the run deleted: "DELETED", "WOULD DELETE".
const char* fileDoneWord(const RunSettings& settings);
// The status word of a directory the run removed: "REMOVED", "WOULD REMOVE".
const char* directoryDoneWord(const RunSettings& settings);
// What the summary says after its count of files: "deleted", "would be
// deleted".
const char* filesDoneWords(const RunSettings& settings);

}  // namespace torsk

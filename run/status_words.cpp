#include "run/status_words.h"

namespace torsk {

const char* fileDoneWord(const RunSettings& settings) { return settings.dryRun ? "WOULD DELETE" : "DELETED"; }

const char* directoryDoneWord(const RunSettings& settings) { return settings.dryRun ? "WOULD REMOVE" : "REMOVED"; }

const char* filesDoneWords(const RunSettings& settings) { return settings.dryRun ? "would be deleted" : "deleted"; }

}  // namespace torsk

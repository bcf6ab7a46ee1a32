#include "run/status_words.h"

#include "run/run_settings.h"

namespace torsk {

const char* fileDoneWord() { return runSettings.dryRun ? "WOULD DELETE" : "DELETED"; }

const char* directoryDoneWord() { return runSettings.dryRun ? "WOULD REMOVE" : "REMOVED"; }

const char* filesDoneWords() { return runSettings.dryRun ? "would be deleted" : "deleted"; }

}  // namespace torsk

// The selection rules: which entries the sweep acts on. They print nothing
// and change nothing.
#pragma once

#include "platform/dos_services.h"
#include "run/run_settings.h"

namespace torsk {

// True when force is off and the entry is read-only, hidden or system.
bool isProtected(const RunSettings& settings, const FindRecord& entry);

// True for a directory that a sweep never enters, with or without force: a
// hidden or system one, or one whose name begins with a dot ("." and ".."
// themselves are no entries of their own and are not).
bool isClosedDirectory(const FindRecord& entry);

// lookupPath (kPathCapacity bytes) and lookup are the sweep's reference path
// and look-up record, so the enumeration in progress is not disturbed.
bool selectFile(DosServices& dos, const RunSettings& settings, const FindRecord& entry, const char* referenceDir,
                char* lookupPath, FindRecord& lookup);
bool selectDirectory(DosServices& dos, const RunSettings& settings, const FindRecord& entry,
                     const char* referenceDir, char* lookupPath, FindRecord& lookup);

}  // namespace torsk

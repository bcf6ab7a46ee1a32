// The run's records: the settings that the switch pass gives and the driver
// completes, read-only from the first sweep on, and the tally of what the
// run deleted, removed, failed to destroy and passed over. The driver's
// start-up owns the one pair of a run and hands them down as a Run.
#pragma once

#include <cstdint>

#include "platform/dos_services.h"

namespace torsk {

struct RunSettings {
    std::uint16_t searchAttributes = kAttrArchive;
    std::int16_t overwritePasses = 0;
    PackedDate newestDate = 0xFFFF;
    PackedDate oldestDate = 0;
    bool showNames = true;
    bool promptEach = false;
    bool force = false;
    bool recurse = false;
    bool removeDirs = false;
    bool nullOnly = false;
    bool missingMode = false;
    bool verbose = false;
    // --dry-run: the run goes as it would and changes nothing; its listing
    // and summary say what it would do.
    bool dryRun = false;
    // The reference directory of /M, completed by the driver with a
    // backslash so that a name can be appended to it.
    char referenceDir[kPathCapacity] = {};
};

struct RunTally {
    std::uint32_t filesDeleted = 0;
    std::uint32_t dirsRemoved = 0;
    // Selected files whose overwrite failed, or that could not be deleted and
    // are still there: the run ends with exit code 4 when there are any.
    std::uint32_t filesFailed = 0;
    // Entries that the run's patterns matched but that were passed over for
    // their attributes without /Z: hidden, system or read-only files the
    // selection rules would otherwise have chosen, hidden or system
    // subdirectories and directory arguments. Counted in one note at the
    // end; they change no exit code (the user did not ask for them).
    std::uint32_t passedOver = 0;
};

// The run as the sweep, the selection and the removal see it: the settings
// as parsed, which they only read, and the tally, which they count in.
struct Run {
    const RunSettings& settings;
    RunTally& tally;
};

}  // namespace torsk

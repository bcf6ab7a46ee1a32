// The switch pass: reads every argument that begins with "/" into the run's
// settings before any file is touched.
#pragma once

#include "platform/dos_services.h"
#include "run/run_settings.h"

namespace torsk {

// Reads arguments 1 to argumentCount - 1, in order, into the settings it
// gives; ends the run through showUsage on a usage error. An argument that
// begins with "-" or that is a host path ends the run too
// (driver/host_arguments.h).
[[nodiscard]] RunSettings parseSwitches(DosServices& dos, int argumentCount, const char* const* arguments);

struct DateReading {
    PackedDate date;
    int position;  // the first character the date did not consume
};

// Reads the date that begins at position (right after the letter A or D).
// A malformed date ends the run with showUsage("VELMAR", kExitBadDate).
[[nodiscard]] DateReading parseDateSwitch(DosServices& dos, const char* argument, int position);

// Prints the help text with programName in its syntax line.
void printHelpText(DosServices& dos, const char* programName);

// Prints the help text with programName in its syntax line and ends the run
// with exitCode.
[[noreturn]] void showUsage(DosServices& dos, const char* programName, int exitCode);

}  // namespace torsk

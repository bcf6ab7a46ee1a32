// The rules for arguments that are read differently on a POSIX host than on
// DOS. An argument that begins with "-" is never a filespec there
// (a file of that name is written ./-o): --dry-run makes the run a dry run,
// --help and --version end the run with 0, any other ends it as a usage
// error. An argument that begins with
// "/" and names a host path (/home/u/a.txt, /media/usb) is refused rather
// than read as switches: /mnt/x would otherwise be /M with the reference
// "nt/x". An empty argument (what "$DIR" gives with DIR unset) is refused
// too: no DOS command line can pass one, and read as a filespec it would
// sweep the parent of the working directory. A sweep with /R or /S of the
// host's root directory (C:\ typed, or reached by a slip such as "C:\$DIR"
// with DIR unset) is refused before anything is touched, unless
// --no-preserve-root, the one host option, says the user means it. Each
// refusal prints the help text, like every usage error, and one line on
// standard error that says what to type instead.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "run/run_settings.h"

namespace torsk {

// The host options, which the run reads and then passes over like a
// switch: --no-preserve-root and --dry-run.
bool isHostOption(std::string_view argument);

// Reads an argument that begins with "-". Returns for a host option
// (--dry-run sets dryRun in settings);
// otherwise does not return: --help prints the help text and --version the
// version line, each ending the run with 0; anything else is a usage error
// (exit code 1).
void readDashArgument(DosServices& dos, RunSettings& settings, const char* programName, const char* argument);

// Whether the arguments allow a sweep of the root directory
// (--no-preserve-root among them).
bool rootSweepAllowed(int argumentCount, const char* const* arguments);

// Refuses, as a usage error (exit code 1), a filespec whose sweep with /R
// or /S would start at the root directory. Does not return.
[[noreturn]] void refuseRootSweep(DosServices& dos, const char* programName, const char* argument);

// Refuses an argument that begins with "/" when its first component (the
// text up to the next "/") names an entry on the host: a path that the user
// meant as one, whether or not the rest of it is there. Returns otherwise.
void refuseHostPath(DosServices& dos, const char* programName, const char* argument);

// Refuses an empty argument as a usage error (exit code 1). Does not return.
[[noreturn]] void refuseEmptyArgument(DosServices& dos, const char* programName);

// The line on standard error for a refused argument that begins with "-":
// it names the switch meant where the option has a counterpart here.
std::string dashArgumentHint(std::string_view argument);
// The line for an argument that begins with "/" and is a host path.
std::string hostPathHint(std::string_view argument);
// The line for a filespec whose recursive sweep would start at the root.
std::string rootSweepHint(std::string_view argument);

}  // namespace torsk

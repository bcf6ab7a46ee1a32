#include "driver/driver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cipher/generators.h"
#include "destroy/overwrite_engine.h"
#include "run/buffers.h"
#include "run/exit_status.h"
#include "run/run_settings.h"
#include "run/status_words.h"
#include "driver/fresh_process.h"
#include "driver/host_arguments.h"
#include "driver/switches.h"
#include "platform/dry_run_services.h"
#include "platform/print.h"
#include "sweep/selection.h"
#include "sweep/sweep.h"

namespace torsk {
namespace {

// Checks that the reference directory of /M can be qualified, then completes
// it with a backslash so that a name can be appended to it. The text keeps
// its typed form, relative or not. An empty text stays empty: it means the
// current directory.
void completeReferenceDir(DosServices& dos, RunSettings& settings, char* pattern) {
    char* reference = settings.referenceDir;
    std::size_t length = std::strlen(reference);
    bool qualified = dos.fullPath(pattern, reference, kPathCapacity) != nullptr;
    bool needsSeparator = length > 0 && !isPathSeparator(reference[length - 1]) &&
                          !(length == 2 && reference[1] == ':');
    // A text with no room left for the separator is refused like one that
    // cannot be qualified.
    if (!qualified || (needsSeparator && length + 1 > kMaxPath)) {
        dos.print("Unable to fully qualify source directory path:\n");
        dos.printName(reference);
        dos.print("\n");
        dos.endProgram(kExitUsage);
    }
    if (needsSeparator) {
        reference[length] = '\\';
        reference[length + 1] = '\0';
    }
}

constexpr const char* kArgumentTooLong = "its path would be longer than 4095 bytes";

// Whether an argument that fullPath refused is one too long to be written as
// a path on a drive that can be read (not one on a drive that cannot be
// read, which is passed over without a word): its qualified form, the
// current directory of its drive and the argument, passes the limit.
bool tooLongToQualify(DosServices& dos, const char* argument) {
    std::string_view typed(argument);
    bool hasDrive = typed.size() >= 2 && typed[1] == ':';
    char drive[3] = {};
    if (hasDrive) {
        drive[0] = typed[0];
        drive[1] = ':';
        typed.remove_prefix(2);
    }
    // The current directory of the argument's drive: fullPath fails for a
    // drive that cannot be read.
    char current[kPathCapacity];
    char here[4];
    std::snprintf(here, sizeof here, "%s.", drive);
    if (dos.fullPath(current, here, sizeof current) == nullptr) return false;
    bool relative = typed.empty() || !isPathSeparator(typed[0]);
    std::size_t qualified = (relative ? std::strlen(current) + 1 : 2) + typed.size();
    return qualified > kMaxPath;
}

// What one filespec is to the run.
enum class Target {
    none,       // it cannot be qualified or written: nothing to sweep
    files,      // a pattern, or a name that is no directory
    directory,  // a directory: the argument followed by "\*.*"
    closed,     // a directory that a sweep never enters (hidden or system)
};

// Turns one filespec into the pattern for the sweep: its qualified
// form, or, when it names a directory, the argument as typed followed by
// "\*.*". An argument that cannot be qualified gives none; one too long to
// be written as a path is named as left (where tell is set: the look before
// the run, at the root, names nothing).
Target targetPattern(DosServices& dos, const char* argument, char* pattern, bool tell = true) {
    if (dos.fullPath(pattern, argument, kPathCapacity) == nullptr) {
        if (tell && tooLongToQualify(dos, argument)) dos.reportLeft(argument, kArgumentTooLong);
        return Target::none;
    }
    PathParts parts;
    bool wildcards = (dos.splitPath(argument, parts) & kSplitHasWildcards) != 0;
    if (wildcards) return Target::files;
    // Hidden and system directories are looked for too: one named here is
    // told of, never taken for a file name that matches nothing.
    FindRecord probe;
    if (dos.findFirst(argument, kAttrDirectory | kAttrHidden | kAttrSystem, probe) != 0 ||
        !(probe.attrib & kAttrDirectory))
        return Target::files;
    if (isClosedDirectory(probe)) return Target::closed;
    int length = std::snprintf(pattern, kPathCapacity, "%s\\*.*", argument);
    if (length >= 0 && static_cast<std::size_t>(length) <= kMaxPath) return Target::directory;
    // A directory whose pattern cannot be written: nothing in it is reached.
    if (tell) dos.reportLeft(argument, kArgumentTooLong);
    return Target::none;
}

// The one note on what the run passed over for its attributes.
void notePassedOver(DosServices& dos, const Run& run) {
    std::uint32_t count = run.tally.passedOver;
    if (count == 0 || !run.settings.showNames) return;
    char line[160];
    if (count == 1)
        std::snprintf(line, sizeof line,
                      "1 entry was passed over for its attributes (hidden, system or read-only); /Z includes it");
    else
        std::snprintf(line, sizeof line,
                      "%lu entries were passed over for their attributes (hidden, system or read-only); "
                      "/Z includes them",
                      static_cast<unsigned long>(count));
    dos.printError(line);
}

// A sweep with /R or /S that would start at the host's root directory is
// refused before any filespec is swept (unless the user said
// --no-preserve-root); a pattern in the root without them is not.
void refuseRootSweeps(DosServices& dos, const RunSettings& settings, int argumentCount,
                      const char* const* arguments) {
    if (!settings.recurse || rootSweepAllowed(argumentCount, arguments)) return;
    char pattern[kPathCapacity];
    for (int i = 1; i < argumentCount; ++i) {
        const char* argument = arguments[i];
        if (argument[0] == '/' || isHostOption(argument)) continue;
        Target target = targetPattern(dos, argument, pattern, false);
        if (target == Target::none || target == Target::closed) continue;
        PathParts parts;
        dos.splitPath(pattern, parts);
        std::string sweptDirectory = std::string(parts.drive) + parts.directory;
        if (dos.isHostRoot(sweptDirectory.c_str())) refuseRootSweep(dos, arguments[0], argument);
    }
}

void printSummary(DosServices& dos, const Run& run) {
    std::uint32_t files = run.tally.filesDeleted;
    std::uint32_t dirs = run.tally.dirsRemoved;
    if (files == 0)
        printFormatted(dos, "No files %s", filesDoneWords(run.settings));
    else if (files == 1)
        printFormatted(dos, "1 file %s", filesDoneWords(run.settings));
    else
        printFormatted(dos, "%lu files %s", static_cast<unsigned long>(files), filesDoneWords(run.settings));
    if (dirs == 0)
        printLine(dos, ".");
    else if (dirs == 1)
        printLine(dos, " and 1 directory removed.");
    else
        printFormatted(dos, " and %lu directories removed.\n", static_cast<unsigned long>(dirs));
}

// The run once the switches are read: the generators, the sweep of each
// filespec, the summary and the exit code.
int runTargets(DosServices& dos, RunRecords& records, int argumentCount, const char* const* arguments) {
    if (records.settings.overwritePasses > 0) {
        readBuffer = static_cast<unsigned char*>(dos.allocateMemory(kBlockSize));
        if (readBuffer == nullptr) {
            printLine(dos, "Out of RAM.");
            dos.endProgram(kExitOutOfMemory);
        }
        keyGenerators(dos);
        startOverwriteEngine();
    }

    char pattern[kPathCapacity];
    if (records.settings.missingMode) completeReferenceDir(dos, records.settings, pattern);
    // From here on the settings are read only.
    const Run run{records.settings, records.tally};
    const RunSettings& settings = run.settings;

    bool anyTarget = false;
    for (int i = 1; i < argumentCount; ++i) {
        const char* argument = arguments[i];
        if (argument[0] == '/' || isHostOption(argument)) continue;
        Target target = targetPattern(dos, argument, pattern);
        if (target == Target::none) continue;
        anyTarget = true;
        if (target == Target::closed) {
            passOverClosedDirectory(dos, run, argument, "*.*");
            continue;
        }
        if (!dos.beginWalk(pattern, settings.referenceDir, target == Target::directory)) {
            // The directory that the probe saw has been moved away and
            // something else stands under its name: that is read as the
            // probe reads what is not a directory, the argument's own entry.
            dos.endWalk();
            if (dos.fullPath(pattern, argument, kPathCapacity) == nullptr) continue;
            dos.beginWalk(pattern, settings.referenceDir, false);
        }
        bool matched = sweepDirectory(dos, run, pattern, settings.referenceDir);
        dos.endWalk();
        if (!matched && settings.showNames) {
            std::string line(argument);
            line += ": no entry matched";
            dos.printError(line);
        }
    }

    stopOverwriteEngine();
    if (settings.overwritePasses > 0) wipeGenerators();
    if (!anyTarget) showUsage(dos, arguments[0], kExitUsage);
    if (settings.showNames) printSummary(dos, run);
    notePassedOver(dos, run);
    // A file whose contents or name is still there although it was selected
    // is no success: a script must be able to tell.
    return run.tally.filesFailed > 0 || dos.leftCount() > 0 ? kExitSomeLeft : kExitDone;
}

}  // namespace

int runProgram(DosServices& dos, RunRecords& records, int argumentCount, const char* const* arguments) {
    startAsFreshProcess();
    records = RunRecords{};
    dos.seedRandom(static_cast<std::uint16_t>(dos.currentTime() & 0xFFFF));
    if (argumentCount < 2) showUsage(dos, arguments[0], kExitUsage);

    records.settings = parseSwitches(dos, argumentCount, arguments);
    refuseRootSweeps(dos, records.settings, argumentCount, arguments);
    if (!records.settings.dryRun) return runTargets(dos, records, argumentCount, arguments);
    // Every change of the run is taken as done there, and none reaches a
    // disk.
    DryRunServices dryRun(dos);
    return runTargets(dryRun, records, argumentCount, arguments);
}

int runProgram(DosServices& dos, int argumentCount, const char* const* arguments) {
    RunRecords records;
    return runProgram(dos, records, argumentCount, arguments);
}

}  // namespace torsk

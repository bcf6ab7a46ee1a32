#include "driver/host_arguments.h"

#include <cstdlib>
#include <cstring>

#include "driver/switches.h"
#include "run/exit_status.h"
#include "run/help_text.h"

namespace torsk {

namespace {

// Options of the usual deletion and wiping tools that have a switch of the
// same meaning here. Options that mean something else here are left out on
// purpose: shred's -z (a last pass of zeros) is not /Z (force), its -n (the
// number of passes) is not /N (empty files only).
struct Counterpart {
    std::string_view option;
    char letter;
};

constexpr Counterpart kShortOptions[] = {
    {"o", 'O'}, {"O", 'O'},              // overwrite
    {"r", 'R'}, {"R", 'R'},              // recursive
    {"f", 'F'}, {"F", 'F'},              // force
    {"i", 'P'}, {"p", 'P'},              // ask before each
    {"q", 'Q'}, {"Q", 'Q'},              // quiet
    {"u", 'O'},                          // shred: overwrite, then remove
};

constexpr Counterpart kLongOptions[] = {
    {"recursive", 'R'}, {"force", 'F'},  {"interactive", 'P'},
    {"quiet", 'Q'},     {"silent", 'Q'}, {"remove", 'O'},
};

char shortCounterpart(char option) {
    for (const Counterpart& c : kShortOptions) {
        if (c.option[0] == option) return c.letter;
    }
    return '\0';
}

// The switches meant by the option, as one grouped switch argument ("/RF"
// for -rf), or "" when some part of it has no counterpart.
std::string switchesMeant(std::string_view argument) {
    std::string meant = "/";
    if (argument.substr(0, 2) == "--") {
        std::string_view name = argument.substr(2);
        name = name.substr(0, name.find('='));  // --interactive=always
        for (const Counterpart& c : kLongOptions) {
            if (c.option == name) return meant + c.letter;
        }
        return "";
    }
    for (char option : argument.substr(1)) {
        char letter = shortCounterpart(option);
        if (letter == '\0') return "";
        if (meant.find(letter) == std::string::npos) meant += letter;
    }
    return meant.size() > 1 ? meant : "";
}

[[noreturn]] void refuse(DosServices& dos, const char* programName, const std::string& hint) {
    printHelpText(dos, programName);
    dos.printError(hint);
    dos.endProgram(kExitUsage);
    std::abort();  // endProgram does not return
}

constexpr std::string_view kNoPreserveRoot = "--no-preserve-root";
constexpr std::string_view kDryRun = "--dry-run";

}  // namespace

bool isHostOption(std::string_view argument) { return argument == kNoPreserveRoot || argument == kDryRun; }

bool rootSweepAllowed(int argumentCount, const char* const* arguments) {
    for (int i = 1; i < argumentCount; ++i) {
        if (isHostOption(arguments[i])) return true;
    }
    return false;
}

std::string rootSweepHint(std::string_view argument) {
    return std::string(argument) + ": a sweep of the root directory with /R or /S is refused (" +
           std::string(kNoPreserveRoot) + " lets it go on)";
}

void refuseRootSweep(DosServices& dos, const char* programName, const char* argument) {
    refuse(dos, programName, rootSweepHint(argument));
}

std::string dashArgumentHint(std::string_view argument) {
    std::string text(argument);
    std::string meant = switchesMeant(argument);
    std::string hint = text + " is not a switch: switches begin with /, ";
    hint += meant.empty() ? "see --help" : "use " + meant;
    hint += " (a file named " + text + " is written ./" + text + ")";
    return hint;
}

std::string hostPathHint(std::string_view argument) {
    std::string text(argument);
    return text + " is not a switch: a host path is written C:" + text;
}

void readDashArgument(DosServices& dos, RunSettings& settings, const char* programName, const char* argument) {
    std::string_view text(argument);
    if (text == kDryRun) {
        settings.dryRun = true;
        return;
    }
    if (isHostOption(text)) return;
    if (text == "--help") {
        printHelpText(dos, programName);
        dos.endProgram(kExitDone);
    }
    if (text == "--version") {
        dos.print(TORSK_BANNER);
        dos.endProgram(kExitDone);
    }
    refuse(dos, programName, dashArgumentHint(text));
}

void refuseEmptyArgument(DosServices& dos, const char* programName) {
    refuse(dos, programName, "an empty argument is not a filespec");
}

void refuseHostPath(DosServices& dos, const char* programName, const char* argument) {
    // "/" alone and "//..." hold no name to look up: a lone slash sets
    // nothing, as on DOS.
    const char* end = std::strchr(argument + 1, '/');
    std::size_t length = end == nullptr ? std::strlen(argument) : static_cast<std::size_t>(end - argument);
    if (length < 2 || length > kMaxPath) return;
    std::string top(argument, length);
    if (dos.hostPathExists(top.c_str())) refuse(dos, programName, hostPathHint(argument));
}

}  // namespace torsk

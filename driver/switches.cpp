#include "driver/switches.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/host_arguments.h"
#include "run/buffers.h"
#include "run/exit_status.h"

namespace torsk {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isDateSeparator(char c) { return c == '-' || c == '.' || c == '/'; }

// Reads a run of digits into a 16-bit number (modulo 65536).
void readNumber(const char* argument, int& position, std::uint16_t& number) {
    while (isDigit(argument[position])) {
        number = static_cast<std::uint16_t>(number * 10 + (argument[position] - '0'));
        ++position;
    }
}

// The local date that lies `days` days before now. A count that reaches back
// before 1 January 1970 yields 1 January 1970.
void daysAgo(DosServices& dos, std::uint16_t days, unsigned& day, unsigned& month, unsigned& year) {
    // Signed 64-bit arithmetic, because 65535 days are 5,662,224,000 seconds, more than 32 bits
    // hold, and a date before 1970 must come out negative instead of wrapping.
    std::int64_t instant = static_cast<std::int64_t>(dos.currentTime()) - std::int64_t{days} * 86400;
    day = 1;
    month = 1;
    year = 1970;
    if (instant < 0) return;
    LocalDate local = dos.localDate(static_cast<std::uint32_t>(instant));
    // West of Greenwich the first hours after the epoch are still 31 December 1969; the preset
    // date then stays.
    if (local.year < 70) return;
    day = static_cast<unsigned>(local.day);
    month = static_cast<unsigned>(local.month + 1);
    year = static_cast<unsigned>(local.year + 1900);
}

// A character that no switch takes ends the run with the help text; beside
// it, standard error names the character and the argument (unless /Q came
// first: quiet silences the notes). "?" and "H", which the help text offers
// for help, are asked for and get no note.
[[noreturn]] void refuseLetter(DosServices& dos, const RunSettings& settings, const char* programName,
                               const char* argument, int at) {
    char typed = argument[at];
    char letter = static_cast<char>(typed | 0x20);
    if (settings.showNames && typed != '?' && letter != 'h') {
        std::string note = std::string("\"") + typed + "\" in " + argument + " is not a switch letter";
        // The one digit that /G takes is behind it: "/G12" reads "2" as a
        // letter.
        if (at >= 2 && (argument[at - 2] | 0x20) == 'g' && isDigit(argument[at - 1]))
            note += " (/G takes a single digit, 0 to 9)";
        dos.printError(note);
    }
    showUsage(dos, programName, kExitUsage);
}

void readSwitchArgument(DosServices& dos, RunSettings& settings, const char* programName, const char* argument) {
    int p = 1;
    while (argument[p] != '\0') {
        char letter = static_cast<char>(argument[p] | 0x20);
        ++p;
        switch (letter) {
        case 'a': {
            DateReading reading = parseDateSwitch(dos, argument, p);
            settings.oldestDate = reading.date;
            p = reading.position;
            break;
        }
        case 'd': {
            DateReading reading = parseDateSwitch(dos, argument, p);
            settings.newestDate = reading.date;
            p = reading.position;
            break;
        }
        case 'c':
        case 'p':
            settings.promptEach = true;
            break;
        case 'f':
        case 'z':
            settings.force = true;
            settings.searchAttributes |= kAttrReadOnly | kAttrHidden | kAttrSystem;
            break;
        case 'g':
            settings.overwritePasses = 4;
            if (isDigit(argument[p])) {
                settings.overwritePasses = static_cast<std::int16_t>(argument[p] - '0');
                ++p;
            }
            break;
        case 'm': {
            // The rest of the argument is the reference directory, as typed.
            // A text that does not fit is refused rather than cut: a cut path
            // would name another directory, and the rest would be read as
            // switch letters.
            std::size_t length = std::strlen(argument + p);
            if (length > kMaxPath) showUsage(dos, programName, kExitUsage);
            std::memcpy(settings.referenceDir, argument + p, length + 1);
            p += static_cast<int>(length);
            settings.missingMode = true;
            break;
        }
        case 'n': settings.nullOnly = true; break;
        case 'o': settings.overwritePasses = 1; break;
        case 'q': settings.showNames = false; break;
        case 'r':
            settings.removeDirs = true;
            settings.recurse = true;
            break;
        case 's': settings.recurse = true; break;
        case 'v': settings.verbose = true; break;
        case '/': break;  // a slash inside a switch argument only separates letters
        default: refuseLetter(dos, settings, programName, argument, p - 1);
        }
    }
}

// A malformed date ends the run with the help text under the program's
// former name, and exit code 11.
[[noreturn]] void refuseDate(DosServices& dos) { showUsage(dos, "VELMAR", kExitBadDate); }

}  // namespace

DateReading parseDateSwitch(DosServices& dos, const char* argument, int position) {
    int p = position;
    std::uint16_t first = 0, second = 0, year = 0;
    bool twoNumbers = false;
    char separator = '\0';

    if (argument[p] == ':') ++p;
    readNumber(argument, p, first);
    if (isDateSeparator(argument[p])) {
        separator = argument[p];
        ++p;
        if (isDigit(argument[p])) {
            readNumber(argument, p, second);
            twoNumbers = true;
            if (isDateSeparator(argument[p])) {
                if (argument[p] != separator) refuseDate(dos);
                ++p;
                readNumber(argument, p, year);
            }
        }
    }

    unsigned day, month, fullYear;
    if (twoNumbers) {
        month = first;
        day = second;
        if (separator == '.') {
            day = first;
            month = second;
        }
        fullYear = year;
    } else {
        daysAgo(dos, first, day, month, fullYear);
    }
    if (day > 31 || day == 0 || month > 12 || month == 0) refuseDate(dos);

    fullYear &= 0xFFFF;
    if (fullYear < 100) fullYear += 1900;
    if (fullYear < 1980) fullYear += 100;
    return {packDate(fullYear, month, day), p};
}

RunSettings parseSwitches(DosServices& dos, int argumentCount, const char* const* arguments) {
    RunSettings settings;
    for (int i = 1; i < argumentCount; ++i) {
        const char* argument = arguments[i];
        if (argument[0] == '\0') refuseEmptyArgument(dos, arguments[0]);
        if (argument[0] == '-') readDashArgument(dos, settings, arguments[0], argument);
        if (argument[0] == '/') {
            refuseHostPath(dos, arguments[0], argument);
            readSwitchArgument(dos, settings, arguments[0], argument);
        }
        if (settings.promptEach && !settings.showNames) showUsage(dos, arguments[0], kExitUsage);
    }
    return settings;
}

void printHelpText(DosServices& dos, const char* programName) {
    // The help text lives in writeBuffer until the overwrite engine writes its
    // first block, and it is only ever printed before that.
    std::string_view text(reinterpret_cast<const char*>(writeBuffer));
    // The text is split at its "%s" instead of being formatted, so the name can go through
    // printName, which masks control characters on a terminal.
    std::size_t slot = text.find("%s");
    dos.print(text.substr(0, slot));
    dos.printName(programName);
    dos.print(text.substr(slot + 2));
}

void showUsage(DosServices& dos, const char* programName, int exitCode) {
    printHelpText(dos, programName);
    dos.endProgram(exitCode);
    std::abort();  // endProgram does not return
}

}  // namespace torsk

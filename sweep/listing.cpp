#include "sweep/listing.h"

#include <cstring>

#include "platform/print.h"
#include "run/exit_status.h"

namespace torsk {

namespace {

constexpr std::size_t kNameColumnWidth = 29;

int monthOf(PackedDate date) { return (date >> 5) & 0x0F; }
int dayOf(PackedDate date) { return date & 0x1F; }
int yearOf(PackedDate date) { return ((date >> 9) & 0x7F) + 1980; }
int hourOf(PackedTime time) { return (time >> 11) & 0x1F; }
int minuteOf(PackedTime time) { return (time >> 5) & 0x3F; }
int secondOf(PackedTime time) { return (time & 0x1F) * 2; }

char letter(std::uint8_t attrib, std::uint8_t bit, char shown) { return (attrib & bit) ? shown : ' '; }

void printSpaces(DosServices& dos, std::size_t count) {
    static constexpr char kSpaces[] = "                             ";  // 29
    static_assert(sizeof kSpaces - 1 == kNameColumnWidth);
    dos.print(std::string_view(kSpaces, count));
}

// Writes value in decimal, right-aligned in width columns (wider when it
// needs more) with fill in front; gives the end of what it wrote.
char* putDecimal(char* out, std::uint64_t value, int width, char fill) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int column = count; column < width; ++column) *out++ = fill;
    while (count > 0) *out++ = digits[--count];
    return out;
}

// Date, time and attribute letters, the part that file and directory lines
// share from column 42 on: " m/ d/yyyy hh:mm:ss RHSA ", each number as wide
// as printf's "%2d/%2d/%4d %2d:%02d:%02d" makes it. Gives the end.
char* putStamp(char* out, const FindRecord& entry) {
    out = putDecimal(out, static_cast<std::uint64_t>(monthOf(entry.date)), 2, ' ');
    *out++ = '/';
    out = putDecimal(out, static_cast<std::uint64_t>(dayOf(entry.date)), 2, ' ');
    *out++ = '/';
    out = putDecimal(out, static_cast<std::uint64_t>(yearOf(entry.date)), 4, ' ');
    *out++ = ' ';
    out = putDecimal(out, static_cast<std::uint64_t>(hourOf(entry.time)), 2, ' ');
    *out++ = ':';
    out = putDecimal(out, static_cast<std::uint64_t>(minuteOf(entry.time)), 2, '0');
    *out++ = ':';
    out = putDecimal(out, static_cast<std::uint64_t>(secondOf(entry.time)), 2, '0');
    *out++ = ' ';
    *out++ = letter(entry.attrib, kAttrReadOnly, 'R');
    *out++ = letter(entry.attrib, kAttrHidden, 'H');
    *out++ = letter(entry.attrib, kAttrSystem, 'S');
    *out++ = letter(entry.attrib, kAttrArchive, 'A');
    *out++ = ' ';
    return out;
}

// Room for the fields of a line: a size of up to 20 digits and a space, or
// the directory mark, then the stamp.
constexpr std::size_t kFieldsCapacity = 64;

}  // namespace

void nameColumn(DosServices& dos, const char* path) {
    // The column is padded by what was shown: on a terminal a control
    // character of several bytes shows as one "?".
    std::size_t length = dos.printName(path);
    if (length > kNameColumnWidth) {
        // A path of 30 or more keeps its own line; the fields start in
        // column 30 of the next one.
        dos.print("\n");
        printSpaces(dos, kNameColumnWidth);
    } else if (length < kNameColumnWidth) {
        printSpaces(dos, kNameColumnWidth - length);
    }
}

void listFile(DosServices& dos, const char* path, const FindRecord& entry) {
    nameColumn(dos, path);
    char fields[kFieldsCapacity];
    char* end = putDecimal(fields, entry.size, 11, ' ');
    *end++ = ' ';
    end = putStamp(end, entry);
    dos.print(std::string_view(fields, static_cast<std::size_t>(end - fields)));
}

void listDirectory(DosServices& dos, const char* path, const FindRecord& entry) {
    static constexpr std::string_view kDirectoryMark = "  DIRECTORY ";
    nameColumn(dos, path);
    char fields[kFieldsCapacity];
    std::memcpy(fields, kDirectoryMark.data(), kDirectoryMark.size());
    char* end = putStamp(fields + kDirectoryMark.size(), entry);
    dos.print(std::string_view(fields, static_cast<std::size_t>(end - fields)));
}

bool askConfirmation(DosServices& dos, bool echo) {
    dos.print(" y/N? ");
    // readKey puts the line so far on the console, and on a terminal only
    // once the keyboard is raw: flushing here would show the question while
    // the terminal still echoes, and a key typed at once would be echoed
    // into the listing (a Ctrl-C would be a signal, not an answer).
    int code = dos.readKey();
    if (code == 0) {
        // An extended key: its second code belongs to it, not to the next
        // question.
        dos.readKey();
    }
    bool yes = (code | 0x20) == 'y';
    if (echo) dos.print(yes ? "Y\b" : "N\b");
    if (code == kKeyCtrlC || code == kKeyEscape) dos.endProgram(kExitAnswerEnded);
    return yes;
}

}  // namespace torsk

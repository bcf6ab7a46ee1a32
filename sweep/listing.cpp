#include "sweep/listing.h"

#include <cstring>

#include "platform/print.h"

namespace torsk {

namespace {

constexpr std::size_t kNameColumnWidth = 29;
constexpr int kCtrlC = 3;
constexpr int kEscape = 27;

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

// Date, time and attribute letters: the part that file and directory lines
// share, from column 42 on.
void printStamp(DosServices& dos, const FindRecord& entry) {
    printFormatted(dos, "%2d/%2d/%4d %2d:%02d:%02d %c%c%c%c ", monthOf(entry.date), dayOf(entry.date),
                   yearOf(entry.date), hourOf(entry.time), minuteOf(entry.time), secondOf(entry.time),
                   letter(entry.attrib, kAttrReadOnly, 'R'), letter(entry.attrib, kAttrHidden, 'H'),
                   letter(entry.attrib, kAttrSystem, 'S'), letter(entry.attrib, kAttrArchive, 'A'));
}

}  // namespace

void nameColumn(DosServices& dos, const char* path) {
    std::size_t length = std::strlen(path);
    dos.printName(std::string_view(path, length));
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
    printFormatted(dos, "%11llu ", static_cast<unsigned long long>(entry.size));
    printStamp(dos, entry);
}

void listDirectory(DosServices& dos, const char* path, const FindRecord& entry) {
    nameColumn(dos, path);
    dos.print("  DIRECTORY ");
    printStamp(dos, entry);
}

bool askConfirmation(DosServices& dos, bool echo) {
    dos.print(" y/N? ");
    // The line so far must be on the console before anyone is asked to
    // answer it.
    dos.flushOutput();
    int code = dos.readKey();
    if (code == 0) {
        // An extended key: its second code belongs to it, not to the next
        // question.
        dos.readKey();
    }
    bool yes = (code | 0x20) == 'y';
    if (echo) dos.print(yes ? "Y\b" : "N\b");
    if (code == kCtrlC || code == kEscape) dos.endProgram(2);
    return yes;
}

}  // namespace torsk

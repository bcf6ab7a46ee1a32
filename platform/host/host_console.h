// The console of the host layer: one buffered output stream (flushed before
// every key read, at the end, and on a terminal at the end of each line), and
// the keyboard.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torsk::host {

// name as a terminal gets it, so that a file name cannot drive the terminal
// or make itself read as another: each of these is shown as one "?":
// the C0 controls and DEL; the C1 controls U+0080-U+009F in their UTF-8
// form, and a raw byte 0x80-0x9F that is not part of a valid UTF-8
// character (0x9B begins a control sequence on an 8-bit terminal); the
// bidirectional controls U+202A-U+202E and U+2066-U+2069. Everything else,
// bytes that are no valid UTF-8 included, passes as it is.
std::string scrubControlCharacters(std::string_view name);

// Second codes of extended keys (DOS scan codes).
inline constexpr int kScanUnknown = 0xFF;  // a sequence with no DOS key of its own

class HostConsole {
public:
    HostConsole(int inputFd, int outputFd);
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;
    ~HostConsole();  // flushes

    // Buffered; on a terminal every finished line goes out at once.
    void print(std::string_view text);
    // Scrubbed when the output is a terminal, bytes unchanged otherwise.
    void printName(std::string_view name);
    void flush();

    // One key. On a terminal: raw for the one read (no echo, no line
    // editing, no signals: Ctrl-C is 3), restored right after; an escape
    // sequence is an extended key, 0 and then its code on the next call; a
    // lone Esc is 27. Otherwise one byte, 27 at the end of input or on an
    // error. Output is flushed first.
    int readKey();

private:
    bool readByte(unsigned char& byte, int waitMilliseconds);
    int readTerminalKey();
    void writeOut(const char* data, std::size_t count);

    static constexpr std::size_t kBufferSize = 64 * 1024;

    int inputFd_;
    int outputFd_;
    bool outputIsTerminal_;
    bool outputBroken_ = false;
    int pendingCode_ = -1;  // the second code of an extended key
    int pushedBack_ = -1;   // a byte read ahead that begins the next key
    std::size_t used_ = 0;
    char buffer_[kBufferSize];
};

}  // namespace torsk::host

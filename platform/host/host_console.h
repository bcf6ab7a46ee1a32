// The console of the host layer: one buffered output stream (flushed before
// every key read, at the end, and on a terminal at the end of each line),
// standard error for what the host adds (hints, reasons, the progress of an
// overwrite), and the keyboard.
#pragma once

#ifndef TORSK_HOST_LAYER
#error "a header of the host layer: only the host layer, the program's main and their tests include it"
#endif

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dos_services.h"

namespace torsk::host {

// name as a terminal gets it, so that a file name cannot drive the terminal
// or make itself read as another: each of these is shown as one "?":
// the C0 controls and DEL; the C1 controls U+0080-U+009F in their UTF-8
// form, and a raw byte 0x80-0x9F that is not part of a valid UTF-8
// character (0x9B begins a control sequence on an 8-bit terminal); the
// bidirectional controls U+202A-U+202E and U+2066-U+2069. Everything else,
// bytes that are no valid UTF-8 included, passes as it is.
std::string scrubControlCharacters(std::string_view name);

// The text of the progress line: "pass 1 of 4, complement, 37%,
// 412.3 MiB/s, 1:23 left". percent is that of the step; the time left is
// that of the whole file at the rate so far (left out while the rate is 0).
std::string progressText(const OverwriteProgress& progress, double bytesPerSecond);

// Second codes of extended keys (DOS scan codes).
inline constexpr int kScanUnknown = 0xFF;  // a sequence with no DOS key of its own
// What readKey gives when a watched signal came while it waited.
inline constexpr int kKeyInterrupted = -1;

class HostConsole {
public:
    HostConsole(int inputFd, int outputFd, int errorFd);
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;
    ~HostConsole();  // flushes

    // Buffered; on a terminal every finished line goes out at once.
    void print(std::string_view text);
    // Scrubbed when the output is a terminal, bytes unchanged otherwise.
    std::size_t printName(std::string_view name);
    void flush();

    // One line on standard error, after what was printed so far has gone
    // out, with the program's name before it ("torsk: "); scrubbed when
    // standard error is a terminal. On a terminal that
    // standard output shares, a line that standard output left unfinished
    // is ended on the screen first (standard output itself is unchanged).
    void printError(std::string_view line);

    // Where the overwrite of a file stands. The first call of a file flushes
    // the output, so that on a terminal its listing line shows before the
    // work begins. When standard error is a terminal, a progress line shows
    // there once the file has taken a quarter of a second, redrawn at most
    // four times a second: on the line below an unfinished line of standard
    // output when both share the terminal, else on the current line with
    // the file's name. Nothing when standard error is not a terminal.
    void showProgress(const OverwriteProgress& progress);
    // The file is done: its progress line is erased.
    void endProgress();
    // The clock of the progress line, in nanoseconds (tests set their own).
    void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

    // A key read gives up with kKeyInterrupted when the read is interrupted
    // by a signal while *flag is nonzero.
    void watchInterruptions(const volatile std::sig_atomic_t* flag) { interruption_ = flag; }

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
    void writeError(std::string_view text);
    void drawProgress(const OverwriteProgress& progress, std::int64_t now);
    void eraseProgress();
    std::size_t errorWidth() const;

    static constexpr std::size_t kBufferSize = 64 * 1024;

    int inputFd_;
    int outputFd_;
    int errorFd_;
    bool outputIsTerminal_;
    bool errorIsTerminal_;
    bool sameTerminal_;        // output and error on one terminal
    bool sameDestination_ = false;  // output and error go to one place (a terminal, file or pipe)
    bool outputBroken_ = false;
    bool errorBroken_ = false;
    bool atLineStart_ = true;  // the output printed so far ends a line
    int pendingCode_ = -1;     // the second code of an extended key
    int pushedBack_ = -1;      // a byte read ahead that begins the next key
    const volatile std::sig_atomic_t* interruption_ = nullptr;
    bool interrupted_ = false;

    struct Progress {
        bool active = false;  // a file's overwrite is under way
        bool shown = false;   // its line is on the screen
        bool below = false;   // drawn on the line below an unfinished line
        std::int64_t start = 0;
        std::int64_t lastDraw = 0;
        std::string name;  // as shown: scrubbed
    };
    Progress progress_;
    std::function<std::int64_t()> clock_;

    std::size_t used_ = 0;
    char buffer_[kBufferSize];
};

}  // namespace torsk::host

// The console of the host layer: one buffered output stream (flushed before
// every key read, at the end, and on a terminal at the end of each line),
// standard error for what the host adds (hints, reasons, the progress line
// of an overwrite), and the keyboard (host_keyboard.h). The text that a
// terminal gets is made in host_terminal_text.h, the progress line's in
// host_progress.h.
#pragma once

#include "platform/host/host_layer.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/host/host_keyboard.h"

namespace torsk::host {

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

    // Whether standard output lost something the run printed (a write
    // failed: a full disk, a reader that went away; or it was closed when
    // the program began), and the system's error number for it.
    bool outputLost() const { return outputBroken_; }
    int outputError() const { return outputError_; }
    // Standard output was closed when the program began: whatever the run
    // prints to it is lost.
    void noteOutputClosed(int error) {
        outputBroken_ = true;
        outputError_ = error;
    }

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
    void watchInterruptions(const volatile std::sig_atomic_t* flag) { keyboard_.watchInterruptions(flag); }

    // One key. On a terminal: raw for the one read (no echo, no line
    // editing, no signals: Ctrl-C is 3), restored right after; an escape
    // sequence is an extended key, 0 and then its code on the next call; a
    // lone Esc is 27. Otherwise one byte, 27 at the end of input or on an
    // error. Output is flushed first.
    int readKey();

private:
    void writeOut(const char* data, std::size_t count);
    void writeError(std::string_view text);
    void drawProgress(const OverwriteProgress& progress, std::int64_t now);
    void eraseProgress();
    std::size_t errorWidth() const;

    static constexpr std::size_t kBufferSize = 64 * 1024;

    HostKeyboard keyboard_;
    int outputFd_;
    int errorFd_;
    bool outputIsTerminal_;
    bool errorIsTerminal_;
    bool sameTerminal_;        // output and error on one terminal
    bool sameDestination_ = false;  // output and error go to one place (a terminal, file or pipe)
    bool outputBroken_ = false;
    int outputError_ = 0;  // why standard output broke
    bool errorBroken_ = false;
    bool atLineStart_ = true;  // the output printed so far ends a line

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

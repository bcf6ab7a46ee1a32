#include "platform/host/host_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/host/host_progress.h"
#include "platform/host/host_terminal_text.h"
#include "platform/host/host_retry.h"

namespace torsk::host {

namespace {

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A quarter of a second: the delay before a file's progress line first
// shows (a file done sooner never shows one) and between two redraws.
constexpr std::int64_t kRedrawInterval = 250'000'000;

// Writes all of text to the descriptor, waiting where it would block. A
// closed pipe or a failed device sets broken and error: nobody reads what
// follows, and nothing more is tried.
void writeAll(int descriptor, std::string_view text, bool& broken, int& error) {
    while (!text.empty() && !broken) {
        ssize_t put = retryOnInterrupt([&] { return write(descriptor, text.data(), text.size()); });
        if (put > 0) {
            text.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{descriptor, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else {
            // A write that puts nothing and reports nothing cannot go on
            // either: it counts as a full device.
            error = put < 0 ? errno : ENOSPC;
            broken = true;
        }
    }
}

}  // namespace

HostConsole::HostConsole(int inputFd, int outputFd, int errorFd)
    : keyboard_(inputFd),
      outputFd_(outputFd),
      errorFd_(errorFd),
      outputIsTerminal_(isatty(outputFd) == 1),
      errorIsTerminal_(isatty(errorFd) == 1),
      sameTerminal_(false),
      clock_(steadyNanoseconds) {
    struct stat output, error;
    if (fstat(outputFd, &output) == 0 && fstat(errorFd, &error) == 0) {
        if (outputIsTerminal_ && errorIsTerminal_) sameTerminal_ = output.st_rdev == error.st_rdev;
        // One file, pipe or terminal behind both (2>&1).
        sameDestination_ = sameTerminal_ || (output.st_dev == error.st_dev && output.st_ino == error.st_ino);
    }
}

HostConsole::~HostConsole() { flush(); }

void HostConsole::writeOut(const char* data, std::size_t count) {
    writeAll(outputFd_, std::string_view(data, count), outputBroken_, outputError_);
}

void HostConsole::writeError(std::string_view text) {
    int error = 0;
    writeAll(errorFd_, text, errorBroken_, error);
}

void HostConsole::print(std::string_view text) {
    if (text.empty()) return;
    // Output and progress share the screen: the progress line goes first.
    if (progress_.shown) eraseProgress();
    atLineStart_ = text.back() == '\n';
    if (text.size() > kBufferSize - used_) {
        flush();
        if (text.size() >= kBufferSize) {
            writeOut(text.data(), text.size());
            return;
        }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
    // A person watching a terminal sees each line as it is finished (a long
    // overwrite would otherwise show nothing until the end); a pipe or a file
    // gets the output in large writes.
    if (outputIsTerminal_ && text.find('\n') != std::string_view::npos) flush();
}

std::size_t HostConsole::printName(std::string_view name) {
    if (!outputIsTerminal_) {
        print(name);
        return name.size();
    }
    std::string shown = scrubControlCharacters(name);
    print(shown);
    return shown.size();
}

void HostConsole::flush() {
    writeOut(buffer_, used_);
    used_ = 0;
}

void HostConsole::printError(std::string_view line) {
    flush();
    if (progress_.shown) eraseProgress();
    std::string text;
    if (sameDestination_ && !atLineStart_) text += '\n';
    // Every line the host adds says whose it is.
    text += "torsk: ";
    text += errorIsTerminal_ ? scrubControlCharacters(line) : std::string(line);
    text += '\n';
    writeError(text);
}

std::size_t HostConsole::errorWidth() const {
    winsize size{};
    if (ioctl(errorFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void HostConsole::showProgress(const OverwriteProgress& progress) {
    if (!progress_.active) {
        progress_ = Progress{};
        progress_.active = true;
        if (errorIsTerminal_) {
            progress_.start = progress_.lastDraw = clock_();
            if (!sameTerminal_ && progress.path != nullptr) progress_.name = scrubControlCharacters(progress.path);
        }
        flush();
        return;
    }
    // Called after every block: without a terminal to draw on, nothing more
    // to do, not even a look at the clock.
    if (!errorIsTerminal_ || errorBroken_) return;
    std::int64_t now = clock_();
    if (now - progress_.lastDraw < kRedrawInterval) return;
    progress_.lastDraw = now;
    drawProgress(progress, now);
}

void HostConsole::drawProgress(const OverwriteProgress& progress, std::int64_t now) {
    double seconds = static_cast<double>(now - progress_.start) / 1e9;
    double rate = seconds > 0 ? static_cast<double>(workDone(progress)) / seconds : 0;
    std::string line = progressText(progress, rate);
    if (!progress_.name.empty()) line = progress_.name + ": " + line;
    // One column short of the width: a line that filled it would wrap, and
    // then no erase could take it all back.
    std::size_t width = errorWidth();
    line = std::string(clipToColumns(line, width > 1 ? width - 1 : 1));

    std::string out;
    if (!progress_.shown) {
        // Below an unfinished listing line: make room for a line under it
        // (index down, scrolling at the bottom, and back up), so that the
        // listing keeps its row and the cursor its column.
        progress_.below = sameTerminal_ && !atLineStart_;
        if (progress_.below) out += "\033D\033M";
    }
    if (progress_.below) {
        out += "\0337\033D\r" + line + "\033[K\0338";
    } else {
        out += "\r" + line + "\033[K";
    }
    writeError(out);
    progress_.shown = true;
}

void HostConsole::eraseProgress() {
    progress_.shown = false;
    writeError(progress_.below ? "\0337\033D\r\033[K\0338" : "\r\033[K");
}

void HostConsole::endProgress() {
    if (progress_.shown) eraseProgress();
    progress_.active = false;
}

int HostConsole::readKey() {
    return keyboard_.readKey([this] { flush(); });
}

}  // namespace torsk::host

#include "platform/host/host_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace torsk::host {

namespace {

// The bytes of one escape sequence follow each other at once; a pause this
// long after Esc means the Esc key alone.
constexpr int kSequenceGapMilliseconds = 25;
constexpr std::size_t kLongestSequence = 32;

// The scan code of a CSI ("Esc [") or SS3 ("Esc O") sequence with the given
// parameter bytes and final byte.
int scanCodeOf(std::string_view parameters, unsigned char final) {
    switch (final) {
    case 'A': return 72;  // up
    case 'B': return 80;  // down
    case 'C': return 77;  // right
    case 'D': return 75;  // left
    case 'H': return 71;  // home
    case 'F': return 79;  // end
    case 'P': return 59;  // F1
    case 'Q': return 60;  // F2
    case 'R': return 61;  // F3
    case 'S': return 62;  // F4
    case '~': break;
    default: return kScanUnknown;
    }
    // "Esc [ n ~" and "Esc [ n ; modifiers ~".
    int number = 0;
    for (char c : parameters) {
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        if (number > 1000) return kScanUnknown;
    }
    switch (number) {
    case 1: case 7: return 71;   // home
    case 2: return 82;           // insert
    case 3: return 83;           // delete
    case 4: case 8: return 79;   // end
    case 5: return 73;           // page up
    case 6: return 81;           // page down
    case 11: return 59;          // F1..F4 (older terminals)
    case 12: return 60;
    case 13: return 61;
    case 14: return 62;
    case 15: return 63;          // F5
    case 17: return 64;          // F6..F10
    case 18: return 65;
    case 19: return 66;
    case 20: return 67;
    case 21: return 68;
    case 23: return 133;         // F11
    case 24: return 134;         // F12
    default: return kScanUnknown;
    }
}

// The length of the valid UTF-8 character at text[at] (2 to 4 bytes) and
// its code point, or 0 when no valid multi-byte character begins there
// (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t utf8Character(std::string_view text, std::size_t at, std::uint32_t& code) {
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byteAt(at);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byteAt(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

bool isHiddenControl(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A quarter of a second: the delay before a file's progress line first
// shows (a file done sooner never shows one) and between two redraws.
constexpr std::int64_t kRedrawInterval = 250'000'000;

std::string formatRate(double bytesPerSecond) {
    static constexpr const char* kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
    std::size_t unit = 0;
    while (bytesPerSecond >= 1024 && unit + 1 < std::size(kUnits)) {
        bytesPerSecond /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytesPerSecond, kUnits[unit]);
    return text;
}

std::string formatDuration(double seconds) {
    auto whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[48];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    }
    return text;
}

int stepIndex(OverwriteStep step) {
    switch (step) {
    case OverwriteStep::keystream: return 0;
    case OverwriteStep::complement: return 1;
    case OverwriteStep::verify: return 2;
    }
    return 0;
}

constexpr int kStepsPerPass = 3;

// The bytes of the whole file's work done so far, and all of it: each pass
// writes the file twice and reads it once.
std::uint64_t workDone(const OverwriteProgress& p) {
    return static_cast<std::uint64_t>(p.pass * kStepsPerPass + stepIndex(p.step)) * p.total + p.done;
}
std::uint64_t workInAll(const OverwriteProgress& p) {
    return static_cast<std::uint64_t>(p.passes) * kStepsPerPass * p.total;
}

// The longest prefix of text that shows in at most columns characters,
// cut between two characters, never inside one.
std::string_view clipToColumns(std::string_view text, std::size_t columns) {
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (continuation) continue;
        if (shown == columns) return text.substr(0, i);
        ++shown;
    }
    return text;
}

}  // namespace

std::string scrubControlCharacters(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            shown += byte < 0x20 || byte == 0x7F ? '?' : name[i];
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        std::size_t length = utf8Character(name, i, code);
        if (length == 0) {
            // A byte that is no part of a valid character: a raw C1 control
            // is hidden, any other byte passes.
            shown += byte <= 0x9F ? '?' : name[i];
            ++i;
        } else {
            if (isHiddenControl(code)) {
                shown += '?';
            } else {
                shown.append(name.substr(i, length));
            }
            i += length;
        }
    }
    return shown;
}

std::string progressText(const OverwriteProgress& progress, double bytesPerSecond) {
    static constexpr const char* kSteps[] = {"keystream", "complement", "verify"};
    std::uint64_t percent = progress.total == 0 ? 100 : progress.done * 100 / progress.total;
    if (percent > 100) percent = 100;
    char head[96];
    std::snprintf(head, sizeof head, "pass %d of %d, %s, %llu%%", progress.pass + 1, progress.passes,
                  kSteps[stepIndex(progress.step)], static_cast<unsigned long long>(percent));
    std::string text = head;
    if (bytesPerSecond > 0) {
        std::uint64_t done = workDone(progress), all = workInAll(progress);
        double left = all > done ? static_cast<double>(all - done) / bytesPerSecond : 0;
        text += ", " + formatRate(bytesPerSecond) + ", " + formatDuration(left) + " left";
    }
    return text;
}

HostConsole::HostConsole(int inputFd, int outputFd, int errorFd)
    : inputFd_(inputFd),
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
    while (count > 0 && !outputBroken_) {
        ssize_t put = write(outputFd_, data, count);
        if (put > 0) {
            data += put;
            count -= static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{outputFd_, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else {
            // A closed pipe or a failed device: nobody reads what follows.
            outputBroken_ = true;
        }
    }
}

void HostConsole::writeError(std::string_view text) {
    while (!text.empty() && !errorBroken_) {
        ssize_t put = write(errorFd_, text.data(), text.size());
        if (put > 0) {
            text.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{errorFd_, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else {
            errorBroken_ = true;
        }
    }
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

bool HostConsole::readByte(unsigned char& byte, int waitMilliseconds) {
    if (pushedBack_ >= 0) {
        byte = static_cast<unsigned char>(pushedBack_);
        pushedBack_ = -1;
        return true;
    }
    // A signal that the caller watches ends the wait; any other lets it go
    // on.
    auto giveUp = [&] {
        interrupted_ = interruption_ != nullptr && *interruption_ != 0;
        return interrupted_;
    };
    if (waitMilliseconds >= 0) {
        pollfd ready{inputFd_, POLLIN, 0};
        int result;
        do {
            result = poll(&ready, 1, waitMilliseconds);
        } while (result < 0 && errno == EINTR && !giveUp());
        if (result <= 0) return false;
    }
    for (;;) {
        ssize_t got = read(inputFd_, &byte, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR && !giveUp()) continue;
        return false;
    }
}

int HostConsole::readTerminalKey() {
    unsigned char byte;
    if (!readByte(byte, -1)) return interrupted_ ? kKeyInterrupted : kKeyEscape;
    if (byte != kKeyEscape) return byte;
    unsigned char introducer;
    if (!readByte(introducer, kSequenceGapMilliseconds)) return kKeyEscape;
    if (introducer == kKeyEscape) {
        // Esc twice: the first is a key of its own, the second begins the
        // next one.
        pushedBack_ = introducer;
        return kKeyEscape;
    }
    int code = kScanUnknown;  // Esc and one more byte: an Alt key
    if (introducer == '[' || introducer == 'O') {
        // Parameter and intermediate bytes up to the final byte (SS3 has
        // only the final byte); the whole sequence is consumed.
        char parameters[kLongestSequence];
        std::size_t length = 0;
        unsigned char next;
        while (length < kLongestSequence && readByte(next, kSequenceGapMilliseconds)) {
            if (introducer == 'O' || (next >= 0x40 && next <= 0x7E)) {
                code = scanCodeOf(std::string_view(parameters, length), next);
                break;
            }
            parameters[length++] = static_cast<char>(next);
        }
    }
    pendingCode_ = code;
    return 0;
}

int HostConsole::readKey() {
    if (pendingCode_ >= 0) {
        flush();
        int code = pendingCode_;
        pendingCode_ = -1;
        return code;
    }
    interrupted_ = false;
    termios saved;
    if (tcgetattr(inputFd_, &saved) != 0) {
        flush();
        unsigned char byte;
        if (readByte(byte, -1)) return byte;
        return interrupted_ ? kKeyInterrupted : kKeyEscape;
    }
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // Enter arrives as 13 and Ctrl-S/Ctrl-Q as keys, as on DOS.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Raw before the question goes out: a key typed as soon as it shows is
    // already read raw (a Ctrl-C then is a key, not a signal).
    tcsetattr(inputFd_, TCSANOW, &raw);
    flush();
    int key = readTerminalKey();
    tcsetattr(inputFd_, TCSANOW, &saved);
    return key;
}

}  // namespace torsk::host

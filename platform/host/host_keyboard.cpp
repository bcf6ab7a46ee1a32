#include "platform/host/host_keyboard.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/host/host_retry.h"

namespace torsk::host {

namespace {

// The bytes of one escape sequence follow each other at once; a pause this
// long after Esc means the Esc key alone.
constexpr int kSequenceGapMilliseconds = 25;
constexpr std::size_t kLongestSequence = 32;
// How long a wait for a key goes on before it looks again whether a watched
// signal came.
constexpr int kWatchSliceMilliseconds = 100;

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

// The terminal that a key read has made raw, for the handlers of the stop
// signals: its descriptor and both settings. rawActive is set once both are
// in place and cleared before the read gives the terminal back.
struct RawTerminal {
    int descriptor = -1;
    termios saved{};
    termios raw{};
};
RawTerminal rawTerminal;
volatile std::sig_atomic_t rawActive = 0;

void setTerminal(int descriptor, const termios& settings) {
    retryOnInterrupt([&] { return tcsetattr(descriptor, TCSANOW, &settings); });
}

// Raw again after a continue, but only for the foreground: a job continued
// in the background must not change the terminal of the one that is not.
void resumeRaw() {
    if (rawActive != 0 && tcgetpgrp(rawTerminal.descriptor) == getpgrp())
        setTerminal(rawTerminal.descriptor, rawTerminal.raw);
}

void installStopHandler(int signalNumber, void (*handler)(int));

extern "C" void stopWithTerminalRestored(int signalNumber) {
    int savedErrno = errno;
    if (rawActive != 0) setTerminal(rawTerminal.descriptor, rawTerminal.saved);
    // The stop itself: the default action, with the signal let through.
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    raise(signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Here once continued.
    installStopHandler(signalNumber, stopWithTerminalRestored);
    resumeRaw();
    errno = savedErrno;
}

extern "C" void continueRaw(int) {
    int savedErrno = errno;
    resumeRaw();
    errno = savedErrno;
}

void installStopHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    // No other stop or continue inside the handler; the terminal calls made
    // there go through even from the background.
    sigemptyset(&action.sa_mask);
    for (int other : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(&action.sa_mask, other);
    // The read that the stop interrupted goes on after the continue.
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void catchTerminalStops() {
    for (int signalNumber : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        installStopHandler(signalNumber, stopWithTerminalRestored);
    }
    installStopHandler(SIGCONT, continueRaw);
}

bool HostKeyboard::readByte(unsigned char& byte, int waitMilliseconds) {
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
    pollfd ready{inputFd_, POLLIN, 0};
    if (waitMilliseconds >= 0) {
        if (retryOnInterruptUnless([&] { return poll(&ready, 1, waitMilliseconds); }, giveUp) <= 0) return false;
    } else {
        // A signal that comes after the last look at the flag and before a
        // blocking read begins would interrupt nothing, and the read would
        // wait on: so the wait is made in slices, with a look at the flag
        // before each.
        for (;;) {
            if (giveUp()) return false;
            int result = poll(&ready, 1, kWatchSliceMilliseconds);
            if (result > 0 || (result < 0 && errno != EINTR)) break;
        }
    }
    return retryOnInterruptUnless([&] { return read(inputFd_, &byte, 1); }, giveUp) == 1;
}

int HostKeyboard::readTerminalKey() {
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

int HostKeyboard::readKey(const std::function<void()>& flushOutput) {
    if (pendingCode_ >= 0) {
        flushOutput();
        int code = pendingCode_;
        pendingCode_ = -1;
        return code;
    }
    interrupted_ = false;
    termios saved;
    if (tcgetattr(inputFd_, &saved) != 0) {
        flushOutput();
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
    // already read raw (a Ctrl-C then is a key, not a signal). A stop while
    // it waits gives the terminal back for as long as the process is
    // stopped.
    rawTerminal.descriptor = inputFd_;
    rawTerminal.saved = saved;
    rawTerminal.raw = raw;
    rawActive = 1;
    setTerminal(inputFd_, raw);
    flushOutput();
    int key = readTerminalKey();
    rawActive = 0;
    setTerminal(inputFd_, saved);
    return key;
}

}  // namespace torsk::host

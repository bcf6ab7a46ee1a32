// The keyboard of the host layer: one key at a time, raw on a terminal,
// escape sequences read as the extended keys of DOS.
#pragma once

#include "platform/host/host_layer.h"

#include <csignal>
#include <functional>

namespace torsk::host {

// Second codes of extended keys (DOS scan codes).
inline constexpr int kScanUnknown = 0xFF;  // a sequence with no DOS key of its own
// What readKey gives when a watched signal came while it waited.
inline constexpr int kKeyInterrupted = -1;

// From here on a stop (SIGTSTP, SIGTTIN, SIGTTOU) while a key read has the
// terminal raw first gives the terminal its settings back, then stops the
// process as the stop would have; the continue (SIGCONT) makes the terminal
// raw again when the process is in the foreground, before the read goes on.
// A stop that the process was started with ignored stays ignored.
void catchTerminalStops();

class HostKeyboard {
public:
    explicit HostKeyboard(int inputFd) : inputFd_(inputFd) {}

    // A key read gives up with kKeyInterrupted when the read is interrupted
    // by a signal while *flag is nonzero.
    void watchInterruptions(const volatile std::sig_atomic_t* flag) { interruption_ = flag; }

    // One key. On a terminal: raw for the one read (no echo, no line
    // editing, no signals: Ctrl-C is 3), restored right after; an escape
    // sequence is an extended key, 0 and then its code on the next call; a
    // lone Esc is 27. Otherwise one byte, 27 at the end of input or on an
    // error. flushOutput runs right before the read, once the keyboard is
    // raw, so that a key typed as soon as the question shows is read raw.
    int readKey(const std::function<void()>& flushOutput);

private:
    bool readByte(unsigned char& byte, int waitMilliseconds);
    int readTerminalKey();

    int inputFd_;
    int pendingCode_ = -1;  // the second code of an extended key
    int pushedBack_ = -1;   // a byte read ahead that begins the next key
    const volatile std::sig_atomic_t* interruption_ = nullptr;
    bool interrupted_ = false;
};

}  // namespace torsk::host

// A system call made again when a signal interrupted it.
//
// The layer catches the signals that end a run without SA_RESTART, so that
// a wait at a question or on a slow device comes back with EINTR and the
// run reaches its next stop point; every other call that fails with EINTR
// is simply made again.
#pragma once

#include "platform/host/host_layer.h"

#include <cerrno>

namespace torsk::host {

// Makes the call until it gives anything but -1 with errno EINTR, and gives
// its last result (errno as that call left it).
template <typename Call>
auto retryOnInterrupt(Call&& call) {
    auto result = call();
    while (result == -1 && errno == EINTR) result = call();
    return result;
}

// The same, but a signal after which giveUp() holds ends the retries: the
// interrupted result (-1, errno EINTR) is given then.
template <typename Call, typename GiveUp>
auto retryOnInterruptUnless(Call&& call, GiveUp&& giveUp) {
    auto result = call();
    while (result == -1 && errno == EINTR && !giveUp()) result = call();
    return result;
}

}  // namespace torsk::host

// A call that a signal interrupted is made again; any other failure, and a
// signal the caller gives up on, end the retries.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/host/host_retry.h"

namespace torsk::host {
namespace {

// A call that fails with each of the given errors in turn, then gives 7.
struct Failing {
    std::vector<int> errors;
    int calls = 0;
    int operator()() {
        if (calls < static_cast<int>(errors.size())) {
            errno = errors[static_cast<std::size_t>(calls++)];
            return -1;
        }
        ++calls;
        return 7;
    }
};

TEST(RetryOnInterrupt, MakesTheCallAgainOnlyWhileItIsInterrupted) {
    struct Case {
        const char* what;
        std::vector<int> errors;
        int result;
        int calls;
        int error;
    };
    const Case cases[] = {
        {"no failure", {}, 7, 1, 0},
        {"interrupted twice", {EINTR, EINTR}, 7, 3, 0},
        {"another failure", {EAGAIN, EINTR}, -1, 1, EAGAIN},
        {"interrupted, then another failure", {EINTR, EIO}, -1, 2, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Failing call{c.errors};
        errno = 0;
        EXPECT_EQ(retryOnInterrupt([&] { return call(); }), c.result);
        EXPECT_EQ(call.calls, c.calls);
        if (c.result < 0) {
            EXPECT_EQ(errno, c.error);
        }
    }
}

TEST(RetryOnInterrupt, GivesUpOnTheSignalTheCallerWatches) {
    Failing call{{EINTR, EINTR, EINTR}};
    int looks = 0;
    EXPECT_EQ(retryOnInterruptUnless([&] { return call(); }, [&] { return ++looks == 2; }), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(call.calls, 2);

    Failing patient{{EINTR, EINTR}};
    EXPECT_EQ(retryOnInterruptUnless([&] { return patient(); }, [] { return false; }), 7);
    EXPECT_EQ(patient.calls, 3);
}

}  // namespace
}  // namespace torsk::host

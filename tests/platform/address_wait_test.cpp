// The sleep on a word: a wake given after the word changed is never lost,
// however the change and the sleep meet; a word that already differs ends
// the wait at once; one wake ends every sleep on the word. A wait that
// sleeps for good fails its test at a deadline instead of hanging it.
#include "platform/address_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace torsk {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

// Runs work on a thread of its own: whether it ended before the deadline.
// A thread that sleeps for good is left behind, holding what it shares.
bool endsInTime(std::function<void()> work) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> end = ended->get_future();
    std::thread([ended, work = std::move(work)] {
        work();
        ended->set_value();
    }).detach();
    return end.wait_for(kDeadline) == std::future_status::ready;
}

void waitWhile(std::atomic<std::uint32_t>& word, std::uint32_t value) {
    for (std::uint32_t seen; (seen = word.load()) == value;) waitWhileEqual(word, seen);
}

// Two threads hand a turn back and forth, each sleeping until the other
// has changed the word and woken it: every hand-off meets a wake that comes
// just before, during or after the sleep begins.
TEST(AddressWait, AHandOffBackAndForthLosesNoWake) {
    auto turn = std::make_shared<std::atomic<std::uint32_t>>(0);
    constexpr std::uint32_t kTrips = 50000;
    EXPECT_TRUE(endsInTime([turn] {
        std::thread second([turn] {
            for (std::uint32_t trip = 0; trip < kTrips; ++trip) {
                waitWhile(*turn, 2 * trip);
                turn->store(2 * trip + 2);
                wakeAllWaiters(*turn);
            }
        });
        for (std::uint32_t trip = 0; trip < kTrips; ++trip) {
            turn->store(2 * trip + 1);
            wakeAllWaiters(*turn);
            waitWhile(*turn, 2 * trip + 1);
        }
        second.join();
    })) << "a hand-off slept for good";
    EXPECT_EQ(turn->load(), 2 * kTrips);
}

TEST(AddressWait, AWordThatDiffersEndsTheWaitAtOnce) {
    auto word = std::make_shared<std::atomic<std::uint32_t>>(7);
    EXPECT_TRUE(endsInTime([word] { waitWhileEqual(*word, 6); }));
}

// Sleepers on one word, each woken by the one change and wake.
TEST(AddressWait, OneWakeEndsEverySleepOnTheWord) {
    auto word = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto asleep = std::make_shared<std::atomic<int>>(0);
    EXPECT_TRUE(endsInTime([word, asleep] {
        std::vector<std::thread> sleepers;
        for (int i = 0; i < 6; ++i) {
            sleepers.emplace_back([word, asleep] {
                asleep->fetch_add(1);
                waitWhile(*word, 0);
            });
        }
        while (asleep->load() < 6) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        word->store(1);
        wakeAllWaiters(*word);
        for (std::thread& sleeper : sleepers) sleeper.join();
    }));
}

}  // namespace
}  // namespace torsk

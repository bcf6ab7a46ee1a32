// The cost of handing the turn from one thread to another and back, as the
// overwrite engine's threads hand over the ring's blocks: through the sleep
// on a word (platform/address_wait.h: WaitOnAddress on Windows, the atomic's
// wait elsewhere) and through a mutex and a condition variable. Each
// hand-off wakes a thread that sleeps for it, or finds it awake.
//
//   torsk_wait_bench [ROUND_TRIPS] [ROUNDS]
//
// prints, for each way, the median over ROUNDS (7) of the time of one
// hand-off in ROUND_TRIPS (100000) round trips.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/address_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// The turn as a counter: the first thread makes it odd, the second even.
double addressWaitRound(std::uint32_t trips) {
    std::atomic<std::uint32_t> turn{0};
    const auto start = Clock::now();
    std::thread second([&] {
        for (std::uint32_t trip = 0; trip < trips; ++trip) {
            for (std::uint32_t seen; (seen = turn.load()) != 2 * trip + 1;) torsk::waitWhileEqual(turn, seen);
            turn.store(2 * trip + 2);
            torsk::wakeAllWaiters(turn);
        }
    });
    for (std::uint32_t trip = 0; trip < trips; ++trip) {
        turn.store(2 * trip + 1);
        torsk::wakeAllWaiters(turn);
        for (std::uint32_t seen; (seen = turn.load()) != 2 * trip + 2;) torsk::waitWhileEqual(turn, seen);
    }
    second.join();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (2.0 * trips);
}

double conditionVariableRound(std::uint32_t trips) {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t turn = 0;
    const auto start = Clock::now();
    std::thread second([&] {
        for (std::uint32_t trip = 0; trip < trips; ++trip) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return turn == 2 * trip + 1; });
            turn = 2 * trip + 2;
            lock.unlock();
            changed.notify_all();
        }
    });
    for (std::uint32_t trip = 0; trip < trips; ++trip) {
        std::unique_lock lock(mutex);
        turn = 2 * trip + 1;
        lock.unlock();
        changed.notify_all();
        lock.lock();
        changed.wait(lock, [&] { return turn == 2 * trip + 2; });
    }
    second.join();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (2.0 * trips);
}

double median(double (*round)(std::uint32_t), std::uint32_t trips, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) times.push_back(round(trips));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const long trips = argc > 1 ? std::atol(argv[1]) : 100000;
    const long rounds = argc > 2 ? std::atol(argv[2]) : 7;
    if (trips < 1 || trips > 1000000000 || rounds < 1 || rounds > 1000) {
        std::fprintf(stderr, "usage: torsk_wait_bench [ROUND_TRIPS 1..1000000000] [ROUNDS 1..1000]\n");
        return 2;
    }
    const auto count = static_cast<std::uint32_t>(trips);
    std::printf("one hand-off, median of %ld rounds of %ld round trips:\n", rounds, trips);
    std::printf("  sleep on a word:           %8.0f ns\n", median(addressWaitRound, count, static_cast<int>(rounds)));
    std::printf("  mutex, condition variable: %8.0f ns\n", median(conditionVariableRound, count, static_cast<int>(rounds)));
    return 0;
}

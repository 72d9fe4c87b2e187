// Threads racing as the engine and the host do: failure reports meeting
// status polls and resets. Built under ThreadSanitizer too, which must stay
// silent. (Gain changes while the callbacks run are raced, through every
// kernel, in gain_arithmetic_test.cpp.)
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// For ThreadSanitizer to watch: reports, polls and resets from four threads
// at once. The host goes on until each of the others has made enough calls
// during its rounds, so that the calls race however they are scheduled. What
// the calls return while they race is any of the two states; the state is
// checked once the threads are quiet.
TEST(ThreadSanitizerTarget, FailureReportsRaceWithPollsAndResets) {
    ASSERT_EQ(tovrin_init(), 1);
    const tovrin_sync_proc fail = tovrin_test::failureCallback();
    constexpr int kRounds = 20000;
    constexpr uint64_t kCallsEach = 2000;

    std::atomic<bool> racing{false};
    std::atomic<bool> stop{false};
    std::array<std::atomic<uint64_t>, 3> calls{}; // made while the host runs its rounds
    const auto count = [&](size_t thread) {
        if (racing.load(std::memory_order_relaxed)) {
            calls[thread].fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> threads;
    for (size_t f = 0; f < 2; ++f) {
        threads.emplace_back([&, f] {
            while (!stop.load(std::memory_order_relaxed)) {
                fail(1, 2, 3, nullptr);
                count(f);
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            static_cast<void>(tovrin_getDeviceStatus());
            count(2);
        }
    });
    const auto raced = [&] {
        return std::all_of(calls.begin(), calls.end(), [](const std::atomic<uint64_t> &made) {
            return made.load(std::memory_order_relaxed) >= kCallsEach;
        });
    };
    racing.store(true, std::memory_order_relaxed);
    for (int i = 0; i < kRounds || !raced(); ++i) {
        tovrin_resetDeviceStatus();
        static_cast<void>(tovrin_getDeviceStatus());
    }
    racing.store(false, std::memory_order_relaxed);
    stop = true;
    for (std::thread &t : threads) {
        t.join();
    }
    // Quiet again: the last store decides.
    fail(0, 0, 0, nullptr);
    EXPECT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_FAILED);
    tovrin_resetDeviceStatus();
    EXPECT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_HEALTHY);
    tovrin_free();
}

TEST(Concurrency, FailureAfterResetIsNeverLost) {
    // The host resets, then the engine reports a failure, then the host polls:
    // that poll must see the failure, every time.
    ASSERT_EQ(tovrin_init(), 1);
    const tovrin_sync_proc fail = tovrin_test::failureCallback();
    constexpr int kRounds = 2000;
    std::atomic<int> turn{0}; // odd: the engine's turn to report round turn/2
    std::thread engine([&] {
        for (int round = 0; round < kRounds; ++round) {
            while (turn.load(std::memory_order_acquire) != 2 * round + 1) {
                std::this_thread::yield();
            }
            fail(0, 0, 0, nullptr);
            turn.store(2 * round + 2, std::memory_order_release);
        }
    });
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        tovrin_resetDeviceStatus();
        turn.store(2 * round + 1, std::memory_order_release);
        while (turn.load(std::memory_order_acquire) != 2 * round + 2) {
            std::this_thread::yield();
        }
        lost += tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED ? 0 : 1;
    }
    engine.join();
    tovrin_free();
    EXPECT_EQ(lost, 0);
}

} // namespace

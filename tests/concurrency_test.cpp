// Threads racing as the engine and the host do: gain changes while callbacks
// scale buffers, and failure reports meeting status polls and resets.
// Built under ThreadSanitizer too, which must stay silent.
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using tovrin_test::referenceScale;

// One thread cycles through the gains while four others scale a buffer of every sample value, six
// times each. A result passes if some gain in the list explains it.
TEST(Concurrency, GainChangesWhileCallbacksRun) {
    const float gains[] = {0.5F, 2.0F, -1.0F, 0.9F, 1.0F, 7.5F};
    // Set before any thread starts, so a callback that runs ahead of the writer's first store
    // already uses a gain from the list.
    tovrin_DSP_setVolume(gains[0]);
    const std::vector<int16_t> input = tovrin_test::allSampleValues();

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (unsigned i = 0; !done.load(std::memory_order_relaxed); ++i) {
            tovrin_DSP_setVolume(gains[i % std::size(gains)]);
        }
    });

    constexpr int kEngines = 4;
    constexpr int kBuffersEach = 6;
    std::vector<std::thread> engines;
    // Each engine thread adds to its own element, and the totals are read after the joins, so the
    // counting needs no lock.
    std::vector<int> badSamples(kEngines, 0);
    for (int e = 0; e < kEngines; ++e) {
        engines.emplace_back([&, e] {
            const tovrin_dsp_proc proc =
                (e % 2 == 0) ? tovrin_test::monoCallback() : tovrin_test::stereoCallback();
            for (int b = 0; b < kBuffersEach; ++b) {
                std::vector<int16_t> buffer = input;
                tovrin_test::run(proc, buffer);
                for (size_t i = 0; i < buffer.size(); ++i) {
                    // The check is made per sample, not per buffer, so it accepts a gain that
                    // changes partway through. An input of 100 may come out as 50 or 200, but 150
                    // matches no gain and counts as bad.
                    const bool fromSomeGain =
                        std::any_of(std::begin(gains), std::end(gains), [&](float g) {
                            return referenceScale(input[i], g) == buffer[i];
                        });
                    badSamples[e] += fromSomeGain ? 0 : 1;
                }
            }
        });
    }
    // The engines are joined before the writer is told to stop, so the gain keeps changing for as
    // long as any callback runs.
    for (std::thread &t : engines) {
        t.join();
    }
    done = true;
    writer.join();
    tovrin_DSP_setVolume(1.0F);
    for (int e = 0; e < kEngines; ++e) {
        EXPECT_EQ(badSamples[e], 0) << "engine thread " << e;
    }
}

// Two threads report failures and one polls while this thread resets and polls. During the race
// either status is valid, so only the range is checked; exact values are checked once the threads
// have been joined.
TEST(Concurrency, FailureReportsRaceWithPollsAndResets) {
    ASSERT_EQ(tovrin_init(), 1);
    const tovrin_sync_proc fail = tovrin_test::failureCallback();
    constexpr int kRounds = 20000;

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int f = 0; f < 2; ++f) {
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                fail(1, 2, 3, nullptr);
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const int32_t status = tovrin_getDeviceStatus();
            // A failed assertion here returns from the lambda, which ends this polling thread and
            // not the test.
            ASSERT_TRUE(status == 0 || status == 1) << status;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(tovrin_resetDeviceStatus(), 1);
        const int32_t status = tovrin_getDeviceStatus();
        ASSERT_TRUE(status == 0 || status == 1) << status;
    }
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
    // The counter passes the turn back and forth. In round 3 the host resets and stores 7, the
    // engine waits for 7, reports and stores 8, and the host polls after it sees 8.
    std::atomic<int> turn{0}; // odd: the engine's turn to report round turn/2
    std::thread engine([&] {
        for (int round = 0; round < kRounds; ++round) {
            while (turn.load(std::memory_order_acquire) != 2 * round + 1) {
                std::this_thread::yield();
            }
            fail(0, 0, 0, nullptr);
            // The release store, paired with the host's acquire load, makes the report happen
            // before the poll; with relaxed order a missed failure could be the test's own doing.
            turn.store(2 * round + 2, std::memory_order_release);
        }
    });
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        tovrin_resetDeviceStatus();
        // Published only after the reset, so the reset cannot overwrite this round's report.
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

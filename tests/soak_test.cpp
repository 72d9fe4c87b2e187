// Soak under load: engine threads scale buffers while host threads change the
// gain, and, inside each of many init/free cycles, engine threads report
// failures while host threads poll and reset. Every buffer is checked, and a
// handshake checks that no failure report is lost: a report fired after a
// host's reset must be seen by that host's next poll.
//
// TOVRIN_SOAK_SECONDS sets the duration (default 2).
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kGains[] = {
    1.0F, 0.5F, 2.0F, -1.0F, 0.9F, 8.0F, std::numeric_limits<float>::quiet_NaN()};
constexpr size_t kGainCount = std::size(kGains);
constexpr size_t kPatternSamples = 4099;
constexpr uint32_t kMaxBytes = 4096 + 3;
constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0x5A;

double soakSeconds() {
    const char *const text = std::getenv("TOVRIN_SOAK_SECONDS");
    const double seconds = text == nullptr ? 2.0 : std::atof(text);
    return seconds > 0 ? seconds : 2.0;
}

// The source samples, and what each becomes at each gain in use.
struct Pattern {
    std::vector<int16_t> samples;
    std::vector<int16_t> expected[kGainCount];

    Pattern() : samples(kPatternSamples) {
        std::mt19937 random(5U);
        for (size_t i = 0; i < kPatternSamples; ++i) {
            samples[i] = i < 4 ? std::array<int16_t, 4>{0, 32767, -32768, -1}[i]
                               : static_cast<int16_t>(random());
        }
        for (size_t g = 0; g < kGainCount; ++g) {
            for (int16_t sample : samples) {
                expected[g].push_back(tovrin_test::referenceScale(sample, kGains[g]));
            }
        }
    }

    bool fromSomeGain(size_t at, int16_t got) const {
        for (const std::vector<int16_t> &byGain : expected) {
            if (byGain[at] == got) {
                return true;
            }
        }
        return false;
    }
};

struct EngineTally {
    uint64_t buffers = 0;
    uint64_t samples = 0;
    uint64_t bad = 0;
};

// One engine thread: buffers of random length, callback and alignment, each
// checked sample by sample and byte by byte around it.
EngineTally runEngine(const Pattern &pattern, const std::atomic<bool> &stop, unsigned seed) {
    EngineTally tally;
    std::mt19937 random(seed);
    const tovrin_dsp_proc procs[] = {tovrin_test::monoCallback(), tovrin_test::stereoCallback()};
    std::vector<unsigned char> bytes(kGuard + kMaxBytes + 1 + kGuard);
    while (!stop.load(std::memory_order_relaxed)) {
        const auto length = static_cast<uint32_t>(random() % (kMaxBytes + 1));
        const size_t offset = random() % 2;
        const size_t first = random() % kPatternSamples;
        const size_t samples = length / 2;
        unsigned char *const at = bytes.data() + kGuard + offset;
        std::fill(bytes.begin(), bytes.end(), kGuardByte);
        for (size_t i = 0; i < samples; ++i) {
            std::memcpy(at + 2 * i, &pattern.samples[(first + i) % kPatternSamples], 2);
        }
        procs[random() % 2](1, 2, at, length, nullptr);
        for (size_t i = 0; i < samples; ++i) {
            int16_t got = 0;
            std::memcpy(&got, at + 2 * i, 2);
            tally.bad += pattern.fromSomeGain((first + i) % kPatternSamples, got) ? 0 : 1;
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            const bool inside = i >= kGuard + offset && i < kGuard + offset + 2 * samples;
            tally.bad += (!inside && bytes[i] != kGuardByte) ? 1 : 0;
        }
        ++tally.buffers;
        tally.samples += samples;
    }
    return tally;
}

// Opens and closes the device group's cycles. Device threads run only while
// a cycle is open and report back when they have stopped, so that init and
// free never overlap another call of the group.
class CycleGate {
  public:
    // Device thread: waits for the cycle after `seen`; false when finished.
    bool awaitNext(uint64_t &seen) const {
        while (cycle.load(std::memory_order_acquire) == seen) {
            if (finished.load(std::memory_order_acquire)) {
                return false;
            }
            std::this_thread::yield();
        }
        seen = cycle.load(std::memory_order_acquire);
        return true;
    }
    bool isOpen() const { return open.load(std::memory_order_acquire); }
    void leave() { parked.fetch_add(1, std::memory_order_acq_rel); }

    // Main thread.
    void openCycle() {
        parked.store(0, std::memory_order_relaxed);
        open.store(true, std::memory_order_release);
        cycle.fetch_add(1, std::memory_order_acq_rel);
    }
    void closeCycle(int threads) {
        open.store(false, std::memory_order_release);
        while (parked.load(std::memory_order_acquire) != threads) {
            std::this_thread::yield();
        }
    }
    void finish() { finished.store(true, std::memory_order_release); }

  private:
    std::atomic<uint64_t> cycle{0};
    std::atomic<bool> open{false};
    std::atomic<int> parked{0};
    std::atomic<bool> finished{false};
};

struct DeviceTally {
    std::atomic<uint64_t> fires{0};
    std::atomic<uint64_t> polls{0};
    std::atomic<uint64_t> resets{0};
    std::atomic<uint64_t> handshakes{0};
    std::atomic<uint64_t> decisive{0};
    std::atomic<uint64_t> lost{0};
    std::atomic<uint64_t> badStatus{0};
};

// The state the device threads share besides the library.
struct DeviceShared {
    CycleGate gate;
    DeviceTally tally;
    // Keeps the polling hosts' resets out of the handshake host's window
    // between its reset and its poll: a poller announces its reset in
    // `resetting` and then skips it if a handshake is on; the handshake host
    // announces itself and then waits for announced resets to end. Both are
    // sequentially consistent, so at least one of the two sees the other.
    std::atomic<bool> handshaking{false};
    std::atomic<int> resetting{0};
    // Failure reports by the other engine threads: begun and ended.
    std::atomic<uint64_t> firesBegun{0};
    std::atomic<uint64_t> firesEnded{0};
    // The handshake: the host asks for report number `request`, the engine
    // thread answers by reporting and then setting `answered` to it.
    std::atomic<uint64_t> request{0};
    std::atomic<uint64_t> answered{0};
};

template <typename Work>
void deviceThread(DeviceShared &shared, Work work) {
    uint64_t seen = 0;
    while (shared.gate.awaitNext(seen)) {
        while (shared.gate.isOpen()) {
            work();
        }
        shared.gate.leave();
    }
}

void poll(DeviceShared &shared) {
    const int32_t status = tovrin_getDeviceStatus();
    shared.tally.polls.fetch_add(1, std::memory_order_relaxed);
    if (status == TOVRIN_DEVICE_FAILED) {
        shared.resetting.fetch_add(1);
        if (!shared.handshaking.load()) {
            tovrin_resetDeviceStatus();
            shared.tally.resets.fetch_add(1, std::memory_order_relaxed);
        }
        shared.resetting.fetch_sub(1);
    } else if (status != TOVRIN_DEVICE_HEALTHY) {
        shared.tally.badStatus.fetch_add(1, std::memory_order_relaxed);
    }
}

void pause(std::mt19937 &random) {
    for (unsigned turns = random() % 64; turns != 0; --turns) {
        std::this_thread::yield();
    }
}

void fireNow(DeviceShared &shared, tovrin_sync_proc fail, std::mt19937 &random) {
    shared.firesBegun.fetch_add(1, std::memory_order_seq_cst);
    fail(1, 2, 3, nullptr);
    shared.firesEnded.fetch_add(1, std::memory_order_seq_cst);
    shared.tally.fires.fetch_add(1, std::memory_order_relaxed);
    // Now and then, not always: a flag that is always set hides lost reports.
    pause(random);
}

void answerHandshake(DeviceShared &shared, tovrin_sync_proc fail) {
    const uint64_t wanted = shared.request.load(std::memory_order_acquire);
    if (wanted == shared.answered.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
        return;
    }
    fail(4, 5, 6, nullptr);
    shared.tally.fires.fetch_add(1, std::memory_order_relaxed);
    shared.answered.store(wanted, std::memory_order_release);
}

// The handshake host's window: resets, asks an engine thread for a report,
// and polls once it has been made. Healthy is a lost report unless another
// report raced the window, in which case the poll decides nothing; only
// decisive rounds are counted.
void handshakeWindow(DeviceShared &shared) {
    const uint64_t endedBefore = shared.firesEnded.load(std::memory_order_seq_cst);
    tovrin_resetDeviceStatus();
    const uint64_t number = shared.request.load(std::memory_order_relaxed) + 1;
    shared.request.store(number, std::memory_order_release);
    while (shared.answered.load(std::memory_order_acquire) != number) {
        if (!shared.gate.isOpen()) {
            return; // the cycle ends; the engine thread may not report now
        }
        std::this_thread::yield();
    }
    const int32_t status = tovrin_getDeviceStatus();
    const uint64_t begunAfter = shared.firesBegun.load(std::memory_order_seq_cst);
    shared.tally.handshakes.fetch_add(1, std::memory_order_relaxed);
    if (begunAfter == endedBefore) {
        shared.tally.decisive.fetch_add(1, std::memory_order_relaxed);
        if (status != TOVRIN_DEVICE_FAILED) {
            shared.tally.lost.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// One handshake, with the polling hosts' resets held off; then a pause in
// which they may reset.
void handshake(DeviceShared &shared, std::mt19937 &random) {
    shared.handshaking.store(true);
    while (shared.resetting.load() != 0) {
        std::this_thread::yield();
    }
    handshakeWindow(shared);
    shared.handshaking.store(false);
    pause(random);
}

TEST(Soak, EnginesAndHostsUnderLoadAcrossInitFreeCycles) {
    const double seconds = soakSeconds();
    const Pattern pattern;
    const tovrin_sync_proc fail = tovrin_test::failureCallback();
    constexpr int kEngines = 4;
    constexpr int kGainHosts = 2;
    constexpr int kFirers = 2;
    constexpr int kPollers = 2;

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> gainChanges{0};
    std::vector<EngineTally> engineTallies(kEngines);
    std::vector<std::thread> threads;
    for (int e = 0; e < kEngines; ++e) {
        threads.emplace_back([&, e] {
            engineTallies[static_cast<size_t>(e)] =
                runEngine(pattern, stop, 100U + static_cast<unsigned>(e));
        });
    }
    for (int h = 0; h < kGainHosts; ++h) {
        threads.emplace_back([&, h] {
            for (size_t i = static_cast<size_t>(h); !stop.load(std::memory_order_relaxed); ++i) {
                tovrin_DSP_setVolume(kGains[i % kGainCount]);
                gainChanges.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    DeviceShared shared;
    int deviceThreads = 0;
    for (int f = 0; f < kFirers; ++f, ++deviceThreads) {
        threads.emplace_back([&, f] {
            std::mt19937 random(200U + static_cast<unsigned>(f));
            deviceThread(shared, [&] { fireNow(shared, fail, random); });
        });
    }
    for (int p = 0; p < kPollers; ++p, ++deviceThreads) {
        threads.emplace_back([&] { deviceThread(shared, [&] { poll(shared); }); });
    }
    threads.emplace_back([&] { deviceThread(shared, [&] { answerHandshake(shared, fail); }); });
    threads.emplace_back([&] {
        std::mt19937 random(400U);
        deviceThread(shared, [&] { handshake(shared, random); });
    });
    deviceThreads += 2;

    // The cycles: init, a few milliseconds of device traffic, free. On a
    // loaded machine the run goes on past its time, up to a minute, until
    // enough handshakes have decided something.
    constexpr uint64_t kEnoughDecisive = 20;
    uint64_t cycles = 0;
    std::mt19937 random(300U);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    const auto limit = deadline + std::chrono::seconds(60);
    const auto goOn = [&] {
        const auto now = Clock::now();
        const bool enough =
            shared.tally.decisive.load(std::memory_order_relaxed) >= kEnoughDecisive;
        return now < deadline || (!enough && now < limit);
    };
    while (goOn()) {
        ASSERT_EQ(tovrin_init(), 1);
        shared.answered.store(shared.request.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
        shared.gate.openCycle();
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 4500));
        shared.gate.closeCycle(deviceThreads);
        ASSERT_EQ(tovrin_free(), 1);
        ++cycles;
    }
    shared.gate.finish();
    stop.store(true);
    for (std::thread &t : threads) {
        t.join();
    }
    tovrin_DSP_setVolume(1.0F);

    EngineTally engines;
    for (const EngineTally &t : engineTallies) {
        engines.buffers += t.buffers;
        engines.samples += t.samples;
        engines.bad += t.bad;
    }
    const DeviceTally &d = shared.tally;
    std::printf("soak: %.0f s, %llu buffers, %llu samples checked, %llu gain changes, "
                "%llu init/free cycles, %llu failure reports, %llu polls, %llu resets, "
                "%llu handshakes (%llu decisive), %llu lost\n",
                seconds, static_cast<unsigned long long>(engines.buffers),
                static_cast<unsigned long long>(engines.samples),
                static_cast<unsigned long long>(gainChanges.load()),
                static_cast<unsigned long long>(cycles),
                static_cast<unsigned long long>(d.fires.load()),
                static_cast<unsigned long long>(d.polls.load()),
                static_cast<unsigned long long>(d.resets.load()),
                static_cast<unsigned long long>(d.handshakes.load()),
                static_cast<unsigned long long>(d.decisive.load()),
                static_cast<unsigned long long>(d.lost.load()));
    EXPECT_EQ(engines.bad, 0U) << "wrong samples or touched bytes";
    EXPECT_EQ(d.lost.load(), 0U) << "failure reports lost";
    EXPECT_EQ(d.badStatus.load(), 0U) << "status values other than 0 and 1";
    // The run proves something only if each kind of traffic happened.
    EXPECT_GT(engines.buffers, 0U);
    EXPECT_GT(gainChanges.load(), 0U);
    EXPECT_GT(d.resets.load(), 0U);
    EXPECT_GE(d.decisive.load(), kEnoughDecisive);
}

} // namespace

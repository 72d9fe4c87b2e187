// Soak under load: engine threads scale buffers while host threads change the
// gain, and, inside each of many init/free cycles, engine threads report
// failures while host threads poll and reset. Every buffer is checked, and
// handshakes check that no failure report is lost: a report made after a
// host's reset must be seen by that host's next poll. Each handshake holds
// every other reset and report off, so each one decides, however the threads
// are scheduled.
//
// TOVRIN_SOAK_SECONDS sets the duration (default 2); the run goes on past it
// until enough handshakes have been made.
#include "guarded_buffer.h"
#include "machine.h"
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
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
    while (!stop.load(std::memory_order_relaxed)) {
        const auto length = static_cast<uint32_t>(random() % (kMaxBytes + 1));
        const size_t offset = random() % 2;
        const size_t first = random() % kPatternSamples;
        const size_t samples = length / 2;
        tovrin_test::GuardedBuffer buffer(length, offset, kGuard, kGuard);
        for (size_t i = 0; i < samples; ++i) {
            std::memcpy(buffer.data() + 2 * i, &pattern.samples[(first + i) % kPatternSamples], 2);
        }
        buffer.arm();
        procs[random() % 2](1, 2, buffer.data(), length, nullptr);
        for (size_t i = 0; i < samples; ++i) {
            tally.bad +=
                pattern.fromSomeGain((first + i) % kPatternSamples, buffer.sampleNow(i)) ? 0 : 1;
        }
        tally.bad += buffer.changedOutside().empty() ? 0 : 1;
        ++tally.buffers;
        tally.samples += samples;
    }
    return tally;
}

// Waiting without spinning: a waiting thread sleeps until another changes
// what it waits for, so that on a machine with fewer cores than threads the
// threads that have work get them. Every change goes through change(), under
// the mutex, so that no wake-up is missed.
class Event {
  public:
    template <typename Ready>
    void waitUntil(Ready ready) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, ready);
    }
    template <typename Change>
    void change(Change apply) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            apply();
        }
        changed.notify_all();
    }

  private:
    std::mutex mutex;
    std::condition_variable changed;
};

// Opens and closes the device group's cycles. Device threads run only while
// a cycle is open and report back when they have stopped, so that init and
// free never overlap another call of the group.
class CycleGate {
  public:
    // Device thread: waits for the cycle after `seen`; false when finished.
    bool awaitNext(uint64_t &seen) {
        event.waitUntil([&] { return cycle.load() != seen || finished.load(); });
        if (cycle.load() == seen) {
            return false;
        }
        seen = cycle.load();
        return true;
    }
    bool isOpen() const { return open.load(std::memory_order_acquire); }
    void leave() {
        event.change([&] { parked.fetch_add(1); });
    }

    // Main thread.
    void openCycle() {
        event.change([&] {
            parked.store(0);
            open.store(true);
            cycle.fetch_add(1);
        });
    }
    void closeCycle(int threads) {
        event.change([&] { open.store(false); });
        event.waitUntil([&] { return parked.load() == threads; });
    }
    void finish() {
        event.change([&] { finished.store(true); });
    }

  private:
    Event event;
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
    std::atomic<uint64_t> lost{0};
    std::atomic<uint64_t> uncleared{0};
    std::atomic<uint64_t> badStatus{0};
};

// The state the device threads share besides the library.
struct DeviceShared {
    CycleGate gate;
    DeviceTally tally;
    // While a handshake is on, no other thread resets or reports: a poller
    // announces its reset in `resetting`, a firer its report in `firing`, and
    // each skips its call if `handshaking` is set; the handshake host sets
    // `handshaking` and then waits for the announced calls to end. All of it
    // is sequentially consistent, so of the host and a thread that both
    // announce themselves, at least one sees the other.
    std::atomic<bool> handshaking{false};
    std::atomic<int> resetting{0};
    std::atomic<int> firing{0};
    // The handshake: the host asks for report number `request`, the answering
    // engine thread reports and then sets `answered` to it. It stays in a
    // cycle until the host has left it (`hostLeft`, the cycle's number), so
    // that a handshake begun as the cycle closes still gets its report.
    std::atomic<uint64_t> request{0};
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> hostLeft{0};
    // Wakes the threads that wait for `handshaking` to clear or for
    // `request`, `answered` or `hostLeft` to change; those changes go
    // through it.
    Event handshakeEvent;
};

// A device thread: `work` over and over while each cycle is open.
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

// A pause of up to 100 microseconds, asleep, so that it costs the busy
// threads nothing.
void pause(std::mt19937 &random) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 100));
}

// Makes `call`, announced in `announced`, unless a handshake is on; a
// skipped call waits for the handshake to end. True if the call was made.
template <typename Call>
bool unlessHandshaking(DeviceShared &shared, std::atomic<int> &announced, Call call) {
    announced.fetch_add(1);
    const bool made = !shared.handshaking.load();
    if (made) {
        call();
    }
    announced.fetch_sub(1);
    if (!made) {
        shared.handshakeEvent.waitUntil([&] { return !shared.handshaking.load(); });
    }
    return made;
}

void poll(DeviceShared &shared) {
    const int32_t status = tovrin_getDeviceStatus();
    shared.tally.polls.fetch_add(1, std::memory_order_relaxed);
    if (status == TOVRIN_DEVICE_FAILED) {
        if (unlessHandshaking(shared, shared.resetting, [] { tovrin_resetDeviceStatus(); })) {
            shared.tally.resets.fetch_add(1, std::memory_order_relaxed);
        }
    } else if (status != TOVRIN_DEVICE_HEALTHY) {
        shared.tally.badStatus.fetch_add(1, std::memory_order_relaxed);
    }
}

void fireNow(DeviceShared &shared, tovrin_sync_proc fail, std::mt19937 &random) {
    if (unlessHandshaking(shared, shared.firing, [fail] { fail(1, 2, 3, nullptr); })) {
        shared.tally.fires.fetch_add(1, std::memory_order_relaxed);
    }
    // Now and then, not always: a flag that is always set hides lost reports.
    pause(random);
}

// The answering engine thread's cycle: a report for each request, until the
// handshake host has left the cycle.
void answerHandshakes(DeviceShared &shared, tovrin_sync_proc fail, uint64_t cycle) {
    for (;;) {
        shared.handshakeEvent.waitUntil([&] {
            return shared.request.load() != shared.answered.load() ||
                   shared.hostLeft.load() == cycle;
        });
        const uint64_t wanted = shared.request.load();
        if (wanted == shared.answered.load()) {
            return;
        }
        fail(4, 5, 6, nullptr);
        shared.tally.fires.fetch_add(1, std::memory_order_relaxed);
        shared.handshakeEvent.change([&] { shared.answered.store(wanted); });
    }
}

// One handshake, decisive by construction: with every other reset and
// report held off, the host resets and polls (healthy, or the reset did not
// clear), resets again, asks the answering thread for a report and polls
// once it has been made (failed, or the report was lost). The second reset
// keeps the first poll out of the window between reset and report, where it
// could hide a reset that takes effect late. Then a pause in which the others
// may reset and report.
void handshake(DeviceShared &shared, std::mt19937 &random) {
    shared.handshaking.store(true);
    while (shared.resetting.load() != 0 || shared.firing.load() != 0) {
        std::this_thread::yield();
    }
    tovrin_resetDeviceStatus();
    const bool cleared = tovrin_getDeviceStatus() == TOVRIN_DEVICE_HEALTHY;
    tovrin_resetDeviceStatus();
    const uint64_t number = shared.request.load() + 1;
    shared.handshakeEvent.change([&] { shared.request.store(number); });
    shared.handshakeEvent.waitUntil([&] { return shared.answered.load() == number; });
    const bool seen = tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED;
    shared.handshakeEvent.change([&] { shared.handshaking.store(false); });
    shared.tally.handshakes.fetch_add(1, std::memory_order_relaxed);
    shared.tally.uncleared.fetch_add(cleared ? 0 : 1, std::memory_order_relaxed);
    shared.tally.lost.fetch_add(seen ? 0 : 1, std::memory_order_relaxed);
    pause(random);
}

TEST(Soak, EnginesAndHostsUnderLoadAcrossInitFreeCycles) {
    const double seconds = soakSeconds();
    const Pattern pattern;
    const tovrin_sync_proc fail = tovrin_test::failureCallback();
    // From the machine, with floors that keep every kind of traffic on two
    // cores; no outcome depends on these counts.
    const unsigned engines = tovrin_test::threadsFromMachine(4, 2, 8);
    const unsigned gainHosts = tovrin_test::threadsFromMachine(6, 1, 4);
    const unsigned firers = tovrin_test::threadsFromMachine(6, 1, 4);
    const unsigned pollers = tovrin_test::threadsFromMachine(6, 1, 4);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> gainChanges{0};
    std::vector<EngineTally> engineTallies(engines);
    std::vector<std::thread> threads;
    for (unsigned e = 0; e < engines; ++e) {
        threads.emplace_back([&, e] { engineTallies[e] = runEngine(pattern, stop, 100U + e); });
    }
    for (unsigned h = 0; h < gainHosts; ++h) {
        threads.emplace_back([&, h] {
            for (size_t i = h; !stop.load(std::memory_order_relaxed); ++i) {
                tovrin_DSP_setVolume(kGains[i % kGainCount]);
                gainChanges.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    DeviceShared shared;
    for (unsigned f = 0; f < firers; ++f) {
        threads.emplace_back([&, f] {
            std::mt19937 random(200U + f);
            deviceThread(shared, [&] { fireNow(shared, fail, random); });
        });
    }
    for (unsigned p = 0; p < pollers; ++p) {
        threads.emplace_back([&] { deviceThread(shared, [&] { poll(shared); }); });
    }
    threads.emplace_back([&] {
        uint64_t seen = 0;
        while (shared.gate.awaitNext(seen)) {
            answerHandshakes(shared, fail, seen);
            shared.gate.leave();
        }
    });
    threads.emplace_back([&] {
        std::mt19937 random(400U);
        uint64_t seen = 0;
        while (shared.gate.awaitNext(seen)) {
            while (shared.gate.isOpen()) {
                handshake(shared, random);
            }
            shared.handshakeEvent.change([&] { shared.hostLeft.store(seen); });
            shared.gate.leave();
        }
    });
    const auto deviceThreads = static_cast<int>(firers + pollers + 2);

    // The cycles: init, a few milliseconds of device traffic, free; for the
    // given time, and on until enough handshakes have decided something. A
    // loaded two-core machine gets there within seconds; the limit only
    // stops a run that could never get there.
    constexpr uint64_t kEnoughHandshakes = 300;
    uint64_t cycles = 0;
    std::mt19937 random(300U);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    const auto limit = deadline + std::chrono::seconds(120);
    const auto goOn = [&] {
        const auto now = Clock::now();
        const bool enough =
            shared.tally.handshakes.load(std::memory_order_relaxed) >= kEnoughHandshakes;
        return now < deadline || (!enough && now < limit);
    };
    while (goOn()) {
        ASSERT_EQ(tovrin_init(), 1);
        shared.gate.openCycle();
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 4500));
        shared.gate.closeCycle(deviceThreads);
        ASSERT_EQ(tovrin_free(), 1);
        ++cycles;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    shared.gate.finish();
    stop.store(true);
    for (std::thread &t : threads) {
        t.join();
    }
    tovrin_DSP_setVolume(1.0F);

    EngineTally total;
    for (const EngineTally &t : engineTallies) {
        total.buffers += t.buffers;
        total.samples += t.samples;
        total.bad += t.bad;
    }
    const DeviceTally &d = shared.tally;
    std::printf("soak: %.1f s (%.0f asked), %u engine, %u gain, %u firing and %u polling "
                "threads; %llu buffers, %llu samples checked, %llu gain changes, "
                "%llu init/free cycles, %llu failure reports, %llu polls, %llu resets, "
                "%llu handshakes, all decisive: %llu lost, %llu resets that did not clear\n",
                elapsed, seconds, engines, gainHosts, firers, pollers,
                static_cast<unsigned long long>(total.buffers),
                static_cast<unsigned long long>(total.samples),
                static_cast<unsigned long long>(gainChanges.load()),
                static_cast<unsigned long long>(cycles),
                static_cast<unsigned long long>(d.fires.load()),
                static_cast<unsigned long long>(d.polls.load()),
                static_cast<unsigned long long>(d.resets.load()),
                static_cast<unsigned long long>(d.handshakes.load()),
                static_cast<unsigned long long>(d.lost.load()),
                static_cast<unsigned long long>(d.uncleared.load()));
    EXPECT_EQ(total.bad, 0U) << "wrong samples or touched bytes";
    EXPECT_EQ(d.lost.load(), 0U) << "failure reports lost";
    EXPECT_EQ(d.uncleared.load(), 0U) << "resets that left the failure recorded";
    EXPECT_EQ(d.badStatus.load(), 0U) << "status values other than 0 and 1";
    // The run proves something only if each kind of traffic happened.
    EXPECT_GT(total.buffers, 0U);
    EXPECT_GT(gainChanges.load(), 0U);
    EXPECT_GT(d.resets.load(), 0U);
    EXPECT_GE(d.handshakes.load(), kEnoughHandshakes);
}

} // namespace

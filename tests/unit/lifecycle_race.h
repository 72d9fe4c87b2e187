// Two components sharing one loaded library, raced: threads that cycle
// tovrin_init and tovrin_free (as each component's start and stop would)
// while others report failures through the callback, poll the status and
// reset it, with no coordination at all. Run through the linked library
// (lifecycle_race_test.cpp, on every target) and through a loaded one whose
// lock calls are observed (lifecycle_model_test.cpp).
//
// Every thread makes a fixed number of calls, so the race ends however the
// threads are scheduled; a watchdog ends the process with a message if a
// thread makes no progress for a long while, so a hang fails instead of
// stalling the suite.
#ifndef TOVRIN_TESTS_LIFECYCLE_RACE_H
#define TOVRIN_TESTS_LIFECYCLE_RACE_H

#include "tovrin.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tovrin_test {

// The calls of the device-failure group, from wherever the library came.
struct DeviceCalls {
    int32_t (*init)() = nullptr;
    int32_t (*free)() = nullptr;
    int32_t (*status)() = nullptr;
    int32_t (*reset)() = nullptr;
    tovrin_sync_proc fail = nullptr;
};

struct RaceTally {
    uint64_t cycles = 0;      // init/free patterns completed, all cyclers together
    uint64_t reports = 0;     // failure callbacks
    uint64_t polls = 0;       // status polls, of which:
    uint64_t failedPolls = 0; // ... returned TOVRIN_DEVICE_FAILED
    uint64_t badPolls = 0;    // ... returned neither 0 nor 1
    uint64_t resets = 0;
    uint64_t badResults = 0; // init, free or reset returning other than 1
};

// How long a thread may go without finishing a single call before the race
// counts as hung. Far beyond any call's time on a loaded machine, under an
// emulator or a sanitizer; a lock that is never released stays for ever.
constexpr std::chrono::seconds kStallLimit{30};

enum class Role : uint8_t { cycler, firer, poller, resetter };

struct RaceThread {
    const char *name;
    Role role;
    const char *steps; // a cycler's pattern: I init, F free; ends freed
};

// Two components' starts and stops: one in the documented order, one that
// initialises twice and frees twice (the second free finds no lock when it
// runs alone). Engine threads report, hosts poll and reset.
constexpr RaceThread kRaceThreads[] = {
    {"cycler IF", Role::cycler, "IF"}, {"cycler IIFF", Role::cycler, "IIFF"},
    {"firer 1", Role::firer, ""},      {"firer 2", Role::firer, ""},
    {"poller 1", Role::poller, ""},    {"poller 2", Role::poller, ""},
    {"resetter", Role::resetter, ""},
};
constexpr size_t kRaceThreadCount = std::size(kRaceThreads);

// Races the threads of kRaceThreads. Each cycler runs its pattern at least
// `cyclesEach` times, and on until every other thread has made `callsEach`
// calls while a cycler was still running, so that the calls overlap the
// cycles however the threads are scheduled. Returns once every thread has
// stopped; if one stops making progress, prints which and ends the process.
inline RaceTally raceLifecycle(const DeviceCalls &calls, uint64_t cyclesEach, uint64_t callsEach) {
    struct alignas(64) Progress {
        std::atomic<uint64_t> calls{0};   // every call made
        std::atomic<uint64_t> overlap{0}; // calls made while a cycler ran
        std::atomic<bool> done{false};
    };
    std::vector<Progress> progress(kRaceThreadCount);
    std::vector<RaceTally> tallies(kRaceThreadCount);
    std::atomic<bool> go{false};
    std::atomic<size_t> cyclersLeft{0};
    for (const RaceThread &thread : kRaceThreads) {
        cyclersLeft += thread.role == Role::cycler ? 1 : 0;
    }

    const auto othersOverlapped = [&] {
        for (size_t t = 0; t < kRaceThreadCount; ++t) {
            if (kRaceThreads[t].role != Role::cycler &&
                progress[t].overlap.load(std::memory_order_relaxed) < callsEach) {
                return false;
            }
        }
        return true;
    };
    const auto runThread = [&](size_t t) {
        const RaceThread &me = kRaceThreads[t];
        RaceTally &tally = tallies[t];
        Progress &mine = progress[t];
        const auto made = [&] {
            mine.calls.fetch_add(1, std::memory_order_relaxed);
            if (cyclersLeft.load(std::memory_order_relaxed) > 0) {
                mine.overlap.fetch_add(1, std::memory_order_relaxed);
            }
        };
        while (!go.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        if (me.role == Role::cycler) {
            for (uint64_t i = 0; i < cyclesEach || !othersOverlapped(); ++i) {
                for (const char *step = me.steps; *step != '\0'; ++step) {
                    const int32_t result = *step == 'I' ? calls.init() : calls.free();
                    tally.badResults += result == 1 ? 0 : 1;
                    made();
                }
                ++tally.cycles;
            }
            cyclersLeft.fetch_sub(1, std::memory_order_relaxed);
        } else {
            while (cyclersLeft.load(std::memory_order_relaxed) > 0) {
                switch (me.role) {
                case Role::firer:
                    calls.fail(1, 2, 3, nullptr);
                    ++tally.reports;
                    break;
                case Role::poller: {
                    const int32_t status = calls.status();
                    ++tally.polls;
                    tally.failedPolls += status == TOVRIN_DEVICE_FAILED ? 1 : 0;
                    tally.badPolls +=
                        status == TOVRIN_DEVICE_FAILED || status == TOVRIN_DEVICE_HEALTHY ? 0 : 1;
                    break;
                }
                default:
                    tally.badResults += calls.reset() == 1 ? 0 : 1;
                    ++tally.resets;
                    break;
                }
                made();
            }
        }
        mine.done.store(true, std::memory_order_release);
    };

    std::vector<std::thread> threads;
    for (size_t t = 0; t < kRaceThreadCount; ++t) {
        threads.emplace_back(runThread, t);
    }
    go.store(true, std::memory_order_release);

    // The watchdog: each thread's call count must move within kStallLimit
    // until the thread is done.
    using Clock = std::chrono::steady_clock;
    std::vector<uint64_t> seen(kRaceThreadCount, 0);
    std::vector<Clock::time_point> movedAt(kRaceThreadCount, Clock::now());
    for (bool allDone = false; !allDone;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        allDone = true;
        const Clock::time_point now = Clock::now();
        for (size_t t = 0; t < kRaceThreadCount; ++t) {
            if (progress[t].done.load(std::memory_order_acquire)) {
                continue;
            }
            allDone = false;
            const uint64_t made = progress[t].calls.load(std::memory_order_relaxed);
            if (made != seen[t]) {
                seen[t] = made;
                movedAt[t] = now;
            } else if (now - movedAt[t] > kStallLimit) {
                std::fprintf(stderr,
                             "lifecycle race hung: thread '%s' finished no call for %lld s "
                             "after %llu calls\n",
                             kRaceThreads[t].name, static_cast<long long>(kStallLimit.count()),
                             static_cast<unsigned long long>(made));
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }
    for (std::thread &thread : threads) {
        thread.join();
    }

    RaceTally total;
    for (const RaceTally &t : tallies) {
        total.cycles += t.cycles;
        total.reports += t.reports;
        total.polls += t.polls;
        total.failedPolls += t.failedPolls;
        total.badPolls += t.badPolls;
        total.resets += t.resets;
        total.badResults += t.badResults;
    }
    return total;
}

inline std::string describeRace(const RaceTally &tally) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "lifecycle race: %llu init/free cycles, %llu failure reports, %llu polls "
                  "(%llu failed), %llu resets",
                  static_cast<unsigned long long>(tally.cycles),
                  static_cast<unsigned long long>(tally.reports),
                  static_cast<unsigned long long>(tally.polls),
                  static_cast<unsigned long long>(tally.failedPolls),
                  static_cast<unsigned long long>(tally.resets));
    return line;
}

} // namespace tovrin_test

#endif // TOVRIN_TESTS_LIFECYCLE_RACE_H

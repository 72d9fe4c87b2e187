// Exhaustive lifecycle check: every sequence of up to six calls drawn from
// {init, free, status, reset, failure callback, set gain, run the gain
// callbacks}, each on a freshly loaded library, is compared call by call
// with a model of the failure flag, the lock's existence and the gain. The
// lock's existence is observed through the mutex calls the library makes
// (interpose_locks.cpp), so the model checks it as well as the results.
// The same check follows a race of init and free against every other call
// of the failure record (lifecycle_race.h).
#include "call_recorder.h"
#include "guarded_buffer.h"
#include "lifecycle_race.h"
#include "machine.h"
#include "reference.h"
#include "tovrin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#ifndef TOVRIN_LIBRARY_PATH
#error "TOVRIN_LIBRARY_PATH must name the built shared library"
#endif

namespace {

using tovrin_test::CallLog;
using tovrin_test::RecordingScope;

enum class Op : uint8_t { init, free, status, reset, fail, setGain, runGain };
constexpr int kOpCount = 7;
constexpr int kMaxLength = 6;
constexpr char kOpLetters[kOpCount + 1] = "IFSRXGB";

// The gain that "set gain" stores depends on its position in the sequence,
// so that sequences set several different gains, NaN and infinity among them.
constexpr float kGainAt[kMaxLength] = {2.0F,  std::numeric_limits<float>::quiet_NaN(), 0.9F,
                                       -1.0F, -std::numeric_limits<float>::infinity(), 0.5F};

// Samples for "run the gain callbacks": a lone trailing sample for the stereo
// callback, and an odd trailing byte that both must leave alone.
constexpr int16_t kProbe[] = {0, 1, -1, 3, -3, 10, 100, -100, 20000, -20000, 32767, -32768, 7};
constexpr size_t kProbeBytes = sizeof kProbe + 1;
constexpr size_t kGuard = 8;

struct Model {
    bool lockExists = false;
    bool failed = false;
    float gain = 1.0F;
};

struct Library {
    void *handle = nullptr;
    int32_t (*setVolume)(float) = nullptr;
    void *(*getBoost)(int32_t) = nullptr;
    int32_t (*init)() = nullptr;
    int32_t (*free)() = nullptr;
    int32_t (*getStatus)() = nullptr;
    int32_t (*resetStatus)() = nullptr;
    void *(*getDeviceFail)() = nullptr;
};

template <typename Fn>
bool resolve(void *handle, const char *name, Fn &out) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    return out != nullptr;
}

// Loads the library afresh; empty on success, else what went wrong.
std::string load(Library &lib) {
    lib.handle = dlopen(TOVRIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        return std::string("dlopen failed: ") + dlerror();
    }
    const bool all = resolve(lib.handle, "tovrin_DSP_setVolume", lib.setVolume) &&
                     resolve(lib.handle, "tovrin_DSP_getProcAddress_boost", lib.getBoost) &&
                     resolve(lib.handle, "tovrin_init", lib.init) &&
                     resolve(lib.handle, "tovrin_free", lib.free) &&
                     resolve(lib.handle, "tovrin_getDeviceStatus", lib.getStatus) &&
                     resolve(lib.handle, "tovrin_resetDeviceStatus", lib.resetStatus) &&
                     resolve(lib.handle, "tovrin_DSP_getProcAddress_deviceFail", lib.getDeviceFail);
    return all ? std::string() : std::string("an export is missing");
}

// Unloads it and makes sure it is really gone, so that the next load starts
// from the load state again.
std::string unload(Library &lib) {
    if (dlclose(lib.handle) != 0) {
        return std::string("dlclose failed: ") + dlerror();
    }
    void *const still = dlopen(TOVRIN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) {
        dlclose(still);
        return "the library stayed loaded after dlclose";
    }
    return {};
}

// Runs one gain callback over the probe inside guard bytes and compares it
// with the reference at the model's gain.
std::string checkGainCallback(tovrin_dsp_proc proc, float gain, const char *which) {
    tovrin_test::GuardedBuffer buffer(kProbeBytes, 0, kGuard, kGuard);
    std::memcpy(buffer.data(), kProbe, sizeof kProbe);
    buffer.data()[sizeof kProbe] = 0x3C; // the odd trailing byte
    buffer.arm();
    proc(1, 2, buffer.data(), static_cast<uint32_t>(kProbeBytes), nullptr);
    for (size_t i = 0; i < std::size(kProbe); ++i) {
        const int16_t got = buffer.sampleNow(i);
        const int16_t want = tovrin_test::referenceScale(kProbe[i], gain);
        if (got != want) {
            return std::string(which) + " callback: sample " + std::to_string(kProbe[i]) +
                   " became " + std::to_string(got) + ", model " + std::to_string(want) +
                   " at gain " + std::to_string(gain);
        }
    }
    const std::string outside = buffer.changedOutside();
    return outside.empty() ? outside : std::string(which) + " callback wrote " + outside;
}

// The mutex calls one step must make, given the model before the step.
struct LockCalls {
    size_t count = 0;
    const char *calls[2] = {};
};

LockCalls expectedLockCalls(Op op, const Model &model) {
    switch (op) {
    case Op::init:
        return model.lockExists ? LockCalls{} : LockCalls{1, {"pthread_mutex_init"}};
    case Op::free:
        return model.lockExists ? LockCalls{1, {"pthread_mutex_destroy"}} : LockCalls{};
    case Op::status:
    case Op::fail:
        return model.lockExists ? LockCalls{2, {"pthread_mutex_lock", "pthread_mutex_unlock"}}
                                : LockCalls{};
    default:
        return {};
    }
}

// Compares the calls recorded during one step with the expected ones; all
// calls on the library's lock must name the one mutex that init created.
std::string checkLockCalls(const CallLog &log, const LockCalls &want, const void *&lock) {
    if (log.count != want.count) {
        return "made " + std::to_string(log.count) + " lock calls, model " +
               std::to_string(want.count);
    }
    for (size_t i = 0; i < want.count; ++i) {
        const tovrin_test::CallEvent &event = log.events[i];
        if (std::string_view(event.call) != want.calls[i]) {
            return std::string("called ") + event.call + ", model " + want.calls[i];
        }
        if (std::string_view(event.call) == "pthread_mutex_init") {
            lock = event.object;
        } else if (event.object != lock) {
            return std::string(event.call) + " on another mutex than the one init created";
        }
    }
    return {};
}

// Runs one step on the library and on the model; empty if they agree.
std::string step(const Library &lib, Op op, int position, Model &model, const void *&lock) {
    CallLog log;
    std::string problem;
    const LockCalls wantCalls = expectedLockCalls(op, model);
    {
        RecordingScope recording(log);
        int32_t result = 1;
        int32_t want = 1;
        switch (op) {
        case Op::init:
            result = lib.init();
            model.lockExists = true;
            model.failed = false;
            break;
        case Op::free:
            result = lib.free();
            model.lockExists = false;
            break;
        case Op::status:
            result = lib.getStatus();
            want = model.failed ? TOVRIN_DEVICE_FAILED : TOVRIN_DEVICE_HEALTHY;
            break;
        case Op::reset:
            result = lib.resetStatus();
            model.failed = false;
            break;
        case Op::fail:
            reinterpret_cast<tovrin_sync_proc>(lib.getDeviceFail())(7, 8, 9, nullptr);
            model.failed = true;
            break;
        case Op::setGain:
            result = lib.setVolume(kGainAt[position]);
            model.gain = kGainAt[position];
            break;
        case Op::runGain:
            problem = checkGainCallback(reinterpret_cast<tovrin_dsp_proc>(lib.getBoost(1)),
                                        model.gain, "mono");
            if (problem.empty()) {
                problem = checkGainCallback(reinterpret_cast<tovrin_dsp_proc>(lib.getBoost(2)),
                                            model.gain, "stereo");
            }
            break;
        }
        if (problem.empty() && result != want) {
            problem = "returned " + std::to_string(result) + ", model " + std::to_string(want);
        }
    }
    if (problem.empty()) {
        problem = checkLockCalls(log, wantCalls, lock);
    }
    return problem;
}

std::string describe(const std::array<Op, kMaxLength> &ops, int length) {
    std::string letters;
    for (int i = 0; i < length; ++i) {
        letters += kOpLetters[static_cast<int>(ops[static_cast<size_t>(i)])];
    }
    return letters;
}

// Checks one sequence on a fresh load; empty if library and model agree.
std::string checkSequence(const std::array<Op, kMaxLength> &ops, int length) {
    Library lib;
    std::string problem = load(lib);
    if (!problem.empty()) {
        return problem;
    }
    Model model;
    const void *lock = nullptr;
    for (int i = 0; i < length && problem.empty(); ++i) {
        problem = step(lib, ops[static_cast<size_t>(i)], i, model, lock);
        if (!problem.empty()) {
            problem = "step " + std::to_string(i + 1) + ": " + problem;
        }
    }
    const std::string unloaded = unload(lib);
    return problem.empty() ? unloaded : problem;
}

// What a worker process reports through its pipe.
struct WorkerReport {
    uint64_t checked;
    uint64_t disagreements;
    char first[240];
};

// Checks the sequences whose number (counting every sequence, shortest
// first) leaves `worker` when divided by `workers`; returns what it saw.
WorkerReport checkShare(unsigned worker, unsigned workers) {
    WorkerReport report{};
    std::array<Op, kMaxLength> ops{};
    uint64_t number = 0;
    for (int length = 1; length <= kMaxLength; ++length) {
        uint64_t sequences = 1;
        for (int i = 0; i < length; ++i) {
            sequences *= kOpCount;
        }
        for (uint64_t code = 0; code < sequences; ++code, ++number) {
            if (number % workers != worker) {
                continue;
            }
            uint64_t rest = code;
            for (int i = length - 1; i >= 0; --i) {
                ops[static_cast<size_t>(i)] = static_cast<Op>(rest % kOpCount);
                rest /= kOpCount;
            }
            const std::string problem = checkSequence(ops, length);
            ++report.checked;
            if (!problem.empty() && report.disagreements++ == 0) {
                std::snprintf(report.first, sizeof report.first, "%s: %s",
                              describe(ops, length).c_str(), problem.c_str());
            }
        }
    }
    return report;
}

TEST(LifecycleModel, ReloadStartsFromTheLoadState) {
    // The scheme rests on this: after dlclose the library is gone, and the
    // next load has the gain 1.0 and the flag clear again.
    Library lib;
    ASSERT_EQ(load(lib), "");
    lib.setVolume(3.0F);
    lib.init();
    reinterpret_cast<tovrin_sync_proc>(lib.getDeviceFail())(0, 0, 0, nullptr);
    lib.free();
    const int32_t stale = lib.getStatus();
    // Unloaded before any assertion can return: the workers fork from here.
    ASSERT_EQ(unload(lib), "");
    ASSERT_EQ(stale, TOVRIN_DEVICE_FAILED);
    ASSERT_EQ(load(lib), "");
    EXPECT_EQ(lib.getStatus(), TOVRIN_DEVICE_HEALTHY);
    EXPECT_EQ(checkGainCallback(reinterpret_cast<tovrin_dsp_proc>(lib.getBoost(1)), 1.0F, "mono"),
              "");
    EXPECT_EQ(unload(lib), "");
}

TEST(LifecycleModel, SequencesAgreeAfterInitAndFreeRaceTheOtherCalls) {
    // Two components' init and free cycles raced against failure reports,
    // polls and resets on one load; then, on the same load, every sequence of
    // up to four calls, each after a free and a reset, must agree with the
    // model, lock calls included. The first free shows whether the race left
    // a lock behind (both cyclers end with a free, so it must find none).
    Library lib;
    ASSERT_EQ(load(lib), "");
    tovrin_test::DeviceCalls calls;
    calls.init = lib.init;
    calls.free = lib.free;
    calls.status = lib.getStatus;
    calls.reset = lib.resetStatus;
    calls.fail = reinterpret_cast<tovrin_sync_proc>(lib.getDeviceFail());
    const tovrin_test::RaceTally tally = tovrin_test::raceLifecycle(calls, 20000, 20000);
    std::printf("%s\n", tovrin_test::describeRace(tally).c_str());
    EXPECT_EQ(tally.badPolls, 0U) << "status values other than 0 and 1";
    EXPECT_EQ(tally.badResults, 0U) << "init, free or reset returned other than 1";

    constexpr int kLength = 4;
    Model model;
    const void *lock = nullptr;
    uint64_t disagreements = 0;
    std::string first;
    std::array<Op, kMaxLength> ops{};
    uint64_t sequences = 1;
    for (int i = 0; i < kLength; ++i) {
        sequences *= kOpCount;
    }
    for (uint64_t code = 0; code < sequences; ++code) {
        uint64_t rest = code;
        for (int i = kLength - 1; i >= 0; --i) {
            ops[static_cast<size_t>(i)] = static_cast<Op>(rest % kOpCount);
            rest /= kOpCount;
        }
        std::string problem = step(lib, Op::free, 0, model, lock);
        if (problem.empty()) {
            problem = step(lib, Op::reset, 0, model, lock);
        }
        for (int i = 0; i < kLength && problem.empty(); ++i) {
            problem = step(lib, ops[static_cast<size_t>(i)], i, model, lock);
        }
        if (!problem.empty() && disagreements++ == 0) {
            first = "FR" + describe(ops, kLength) + ": " + problem;
        }
    }
    lib.free();
    ASSERT_EQ(unload(lib), "");
    EXPECT_EQ(disagreements, 0U) << "first: " << first;
}

TEST(LifecycleModel, EverySequenceOfUpToSixCalls) {
    void *const loaded = dlopen(TOVRIN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_EQ(loaded, nullptr) << "the library must not be loaded when the workers fork";
    // Worker processes, as many as the machine has hardware threads (at
    // least two), share the sequences. A crash, a hang (the alarm) or a leak
    // (LeakSanitizer's exit code) shows in a worker's exit status.
    const unsigned workers = tovrin_test::threadsFromMachine(1, 2, 32);
    constexpr unsigned kWorkerSeconds = 240;
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids(workers);
    std::vector<int> pipes(workers);
    for (unsigned w = 0; w < workers; ++w) {
        int fds[2] = {};
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            alarm(kWorkerSeconds);
            const WorkerReport report = checkShare(w, workers);
            const bool sent =
                write(fds[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
            close(fds[1]);
            std::exit(sent ? 0 : 1); // exit, not _exit: LeakSanitizer runs at exit
        }
        close(fds[1]);
        pids[w] = pid;
        pipes[w] = fds[0];
    }

    uint64_t checked = 0;
    for (unsigned w = 0; w < workers; ++w) {
        WorkerReport report{};
        const ssize_t got = read(pipes[w], &report, sizeof report);
        close(pipes[w]);
        int status = 0;
        ASSERT_EQ(waitpid(pids[w], &status, 0), pids[w]);
        SCOPED_TRACE("worker " + std::to_string(w) + " of " + std::to_string(workers));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)));
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof report)) << "the worker sent no report";
        EXPECT_EQ(report.disagreements, 0U) << "first: " << report.first;
        checked += report.checked;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("lifecycle model: %llu sequences checked by %u workers in %.1f s\n",
                static_cast<unsigned long long>(checked), workers, seconds);
    EXPECT_EQ(checked, 7U + 49U + 343U + 2401U + 16807U + 117649U);
}

} // namespace

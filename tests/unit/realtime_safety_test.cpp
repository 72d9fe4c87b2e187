// Real-time safety: the gain callbacks allocate nothing, take no lock, wait
// for nothing and sleep never, and the failure callback takes the library's
// one lock once and nothing else. The interposers in this executable see every
// such call that any shared object makes; a forked child under seccomp strict
// mode, where any system call but read, write and exit kills it, shows that
// the callbacks make no system call at all.
#include "call_recorder.h"
#include "kernel_choice.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using tovrin_test::CallLog;
using tovrin_test::RecordingScope;

std::string describe(const CallLog &log) {
    std::string text;
    for (size_t i = 0; i < log.count && i < CallLog::kCapacity; ++i) {
        text += std::string(i == 0 ? "" : ", ") + log.events[i].call;
    }
    return log.count == 0 ? "no call" : text;
}

// Gains: the corners, then random bit patterns from a fixed seed.
std::vector<float> testGains() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> gains = {1.0F,     0.0F, -0.0F, 0.5F,
                                -1.0F,    2.0F, 0.9F,  1e30F,
                                1e-40F,   inf,  -inf,  std::numeric_limits<float>::quiet_NaN(),
                                65536.0F, -3.5F};
    std::mt19937 random(20261222U);
    for (int i = 0; i < 100; ++i) {
        gains.push_back(tovrin_test::floatFromBits(static_cast<uint32_t>(random())));
    }
    return gains;
}

// Lengths in bytes: every small one, odd ones, and a few large ones.
std::vector<uint32_t> testLengths() {
    std::vector<uint32_t> lengths;
    for (uint32_t length = 0; length <= 67; ++length) {
        lengths.push_back(length);
    }
    for (uint32_t length : {255U, 1024U, 4093U, 4096U, 65538U, 262147U}) {
        lengths.push_back(length);
    }
    return lengths;
}

// Runs both gain callbacks over every length and gain, at an aligned and an
// odd address, into `buffer` (which must hold the largest length plus one).
void runGainCallbacks(std::vector<unsigned char> &buffer, const std::vector<float> &gains,
                      const std::vector<uint32_t> &lengths) {
    const tovrin_dsp_proc procs[] = {tovrin_test::monoCallback(), tovrin_test::stereoCallback()};
    for (float gain : gains) {
        tovrin_DSP_setVolume(gain);
        for (uint32_t length : lengths) {
            for (size_t offset : {0U, 1U}) {
                for (tovrin_dsp_proc proc : procs) {
                    proc(1, 2, buffer.data() + offset, length, nullptr);
                }
            }
        }
    }
}

std::vector<unsigned char> noisyBuffer(size_t size) {
    std::vector<unsigned char> buffer(size);
    std::mt19937 random(7U);
    for (unsigned char &byte : buffer) {
        byte = static_cast<unsigned char>(random());
    }
    return buffer;
}

TEST(RealTimeSafety, InterposersSeeTheCallsOfEverySharedObject) {
    // The library's own calls resolve by name through the global scope; each
    // interposed name must resolve to this executable's definition there.
    const struct {
        const char *name;
        void *ours;
    } interposed[] = {
        {"malloc", reinterpret_cast<void *>(&malloc)},
        {"calloc", reinterpret_cast<void *>(&calloc)},
        {"realloc", reinterpret_cast<void *>(&realloc)},
        {"free", reinterpret_cast<void *>(&free)},
        {"posix_memalign", reinterpret_cast<void *>(&posix_memalign)},
        {"aligned_alloc", reinterpret_cast<void *>(&aligned_alloc)},
        {"_Znwm", reinterpret_cast<void *>(static_cast<void *(*)(size_t)>(&operator new))},
        {"_ZdlPv",
         reinterpret_cast<void *>(static_cast<void (*)(void *) noexcept>(&operator delete))},
        {"pthread_mutex_init", reinterpret_cast<void *>(&pthread_mutex_init)},
        {"pthread_mutex_lock", reinterpret_cast<void *>(&pthread_mutex_lock)},
        {"pthread_mutex_unlock", reinterpret_cast<void *>(&pthread_mutex_unlock)},
        {"pthread_rwlock_rdlock", reinterpret_cast<void *>(&pthread_rwlock_rdlock)},
        {"pthread_cond_wait", reinterpret_cast<void *>(&pthread_cond_wait)},
        {"pthread_spin_lock", reinterpret_cast<void *>(&pthread_spin_lock)},
        {"sem_wait", reinterpret_cast<void *>(&sem_wait)},
        {"nanosleep", reinterpret_cast<void *>(&nanosleep)},
        {"usleep", reinterpret_cast<void *>(&usleep)},
        {"sched_yield", reinterpret_cast<void *>(&sched_yield)},
    };
    for (const auto &entry : interposed) {
        EXPECT_EQ(dlsym(RTLD_DEFAULT, entry.name), entry.ours) << entry.name;
    }

    // And they record what happens inside the window: an allocation the C
    // library makes on our behalf, a lock, a sleep and a yield.
    CallLog log;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        RecordingScope recording(log);
        char *const copy = strdup("seen");
        free(copy);
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
        const timespec zero{0, 0};
        nanosleep(&zero, nullptr);
        sched_yield();
    }
    ASSERT_EQ(log.count, 6U) << describe(log);
    EXPECT_STREQ(log.events[0].call, "malloc");
    EXPECT_STREQ(log.events[1].call, "free");
    EXPECT_STREQ(log.events[2].call, "pthread_mutex_lock");
    EXPECT_EQ(log.events[2].object, &mutex);
    EXPECT_STREQ(log.events[3].call, "pthread_mutex_unlock");
    EXPECT_STREQ(log.events[4].call, "nanosleep");
    EXPECT_STREQ(log.events[5].call, "sched_yield");
}

// The gain callbacks, on each kernel in turn (the tests' parameter).
class GainCallbacks : public tovrin_test::KernelSuite {};

TEST_P(GainCallbacks, MakeNoAllocatorLockOrSleepCall) {
    const std::vector<float> gains = testGains();
    const std::vector<uint32_t> lengths = testLengths();
    std::vector<unsigned char> buffer = noisyBuffer(lengths.back() + 1);
    // With and without the failure record set up: the gain is independent.
    for (bool initialised : {false, true}) {
        if (initialised) {
            tovrin_init();
        }
        CallLog log;
        {
            RecordingScope recording(log);
            runGainCallbacks(buffer, gains, lengths);
        }
        EXPECT_EQ(log.count, 0U) << describe(log);
    }
    tovrin_free();
}

TEST(RealTimeSafety, FailureCallbackTakesTheOneLockAndNothingElse) {
    const tovrin_sync_proc fail = tovrin_test::failureCallback();
    CallLog log;
    {
        RecordingScope recording(log);
        tovrin_init();
    }
    ASSERT_EQ(log.count, 1U) << describe(log);
    ASSERT_STREQ(log.events[0].call, "pthread_mutex_init");
    const void *const lock = log.events[0].object;

    // Healthy and already failed alike, and with any arguments.
    for (uint32_t round = 0; round < 100; ++round) {
        {
            RecordingScope recording(log);
            fail(round, ~round, round * 7919U, &log);
        }
        ASSERT_EQ(log.count, 2U) << "round " << round << ": " << describe(log);
        EXPECT_STREQ(log.events[0].call, "pthread_mutex_lock");
        EXPECT_STREQ(log.events[1].call, "pthread_mutex_unlock");
        EXPECT_EQ(log.events[0].object, lock);
        EXPECT_EQ(log.events[1].object, lock);
        if (round % 3 == 1) {
            tovrin_resetDeviceStatus();
        }
    }
    EXPECT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_FAILED);

    // Without the lock (after free) it records the failure with no call at all.
    tovrin_free();
    tovrin_resetDeviceStatus();
    {
        RecordingScope recording(log);
        fail(1, 2, 3, nullptr);
    }
    EXPECT_EQ(log.count, 0U) << describe(log);
    EXPECT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_FAILED);
}

// Runs `body` in a forked child under seccomp strict mode; returns how the
// child ended and what it wrote to the pipe. `body` must use only `out`.
// Where the kernel, or the emulator a test runs under (qemu-user answers
// EINVAL), has no strict mode, the child says so and `unavailable` is set:
// the tests then skip with that reason rather than fail or pass.
struct ChildEnd {
    int status = 0;
    std::string said;
    bool unavailable = false;
};

constexpr char kNoStrictMode[] = "no strict mode: ";

template <typename Body>
ChildEnd runUnderStrictSeccomp(Body body) {
    int fds[2] = {};
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(60);
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
            const std::string why = kNoStrictMode + std::string(std::strerror(errno));
            static_cast<void>(write(fds[1], why.data(), why.size()));
            _exit(3);
        }
        body(fds[1]);
        // exit_group, which _exit uses, is not allowed; exit is.
        syscall(SYS_exit, 0);
    }
    close(fds[1]);
    ChildEnd end;
    char chunk[64];
    for (ssize_t got = 0; (got = read(fds[0], chunk, sizeof chunk)) > 0;) {
        end.said.append(chunk, static_cast<size_t>(got));
    }
    close(fds[0]);
    waitpid(pid, &end.status, 0);
    end.unavailable = WIFEXITED(end.status) && WEXITSTATUS(end.status) == 3 &&
                      end.said.rfind(kNoStrictMode, 0) == 0;
    return end;
}

bool killedBy(int status, int signal) {
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST(RealTimeSafety, StrictSeccompKillsAChildThatMakesASystemCall) {
    // The control: the harness does catch a system call.
    const ChildEnd end = runUnderStrictSeccomp([](int out) {
        static_cast<void>(syscall(SYS_getpid));
        static_cast<void>(write(out, "survived", 8));
    });
    if (end.unavailable) {
        GTEST_SKIP() << "no strict seccomp mode here: prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) "
                     << "failed with " << end.said.substr(sizeof kNoStrictMode - 1);
    }
    EXPECT_TRUE(killedBy(end.status, SIGKILL)) << "status " << end.status;
    EXPECT_EQ(end.said, "");
}

TEST_P(GainCallbacks, AndTheFailureCallbackMakeNoSystemCall) {
    const std::vector<float> gains = testGains();
    const std::vector<uint32_t> lengths = testLengths();
    std::vector<unsigned char> buffer = noisyBuffer(lengths.back() + 1);
    tovrin_init();
    const tovrin_sync_proc fail = tovrin_test::failureCallback();
    // Once outside, so that lazy symbol binding is done before the filter.
    runGainCallbacks(buffer, {1.0F}, {4});
    fail(0, 0, 0, nullptr);
    tovrin_resetDeviceStatus();

    const ChildEnd end = runUnderStrictSeccomp([&](int out) {
        runGainCallbacks(buffer, gains, lengths);
        for (int i = 0; i < 1000; ++i) {
            fail(0, 0, 0, nullptr);
            tovrin_resetDeviceStatus();
        }
        static_cast<void>(write(out, "done", 4));
    });
    if (end.unavailable) {
        tovrin_free();
        GTEST_SKIP() << "no strict seccomp mode here: prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) "
                     << "failed with " << end.said.substr(sizeof kNoStrictMode - 1);
    }
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        << (killedBy(end.status, SIGKILL) ? "killed: a callback made a system call"
                                          : "status " + std::to_string(end.status));
    EXPECT_EQ(end.said, "done");
    tovrin_free();
}

INSTANTIATE_TEST_SUITE_P(Kernels, GainCallbacks, ::testing::ValuesIn(tovrin_test::kernelChoices()),
                         tovrin_test::kernelTestName);

} // namespace

// The failure record's turns, one at a time: a thread is stopped inside a
// lock call that tovrin_init, tovrin_free or the failure callback makes (the
// lock calls are interposed, interpose_locks.cpp), and the other calls are
// made meanwhile. The callback and the poll never wait for init or free;
// free waits for a callback inside the lock; init waits for a free.
#include "call_recorder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using tovrin_test::CallLog;
using tovrin_test::RecordingScope;

// What a watched thread does in its lock calls: it stops in the first call
// named `stopAt` until released, and counts its yields, mutex creations and
// destructions.
struct Watch {
    const char *stopAt = "";
    std::atomic<bool> stopped{false};
    std::atomic<bool> released{false};
    std::atomic<int> yields{0};
    std::atomic<int> creates{0};
    std::atomic<int> destroys{0};
};

void watchCall(const char *call, void *context) {
    Watch &watch = *static_cast<Watch *>(context);
    if (std::strcmp(call, "sched_yield") == 0) {
        watch.yields.fetch_add(1);
    } else if (std::strcmp(call, "pthread_mutex_init") == 0) {
        watch.creates.fetch_add(1);
    } else if (std::strcmp(call, "pthread_mutex_destroy") == 0) {
        watch.destroys.fetch_add(1);
    }
    if (std::strcmp(call, watch.stopAt) == 0 && !watch.stopped.exchange(true)) {
        while (!watch.released.load()) {
            // A busy wait: a yield or a sleep would be noted and land here.
        }
    }
}

// Runs `body` on a thread of its own, watched; joins it when it goes.
class Watched {
  public:
    Watched(Watch &watch, std::function<void()> body)
        : thread([&watch, body = std::move(body)] {
              CallLog log;
              log.onCall = &watchCall;
              log.context = &watch;
              const RecordingScope recording(log);
              body();
          }) {}
    ~Watched() { thread.join(); }
    Watched(const Watched &) = delete;
    Watched &operator=(const Watched &) = delete;

  private:
    std::thread thread;
};

template <typename Ready>
void waitUntil(Ready ready) {
    while (!ready()) {
        std::this_thread::yield();
    }
}

void sayHung(int /*signal*/) {
    constexpr char message[] = "lifecycle turns: a call waited for a minute; it is stuck\n";
    static_cast<void>(write(STDERR_FILENO, message, sizeof message - 1));
    _exit(1);
}

// A call that waits when it must not fails the test with a message instead
// of hanging it.
class LifecycleTurns : public ::testing::Test {
  protected:
    void SetUp() override {
        std::signal(SIGALRM, &sayHung);
        alarm(60);
        tovrin_free();
        tovrin_resetDeviceStatus();
    }
    void TearDown() override {
        tovrin_free();
        alarm(0);
    }
    const tovrin_sync_proc fail = tovrin_test::failureCallback();
};

// The lock calls that one failure callback makes on the calling thread.
size_t lockCallsOfACallback(tovrin_sync_proc fail) {
    CallLog log;
    {
        const RecordingScope recording(log);
        fail(0, 0, 0, nullptr);
    }
    return log.count;
}

TEST_F(LifecycleTurns, CallbackAndPollDoNotWaitForInitOrFree) {
    const struct {
        const char *name;
        bool initFirst;
        const char *stopAt;
        int32_t (*call)();
        size_t callbackLockCallsAfter; // the lock's own two, or none
    } rows[] = {
        {"init creating the lock", false, "pthread_mutex_init", &tovrin_init, 2},
        {"free destroying the lock", true, "pthread_mutex_destroy", &tovrin_free, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        tovrin_free();
        tovrin_resetDeviceStatus();
        if (row.initFirst) {
            tovrin_init();
        }
        Watch watch;
        watch.stopAt = row.stopAt;
        {
            const Watched transition(watch, [&] { row.call(); });
            waitUntil([&] { return watch.stopped.load(); });
            CallLog log;
            int32_t failed = 0;
            int32_t cleared = 0;
            {
                const RecordingScope recording(log);
                fail(1, 2, 3, nullptr);
                failed = tovrin_getDeviceStatus();
                tovrin_resetDeviceStatus();
                cleared = tovrin_getDeviceStatus();
                fail(1, 2, 3, nullptr);
            }
            watch.released = true;
            EXPECT_EQ(failed, TOVRIN_DEVICE_FAILED);
            EXPECT_EQ(cleared, TOVRIN_DEVICE_HEALTHY);
            EXPECT_EQ(log.count, 0U) << "a lock call while the lock was being made or unmade";
        }
        EXPECT_EQ(lockCallsOfACallback(fail), row.callbackLockCallsAfter);
        EXPECT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_FAILED);
    }
}

TEST_F(LifecycleTurns, FreeWaitsForACallbackInsideTheLock) {
    tovrin_init();
    Watch inside;
    inside.stopAt = "pthread_mutex_lock";
    Watch freeing;
    {
        const Watched callback(inside, [&] { fail(1, 2, 3, nullptr); });
        waitUntil([&] { return inside.stopped.load(); });
        const Watched free(freeing, [] { tovrin_free(); });
        waitUntil([&] { return freeing.yields.load() > 0 || freeing.destroys.load() > 0; });
        EXPECT_EQ(freeing.destroys.load(), 0) << "the lock destroyed with a callback inside";
        // The poll does not wait for the free either; the callback has not
        // stored yet.
        CallLog log;
        int32_t status = 0;
        {
            const RecordingScope recording(log);
            status = tovrin_getDeviceStatus();
        }
        EXPECT_EQ(status, TOVRIN_DEVICE_HEALTHY);
        EXPECT_EQ(log.count, 0U);
        inside.released = true;
    }
    EXPECT_EQ(freeing.destroys.load(), 1);
    EXPECT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_FAILED);
    EXPECT_EQ(lockCallsOfACallback(fail), 0U);
}

TEST_F(LifecycleTurns, InitWaitsForAFreeThatIsDestroyingTheLock) {
    tovrin_init();
    fail(0, 0, 0, nullptr);
    Watch freeing;
    freeing.stopAt = "pthread_mutex_destroy";
    Watch initing;
    {
        const Watched free(freeing, [] { tovrin_free(); });
        waitUntil([&] { return freeing.stopped.load(); });
        const Watched init(initing, [] { tovrin_init(); });
        waitUntil([&] { return initing.yields.load() > 0 || initing.creates.load() > 0; });
        EXPECT_EQ(initing.creates.load(), 0) << "init went on while free was destroying the lock";
        freeing.released = true;
    }
    // The free came first, so the init made a new lock and cleared the flag.
    EXPECT_EQ(initing.creates.load(), 1);
    EXPECT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_HEALTHY);
    EXPECT_EQ(lockCallsOfACallback(fail), 2U);
    EXPECT_EQ(tovrin_getDeviceStatus(), TOVRIN_DEVICE_FAILED);
}

} // namespace

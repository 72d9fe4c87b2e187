// Device-failure record: a sync callback that the engine calls on its own
// thread sets a library-wide flag under a lock; the host polls and clears it.
#include "tovrin.h"

#include "platform.h"

#include <atomic>
#include <cstdint>

namespace {

// The lock that guards deviceFailed. It exists only between tovrin_init and
// tovrin_free, and two components that share the library may start and stop
// it while the engine's thread reports and a host polls, so one atomic word
// says who may touch it:
//   kPresent     the lock exists;
//   kTransition  a tovrin_init or tovrin_free is creating or destroying it;
//   kUser * n    n threads are inside (the callback or the poll, each for
//                one store or load under the lock).
// The callback and the poll enter only while the lock is present and no
// transition runs, and otherwise fall back to the atomic flag alone, so the
// engine's thread never waits for init or free. Init and free take the
// transition bit in turn (yielding only to each other), and free waits for
// the threads inside to leave before it destroys the lock.
tovrin::platform::Lock criticalSection;
constexpr uint32_t kPresent = 1U;
constexpr uint32_t kTransition = 2U;
constexpr uint32_t kUser = 4U;
std::atomic<uint32_t> lockState{0};

// 0: no failure recorded; 1: a failure recorded since the last init or reset.
// Atomic because reset and init store into it without the lock. It publishes
// nothing else, so relaxed ordering is enough.
std::atomic<int32_t> deviceFailed{0};

// Counts the calling thread in if the lock is present and no transition
// runs; true if it may take the lock, and must then call leaveLock.
bool enterLock() {
    uint32_t state = lockState.load(std::memory_order_relaxed);
    while ((state & (kPresent | kTransition)) == kPresent) {
        if (lockState.compare_exchange_weak(state, state + kUser, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void leaveLock() {
    lockState.fetch_sub(kUser, std::memory_order_release);
}

// Takes the transition bit for init or free, once no other holds it;
// returns the state it found (the bit clear).
uint32_t beginTransition() {
    uint32_t state = lockState.load(std::memory_order_relaxed);
    for (;;) {
        if ((state & kTransition) != 0) {
            tovrin::platform::yieldThread();
            state = lockState.load(std::memory_order_relaxed);
        } else if (lockState.compare_exchange_weak(state, state | kTransition,
                                                   std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
            return state;
        }
    }
}

void TOVRIN_CALLBACK tovrin_DSP_deviceFail(uint32_t /*sync*/, uint32_t /*channel*/,
                                           uint32_t /*data*/, void * /*user*/) {
    if (enterLock()) {
        tovrin::platform::lockEnter(criticalSection);
        deviceFailed.store(1, std::memory_order_relaxed);
        tovrin::platform::lockLeave(criticalSection);
        leaveLock();
    } else {
        deviceFailed.store(1, std::memory_order_relaxed);
    }
}

// The callback must have exactly the engine's sync callback shape.
constexpr tovrin_sync_proc deviceFailProc = &tovrin_DSP_deviceFail;

} // namespace

extern "C" {

TOVRIN_API int32_t TOVRIN_CDECL tovrin_init(void) {
    if ((beginTransition() & kPresent) == 0) {
        // No thread is inside while the lock is absent.
        tovrin::platform::lockCreate(criticalSection);
        deviceFailed.store(0, std::memory_order_relaxed);
        lockState.store(kPresent, std::memory_order_release);
    } else {
        // Threads may be inside, and leave while this runs.
        deviceFailed.store(0, std::memory_order_relaxed);
        lockState.fetch_and(~kTransition, std::memory_order_release);
    }
    return 1;
}

TOVRIN_API int32_t TOVRIN_CDECL tovrin_free(void) {
    uint32_t state = beginTransition();
    if ((state & kPresent) == 0) {
        lockState.store(0, std::memory_order_release);
        return 1;
    }
    // No thread enters now; those inside each hold the lock for one store
    // or load.
    while ((state | kTransition) != (kPresent | kTransition)) {
        tovrin::platform::yieldThread();
        state = lockState.load(std::memory_order_acquire);
    }
    tovrin::platform::lockDestroy(criticalSection);
    lockState.store(0, std::memory_order_release);
    return 1;
}

TOVRIN_API int32_t TOVRIN_CDECL tovrin_getDeviceStatus(void) {
    int32_t failed = 0;
    if (enterLock()) {
        tovrin::platform::lockEnter(criticalSection);
        failed = deviceFailed.load(std::memory_order_relaxed);
        tovrin::platform::lockLeave(criticalSection);
        leaveLock();
    } else {
        failed = deviceFailed.load(std::memory_order_relaxed);
    }
    return failed == 0 ? TOVRIN_DEVICE_HEALTHY : TOVRIN_DEVICE_FAILED;
}

TOVRIN_API int32_t TOVRIN_CDECL tovrin_resetDeviceStatus(void) {
    deviceFailed.store(0, std::memory_order_relaxed);
    return 1;
}

TOVRIN_API void *TOVRIN_CDECL tovrin_DSP_getProcAddress_deviceFail(void) {
    return reinterpret_cast<void *>(deviceFailProc);
}

} // extern "C"

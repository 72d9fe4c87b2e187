// Device-failure record: a sync callback that the engine calls on its own
// thread sets a library-wide flag under a lock; the host polls and clears it.
#include "tovrin.h"

#include "platform.h"

#include <atomic>
#include <cstdint>

namespace {

// The lock that guards deviceFailed. It exists only between tovrin_init and
// tovrin_free; lockExists says whether it does, so that calls made outside
// that window fall back to the atomic flag alone instead of touching a lock
// that was never created or is already destroyed.
tovrin::platform::Lock criticalSection;
std::atomic<bool> lockExists{false};

// 0: no failure recorded; 1: a failure recorded since the last init or reset.
// Atomic because reset and init store into it without the lock. It publishes
// nothing else, so relaxed ordering is enough.
std::atomic<int32_t> deviceFailed{0};

void TOVRIN_CALLBACK tovrin_DSP_deviceFail(uint32_t /*sync*/, uint32_t /*channel*/,
                                           uint32_t /*data*/, void * /*user*/) {
    if (lockExists.load(std::memory_order_acquire)) {
        tovrin::platform::lockEnter(criticalSection);
        deviceFailed.store(1, std::memory_order_relaxed);
        tovrin::platform::lockLeave(criticalSection);
    } else {
        deviceFailed.store(1, std::memory_order_relaxed);
    }
}

// The callback must have exactly the engine's sync callback shape.
constexpr tovrin_sync_proc deviceFailProc = &tovrin_DSP_deviceFail;

} // namespace

extern "C" {

TOVRIN_API int32_t TOVRIN_CDECL tovrin_init(void) {
    if (!lockExists.load(std::memory_order_relaxed)) {
        tovrin::platform::lockCreate(criticalSection);
        lockExists.store(true, std::memory_order_release);
    }
    deviceFailed.store(0, std::memory_order_relaxed);
    return 1;
}

TOVRIN_API int32_t TOVRIN_CDECL tovrin_free(void) {
    if (lockExists.load(std::memory_order_relaxed)) {
        lockExists.store(false, std::memory_order_relaxed);
        tovrin::platform::lockDestroy(criticalSection);
    }
    return 1;
}

TOVRIN_API int32_t TOVRIN_CDECL tovrin_getDeviceStatus(void) {
    int32_t failed = 0;
    if (lockExists.load(std::memory_order_acquire)) {
        tovrin::platform::lockEnter(criticalSection);
        failed = deviceFailed.load(std::memory_order_relaxed);
        tovrin::platform::lockLeave(criticalSection);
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

// The one place where the platforms differ: whether this is x86, and the
// mutual-exclusion lock that guards the device-failure flag (a Windows
// critical section on Windows, a POSIX mutex elsewhere; both are created and
// destroyed explicitly). Which gain kernels the build has, and what the
// processor and the operating system let them use, is in cpu_features.h.
#ifndef TOVRIN_SRC_PLATFORM_H
#define TOVRIN_SRC_PLATFORM_H

// 1 when compiling for x86, 32 or 64 bits, with any compiler; else 0.
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define TOVRIN_X86 1
#else
#define TOVRIN_X86 0
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include <cstdint>

namespace tovrin::platform {

// The lock, and the yield that tovrin_init and tovrin_free wait with while
// another thread holds the lock's transition (device_monitor.cpp).
#if defined(_WIN32)

using Lock = CRITICAL_SECTION;

static inline void lockCreate(Lock &lock) {
    InitializeCriticalSection(&lock);
}
static inline void lockDestroy(Lock &lock) {
    DeleteCriticalSection(&lock);
}
static inline void lockEnter(Lock &lock) {
    EnterCriticalSection(&lock);
}
static inline void lockLeave(Lock &lock) {
    LeaveCriticalSection(&lock);
}
// Offers the processor to another ready thread, if there is one.
static inline void yieldThread() {
    SwitchToThread();
}

#else

using Lock = pthread_mutex_t;

// A default mutex: the library never takes it twice on one thread, so no
// recursive or error-checking kind is needed.
static inline void lockCreate(Lock &lock) {
    pthread_mutex_init(&lock, nullptr);
}
static inline void lockDestroy(Lock &lock) {
    pthread_mutex_destroy(&lock);
}
static inline void lockEnter(Lock &lock) {
    pthread_mutex_lock(&lock);
}
static inline void lockLeave(Lock &lock) {
    pthread_mutex_unlock(&lock);
}
static inline void yieldThread() {
    sched_yield();
}

#endif

} // namespace tovrin::platform

#endif // TOVRIN_SRC_PLATFORM_H

// The one place where the platforms differ: the mutual-exclusion lock that
// guards the device-failure flag. A Windows critical section on Windows, a
// POSIX mutex elsewhere; both are created and destroyed explicitly.
#ifndef TOVRIN_SRC_PLATFORM_H
#define TOVRIN_SRC_PLATFORM_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace tovrin::platform {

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

#endif

} // namespace tovrin::platform

#endif // TOVRIN_SRC_PLATFORM_H

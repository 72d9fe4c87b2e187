// Interposing definitions of the lock, wait and sleep calls: each notes the
// call for the recording thread and forwards to the next definition in the
// lookup order (the C library's, or a sanitizer runtime's in front of it).
#include "call_recorder.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

using tovrin_test::Call;
using tovrin_test::noteCall;

// The next definition of `name`, looked up once. No function-local static:
// its guard may itself take a mutex, which would land back here.
template <typename Fn>
Fn next(std::atomic<void *> &slot, const char *name) {
    // The slot caches the looked-up address, so dlsym runs on a function's first call and later
    // calls cost one atomic load. Acquire pairs with the release store below.
    void *address = slot.load(std::memory_order_acquire);
    // Two threads may both find the slot empty. Each then looks up the same name and stores the
    // same address, so the race needs no lock, which could not be taken here anyway.
    if (address == nullptr) {
        // RTLD_NEXT starts the search after the object that holds this code. A plain lookup by
        // name could return the interposing function itself and recurse without end.
        address = dlsym(RTLD_NEXT, name);
        slot.store(address, std::memory_order_release);
    }
    // Nothing checks Fn against the function found, so each caller must name its exact signature.
    return reinterpret_cast<Fn>(address);
}

// Fn is given explicitly and Args are deduced. Slot and name must belong together: if lock and
// unlock shared a slot, whichever was looked up first would be called for both.
template <typename Fn, typename... Args>
auto forward(std::atomic<void *> &slot, const char *name, Args... args) {
    return next<Fn>(slot, name)(args...);
}

// One slot for each interposed function. The constant initializer sets them before any dynamic
// initialization, so a lock taken by another object's constructor during start-up already finds a
// valid empty slot.
std::atomic<void *> nextMutexInit{nullptr};
std::atomic<void *> nextMutexDestroy{nullptr};
std::atomic<void *> nextMutexLock{nullptr};
std::atomic<void *> nextMutexTrylock{nullptr};
std::atomic<void *> nextMutexTimedlock{nullptr};
std::atomic<void *> nextMutexUnlock{nullptr};
std::atomic<void *> nextRwlockRdlock{nullptr};
std::atomic<void *> nextRwlockWrlock{nullptr};
std::atomic<void *> nextRwlockTryrdlock{nullptr};
std::atomic<void *> nextRwlockTrywrlock{nullptr};
std::atomic<void *> nextRwlockUnlock{nullptr};
std::atomic<void *> nextCondWait{nullptr};
std::atomic<void *> nextCondTimedwait{nullptr};
std::atomic<void *> nextCondSignal{nullptr};
std::atomic<void *> nextCondBroadcast{nullptr};
std::atomic<void *> nextSpinLock{nullptr};
std::atomic<void *> nextSpinTrylock{nullptr};
std::atomic<void *> nextSpinUnlock{nullptr};
std::atomic<void *> nextSemWait{nullptr};
std::atomic<void *> nextSemTimedwait{nullptr};
std::atomic<void *> nextSemTrywait{nullptr};
std::atomic<void *> nextSemPost{nullptr};
std::atomic<void *> nextNanosleep{nullptr};
std::atomic<void *> nextClockNanosleep{nullptr};
std::atomic<void *> nextUsleep{nullptr};
std::atomic<void *> nextSchedYield{nullptr};

using MutexFn = int (*)(pthread_mutex_t *);
using RwlockFn = int (*)(pthread_rwlock_t *);
using CondFn = int (*)(pthread_cond_t *);
using SpinFn = int (*)(pthread_spinlock_t *);
using SemFn = int (*)(sem_t *);

} // namespace

extern "C" {

// C linkage and the exact name make callers bind to this definition, and noexcept has to agree
// with the declaration in the system header.
int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr) noexcept {
    // Noted before forwarding, here and in every function below, so a call that blocks or fails is
    // recorded too.
    noteCall(Call::mutexInit, mutex);
    using Fn = int (*)(pthread_mutex_t *, const pthread_mutexattr_t *);
    return forward<Fn>(nextMutexInit, "pthread_mutex_init", mutex, attr);
}

int pthread_mutex_destroy(pthread_mutex_t *mutex) noexcept {
    noteCall(Call::mutexDestroy, mutex);
    return forward<MutexFn>(nextMutexDestroy, "pthread_mutex_destroy", mutex);
}

int pthread_mutex_lock(pthread_mutex_t *mutex) noexcept {
    // noteCall runs inside every interposed lock, so a mutex it took through this name would come
    // back here.
    noteCall(Call::mutexLock, mutex);
    return forward<MutexFn>(nextMutexLock, "pthread_mutex_lock", mutex);
}

int pthread_mutex_trylock(pthread_mutex_t *mutex) noexcept {
    // The note records the attempt; whether the lock was obtained shows only in the forwarded
    // result, such as EBUSY.
    noteCall(Call::mutexTrylock, mutex);
    return forward<MutexFn>(nextMutexTrylock, "pthread_mutex_trylock", mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t *mutex, const struct timespec *until) noexcept {
    noteCall(Call::mutexTimedlock, mutex);
    using Fn = int (*)(pthread_mutex_t *, const struct timespec *);
    return forward<Fn>(nextMutexTimedlock, "pthread_mutex_timedlock", mutex, until);
}

int pthread_mutex_unlock(pthread_mutex_t *mutex) noexcept {
    // The mutex is still held by the caller at this point, as the real unlock comes after the
    // note.
    noteCall(Call::mutexUnlock, mutex);
    return forward<MutexFn>(nextMutexUnlock, "pthread_mutex_unlock", mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t *lock) noexcept {
    noteCall(Call::rwlockRdlock, lock);
    return forward<RwlockFn>(nextRwlockRdlock, "pthread_rwlock_rdlock", lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t *lock) noexcept {
    noteCall(Call::rwlockWrlock, lock);
    return forward<RwlockFn>(nextRwlockWrlock, "pthread_rwlock_wrlock", lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t *lock) noexcept {
    noteCall(Call::rwlockTryrdlock, lock);
    return forward<RwlockFn>(nextRwlockTryrdlock, "pthread_rwlock_tryrdlock", lock);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t *lock) noexcept {
    noteCall(Call::rwlockTrywrlock, lock);
    return forward<RwlockFn>(nextRwlockTrywrlock, "pthread_rwlock_trywrlock", lock);
}

int pthread_rwlock_unlock(pthread_rwlock_t *lock) noexcept {
    noteCall(Call::rwlockUnlock, lock);
    return forward<RwlockFn>(nextRwlockUnlock, "pthread_rwlock_unlock", lock);
}

// Not noexcept, like the other waits and sleeps that are cancellation points: glibc cancels a
// thread by unwinding its stack, and a noexcept frame in the way would terminate the process.
int pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex) {
    // Recorded under the condition variable alone; the mutex is passed on but not noted.
    noteCall(Call::condWait, cond);
    using Fn = int (*)(pthread_cond_t *, pthread_mutex_t *);
    return forward<Fn>(nextCondWait, "pthread_cond_wait", cond, mutex);
}

int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                           const struct timespec *until) {
    noteCall(Call::condTimedwait, cond);
    using Fn = int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *);
    return forward<Fn>(nextCondTimedwait, "pthread_cond_timedwait", cond, mutex, until);
}

int pthread_cond_signal(pthread_cond_t *cond) noexcept {
    noteCall(Call::condSignal, cond);
    return forward<CondFn>(nextCondSignal, "pthread_cond_signal", cond);
}

int pthread_cond_broadcast(pthread_cond_t *cond) noexcept {
    noteCall(Call::condBroadcast, cond);
    return forward<CondFn>(nextCondBroadcast, "pthread_cond_broadcast", cond);
}

int pthread_spin_lock(pthread_spinlock_t *lock) noexcept {
    // glibc's spinlock type is a volatile int, and a pointer to volatile does not convert
    // implicitly to a plain untyped pointer, so the cast drops the qualifier. The lock itself is
    // not read here.
    noteCall(Call::spinLock, const_cast<const int *>(lock));
    return forward<SpinFn>(nextSpinLock, "pthread_spin_lock", lock);
}

int pthread_spin_trylock(pthread_spinlock_t *lock) noexcept {
    noteCall(Call::spinTrylock, const_cast<const int *>(lock));
    return forward<SpinFn>(nextSpinTrylock, "pthread_spin_trylock", lock);
}

int pthread_spin_unlock(pthread_spinlock_t *lock) noexcept {
    noteCall(Call::spinUnlock, const_cast<const int *>(lock));
    return forward<SpinFn>(nextSpinUnlock, "pthread_spin_unlock", lock);
}

int sem_wait(sem_t *sem) {
    noteCall(Call::semWait, sem);
    // The note and the lookup both precede the real call, so the errno it sets on failure reaches
    // the caller undisturbed.
    return forward<SemFn>(nextSemWait, "sem_wait", sem);
}

int sem_timedwait(sem_t *sem, const struct timespec *until) {
    noteCall(Call::semTimedwait, sem);
    using Fn = int (*)(sem_t *, const struct timespec *);
    return forward<Fn>(nextSemTimedwait, "sem_timedwait", sem, until);
}

int sem_trywait(sem_t *sem) noexcept {
    noteCall(Call::semTrywait, sem);
    return forward<SemFn>(nextSemTrywait, "sem_trywait", sem);
}

int sem_post(sem_t *sem) noexcept {
    noteCall(Call::semPost, sem);
    return forward<SemFn>(nextSemPost, "sem_post", sem);
}

int nanosleep(const struct timespec *duration, struct timespec *left) {
    // A sleep has no lock object to identify, hence the null address; the duration is not
    // recorded.
    noteCall(Call::nanosleep, nullptr);
    using Fn = int (*)(const struct timespec *, struct timespec *);
    return forward<Fn>(nextNanosleep, "nanosleep", duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *duration,
                    struct timespec *left) {
    noteCall(Call::clockNanosleep, nullptr);
    using Fn = int (*)(clockid_t, int, const struct timespec *, struct timespec *);
    // Unlike nanosleep, this returns the error number itself instead of setting errno, and the
    // result passes through unchanged.
    return forward<Fn>(nextClockNanosleep, "clock_nanosleep", clock, flags, duration, left);
}

int usleep(useconds_t micros) {
    noteCall(Call::usleep, nullptr);
    using Fn = int (*)(useconds_t);
    return forward<Fn>(nextUsleep, "usleep", micros);
}

int sched_yield() noexcept {
    noteCall(Call::schedYield, nullptr);
    using Fn = int (*)();
    // With no arguments the pack is empty, and the call becomes a plain call through the pointer.
    return forward<Fn>(nextSchedYield, "sched_yield");
}

} // extern "C"

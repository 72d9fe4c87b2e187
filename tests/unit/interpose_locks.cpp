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

using tovrin_test::noteCall;

// Notes the call of `name` about `object` for the recording thread and
// forwards to the next definition of `name`, looked up once into `next`.
// Each interposer's `next` is a function-local static that is constant
// initialised, so it has no guard, which could itself take a mutex and land
// back here.
template <typename Fn, typename... Args>
auto intercept(std::atomic<void *> &next, const char *name, const void *object, Args... args) {
    // Noted before the real call, so a lock or wait that blocks for good, or fails, is still on
    // record.
    noteCall(name, object);
    // Two threads may both find null here on their first calls; each then looks up the same name
    // and stores the same address, so the race costs a second lookup and nothing more.
    void *address = next.load(std::memory_order_acquire);
    if (address == nullptr) {
        // RTLD_NEXT starts the search after the object that holds this code; a default lookup
        // could find the interposer itself and recurse without end.
        address = dlsym(RTLD_NEXT, name);
        next.store(address, std::memory_order_release);
    }
    // Fn must match the C signature exactly, since nothing checks the cast. Nothing runs after
    // this call, so its result and any errno it sets reach the caller unchanged.
    return reinterpret_cast<Fn>(address)(args...);
}

using MutexFn = int (*)(pthread_mutex_t *);
using RwlockFn = int (*)(pthread_rwlock_t *);
using CondFn = int (*)(pthread_cond_t *);
using SpinFn = int (*)(pthread_spinlock_t *);
using SemFn = int (*)(sem_t *);

} // namespace

extern "C" {

// The mutex is passed twice: first as the object to note, then as the first of the arguments to
// forward.
int pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attr) noexcept {
    using Fn = int (*)(pthread_mutex_t *, const pthread_mutexattr_t *);
    // Each function needs a `next` of its own: with a shared one, whichever function ran first
    // would receive the calls of the others.
    static std::atomic<void *> next{nullptr};
    return intercept<Fn>(next, "pthread_mutex_init", mutex, mutex, attr);
}

int pthread_mutex_destroy(pthread_mutex_t *mutex) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<MutexFn>(next, "pthread_mutex_destroy", mutex, mutex);
}

int pthread_mutex_lock(pthread_mutex_t *mutex) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<MutexFn>(next, "pthread_mutex_lock", mutex, mutex);
}

// A failed attempt is noted as well: with the mutex held elsewhere, the call is on record and the
// caller still gets EBUSY.
int pthread_mutex_trylock(pthread_mutex_t *mutex) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<MutexFn>(next, "pthread_mutex_trylock", mutex, mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t *mutex, const struct timespec *until) noexcept {
    using Fn = int (*)(pthread_mutex_t *, const struct timespec *);
    static std::atomic<void *> next{nullptr};
    return intercept<Fn>(next, "pthread_mutex_timedlock", mutex, mutex, until);
}

int pthread_mutex_unlock(pthread_mutex_t *mutex) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<MutexFn>(next, "pthread_mutex_unlock", mutex, mutex);
}

// Read and write locks are noted under their own names, so a record tells them apart though the
// object is the same.
int pthread_rwlock_rdlock(pthread_rwlock_t *lock) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<RwlockFn>(next, "pthread_rwlock_rdlock", lock, lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t *lock) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<RwlockFn>(next, "pthread_rwlock_wrlock", lock, lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t *lock) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<RwlockFn>(next, "pthread_rwlock_tryrdlock", lock, lock);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t *lock) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<RwlockFn>(next, "pthread_rwlock_trywrlock", lock, lock);
}

int pthread_rwlock_unlock(pthread_rwlock_t *lock) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<RwlockFn>(next, "pthread_rwlock_unlock", lock, lock);
}

// Not noexcept, as this is a cancellation point: glibc cancels a thread by unwinding its stack,
// and unwinding through a noexcept frame would end the process. Only the condition variable is
// noted, not the mutex.
int pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex) {
    using Fn = int (*)(pthread_cond_t *, pthread_mutex_t *);
    static std::atomic<void *> next{nullptr};
    return intercept<Fn>(next, "pthread_cond_wait", cond, cond, mutex);
}

int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                           const struct timespec *until) {
    using Fn = int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *);
    static std::atomic<void *> next{nullptr};
    return intercept<Fn>(next, "pthread_cond_timedwait", cond, cond, mutex, until);
}

int pthread_cond_signal(pthread_cond_t *cond) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<CondFn>(next, "pthread_cond_signal", cond, cond);
}

int pthread_cond_broadcast(pthread_cond_t *cond) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<CondFn>(next, "pthread_cond_broadcast", cond, cond);
}

int pthread_spin_lock(pthread_spinlock_t *lock) noexcept {
    static std::atomic<void *> next{nullptr};
    // pthread_spinlock_t is a volatile int, and a pointer to volatile does not convert to const
    // void *, so the cast drops volatile for the note alone; the forwarded pointer keeps its type.
    return intercept<SpinFn>(next, "pthread_spin_lock", const_cast<const int *>(lock), lock);
}

int pthread_spin_trylock(pthread_spinlock_t *lock) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<SpinFn>(next, "pthread_spin_trylock", const_cast<const int *>(lock), lock);
}

int pthread_spin_unlock(pthread_spinlock_t *lock) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<SpinFn>(next, "pthread_spin_unlock", const_cast<const int *>(lock), lock);
}

// Like sem_timedwait below, a cancellation point and so not noexcept; sem_trywait and sem_post do
// not block and are.
int sem_wait(sem_t *sem) {
    static std::atomic<void *> next{nullptr};
    return intercept<SemFn>(next, "sem_wait", sem, sem);
}

int sem_timedwait(sem_t *sem, const struct timespec *until) {
    using Fn = int (*)(sem_t *, const struct timespec *);
    static std::atomic<void *> next{nullptr};
    return intercept<Fn>(next, "sem_timedwait", sem, sem, until);
}

int sem_trywait(sem_t *sem) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<SemFn>(next, "sem_trywait", sem, sem);
}

int sem_post(sem_t *sem) noexcept {
    static std::atomic<void *> next{nullptr};
    return intercept<SemFn>(next, "sem_post", sem, sem);
}

int nanosleep(const struct timespec *duration, struct timespec *left) {
    using Fn = int (*)(const struct timespec *, struct timespec *);
    static std::atomic<void *> next{nullptr};
    // A sleep has no object, so the note carries null; `left` may be null too and is passed on
    // untouched.
    return intercept<Fn>(next, "nanosleep", nullptr, duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *duration,
                    struct timespec *left) {
    using Fn = int (*)(clockid_t, int, const struct timespec *, struct timespec *);
    static std::atomic<void *> next{nullptr};
    // `flags` must go through as it is: with TIMER_ABSTIME, `duration` is a point in time, not a
    // length.
    return intercept<Fn>(next, "clock_nanosleep", nullptr, clock, flags, duration, left);
}

int usleep(useconds_t micros) {
    using Fn = int (*)(useconds_t);
    static std::atomic<void *> next{nullptr};
    return intercept<Fn>(next, "usleep", nullptr, micros);
}

int sched_yield() noexcept {
    using Fn = int (*)();
    static std::atomic<void *> next{nullptr};
    // Nothing follows the object, so the pack is empty and the call is made without arguments.
    return intercept<Fn>(next, "sched_yield", nullptr);
}

} // extern "C"

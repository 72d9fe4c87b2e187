/*
 * Records calls, each with the object it was made on, into a log that the caller owns. A
 * RecordingScope makes its log the current thread's active one, noteCall adds to whichever log is
 * active, and the scope's end puts back the one before it. The active pointer is per thread, so
 * threads do not see each other's scopes, and outside a scope noteCall does nothing.
 */
#include "call_recorder.h"

namespace tovrin_test {

namespace {

// Zero-initialised thread-local storage of the executable itself: reading it
// needs no initialisation function and never allocates.
thread_local CallLog *activeLog = nullptr;

} // namespace

// The old pointer is saved before it is replaced, which lets scopes nest: calls go to the
// innermost log alone. Only the count is reset, so entries beyond it may be left from earlier use.
RecordingScope::RecordingScope(CallLog &log) : previous(activeLog) {
    log.count = 0;
    activeLog = &log;
}

// Scopes must end in the reverse order of their creation, on the thread that made them, or the
// wrong log becomes active.
RecordingScope::~RecordingScope() {
    activeLog = previous;
}

void noteCall(Call call, const void *object) noexcept {
    CallLog *const log = activeLog;
    if (log == nullptr) {
        return;
    }
    // A full log drops the event but still counts it below, so count can exceed kCapacity: a
    // reader must limit its index to the capacity, and can tell from the excess how many were
    // lost.
    if (log->count < CallLog::kCapacity) {
        log->events[log->count] = CallEvent{call, object};
    }
    ++log->count;
}

const char *callName(Call call) {
    switch (call) {
    case Call::malloc:
        return "malloc";
    case Call::calloc:
        return "calloc";
    case Call::realloc:
        return "realloc";
    case Call::free:
        return "free";
    case Call::posixMemalign:
        return "posix_memalign";
    case Call::alignedAlloc:
        return "aligned_alloc";
    case Call::operatorNew:
        return "operator new";
    case Call::operatorDelete:
        return "operator delete";
    case Call::mutexInit:
        return "pthread_mutex_init";
    case Call::mutexDestroy:
        return "pthread_mutex_destroy";
    case Call::mutexLock:
        return "pthread_mutex_lock";
    case Call::mutexTrylock:
        return "pthread_mutex_trylock";
    case Call::mutexTimedlock:
        return "pthread_mutex_timedlock";
    case Call::mutexUnlock:
        return "pthread_mutex_unlock";
    case Call::rwlockRdlock:
        return "pthread_rwlock_rdlock";
    case Call::rwlockWrlock:
        return "pthread_rwlock_wrlock";
    case Call::rwlockTryrdlock:
        return "pthread_rwlock_tryrdlock";
    case Call::rwlockTrywrlock:
        return "pthread_rwlock_trywrlock";
    case Call::rwlockUnlock:
        return "pthread_rwlock_unlock";
    case Call::condWait:
        return "pthread_cond_wait";
    case Call::condTimedwait:
        return "pthread_cond_timedwait";
    case Call::condSignal:
        return "pthread_cond_signal";
    case Call::condBroadcast:
        return "pthread_cond_broadcast";
    case Call::spinLock:
        return "pthread_spin_lock";
    case Call::spinTrylock:
        return "pthread_spin_trylock";
    case Call::spinUnlock:
        return "pthread_spin_unlock";
    case Call::semWait:
        return "sem_wait";
    case Call::semTimedwait:
        return "sem_timedwait";
    case Call::semTrywait:
        return "sem_trywait";
    case Call::semPost:
        return "sem_post";
    case Call::nanosleep:
        return "nanosleep";
    case Call::clockNanosleep:
        return "clock_nanosleep";
    case Call::usleep:
        return "usleep";
    case Call::schedYield:
        return "sched_yield";
    }
    // Reached only by a value that has no case above, such as an enumerator added without a name
    // here.
    return "?";
}

} // namespace tovrin_test

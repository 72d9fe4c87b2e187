#include "call_recorder.h"

namespace tovrin_test {

namespace {

// Zero-initialised thread-local storage of the executable itself: reading it
// needs no initialisation function and never allocates.
thread_local CallLog *activeLog = nullptr;

} // namespace

RecordingScope::RecordingScope(CallLog &log) : previous(activeLog) {
    log.count = 0;
    activeLog = &log;
}

RecordingScope::~RecordingScope() {
    activeLog = previous;
}

void noteCall(const char *call, const void *object) noexcept {
    CallLog *const log = activeLog;
    if (log == nullptr) {
        return;
    }
    if (log->count < CallLog::kCapacity) {
        log->events[log->count] = CallEvent{call, object};
    }
    ++log->count;
    if (log->onCall != nullptr) {
        log->onCall(call, log->context);
    }
}

} // namespace tovrin_test

// Records the allocator, lock, wait and sleep calls that one thread makes
// while a RecordingScope is open. The interposing definitions of those
// functions (interpose_locks.cpp, interpose_alloc.cpp) live in the test
// executable, so every shared object's calls, the library's included, land in
// them first; they note the call here and forward to the real function.
#ifndef TOVRIN_TESTS_CALL_RECORDER_H
#define TOVRIN_TESTS_CALL_RECORDER_H

#include <cstddef>

namespace tovrin_test {

// One recorded call, named by the function called: each interposer names
// its own function, the one list of the calls recorded.
struct CallEvent {
    const char *call;
    const void *object; // the lock, semaphore or block the call was about
};

// A fixed array: recording must not allocate, or it would record itself.
struct CallLog {
    static constexpr size_t kCapacity = 32;
    CallEvent events[kCapacity];
    size_t count = 0; // calls seen, possibly more than kCapacity
    // If set, called on the recording thread for each call once it is
    // noted, before the call goes on: a test can stop a thread inside one.
    void (*onCall)(const char *call, void *context) = nullptr;
    void *context = nullptr;
};

// Records the calling thread's calls into `log` for the scope's lifetime.
class RecordingScope {
  public:
    explicit RecordingScope(CallLog &log);
    ~RecordingScope();
    RecordingScope(const RecordingScope &) = delete;
    RecordingScope &operator=(const RecordingScope &) = delete;

  private:
    CallLog *previous;
};

// Called by the interposers: notes a call if this thread is recording.
void noteCall(const char *call, const void *object) noexcept;

} // namespace tovrin_test

#endif // TOVRIN_TESTS_CALL_RECORDER_H

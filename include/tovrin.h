/*
 * tovrin: a volume boost and a device-failure record for hosts of an audio
 * engine.
 *
 * The library hands out three callbacks that the host registers with its
 * audio engine (two DSP callbacks that scale 16-bit PCM in place by one shared
 * gain, and one sync callback that records a device failure), plus exports
 * that set the gain and poll, clear, set up and tear down the failure record.
 * The library never calls the engine; it starts no threads, allocates nothing
 * and runs no code when it is loaded or unloaded.
 *
 * Valid C (C99 or later) and C++.
 */
#ifndef TOVRIN_H
#define TOVRIN_H

#include <stdint.h>
#include <string.h>

/*
 * The library's version, as numbers and as a string. This is its one source:
 * the build reads it from here for the shared library's version, the DLL's
 * version resource, the CMake and pkg-config files and the archive names.
 */
#define TOVRIN_VERSION_MAJOR 1
#define TOVRIN_VERSION_MINOR 0
#define TOVRIN_VERSION_PATCH 0
#define TOVRIN_VERSION "1.0.0"

/*
 * TOVRIN_API marks the exports. It expands to an export attribute only while
 * the library itself is built (the build defines TOVRIN_BUILDING privately);
 * for a host it is empty. Define it before including this header to override.
 */
#ifndef TOVRIN_API
#if defined(TOVRIN_BUILDING)
#if defined(_WIN32)
#define TOVRIN_API __declspec(dllexport)
#else
#define TOVRIN_API __attribute__((visibility("default")))
#endif
#else
#define TOVRIN_API
#endif
#endif

/*
 * TOVRIN_CDECL is the exports' calling convention: caller-cleanup (cdecl) on
 * Windows, spelled out so that a host compiled with another default still
 * calls them correctly; the platform's only convention elsewhere.
 */
#ifndef TOVRIN_CDECL
#if defined(_WIN32)
#define TOVRIN_CDECL __cdecl
#else
#define TOVRIN_CDECL
#endif
#endif

/*
 * TOVRIN_CALLBACK is the callbacks' calling convention. The audio engine
 * declares its callbacks stdcall (callee-cleanup) on 32-bit Windows, so ours
 * must match there; every other platform has a single convention.
 */
#ifndef TOVRIN_CALLBACK
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define TOVRIN_CALLBACK __stdcall
#else
#define TOVRIN_CALLBACK
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of tovrin_getDeviceStatus. */
#define TOVRIN_DEVICE_FAILED 0  /* a failure has been recorded */
#define TOVRIN_DEVICE_HEALTHY 1 /* no failure recorded */

/*
 * The engine's DSP callback shape. The engine calls it on its own thread with
 * `length` bytes of interleaved signed 16-bit little-endian PCM at `buffer`,
 * lent for the duration of the call and modified in place. `dsp`, `channel`
 * and `user` are the engine's DSP handle, channel handle and the user value
 * given at registration; tovrin's callbacks ignore all three.
 */
typedef void(TOVRIN_CALLBACK *tovrin_dsp_proc)(uint32_t dsp, uint32_t channel, void *buffer,
                                               uint32_t length, void *user);

/*
 * The engine's sync callback shape: sync handle, channel handle, the sync's
 * data value and the user value given at registration. tovrin's failure
 * callback ignores all four.
 */
typedef void(TOVRIN_CALLBACK *tovrin_sync_proc)(uint32_t sync, uint32_t channel, uint32_t data,
                                                void *user);

/* ---- Volume boost ----------------------------------------------------------
 *
 * Each whole 16-bit sample s inside the buffer becomes s * gain, where the
 * product is formed exactly (in double precision, never rounded to single
 * first), truncated toward zero and then saturated to [-32768, 32767].
 * A NaN product (NaN gain, or 0 times an infinite gain) gives 0; an infinite
 * gain saturates by the product's sign. Gain 1.0 returns the buffer bit for
 * bit, 0.0 and -0.0 silence it, negative gains also invert the polarity.
 *
 * Lengths are in bytes. A trailing odd byte is left untouched, and nothing at
 * or past `length` is read or written; a length of 0 or a null buffer touches
 * nothing. The stereo callback scales a lone trailing sample of an incomplete
 * left/right pair as well.
 *
 * The gain is read with a relaxed atomic load once for every step of at most
 * 16 samples, so a change from another thread applies within 16 samples, and
 * the two samples of a stereo pair may be scaled by different gains. Any
 * number of callbacks may run at once. The callbacks allocate nothing, take
 * no lock and make no system call, and raise no invalid-operation, overflow
 * or divide-by-zero floating-point exception for any gain, so they are safe
 * on threads that run with those exceptions unmasked.
 *
 * Only register them on channels whose engine delivers 16-bit integer sample
 * data: they reinterpret the buffer as 16-bit samples, and floating-point data
 * would be destroyed.
 */

/*
 * Sets the shared gain of both DSP callbacks and returns 1. There is one gain
 * per loaded library file: every channel and every component of the process
 * that loads this same file shares it. Any value is stored unchanged, NaN and
 * infinities included. Callable at any time, from any thread, before
 * tovrin_init and after tovrin_free too; the gain is 1.0 when the library is
 * loaded and keeps its last value until it is unloaded.
 */
TOVRIN_API int32_t TOVRIN_CDECL tovrin_DSP_setVolume(float gain);

/*
 * Returns the DSP callback (a tovrin_dsp_proc) for a channel count: the
 * stereo callback for exactly 2, the mono callback for every other value.
 * The mono callback is correct for any channel count. Callable at any time.
 */
TOVRIN_API void *TOVRIN_CDECL tovrin_DSP_getProcAddress_boost(int32_t channels);

/* ---- Device-failure record -------------------------------------------------
 *
 * Documented order: tovrin_init once, before the failure callback is
 * registered and before the first tovrin_getDeviceStatus; then any number of
 * status and reset calls while the engine may call the failure callback;
 * tovrin_free once, after the callback can no longer be called. A further
 * tovrin_init starts a new cycle with the flag cleared.
 *
 * There is one flag per loaded library file, shared by every channel and every
 * component of the process that loads it: one component's tovrin_init or
 * tovrin_free acts on the others' record too.
 *
 * Calls out of that order are defined too: tovrin_init while already
 * initialised only clears the flag; tovrin_free without a matching
 * tovrin_init does nothing; tovrin_getDeviceStatus and the failure callback
 * without the lock read and record the flag all the same.
 *
 * Every call of this group may run at the same time as any other, from any
 * thread, so components that share the library file need not coordinate.
 * tovrin_init and tovrin_free take turns with each other; tovrin_free waits
 * for a failure callback or status poll that is inside the lock (each holds
 * it for one store or load) before destroying it. The failure callback and
 * tovrin_getDeviceStatus never wait for tovrin_init or tovrin_free: while one
 * of them is creating or destroying the lock, they record and read the flag
 * without it. What no call makes safe is unloading the library while the
 * engine may still call the callback.
 */

/*
 * Creates the lock that guards the failure flag (if it does not exist yet)
 * and clears the flag. Returns 1. Does not touch the gain.
 */
TOVRIN_API int32_t TOVRIN_CDECL tovrin_init(void);

/*
 * Destroys the lock (if it exists). Returns 1. A recorded failure stays
 * recorded until the next tovrin_init or tovrin_resetDeviceStatus.
 */
TOVRIN_API int32_t TOVRIN_CDECL tovrin_free(void);

/*
 * Returns TOVRIN_DEVICE_HEALTHY (1) if no failure is recorded and
 * TOVRIN_DEVICE_FAILED (0) if one is. Call it from the host's own thread.
 */
TOVRIN_API int32_t TOVRIN_CDECL tovrin_getDeviceStatus(void);

/*
 * Clears a recorded failure and returns 1. Takes no lock, so it may be called
 * at any time. When a reset and a failure report meet, the later one wins.
 */
TOVRIN_API int32_t TOVRIN_CDECL tovrin_resetDeviceStatus(void);

/*
 * Returns the failure callback (a tovrin_sync_proc) to register with the
 * engine as its device-failure notification. It records a failure whatever
 * its arguments. Callable at any time; always returns the same address.
 */
TOVRIN_API void *TOVRIN_CDECL tovrin_DSP_getProcAddress_deviceFail(void);

/*
 * The exports' own types, for a host that looks them up at run time (dlsym,
 * GetProcAddress) instead of linking. Copy each address that the lookup
 * returns into a variable of its type with memcpy: ISO C has no conversion
 * between object and function pointers, and -pedantic warns about a cast.
 * (C needs the (void) that C++ would leave out.)
 */
/* NOLINTBEGIN(modernize-redundant-void-arg) */
typedef int32_t(TOVRIN_CDECL *tovrin_DSP_setVolume_fn)(float gain);
typedef void *(TOVRIN_CDECL *tovrin_DSP_getProcAddress_boost_fn)(int32_t channels);
typedef int32_t(TOVRIN_CDECL *tovrin_init_fn)(void);
typedef int32_t(TOVRIN_CDECL *tovrin_free_fn)(void);
typedef int32_t(TOVRIN_CDECL *tovrin_getDeviceStatus_fn)(void);
typedef int32_t(TOVRIN_CDECL *tovrin_resetDeviceStatus_fn)(void);
typedef void *(TOVRIN_CDECL *tovrin_DSP_getProcAddress_deviceFail_fn)(void);

/*
 * Typed forms of the two getters, for C and C++ hosts: the same addresses,
 * already in the callback types, so that a host needs no memcpy of its own.
 * They are inline and static in this header, so the library exports nothing
 * more; each copies the address that the export returns (ISO C has no
 * conversion between object and function pointers; every platform tovrin
 * supports gives both one size and representation). Where the engine's
 * header declares its own callback types, cast the result to that type (a
 * cast between function pointer types is valid C and C++).
 */
static inline tovrin_dsp_proc tovrin_DSP_getProc_boost(int32_t channels) {
    void *address = tovrin_DSP_getProcAddress_boost(channels);
    tovrin_dsp_proc proc; /* NOLINT(cppcoreguidelines-init-variables): set by memcpy */
    memcpy(&proc, &address, sizeof proc);
    return proc;
}

static inline tovrin_sync_proc tovrin_DSP_getProc_deviceFail(void) {
    void *address = tovrin_DSP_getProcAddress_deviceFail();
    tovrin_sync_proc proc; /* NOLINT(cppcoreguidelines-init-variables): set by memcpy */
    memcpy(&proc, &address, sizeof proc);
    return proc;
}
/* NOLINTEND(modernize-redundant-void-arg) */

#ifdef __cplusplus
}
#endif

#endif /* TOVRIN_H */

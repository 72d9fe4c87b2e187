/* A stand-in for the audio engine, for the host tests in other languages. Its
 * registration functions take typed function pointers, as the engine's own
 * do and as many bindings declare them, so that each test shows how the
 * address that tovrin hands out is passed through such a parameter. It keeps
 * one DSP and one sync, calls them on request, and gives back the addresses
 * it was handed so that a test can check they arrived unchanged. */
#include "tovrin.h"

#include <stddef.h>
#include <string.h>

#if defined(_WIN32)
#define ENGINE_API __declspec(dllexport)
#else
#define ENGINE_API __attribute__((visibility("default")))
#endif

static tovrin_dsp_proc dsp_proc;
static void *dsp_user;
static uint32_t dsp_channel;
static tovrin_sync_proc sync_proc;
static void *sync_user;
static uint32_t sync_channel;

/* Registers a DSP function on a channel; returns its handle (1). */
ENGINE_API uint32_t engine_set_dsp(uint32_t channel, tovrin_dsp_proc proc, void *user) {
    dsp_proc = proc;
    dsp_user = user;
    dsp_channel = channel;
    return 1;
}

/* Registers the device-failure sync on a channel; returns its handle (2). */
ENGINE_API uint32_t engine_set_sync(uint32_t channel, tovrin_sync_proc proc, void *user) {
    sync_proc = proc;
    sync_user = user;
    sync_channel = channel;
    return 2;
}

/* Hands `length` bytes at `buffer` to the DSP; 0 when none is registered. */
ENGINE_API int32_t engine_play(void *buffer, uint32_t length) {
    if (dsp_proc == NULL) {
        return 0;
    }
    dsp_proc(1, dsp_channel, buffer, length, dsp_user);
    return 1;
}

/* Reports a device failure to the sync; 0 when none is registered. */
ENGINE_API int32_t engine_fail_device(void) {
    if (sync_proc == NULL) {
        return 0;
    }
    sync_proc(2, sync_channel, 0, sync_user);
    return 1;
}

/* The addresses registered, as untyped pointers (copied, since ISO C has no
 * conversion between function and object pointers). */
ENGINE_API void *engine_dsp_address(void) {
    void *address = NULL;
    memcpy(&address, &dsp_proc, sizeof address);
    return address;
}

ENGINE_API void *engine_sync_address(void) {
    void *address = NULL;
    memcpy(&address, &sync_proc, sizeof address);
    return address;
}

/* Removes both, as a host does before tovrin_free. */
ENGINE_API void engine_remove_all(void) {
    dsp_proc = NULL;
    sync_proc = NULL;
}

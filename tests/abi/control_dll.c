/* Deliberately faulty DLLs for the ABI host to reject, with the library's
 * seven exports and arithmetic but one fault each, chosen by the build:
 *
 * - CONTROL_CALLBACK and CONTROL_SETTER set the calling conventions of the
 *   callbacks and of tovrin_DSP_setVolume (the wrong-conventions control has
 *   cdecl callbacks and a stdcall setter);
 * - CONTROL_ALIGNED_SCRATCH makes each callback store to a 16-byte stack slot
 *   with an aligned SSE move, in a build told that the stack arrives 16-byte
 *   aligned: it faults when called with the 4-byte alignment the engine
 *   may use. */
#include <stdint.h>
#include <string.h>

#ifdef CONTROL_ALIGNED_SCRATCH
#include <emmintrin.h>
#endif

#define CONTROL_EXPORT __declspec(dllexport)

static float volume = 1.0f;
static int32_t device_failed = 0;

static void scratch(uint32_t value) {
#ifdef CONTROL_ALIGNED_SCRATCH
    __m128i slot;
    __asm__ volatile("movd %1, %%xmm0\n\tmovdqa %%xmm0, %0" : "=m"(slot) : "r"(value) : "xmm0");
#else
    (void)value;
#endif
}

static void scale(void *buffer, uint32_t length) {
    unsigned char *at = (unsigned char *)buffer;
    uint32_t samples;
    scratch(length);
    for (samples = length / 2; samples != 0; --samples, at += 2) {
        int16_t sample;
        double product;
        memcpy(&sample, at, sizeof sample);
        product = (double)sample * (double)volume;
        sample = product >= 32767.0    ? INT16_MAX
                 : product <= -32768.0 ? INT16_MIN
                                       : (int16_t)(int32_t)product;
        memcpy(at, &sample, sizeof sample);
    }
}

/* One DSP callback serves for every channel count. */
static void CONTROL_CALLBACK control_dsp(uint32_t dsp, uint32_t channel, void *buffer,
                                         uint32_t length, void *user) {
    (void)dsp;
    (void)channel;
    (void)user;
    scale(buffer, length);
}

static void CONTROL_CALLBACK control_device_fail(uint32_t sync, uint32_t channel, uint32_t data,
                                                 void *user) {
    (void)channel;
    (void)data;
    (void)user;
    scratch(sync);
    device_failed = 1;
}

CONTROL_EXPORT int32_t CONTROL_SETTER tovrin_DSP_setVolume(float gain) {
    volume = gain;
    return 1;
}

CONTROL_EXPORT void *__cdecl tovrin_DSP_getProcAddress_boost(int32_t channels) {
    (void)channels;
    return (void *)control_dsp;
}

CONTROL_EXPORT int32_t __cdecl tovrin_init(void) {
    device_failed = 0;
    return 1;
}

CONTROL_EXPORT int32_t __cdecl tovrin_free(void) {
    return 1;
}

CONTROL_EXPORT int32_t __cdecl tovrin_getDeviceStatus(void) {
    return device_failed ? 0 : 1;
}

CONTROL_EXPORT int32_t __cdecl tovrin_resetDeviceStatus(void) {
    device_failed = 0;
    return 1;
}

CONTROL_EXPORT void *__cdecl tovrin_DSP_getProcAddress_deviceFail(void) {
    return (void *)control_device_fail;
}

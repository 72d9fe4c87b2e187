/* A deliberately wrong DLL for the ABI host to reject: the same seven
 * exports and the same arithmetic as the library, but callbacks that leave
 * their arguments on the stack (cdecl) and a gain setter that removes its own
 * (stdcall). Only the calling conventions differ from a correct build. */
#include <stdint.h>
#include <string.h>

#define WRONG_EXPORT __declspec(dllexport)

static float volume = 1.0f;
static int32_t device_failed = 0;

static void scale(void *buffer, uint32_t length) {
    unsigned char *at = (unsigned char *)buffer;
    uint32_t samples;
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

static void __cdecl wrong_mono(uint32_t dsp, uint32_t channel, void *buffer, uint32_t length,
                               void *user) {
    (void)dsp;
    (void)channel;
    (void)user;
    scale(buffer, length);
}

static void __cdecl wrong_stereo(uint32_t dsp, uint32_t channel, void *buffer, uint32_t length,
                                 void *user) {
    (void)dsp;
    (void)channel;
    (void)user;
    scale(buffer, length);
}

static void __cdecl wrong_device_fail(uint32_t sync, uint32_t channel, uint32_t data, void *user) {
    (void)sync;
    (void)channel;
    (void)data;
    (void)user;
    device_failed = 1;
}

WRONG_EXPORT int32_t __stdcall tovrin_DSP_setVolume(float gain) {
    volume = gain;
    return 1;
}

WRONG_EXPORT void *__cdecl tovrin_DSP_getProcAddress_boost(int32_t channels) {
    return channels == 2 ? (void *)wrong_stereo : (void *)wrong_mono;
}

WRONG_EXPORT int32_t __cdecl tovrin_init(void) {
    device_failed = 0;
    return 1;
}

WRONG_EXPORT int32_t __cdecl tovrin_free(void) {
    return 1;
}

WRONG_EXPORT int32_t __cdecl tovrin_getDeviceStatus(void) {
    return device_failed ? 0 : 1;
}

WRONG_EXPORT int32_t __cdecl tovrin_resetDeviceStatus(void) {
    device_failed = 0;
    return 1;
}

WRONG_EXPORT void *__cdecl tovrin_DSP_getProcAddress_deviceFail(void) {
    return (void *)wrong_device_fail;
}

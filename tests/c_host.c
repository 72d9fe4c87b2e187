/* A host written in C: the header compiles as strict C, and the lifecycle
 * works through it. Exits non-zero on the first wrong result. */
#include "tovrin.h"

#include <stdio.h>

/* Walks one host session in order: init, gain, boost, reported failure, reset, free. Each step
   checks the state left by the one before, and a failed check is counted without stopping the run. */
static int failures = 0;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    int16_t samples[4] = {100, -100, 20000, -20000};
    tovrin_dsp_proc boost;
    tovrin_sync_proc fail;

    expect(tovrin_init() == 1, "tovrin_init returns 1");
    expect(tovrin_getDeviceStatus() == TOVRIN_DEVICE_HEALTHY, "healthy after init");

    /* The getters give untyped addresses, so these casts alone supply the signature and calling
       convention. */
    boost = (tovrin_dsp_proc)tovrin_DSP_getProcAddress_boost(2);
    fail = (tovrin_sync_proc)tovrin_DSP_getProcAddress_deviceFail();
    expect(tovrin_DSP_setVolume(2.0f) == 1, "tovrin_DSP_setVolume returns 1");
    /* The length is in bytes: 8 for these four samples. */
    boost(0, 0, samples, (uint32_t)sizeof samples, NULL);
    expect(samples[0] == 200 && samples[1] == -200, "gain 2.0 doubles");
    /* 20000 doubled is 40000, beyond 16 bits, so it clamps to 32767. */
    expect(samples[2] == 32767 && samples[3] == -32768, "gain 2.0 saturates");

    fail(0, 0, 0, NULL);
    expect(tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED, "failure recorded");
    expect(tovrin_resetDeviceStatus() == 1, "tovrin_resetDeviceStatus returns 1");
    expect(tovrin_getDeviceStatus() == TOVRIN_DEVICE_HEALTHY, "healthy after reset");
    expect(tovrin_free() == 1, "tovrin_free returns 1");

    if (failures == 0) {
        printf("C host: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}

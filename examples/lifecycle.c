/* The life of tovrin in a host, with this program playing the audio engine:
 * set up, take the callbacks, scale a few buffers at several gains, report a
 * device failure and notice it, then tear down. It checks every result on the
 * way and exits with status 1 at the first one that is wrong (the test suite
 * runs it so, in strict C with every warning). */
#include <tovrin.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "lifecycle: wrong result: %s\n", what);
        ++failures;
    }
}

static void print_buffer(const char *label, const int16_t *samples, int count) {
    int i;
    printf("%-22s", label);
    for (i = 0; i < count; ++i) {
        printf(" %6d", samples[i]);
    }
    printf("\n");
}

int main(void) {
    static const int16_t tone[8] = {0, 8000, 16000, 24000, -3, -8000, -16000, -24000};
    const float gains[3] = {0.5f, 1.25f, 2.0f};
    /* Each product truncated toward zero, then saturated to 16 bits. */
    static const int16_t boosted[3][8] = {
        {0, 4000, 8000, 12000, -1, -4000, -8000, -12000},
        {0, 10000, 20000, 30000, -3, -10000, -20000, -30000},
        {0, 16000, 32000, 32767, -6, -16000, -32000, -32768},
    };
    int16_t buffer[8];
    tovrin_dsp_proc boost;
    tovrin_sync_proc device_failed;
    void *address;
    int g, i;

    /* 1. Set up the failure record before registering anything. */
    check(tovrin_init() == 1, "tovrin_init returns 1");

    /* 2. Take the callbacks the host would register with the engine: the
     *    stereo one for a 2-channel, 16-bit stream, and the failure
     *    notification. The getters return untyped addresses; copying them
     *    into function pointers is the form ISO C allows. */
    address = tovrin_DSP_getProcAddress_boost(2);
    check(address != NULL && address != tovrin_DSP_getProcAddress_boost(1),
          "the stereo callback is not the mono one");
    memcpy(&boost, &address, sizeof boost);
    address = tovrin_DSP_getProcAddress_deviceFail();
    check(address != NULL, "the failure callback exists");
    memcpy(&device_failed, &address, sizeof device_failed);

    print_buffer("input (stereo pairs)", tone, 8);
    for (g = 0; g < 3; ++g) {
        char label[32];
        /* 3. The user moves the volume slider... */
        check(tovrin_DSP_setVolume(gains[g]) == 1, "tovrin_DSP_setVolume returns 1");
        /* 4. ...and the engine hands the callback its next buffer. */
        for (i = 0; i < 8; ++i) {
            buffer[i] = tone[i];
        }
        boost(1, 2, buffer, (uint32_t)sizeof buffer, NULL);
        snprintf(label, sizeof label, "gain %.2f", (double)gains[g]);
        print_buffer(label, buffer, 8);
        check(memcmp(buffer, boosted[g], sizeof buffer) == 0, label);
    }

    /* 5. The engine reports that the output device failed; the host polls,
     *    and on a failure resets first, then reacts: a failure reported
     *    while it reacts then stays recorded for its next poll. */
    printf("device status before failure: %d\n", tovrin_getDeviceStatus());
    check(tovrin_getDeviceStatus() == TOVRIN_DEVICE_HEALTHY, "healthy before the failure");
    device_failed(0, 0, 0, NULL);
    printf("device status after failure:  %d\n", tovrin_getDeviceStatus());
    check(tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED, "the failure is recorded");
    check(tovrin_resetDeviceStatus() == 1, "tovrin_resetDeviceStatus returns 1");
    printf("device status after reset:    %d\n", tovrin_getDeviceStatus());
    check(tovrin_getDeviceStatus() == TOVRIN_DEVICE_HEALTHY, "healthy after the reset");

    /* 6. The engine no longer calls the callbacks (a real host removes the
     *    DSP and the sync and stops or frees the channel first): tear down. */
    check(tovrin_free() == 1, "tovrin_free returns 1");
    return failures == 0 ? 0 : 1;
}

/* How long a new gain takes, in wall-clock time, on a real device: plays a
 * constant 16-bit stereo signal (44100 Hz) through tovrin's boost, and sets
 * a new gain CHANGES times, each 0.1 to 0.2 s after the last was heard. A
 * second DSP after the boost notes when the first sample of each new gain
 * passes through it and where in the stream it lies; the main thread then
 * waits for the device's position (BASS_ChannelGetPosition) to pass that
 * sample. It prints, for the changes, the time from tovrin_DSP_setVolume to
 * the DSP and to the device (least, median, most), and BASS's buffer
 * settings, which set both.
 *
 *   gain_latency DEVICE
 *
 * Exit status 0 once every change reached the DSP and the device, 1 if one
 * did not (or on an error of BASS's), 2 for bad arguments. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 199309L /* nanosleep, clock_gettime */
#include <time.h>
#else
#include <windows.h>
#endif

#include <bass.h>
#include <tovrin.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

#define CHANGES 12
#define LEVEL 1000 /* every input sample */

static double now(void) {
#ifdef _WIN32
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart / (double)frequency.QuadPart;
#else
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec + (double)time.tv_nsec / 1e9;
#endif
}

static void wait_ms(long ms) {
#ifdef _WIN32
    Sleep((DWORD)ms);
#else
    struct timespec wait;
    wait.tv_sec = ms / 1000;
    wait.tv_nsec = ms % 1000 * 1000000L;
    nanosleep(&wait, NULL);
#endif
}

/* Change k sets gain 2.0 when k is even, 1.0 when odd, from 1.0. */
static float gain_of(int change) {
    return change % 2 == 0 ? 2.0f : 1.0f;
}

/* Written by BASS's thread for each change it has seen, then published by
 * `reached` (the number of changes seen so far). */
static double dsp_time[CHANGES];
static QWORD dsp_byte[CHANGES];
static atomic_int reached;
static QWORD bytes_seen; /* BASS's thread only */

static void CALLBACK watch(HDSP handle, DWORD channel, void *buffer, DWORD length, void *user) {
    const short *samples = buffer;
    int change = atomic_load_explicit(&reached, memory_order_relaxed);
    DWORD i;
    (void)handle;
    (void)channel;
    (void)user;
    for (i = 0; change < CHANGES && i < length / 2; ++i) {
        if (samples[i] == (short)(LEVEL * gain_of(change))) {
            dsp_time[change] = now();
            dsp_byte[change] = bytes_seen + i * 2;
            atomic_store_explicit(&reached, change + 1, memory_order_release);
            break;
        }
    }
    bytes_seen += length;
}

static int compare(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* "least, median, most" of `count` values, in ms. */
static void summary(const char *what, double *values, int count) {
    qsort(values, (size_t)count, sizeof *values, compare);
    printf("%s: %.0f ms least, %.0f ms median, %.0f ms most\n", what, values[0] * 1e3,
           (values[(count - 1) / 2] + values[count / 2]) / 2 * 1e3, values[count - 1] * 1e3);
}

int main(int argc, char **argv) {
    /* Enough for 3 s before the first change and 1 s for each. */
    static short input[(CHANGES + 6) * 44100 * 2];
    double set_time[CHANGES], to_dsp[CHANGES], to_device[CHANGES];
    HSTREAM stream;
    HDSP boost = 0, watcher = 0;
    size_t i;
    int change, ok = 1;
    if (argc != 2) {
        fprintf(stderr, "usage: gain_latency DEVICE\n");
        return 2;
    }
    for (i = 0; i < sizeof input / sizeof *input; ++i) {
        input[i] = LEVEL;
    }
    if (!BASS_Init(atoi(argv[1]), 44100, 0, NULL, NULL)) {
        fprintf(stderr, "gain_latency: BASS_Init failed (error %d)\n", BASS_ErrorGetCode());
        return 1;
    }
    tovrin_init();
    tovrin_DSP_setVolume(1.0f);
    stream = BASS_StreamCreate(44100, 2, 0, STREAMPROC_PUSH, NULL);
    if (stream == 0 || !BASS_ChannelSetAttribute(stream, BASS_ATTRIB_NORAMP, 1.0f) ||
        (boost = BASS_ChannelSetDSP(stream, (DSPPROC *)tovrin_DSP_getProc_boost(2), NULL, 0)) ==
            0 ||
        (watcher = BASS_ChannelSetDSP(stream, watch, NULL, -1)) == 0 ||
        BASS_StreamPutData(stream, input, (DWORD)sizeof input | BASS_STREAMPROC_END) == (DWORD)-1 ||
        !BASS_ChannelPlay(stream, FALSE)) {
        fprintf(stderr, "gain_latency: setting up the stream failed (error %d)\n",
                BASS_ErrorGetCode());
        BASS_Free();
        return 1;
    }
    /* Past the first buffer, which the device can hold for up to 2 s. */
    wait_ms(3000);
    for (change = 0; change < CHANGES && ok; ++change) {
        set_time[change] = now();
        tovrin_DSP_setVolume(gain_of(change));
        /* Each wait bounded: 2 s to the DSP, 3 s more to the device. */
        while (atomic_load_explicit(&reached, memory_order_acquire) <= change && ok) {
            ok = now() - set_time[change] < 2.0;
            wait_ms(1);
        }
        while (ok && BASS_ChannelGetPosition(stream, BASS_POS_BYTE) < dsp_byte[change]) {
            ok = now() - set_time[change] < 5.0;
            wait_ms(1);
        }
        if (!ok) {
            fprintf(stderr, "gain_latency: change %d did not reach the %s\n", change + 1,
                    atomic_load(&reached) <= change ? "DSP" : "device");
            break;
        }
        to_device[change] = now() - set_time[change];
        to_dsp[change] = dsp_time[change] - set_time[change];
        /* 100 to 199 ms, so that the changes fall anywhere in BASS's period. */
        wait_ms(100 + change * 37 % 100);
    }
    /* The callbacks removed before the stream is freed and tovrin freed. */
    BASS_ChannelRemoveDSP(stream, watcher);
    BASS_ChannelRemoveDSP(stream, boost);
    BASS_StreamFree(stream);
    tovrin_free();
    if (ok) {
        printf("BASS_CONFIG_BUFFER %lu ms, BASS_CONFIG_UPDATEPERIOD %lu ms, %d changes of gain\n",
               (unsigned long)BASS_GetConfig(BASS_CONFIG_BUFFER),
               (unsigned long)BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD), CHANGES);
        summary("from tovrin_DSP_setVolume to the DSP", to_dsp, CHANGES);
        summary("from tovrin_DSP_setVolume to the device", to_device, CHANGES);
    }
    BASS_Free();
    return ok ? 0 : 1;
}

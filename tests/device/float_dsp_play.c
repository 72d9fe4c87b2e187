/* What the documentation warns of, made to happen on a real device: plays
 * 16-bit stereo PCM (44100 Hz) with BASS_CONFIG_FLOATDSP on, so that
 * tovrin's boost, which reads and writes 16-bit integers, is handed BASS's
 * floating-point DSP data. No host must do this; the device-failure stage
 * captures what reaches the device to show the damage.
 *
 *   float_dsp_play INPUT GAIN DEVICE [--16-bit]
 *
 * The start ramp is off (BASS_ATTRIB_NORAMP), as in the stage's exact runs.
 * Unlike a host, it leaves SIGPIPE as it is: the stage also plays it into a
 * device that is a pipe, to show that a reader that goes away kills it.
 * Exit status 0 once the stream has played to its end, 1 on an error of
 * BASS's, 2 for bad arguments. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#include <time.h>
#else
#include <windows.h>
#endif

#include <bass.h>
#include <tovrin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void wait_10_ms(void) {
#ifdef _WIN32
    Sleep(10);
#else
    const struct timespec wait = {0, 10000000L};
    nanosleep(&wait, NULL);
#endif
}

static int failed(const char *what) {
    fprintf(stderr, "float_dsp_play: %s failed (error %d)\n", what, BASS_ErrorGetCode());
    BASS_Free();
    return 1;
}

int main(int argc, char **argv) {
    FILE *file;
    static unsigned char input[1 << 24];
    size_t size;
    HSTREAM stream;
    long waited = 0, limit;
    DWORD flags = 0;
    if (argc == 5 && strcmp(argv[4], "--16-bit") == 0) {
        flags = BASS_DEVICE_16BITS;
    } else if (argc != 4) {
        fprintf(stderr, "usage: float_dsp_play INPUT GAIN DEVICE [--16-bit]\n");
        return 2;
    }
    if ((file = fopen(argv[1], "rb")) == NULL) {
        fprintf(stderr, "float_dsp_play: cannot read %s\n", argv[1]);
        return 2;
    }
    size = fread(input, 1, sizeof input, file);
    fclose(file);
    size -= size % 4;
    /* The audio's length in 10 ms steps, and 10 s more. */
    limit = (long)(size / 4 / 441) + 1000;
    if (!BASS_Init(atoi(argv[3]), 44100, flags, NULL, NULL)) {
        fprintf(stderr, "float_dsp_play: BASS_Init failed (error %d)\n", BASS_ErrorGetCode());
        return 1;
    }
    if (!BASS_SetConfig(BASS_CONFIG_FLOATDSP, TRUE)) {
        return failed("BASS_SetConfig(BASS_CONFIG_FLOATDSP)");
    }
    tovrin_init();
    tovrin_DSP_setVolume((float)atof(argv[2]));
    stream = BASS_StreamCreate(44100, 2, 0, STREAMPROC_PUSH, NULL);
    if (stream == 0 || !BASS_ChannelSetAttribute(stream, BASS_ATTRIB_NORAMP, 1.0f) ||
        BASS_ChannelSetDSP(stream, (DSPPROC *)tovrin_DSP_getProc_boost(2), NULL, 0) == 0 ||
        BASS_StreamPutData(stream, input, (DWORD)size | BASS_STREAMPROC_END) == (DWORD)-1 ||
        !BASS_ChannelPlay(stream, FALSE)) {
        return failed("setting up the stream");
    }
    while (BASS_ChannelIsActive(stream) != BASS_ACTIVE_STOPPED && waited++ < limit) {
        wait_10_ms();
    }
    BASS_StreamFree(stream);
    tovrin_free();
    BASS_Free();
    if (waited > limit) {
        fprintf(stderr, "float_dsp_play: the stream did not play to its end\n");
        return 1;
    }
    printf("played %lu bytes with BASS_CONFIG_FLOATDSP on\n", (unsigned long)size);
    return 0;
}

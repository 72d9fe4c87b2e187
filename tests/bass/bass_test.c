/* The stand-in engine against its documented behaviour: DSP functions in
 * priority order and removed when asked, the data they see (16-bit, or float
 * with BASS_CONFIG_FLOATDSP on), device-failure syncs, channel information
 * and the error codes the host programs rely on. */
#include "bass.h"

#include <stdio.h>
#include <string.h>

static int failures;
static char calls[64];
static float seen_float;

#define EXPECT(condition)                                                                          \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: FAILED: %s\n", __FILE__, __LINE__, #condition);                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Each DSP appends its letter (its user value) and adds 1 to every sample. */
static void BASS_CALL mark(HDSP dsp, DWORD channel, void *buffer, DWORD length, void *user) {
    int16_t *samples = buffer;
    DWORD i;
    (void)dsp;
    (void)channel;
    strncat(calls, user, 1);
    for (i = 0; i < length / 2; ++i) {
        samples[i] = (int16_t)(samples[i] + 1);
    }
}

static void BASS_CALL see_float(HDSP dsp, DWORD channel, void *buffer, DWORD length, void *user) {
    (void)dsp;
    (void)channel;
    (void)user;
    memcpy(&seen_float, buffer, sizeof seen_float);
    ((float *)buffer)[0] *= 2.0f;
    EXPECT(length == 8); /* two 16-bit samples became two floats */
}

static void BASS_CALL count_sync(HSYNC sync, DWORD channel, DWORD data, void *user) {
    (void)sync;
    (void)channel;
    (void)data;
    ++*(int *)user;
}

static HSTREAM stream_of(DWORD flags, const int16_t *samples, DWORD bytes) {
    HSTREAM stream = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE | flags, STREAMPROC_PUSH, NULL);
    EXPECT(stream != 0);
    EXPECT(BASS_StreamPutData(stream, samples, bytes) == bytes);
    return stream;
}

int main(void) {
    const int16_t input[4] = {100, -100, 16384, -32768};
    int16_t output[4];
    BASS_CHANNELINFO info;
    HSTREAM stream;
    HDSP low, high, later;
    HSYNC sync;
    int synced = 0;

    EXPECT(BASS_StreamCreate(44100, 2, 0, STREAMPROC_PUSH, NULL) == 0);
    EXPECT(BASS_ErrorGetCode() == BASS_ERROR_INIT);
    EXPECT(BASS_Init(0, 44100, 0, NULL, NULL));
    EXPECT(!BASS_Init(0, 44100, 0, NULL, NULL) && BASS_ErrorGetCode() == BASS_ERROR_ALREADY);

    /* Priority order, highest first, equals in the order set; removal. */
    stream = stream_of(0, input, sizeof input);
    low = BASS_ChannelSetDSP(stream, mark, "l", -1);
    high = BASS_ChannelSetDSP(stream, mark, "h", 5);
    later = BASS_ChannelSetDSP(stream, mark, "s", 5);
    EXPECT(low != 0 && high != 0 && later != 0 && low != high);
    EXPECT(BASS_ChannelGetData(stream, output, 4) == 4);
    EXPECT(strcmp(calls, "hsl") == 0);
    EXPECT(output[0] == 103 && output[1] == -97);
    EXPECT(BASS_ChannelRemoveDSP(stream, high));
    EXPECT(!BASS_ChannelRemoveDSP(stream, high) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);
    calls[0] = '\0';
    /* Whole sample frames only: 7 bytes give one stereo frame. */
    EXPECT(BASS_ChannelGetData(stream, output, 7) == 4);
    EXPECT(strcmp(calls, "sl") == 0 && output[0] == 16386 && output[1] == -32766);
    EXPECT(BASS_ChannelGetData(stream, output, 4) == (DWORD)-1);
    EXPECT(BASS_ErrorGetCode() == BASS_ERROR_ENDED);

    /* Channel information. */
    EXPECT(BASS_ChannelGetInfo(stream, &info) && info.chans == 2 && info.freq == 44100);
    EXPECT(!(info.flags & (BASS_SAMPLE_FLOAT | BASS_SAMPLE_8BITS)));
    EXPECT(BASS_StreamFree(stream));
    EXPECT(!BASS_ChannelGetInfo(stream, &info) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);
    stream = stream_of(BASS_SAMPLE_FLOAT, input, sizeof input);
    EXPECT(BASS_ChannelGetInfo(stream, &info) && (info.flags & BASS_SAMPLE_FLOAT));
    BASS_StreamFree(stream);

    /* BASS_CONFIG_FLOATDSP: a 16-bit stream's DSPs get floats in [-1, 1). */
    EXPECT(BASS_GetConfig(BASS_CONFIG_FLOATDSP) == 0);
    EXPECT(BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1) && BASS_GetConfig(BASS_CONFIG_FLOATDSP) == 1);
    stream = stream_of(0, input, sizeof input);
    BASS_ChannelSetDSP(stream, see_float, NULL, 0);
    EXPECT(BASS_ChannelGetData(stream, output, 4) == 4);
    EXPECT(seen_float == 100.0f / 32768.0f && output[0] == 200 && output[1] == -100);
    EXPECT(BASS_SetConfig(BASS_CONFIG_FLOATDSP, 0));
    BASS_StreamFree(stream);

    /* Device-failure syncs: called on a failure until removed; other sync
     * types are not the stand-in's. */
    stream = stream_of(0, input, sizeof input);
    EXPECT(BASS_ChannelSetSync(stream, 0, 0, count_sync, &synced) == 0);
    EXPECT(BASS_ErrorGetCode() == BASS_ERROR_ILLTYPE);
    sync = BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL, 0, count_sync, &synced);
    EXPECT(sync != 0);
    EXPECT(BASS_StandIn_FailDevice() == 1 && synced == 1);
    EXPECT(BASS_ChannelRemoveSync(stream, sync));
    EXPECT(BASS_StandIn_FailDevice() == 0 && synced == 1);
    EXPECT(BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL | BASS_SYNC_ONETIME, 0, count_sync,
                               &synced) != 0);
    EXPECT(BASS_StandIn_FailDevice() == 1 && BASS_StandIn_FailDevice() == 0 && synced == 2);
    EXPECT(!BASS_ChannelSetDSP(0, mark, NULL, 0) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);

    EXPECT(BASS_Free());
    EXPECT(!BASS_ChannelGetInfo(stream, &info));
    if (failures == 0) {
        printf("stand-in engine: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}

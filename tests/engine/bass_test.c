/* What the host programs rely on the engine for, checked against the real
 * engine wherever its SDK is present and against the stand-in everywhere, so
 * that the two cannot drift apart: a push stream ends only when its end is
 * put, takes and gives whole sample frames only, runs its DSP functions in
 * priority order (on floats with BASS_CONFIG_FLOATDSP on), fires its syncs,
 * describes itself, and fails with the error codes the hosts read; the "no
 * sound" device is listed, and reopened in place (BASS_DEVICE_REINIT) with
 * its streams kept; the start ramp is a switch of channels that play. */
#include <bass.h>

#include <stdio.h>
#include <string.h>

static int failures;
static char calls[64];

#define EXPECT(condition)                                                                          \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: FAILED: %s (error %d)\n", __FILE__, __LINE__, #condition,      \
                    BASS_ErrorGetCode());                                                          \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* A call that fails with `code`: the result is its failure value and the
 * engine's error code is `code`. */
#define EXPECT_ERROR(call, failure, code)                                                          \
    do {                                                                                           \
        EXPECT((call) == (failure));                                                               \
        EXPECT(BASS_ErrorGetCode() == (code));                                                     \
    } while (0)

/* Each DSP appends its letter (its user value) and adds 1 to every sample. */
static void CALLBACK mark(HDSP dsp, DWORD channel, void *buffer, DWORD length, void *user) {
    short *samples = buffer;
    DWORD i;
    (void)dsp;
    (void)channel;
    strncat(calls, user, 1);
    for (i = 0; i < length / 2; ++i) {
        samples[i] = (short)(samples[i] + 1);
    }
}

/* Scales float DSP data by 1.5, after noting the first value and the length. */
static float seen_float;
static DWORD seen_length;
static void CALLBACK scale_floats(HDSP dsp, DWORD channel, void *buffer, DWORD length, void *user) {
    float *samples = buffer;
    DWORD i;
    (void)dsp;
    (void)channel;
    (void)user;
    seen_float = samples[0];
    seen_length = length;
    for (i = 0; i < length / sizeof *samples; ++i) {
        samples[i] *= 1.5f;
    }
}

static void CALLBACK count_sync(HSYNC sync, DWORD channel, DWORD data, void *user) {
    (void)sync;
    (void)channel;
    (void)data;
    ++*(int *)user;
}

static HSTREAM push_stream(DWORD chans, DWORD flags) {
    HSTREAM stream =
        BASS_StreamCreate(44100, chans, BASS_STREAM_DECODE | flags, STREAMPROC_PUSH, NULL);
    EXPECT(stream != 0);
    return stream;
}

static void push_streams_end_only_when_told(void) {
    const short input[4] = {100, -100, 16384, -32768};
    short output[8];
    HSTREAM stream = push_stream(2, 0);
    /* Whole stereo frames only: a refused put queues nothing. */
    EXPECT_ERROR(BASS_StreamPutData(stream, input, 3), (DWORD)-1, BASS_ERROR_ILLPARAM);
    EXPECT_ERROR(BASS_StreamPutData(stream, input, 6), (DWORD)-1, BASS_ERROR_ILLPARAM);
    EXPECT(BASS_StreamPutData(stream, input, 8) == 8);
    /* Less than a frame asked for gives nothing; then whole frames. */
    EXPECT_ERROR(BASS_ChannelGetData(stream, output, 3), 0, BASS_OK);
    EXPECT(BASS_ChannelGetData(stream, output, 7) == 4);
    EXPECT(output[0] == 100 && output[1] == -100);
    EXPECT(BASS_ChannelGetData(stream, output, sizeof output) == 4);
    EXPECT(output[0] == 16384 && output[1] == -32768);
    /* Drained but not ended: 0 bytes, no error, on every read. */
    EXPECT_ERROR(BASS_ChannelGetData(stream, output, sizeof output), 0, BASS_OK);
    EXPECT_ERROR(BASS_ChannelGetData(stream, output, sizeof output), 0, BASS_OK);
    /* The end, with the last data: the rest, then -1 for ever. */
    EXPECT(BASS_StreamPutData(stream, input, 8 | BASS_STREAMPROC_END) == 8);
    EXPECT_ERROR(BASS_StreamPutData(stream, input, 4), (DWORD)-1, BASS_ERROR_ENDED);
    EXPECT(BASS_ChannelGetData(stream, output, sizeof output) == 8);
    EXPECT_ERROR(BASS_ChannelGetData(stream, output, sizeof output), (DWORD)-1, BASS_ERROR_ENDED);
    EXPECT_ERROR(BASS_ChannelGetData(stream, output, sizeof output), (DWORD)-1, BASS_ERROR_ENDED);
    EXPECT(BASS_StreamFree(stream));

    /* A stream ended with no data at all; a mono stream's frames. */
    stream = push_stream(1, 0);
    EXPECT(BASS_StreamPutData(stream, NULL, BASS_STREAMPROC_END) == 0);
    EXPECT_ERROR(BASS_ChannelGetData(stream, output, sizeof output), (DWORD)-1, BASS_ERROR_ENDED);
    EXPECT(BASS_StreamFree(stream));
    stream = push_stream(1, 0);
    EXPECT_ERROR(BASS_StreamPutData(stream, input, 3), (DWORD)-1, BASS_ERROR_ILLPARAM);
    EXPECT(BASS_StreamPutData(stream, input, 2 | BASS_STREAMPROC_END) == 2);
    EXPECT(BASS_ChannelGetData(stream, output, 3) == 2);
    EXPECT(BASS_StreamFree(stream));
    EXPECT_ERROR(BASS_StreamFree(stream), FALSE, BASS_ERROR_HANDLE);
}

static void dsps_run_in_priority_order(void) {
    const short input[4] = {100, -100, 16384, -32768};
    short output[4];
    HSTREAM stream = push_stream(2, 0);
    HDSP low, high, later;
    calls[0] = '\0';
    EXPECT(BASS_StreamPutData(stream, input, sizeof input | BASS_STREAMPROC_END) == sizeof input);
    low = BASS_ChannelSetDSP(stream, mark, "l", -1);
    high = BASS_ChannelSetDSP(stream, mark, "h", 5);
    later = BASS_ChannelSetDSP(stream, mark, "s", 5);
    EXPECT(low != 0 && high != 0 && later != 0 && low != high);
    EXPECT(BASS_ChannelGetData(stream, output, 4) == 4);
    EXPECT(strcmp(calls, "hsl") == 0);
    EXPECT(output[0] == 103 && output[1] == -97);
    EXPECT(BASS_ChannelRemoveDSP(stream, high));
    EXPECT_ERROR(BASS_ChannelRemoveDSP(stream, high), FALSE, BASS_ERROR_HANDLE);
    calls[0] = '\0';
    EXPECT(BASS_ChannelGetData(stream, output, 4) == 4);
    EXPECT(strcmp(calls, "sl") == 0 && output[0] == 16386 && output[1] == -32766);
    EXPECT_ERROR(BASS_ChannelSetDSP(stream, NULL, NULL, 0), 0, BASS_ERROR_ILLPARAM);
    EXPECT_ERROR(BASS_ChannelSetDSP(0, mark, NULL, 0), 0, BASS_ERROR_HANDLE);
    EXPECT(BASS_StreamFree(stream));
}

static void float_dsp_converts_and_rounds(void) {
    /* x1.5 on even samples is exact, and clipped at the ends of the range.
     * (Halves are not: the x86 builds round them to nearest, the ARM builds
     * toward zero.) */
    const short input[10] = {2, -2, 6, -6, 1000, -1000, 21844, -21844, 30000, -30000};
    const short expected[10] = {3, -3, 9, -9, 1500, -1500, 32766, -32766, 32767, -32768};
    short output[10];
    size_t i;
    HSTREAM stream;
    EXPECT(BASS_GetConfig(BASS_CONFIG_FLOATDSP) == 0);
    EXPECT(BASS_SetConfig(BASS_CONFIG_FLOATDSP, TRUE));
    EXPECT(BASS_GetConfig(BASS_CONFIG_FLOATDSP) == TRUE);
    stream = push_stream(2, 0);
    EXPECT(BASS_ChannelSetDSP(stream, scale_floats, NULL, 0) != 0);
    EXPECT(BASS_StreamPutData(stream, input, sizeof input | BASS_STREAMPROC_END) == sizeof input);
    EXPECT(BASS_ChannelGetData(stream, output, sizeof output) == sizeof output);
    EXPECT(seen_float == 2.0f / 32768.0f && seen_length == 2 * sizeof output);
    for (i = 0; i < sizeof output / sizeof output[0]; ++i) {
        if (output[i] != expected[i]) {
            fprintf(stderr, "%s:%d: FAILED: float DSP: %d x 1.5 came back as %d, not %d\n",
                    __FILE__, __LINE__, input[i], output[i], expected[i]);
            ++failures;
        }
    }
    EXPECT(BASS_StreamFree(stream));
    EXPECT(BASS_SetConfig(BASS_CONFIG_FLOATDSP, FALSE));
    EXPECT(BASS_GetConfig(BASS_CONFIG_FLOATDSP) == 0);
}

static void channels_describe_themselves(void) {
    static const struct {
        int line;
        DWORD chans, flags;
    } cases[] = {
        {__LINE__, 2, 0},
        {__LINE__, 1, 0},
        {__LINE__, 1, BASS_SAMPLE_FLOAT},
        {__LINE__, 6, BASS_SAMPLE_8BITS},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        BASS_CHANNELINFO info;
        HSTREAM stream = push_stream(cases[i].chans, cases[i].flags);
        memset(&info, 0xA5, sizeof info);
        EXPECT(BASS_ChannelGetInfo(stream, &info));
        if (info.freq != 44100 || info.chans != cases[i].chans ||
            info.flags != (BASS_STREAM_DECODE | cases[i].flags) ||
            info.ctype != BASS_CTYPE_STREAM || info.origres != 0 || info.plugin != 0 ||
            info.sample != 0 || info.filename != NULL) {
            fprintf(stderr,
                    "%s:%d: FAILED: the channel's information: %lu Hz, %lu channels, "
                    "flags 0x%lx, ctype 0x%lx, origres %lu\n",
                    __FILE__, cases[i].line, (unsigned long)info.freq, (unsigned long)info.chans,
                    (unsigned long)info.flags, (unsigned long)info.ctype,
                    (unsigned long)info.origres);
            ++failures;
        }
        EXPECT(BASS_StreamFree(stream));
        EXPECT_ERROR(BASS_ChannelGetInfo(stream, &info), FALSE, BASS_ERROR_HANDLE);
    }
    EXPECT_ERROR(BASS_StreamCreate(44100, 0, BASS_STREAM_DECODE, STREAMPROC_PUSH, NULL), 0,
                 BASS_ERROR_FORMAT);
    EXPECT_ERROR(BASS_StreamCreate(0, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, NULL), 0,
                 BASS_ERROR_FORMAT);
}

static void syncs_fire_and_go(void) {
    const short input[8] = {0};
    short output[8];
    int at_position = 0, failed = 0;
    HSTREAM stream = push_stream(2, 0);
    HSYNC position, device;
    EXPECT(BASS_StreamPutData(stream, input, sizeof input | BASS_STREAMPROC_END) == sizeof input);
    /* Type 0 is a position sync, here at the third frame: it fires in the
     * read that reaches it, and once. */
    position = BASS_ChannelSetSync(stream, BASS_SYNC_POS, 8, count_sync, &at_position);
    device = BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL, 0, count_sync, &failed);
    EXPECT(position != 0 && device != 0 && position != device);
    EXPECT_ERROR(BASS_ChannelSetSync(stream, 99, 0, count_sync, NULL), 0, BASS_ERROR_ILLTYPE);
    EXPECT(BASS_ChannelGetData(stream, output, 4) == 4 && at_position == 0);
    EXPECT(BASS_ChannelGetData(stream, output, 4) == 4 && at_position == 1);
    EXPECT(BASS_ChannelGetData(stream, output, sizeof output) == sizeof input - 8);
    EXPECT(at_position == 1 && failed == 0);
    EXPECT(BASS_ChannelRemoveSync(stream, device));
    EXPECT_ERROR(BASS_ChannelRemoveSync(stream, device), FALSE, BASS_ERROR_HANDLE);
    EXPECT(BASS_StreamFree(stream));
}

static void the_device_is_reopened_in_place(void) {
    BASS_DEVICEINFO device;
    BASS_CHANNELINFO info;
    HSTREAM stream = push_stream(2, 0);
    memset(&device, 0, sizeof device);
    EXPECT(BASS_GetDeviceInfo(0, &device));
    EXPECT(device.name != NULL && strcmp(device.name, "No sound") == 0 && device.driver == NULL);
    EXPECT(device.flags == (BASS_DEVICE_ENABLED | BASS_DEVICE_INIT));
    EXPECT_ERROR(BASS_GetDeviceInfo(9999, &device), FALSE, BASS_ERROR_DEVICE);
    /* What a host does after a failure: the stream lives on. */
    EXPECT(BASS_Init(0, 44100, BASS_DEVICE_REINIT, NULL, NULL));
    EXPECT(BASS_ChannelGetInfo(stream, &info) && info.chans == 2);
    EXPECT_ERROR(BASS_Init(9999, 44100, BASS_DEVICE_REINIT, NULL, NULL), FALSE, BASS_ERROR_DEVICE);
    EXPECT(BASS_StreamFree(stream));
}

/* A decoding channel refuses the ramp's switch: with BASS_ERROR_ILLTYPE
 * since 2.4.18, with BASS_ERROR_NOTAVAIL in 2.4.16. */
static void only_a_playing_channel_has_a_ramp(DWORD version) {
    HSTREAM decoding = push_stream(2, 0);
    HSTREAM playing = BASS_StreamCreate(44100, 2, 0, STREAMPROC_PUSH, NULL);
    EXPECT(playing != 0);
    EXPECT(BASS_ChannelSetAttribute(playing, BASS_ATTRIB_NORAMP, 1.0f));
    EXPECT_ERROR(BASS_ChannelSetAttribute(decoding, BASS_ATTRIB_NORAMP, 1.0f), FALSE,
                 version >= 0x02041200 ? BASS_ERROR_ILLTYPE : BASS_ERROR_NOTAVAIL);
    EXPECT_ERROR(BASS_ChannelSetAttribute(playing, 999, 1.0f), FALSE, BASS_ERROR_ILLTYPE);
    EXPECT_ERROR(BASS_ChannelSetAttribute(0, BASS_ATTRIB_NORAMP, 1.0f), FALSE, BASS_ERROR_HANDLE);
    EXPECT(BASS_StreamFree(decoding) && BASS_StreamFree(playing));
}

/* A decoding stream's position is the bytes it has handed out. */
static void a_decoding_position_counts_what_was_read(void) {
    static short frames[64];
    HSTREAM stream = push_stream(2, 0);
    EXPECT(BASS_ChannelGetPosition(stream, BASS_POS_BYTE) == 0);
    EXPECT(BASS_StreamPutData(stream, frames, sizeof frames) == sizeof frames);
    EXPECT(BASS_ChannelGetData(stream, frames, 40) == 40);
    EXPECT(BASS_ChannelGetPosition(stream, BASS_POS_BYTE) == 40);
    EXPECT_ERROR(BASS_ChannelGetPosition(0, BASS_POS_BYTE), (QWORD)-1, BASS_ERROR_HANDLE);
    EXPECT(BASS_StreamFree(stream));
}

int main(void) {
    HSTREAM stream;
    BASS_CHANNELINFO info;
    DWORD version = BASS_GetVersion();
    EXPECT_ERROR(BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, NULL), 0,
                 BASS_ERROR_INIT);
    EXPECT_ERROR(BASS_Free(), FALSE, BASS_ERROR_INIT);
    EXPECT_ERROR(BASS_Init(99, 44100, 0, NULL, NULL), FALSE, BASS_ERROR_DEVICE);
    {
        BASS_DEVICEINFO device;
        EXPECT(BASS_GetDeviceInfo(0, &device) && device.flags == BASS_DEVICE_ENABLED);
    }
    EXPECT(BASS_Init(0, 44100, 0, NULL, NULL));
    EXPECT_ERROR(BASS_Init(0, 44100, 0, NULL, NULL), FALSE, BASS_ERROR_ALREADY);
    /* An option that no version has: -1 is the error, not a value. */
    EXPECT_ERROR(BASS_GetConfig(0x7FFF0000), (DWORD)-1, BASS_ERROR_ILLPARAM);
    EXPECT_ERROR(BASS_SetConfig(0x7FFF0000, 1), FALSE, BASS_ERROR_ILLPARAM);

    push_streams_end_only_when_told();
    dsps_run_in_priority_order();
    float_dsp_converts_and_rounds();
    channels_describe_themselves();
    syncs_fire_and_go();
    the_device_is_reopened_in_place();
    only_a_playing_channel_has_a_ramp(version);
    a_decoding_position_counts_what_was_read();

    /* BASS_Free frees every stream. */
    stream = push_stream(2, 0);
    EXPECT(BASS_Free());
    EXPECT_ERROR(BASS_ChannelGetInfo(stream, &info), FALSE, BASS_ERROR_HANDLE);
    EXPECT_ERROR(BASS_Free(), FALSE, BASS_ERROR_INIT);
    if (failures == 0) {
        printf("engine behaviour of BASS %lu.%lu.%lu.%lu: all checks passed\n",
               (unsigned long)(version >> 24), (unsigned long)(version >> 16 & 0xFF),
               (unsigned long)(version >> 8 & 0xFF), (unsigned long)(version & 0xFF));
    }
    return failures == 0 ? 0 : 1;
}

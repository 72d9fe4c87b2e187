/*
 * A whole host of tovrin in C: boosts raw PCM (stereo, 44100 Hz) through a
 * BASS decoding stream with tovrin's DSP callback, and watches for a device
 * failure with tovrin's sync callback.
 *
 *   boost_host INPUT OUTPUT GAIN [s16|u8|f32]
 *
 * INPUT holds interleaved little-endian samples in the given format (s16 by
 * default); OUTPUT, which must not exist yet, gets the boosted samples. A
 * channel whose DSP data would not be 16-bit integers is refused with a
 * message and status 1, as is any other error; OUTPUT is then not left
 * behind.
 */
#include <bass.h>
#include <tovrin.h>

#include <stdio.h>
#include <stdlib.h>

#define FREQUENCY 44100
#define CHANNELS 2

/* The whole of a file, or NULL; `size` gets its length. */
static unsigned char *read_file(const char *path, long *size) {
    FILE *file = fopen(path, "rb");
    unsigned char *data = NULL;
    if (file != NULL && fseek(file, 0, SEEK_END) == 0 && (*size = ftell(file)) >= 0 &&
        fseek(file, 0, SEEK_SET) == 0 && (data = malloc((size_t)*size + 1)) != NULL &&
        fread(data, 1, (size_t)*size, file) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    if (file != NULL) {
        fclose(file);
    }
    return data;
}

/* Why tovrin's gain callbacks cannot run on this channel, or NULL if they
 * can: they need 16-bit integer samples in the DSP buffers. */
static const char *unsuitable(HSTREAM stream) {
    BASS_CHANNELINFO info;
    if (!BASS_ChannelGetInfo(stream, &info)) {
        return "BASS_ChannelGetInfo failed";
    }
    if (info.flags & BASS_SAMPLE_FLOAT) {
        return "the channel has 32-bit floating-point samples";
    }
    if (info.flags & BASS_SAMPLE_8BITS) {
        return "the channel has 8-bit samples";
    }
    if (BASS_GetConfig(BASS_CONFIG_FLOATDSP)) {
        return "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data";
    }
    return NULL;
}

/* Boosts `stream`, a suitable channel, into `out`; 0 on success. */
static int boost(HSTREAM stream, FILE *out, float gain) {
    static unsigned char buffer[4096];
    BASS_CHANNELINFO info;
    HDSP dsp;
    HSYNC sync;
    DWORD got;
    int status = 0;
    BASS_ChannelGetInfo(stream, &info);
    /* The engine's callback types have the shapes and conventions of
     * tovrin's; the cast only renames the type. */
    dsp = BASS_ChannelSetDSP(stream, (DSPPROC *)tovrin_DSP_getProc_boost((int32_t)info.chans), NULL,
                             0);
    sync = BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL, 0,
                               (SYNCPROC *)tovrin_DSP_getProc_deviceFail(), NULL);
    if (dsp == 0 || sync == 0) {
        fprintf(stderr, "cannot register tovrin's callbacks (error %d)\n", BASS_ErrorGetCode());
        status = 1;
    }
    tovrin_DSP_setVolume(gain);
    while (status == 0 && (got = BASS_ChannelGetData(stream, buffer, sizeof buffer)) != (DWORD)-1) {
        if (fwrite(buffer, 1, got, out) != got) {
            fprintf(stderr, "cannot write the output\n");
            status = 1;
        }
        /* Poll after each buffer: on a failure reset first, then react. */
        if (tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED) {
            tovrin_resetDeviceStatus();
            printf("device failure seen; status reset, carrying on\n");
        }
    }
    if (status == 0 && BASS_ErrorGetCode() != BASS_ERROR_ENDED) {
        fprintf(stderr, "BASS_ChannelGetData failed (error %d)\n", BASS_ErrorGetCode());
        status = 1;
    }
    BASS_ChannelRemoveDSP(stream, dsp);
    BASS_ChannelRemoveSync(stream, sync);
    return status;
}

int main(int argc, char **argv) {
    const char *format = argc > 4 ? argv[4] : "s16";
    DWORD flags = BASS_STREAM_DECODE;
    unsigned char *input;
    const char *why;
    char *end;
    double gain;
    long size = 0;
    FILE *out;
    HSTREAM stream;
    int status = 1;
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s INPUT OUTPUT GAIN [s16|u8|f32]\n", argv[0]);
        return 2;
    }
    gain = strtod(argv[3], &end);
    if (end == argv[3] || *end != '\0') {
        fprintf(stderr, "GAIN must be a number, not '%s'\n", argv[3]);
        return 2;
    }
    if (format[0] == 'u') {
        flags |= BASS_SAMPLE_8BITS;
    } else if (format[0] == 'f') {
        flags |= BASS_SAMPLE_FLOAT;
    }
    if ((input = read_file(argv[1], &size)) == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (!BASS_Init(0, FREQUENCY, 0, NULL, NULL)) {
        fprintf(stderr, "BASS_Init failed (error %d)\n", BASS_ErrorGetCode());
        free(input);
        return 1;
    }
    tovrin_init();
    stream = BASS_StreamCreate(FREQUENCY, CHANNELS, flags, STREAMPROC_PUSH, NULL);
    BASS_StreamPutData(stream, input, (DWORD)size);
    free(input);
    if ((why = unsuitable(stream)) != NULL) {
        fprintf(stderr, "refused: %s; tovrin's boost needs 16-bit integer samples\n", why);
    } else if ((out = fopen(argv[2], "rb")) != NULL) {
        fclose(out);
        fprintf(stderr, "%s exists already; give a new file\n", argv[2]);
    } else if ((out = fopen(argv[2], "wb")) == NULL) {
        fprintf(stderr, "cannot create %s\n", argv[2]);
    } else {
        status = boost(stream, out, (float)gain);
        if (fclose(out) != 0 || status != 0) {
            remove(argv[2]); /* whole or not at all */
            status = 1;
        }
    }
    /* The DSP and the sync are removed: free the stream, then tovrin's lock. */
    BASS_StreamFree(stream);
    tovrin_free();
    BASS_Free();
    return status;
}

/*
 * A whole host of tovrin in C: boosts raw PCM (44100 Hz) through a BASS
 * stream with tovrin's DSP callback, and watches for a device failure with
 * tovrin's sync callback.
 *
 *   boost_host INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32]
 *              [--float-dsp] [--play]
 *
 * INPUT holds interleaved little-endian samples in the given format (s16 by
 * default) with N channels (2 by default); OUTPUT, which must not exist yet,
 * gets the boosted samples. --float-dsp turns BASS_CONFIG_FLOATDSP on first,
 * as a host's other components might. A channel whose DSP data would not be
 * 16-bit integers is refused with a message and status 1, as is an input
 * that is not whole sample frames and any other error; OUTPUT is then not
 * left behind. OUTPUT is written whole or not at all: into OUTPUT.part, then
 * renamed.
 *
 * By default the stream decodes: the host pulls the boosted data itself.
 * With --play, BASS plays the stream on its "no sound" device and calls the
 * callbacks on its own update thread; a second DSP function after tovrin's
 * copies what goes to the device into OUTPUT.
 */
#ifdef _WIN32
#include <windows.h> /* Sleep */
#else
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#include <time.h>
#endif

#include <bass.h>
#include <tovrin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FREQUENCY 44100
#define MAX_CHANNELS 32
/* BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length. */
#define MAX_INPUT 0x7FFFFFFFL

typedef struct {
    const char *input, *output;
    double gain;
    long channels;
    DWORD flags;
    size_t sample_bytes;
    int float_dsp, play;
} Options;

/* What --play's tap has copied: written by BASS's update thread, read by the
 * main thread only once the stream has stopped. */
typedef struct {
    unsigned char *data;
    size_t size, capacity;
    int overflow;
} Tap;

static int usage(const char *program, const char *why) {
    fprintf(stderr,
            "%s: %s; usage: %s INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32] "
            "[--float-dsp] [--play]\n",
            program, why, program);
    return 2;
}

/* 0 with `options` filled in, or the usage status. */
static int parse(int argc, char **argv, Options *options) {
    char *end;
    int i;
    memset(options, 0, sizeof *options);
    options->channels = 2;
    options->sample_bytes = 2;
    if (argc < 4) {
        return usage(argv[0], "INPUT, OUTPUT and GAIN are needed");
    }
    options->input = argv[1];
    options->output = argv[2];
    options->gain = strtod(argv[3], &end);
    if (end == argv[3] || *end != '\0') {
        return usage(argv[0], "GAIN must be a number");
    }
    for (i = 4; i < argc; ++i) {
        const char *value = i + 1 < argc ? argv[i + 1] : "";
        if (strcmp(argv[i], "--channels") == 0) {
            options->channels = strtol(value, &end, 10);
            if (end == value || *end != '\0' || options->channels < 1 ||
                options->channels > MAX_CHANNELS) {
                return usage(argv[0], "--channels takes a whole number from 1 to 32");
            }
            ++i;
        } else if (strcmp(argv[i], "--format") == 0) {
            if (strcmp(value, "s16") == 0) {
                options->flags = 0;
                options->sample_bytes = 2;
            } else if (strcmp(value, "u8") == 0) {
                options->flags = BASS_SAMPLE_8BITS;
                options->sample_bytes = 1;
            } else if (strcmp(value, "f32") == 0) {
                options->flags = BASS_SAMPLE_FLOAT;
                options->sample_bytes = 4;
            } else {
                return usage(argv[0], "--format takes s16, u8 or f32");
            }
            ++i;
        } else if (strcmp(argv[i], "--float-dsp") == 0) {
            options->float_dsp = 1;
        } else if (strcmp(argv[i], "--play") == 0) {
            options->play = 1;
        } else {
            return usage(argv[0], "unknown option");
        }
    }
    return 0;
}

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

/* Whether a file of that name can be opened, i.e. exists for this host. */
static int exists(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file != NULL) {
        fclose(file);
    }
    return file != NULL;
}

/* Writes `size` bytes to `path` whole or not at all: into PATH.part, renamed
 * to PATH once written and closed; 0 on success. */
static int write_whole(const char *path, const unsigned char *data, size_t size) {
    char *part = malloc(strlen(path) + sizeof ".part");
    FILE *file;
    int status = 1;
    if (part == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    strcpy(part, path);
    strcat(part, ".part");
    if (exists(part)) {
        fprintf(stderr, "%s exists already; remove it or give another OUTPUT\n", part);
    } else if ((file = fopen(part, "wb")) == NULL) {
        fprintf(stderr, "cannot create %s\n", part);
    } else {
        int written = fwrite(data, 1, size, file) == size;
        if (fclose(file) == 0 && written && rename(part, path) == 0) {
            status = 0;
        } else {
            fprintf(stderr, "cannot write %s\n", path);
            remove(part);
        }
    }
    free(part);
    return status;
}

/* Why tovrin's gain callbacks cannot run on this channel, or NULL if they
 * can: they need 16-bit integer samples in the DSP buffers. */
static const char *unsuitable(HSTREAM stream) {
    BASS_CHANNELINFO info;
    DWORD float_dsp;
    if (!BASS_ChannelGetInfo(stream, &info)) {
        return "BASS_ChannelGetInfo failed";
    }
    if (info.flags & BASS_SAMPLE_FLOAT) {
        return "the channel has 32-bit floating-point samples";
    }
    if (info.flags & BASS_SAMPLE_8BITS) {
        return "the channel has 8-bit samples";
    }
    /* -1 is BASS's error value, not "on": this host cannot tell. */
    float_dsp = BASS_GetConfig(BASS_CONFIG_FLOATDSP);
    if (float_dsp == (DWORD)-1) {
        return "BASS_GetConfig(BASS_CONFIG_FLOATDSP) failed: the DSP data's format is unknown";
    }
    if (float_dsp != 0) {
        return "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data";
    }
    return NULL;
}

/* --play's tap: BASS calls it after tovrin's boost, with what goes to the
 * device. */
static void CALLBACK copy_out(HDSP handle, DWORD channel, void *buffer, DWORD length, void *user) {
    Tap *tap = user;
    (void)handle;
    (void)channel;
    if (length > tap->capacity - tap->size) {
        tap->overflow = 1;
        length = (DWORD)(tap->capacity - tap->size);
    }
    memcpy(tap->data + tap->size, buffer, length);
    tap->size += length;
}

/* Waits 10 ms: --play polls the device status that often. */
static void wait_a_little(void) {
#ifdef _WIN32
    Sleep(10);
#else
    const struct timespec wait = {0, 10000000L};
    nanosleep(&wait, NULL);
#endif
}

/* Polls the device status: on a failure, reset first, then react. */
static void poll_device(void) {
    if (tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED) {
        tovrin_resetDeviceStatus();
        printf("device failure seen; status reset, carrying on\n");
        fflush(stdout);
    }
}

/* Reads the decoding `stream` to its end into `out` (room for `capacity`
 * bytes); the size read, or -1 after a message. */
static long decode(HSTREAM stream, unsigned char *out, size_t capacity) {
    static unsigned char buffer[4096];
    size_t size = 0;
    DWORD got;
    while ((got = BASS_ChannelGetData(stream, buffer, sizeof buffer)) != (DWORD)-1) {
        if (got == 0) {
            /* A push stream gives 0 until its end is put: never wait here. */
            fprintf(stderr, "BASS_ChannelGetData gave no data before the end of the stream\n");
            return -1;
        }
        if (got > capacity - size) {
            fprintf(stderr, "BASS_ChannelGetData gave more data than was put\n");
            return -1;
        }
        memcpy(out + size, buffer, got);
        size += got;
        poll_device();
    }
    if (BASS_ErrorGetCode() != BASS_ERROR_ENDED) {
        fprintf(stderr, "BASS_ChannelGetData failed (error %d)\n", BASS_ErrorGetCode());
        return -1;
    }
    return (long)size;
}

/* Plays `stream` on the current device until it stops, the tap copying what
 * goes to the device into `tap`; the size copied, or -1 after a message. The
 * wait is bounded by the audio's length and a margin, so that a device that
 * never plays cannot hang the host. */
static long play(HSTREAM stream, Tap *tap, size_t frame) {
    long limit = (long)(tap->capacity / frame / FREQUENCY) * 100 + 1000, waited = 0;
    if (!BASS_ChannelPlay(stream, FALSE)) {
        fprintf(stderr, "cannot play the stream (error %d)\n", BASS_ErrorGetCode());
        return -1;
    }
    while (BASS_ChannelIsActive(stream) != BASS_ACTIVE_STOPPED && waited++ < limit) {
        poll_device();
        wait_a_little();
    }
    BASS_ChannelStop(stream);
    poll_device();
    if (waited > limit || tap->overflow) {
        fprintf(stderr, "the stream did not play to its end\n");
        return -1;
    }
    return (long)tap->size;
}

int main(int argc, char **argv) {
    Options options;
    unsigned char *input, *output = NULL;
    const char *why;
    long size = 0, boosted = -1;
    size_t frame;
    HSTREAM stream;
    HDSP dsp = 0;
    HSYNC sync = 0;
    BASS_CHANNELINFO info;
    Tap tap;
    int status = 1;
    if ((status = parse(argc, argv, &options)) != 0) {
        return status;
    }
    status = 1;
    frame = options.sample_bytes * (size_t)options.channels;
    if ((input = read_file(options.input, &size)) == NULL) {
        fprintf(stderr, "cannot read %s\n", options.input);
        return 1;
    }
    if (!BASS_Init(0, FREQUENCY, 0, NULL, NULL)) {
        fprintf(stderr, "BASS_Init failed (error %d)\n", BASS_ErrorGetCode());
        free(input);
        return 1;
    }
    if (options.float_dsp && !BASS_SetConfig(BASS_CONFIG_FLOATDSP, TRUE)) {
        fprintf(stderr, "cannot turn BASS_CONFIG_FLOATDSP on (error %d)\n", BASS_ErrorGetCode());
        BASS_Free();
        free(input);
        return 1;
    }
    tovrin_init();
    stream = BASS_StreamCreate(FREQUENCY, (DWORD)options.channels,
                               options.flags | (options.play ? 0 : BASS_STREAM_DECODE),
                               STREAMPROC_PUSH, NULL);
    if (stream == 0) {
        fprintf(stderr, "BASS_StreamCreate failed (error %d)\n", BASS_ErrorGetCode());
    } else if ((why = unsuitable(stream)) != NULL) {
        fprintf(stderr, "refused: %s; tovrin's boost needs 16-bit integer samples\n", why);
    } else if (size % (long)frame != 0) {
        fprintf(stderr, "refused: %s is %ld bytes, not a whole number of %lu-byte sample frames\n",
                options.input, size, (unsigned long)frame);
    } else if (size > MAX_INPUT) {
        fprintf(stderr, "refused: %s is too large: BASS takes at most %ld bytes at once\n",
                options.input, MAX_INPUT);
    } else if (exists(options.output)) {
        fprintf(stderr, "%s exists already; give a new file\n", options.output);
    } else if ((output = malloc((size_t)size + 1)) == NULL) {
        fprintf(stderr, "out of memory\n");
    } else {
        BASS_ChannelGetInfo(stream, &info);
        /* The engine's callback types have the shapes and conventions of
         * tovrin's; the cast only renames the type. */
        dsp = BASS_ChannelSetDSP(stream, (DSPPROC *)tovrin_DSP_getProc_boost((int32_t)info.chans),
                                 NULL, 0);
        sync = BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL, 0,
                                   (SYNCPROC *)tovrin_DSP_getProc_deviceFail(), NULL);
        tovrin_DSP_setVolume((float)options.gain);
        tap.data = output;
        tap.size = 0;
        tap.capacity = (size_t)size;
        tap.overflow = 0;
        if (dsp == 0 || sync == 0 ||
            (options.play && BASS_ChannelSetDSP(stream, copy_out, &tap, -1) == 0)) {
            fprintf(stderr, "cannot register tovrin's callbacks (error %d)\n", BASS_ErrorGetCode());
        } else if (BASS_StreamPutData(stream, input, (DWORD)size | BASS_STREAMPROC_END) ==
                   (DWORD)-1) {
            /* The input and the end of the stream, after the callbacks: a
             * stream that plays takes its first buffer through them at once.
             * Without the end flag BASS waits for more data for ever. */
            fprintf(stderr, "BASS_StreamPutData failed (error %d)\n", BASS_ErrorGetCode());
        } else {
            boosted =
                options.play ? play(stream, &tap, frame) : decode(stream, output, (size_t)size);
        }
        if (boosted >= 0) {
            status = write_whole(options.output, output, (size_t)boosted);
        }
    }
    /* BASS calls the callbacks no more once they are removed and the stream
     * freed; only then is tovrin's lock destroyed. */
    if (dsp != 0) {
        BASS_ChannelRemoveDSP(stream, dsp);
    }
    if (sync != 0) {
        BASS_ChannelRemoveSync(stream, sync);
    }
    if (stream != 0) {
        BASS_StreamFree(stream);
    }
    tovrin_free();
    BASS_Free();
    free(output);
    free(input);
    return status;
}

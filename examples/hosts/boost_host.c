/*
 * A whole host of tovrin in C: boosts raw PCM (44100 Hz) through a BASS
 * stream with tovrin's DSP callback, and watches for a device failure with
 * tovrin's sync callback.
 *
 *   boost_host INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32]
 *              [--float-dsp] [--play [--device N] [--recover-within SECONDS]
 *              [--16-bit] [--no-ramp]]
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
 * With --play, BASS plays the stream on an output device and calls the
 * callbacks on its own update thread; a second DSP function after tovrin's
 * copies what goes to the device into OUTPUT. The device is BASS's "no
 * sound" device 0 unless --device names another (1 is the system's default
 * output); --16-bit opens it for 16-bit output (BASS_DEVICE_16BITS) and
 * --no-ramp turns the stream's start ramp off (BASS_ATTRIB_NORAMP), so that
 * the device gets the boosted samples unchanged.
 *
 * While it plays, the host polls tovrin's failure flag. On a failure it
 * resets the flag first, then reacts: it tries to play on (BASS_ChannelPlay),
 * and while BASS refuses (the device has stopped: BASS_ERROR_START) it
 * reopens the device (BASS_Init with BASS_DEVICE_REINIT) every 100 ms for at
 * most SECONDS (--recover-within, 10 by default), then plays on from where
 * the stream stopped. At the end it lists each failure: when it was seen,
 * and how long the device took to come back. A device that does not come
 * back within SECONDS ends the host with status 3, after it has freed what it
 * holds; OUTPUT is not written. A BASS call that does not return (reopening
 * or freeing a device whose sound server has stopped can block for 30 s)
 * cannot hold it longer: 2 s past SECONDS, or 5 s into BASS_Free, the host
 * says which call it was and exits with status 3 at once.
 *
 * Exit status: 0 done, 1 refused or failed, 2 bad arguments, 3 the device
 * did not come back.
 */
#ifdef _WIN32
#include <windows.h> /* Sleep, the clocks, the watchdog's timer */
#else
#define _POSIX_C_SOURCE 199309L /* nanosleep, clock_gettime */
#include <signal.h>
#include <time.h>
#include <unistd.h> /* alarm, write, _exit */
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
/* The failures that one play lists; a device that fails more often than
 * this is given up as one that does not come back. */
#define MAX_FAILURES 64
/* How long a BASS call may block past the host's own bound before the
 * watchdog ends the host, in seconds. */
#define GRACE 2
#define FREE_WITHIN 5
/* How long a device that came back may take to play again, in seconds. */
#define RESTART_STALL 3
/* The exit status of a device that did not come back. */
#define STATUS_DEVICE_GONE 3

typedef struct {
    const char *input, *output;
    double gain;
    long channels;
    DWORD flags;
    size_t sample_bytes;
    int float_dsp, play;
    long device, recover_within;
    DWORD device_flags; /* BASS_Init's flags: BASS_DEVICE_16BITS or none */
    int no_ramp;
} Options;

/* One device failure that --play saw, and how the host got past it. */
typedef struct {
    double seen, unix_time; /* seconds into the play; the time of day */
    DWORD state;            /* BASS_ChannelIsActive when it was seen */
    int play_error;         /* why BASS_ChannelPlay first refused, or 0 */
    long tries;             /* BASS_Init(BASS_DEVICE_REINIT) calls */
    double back_after;      /* seconds until it played on; -1: never */
} Failure;

typedef struct {
    Failure failures[MAX_FAILURES];
    int count;
} Record;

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
            "[--float-dsp] [--play [--device N] [--recover-within SECONDS] [--16-bit] "
            "[--no-ramp]]\n",
            program, why, program);
    return 2;
}

/* 0 with `options` filled in, or the usage status. */
static int parse(int argc, char **argv, Options *options) {
    char *end;
    int i, device_options = 0;
    memset(options, 0, sizeof *options);
    options->channels = 2;
    options->sample_bytes = 2;
    options->recover_within = 10;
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
        } else if (strcmp(argv[i], "--device") == 0) {
            options->device = strtol(value, &end, 10);
            if (end == value || *end != '\0' || options->device < 0 || options->device > 999) {
                return usage(argv[0], "--device takes a device number from 0 to 999");
            }
            device_options = 1;
            ++i;
        } else if (strcmp(argv[i], "--recover-within") == 0) {
            options->recover_within = strtol(value, &end, 10);
            if (end == value || *end != '\0' || options->recover_within < 0 ||
                options->recover_within > 3600) {
                return usage(argv[0], "--recover-within takes whole seconds from 0 to 3600");
            }
            device_options = 1;
            ++i;
        } else if (strcmp(argv[i], "--16-bit") == 0) {
            options->device_flags = BASS_DEVICE_16BITS;
            device_options = 1;
        } else if (strcmp(argv[i], "--no-ramp") == 0) {
            options->no_ramp = 1;
            device_options = 1;
        } else {
            return usage(argv[0], "unknown option");
        }
    }
    if (device_options && !options->play) {
        return usage(argv[0], "--device, --recover-within, --16-bit and --no-ramp go with --play");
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

/* Whether tovrin's gain callbacks can run on this channel: they need 16-bit
 * integer samples in the DSP buffers. If not, says why (or what failed). */
static int suitable(HSTREAM stream) {
    BASS_CHANNELINFO info;
    const char *why = NULL;
    DWORD float_dsp;
    if (!BASS_ChannelGetInfo(stream, &info)) {
        fprintf(stderr, "BASS_ChannelGetInfo failed (error %d)\n", BASS_ErrorGetCode());
        return 0;
    }
    /* -1 is BASS's error value, not "on": this host cannot tell. */
    float_dsp = BASS_GetConfig(BASS_CONFIG_FLOATDSP);
    if (float_dsp == (DWORD)-1) {
        fprintf(stderr, "cannot read BASS_CONFIG_FLOATDSP (error %d)\n", BASS_ErrorGetCode());
        return 0;
    }
    if (info.flags & BASS_SAMPLE_FLOAT) {
        why = "the channel has 32-bit floating-point samples";
    } else if (info.flags & BASS_SAMPLE_8BITS) {
        why = "the channel has 8-bit samples";
    } else if (float_dsp != 0) {
        why = "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data";
    }
    if (why != NULL) {
        fprintf(stderr, "refused: %s; tovrin's boost needs 16-bit integer samples\n", why);
    }
    return why == NULL;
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

/* Waits `ms` milliseconds: --play polls the device status every 10 ms. */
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

/* Seconds on a clock that only goes forward, for the bounds and durations. */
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

/* Seconds since 1970 (UTC), so that a failure's time can be lined up with
 * what caused it outside this process. */
static double time_of_day(void) {
#ifdef _WIN32
    FILETIME time;
    ULARGE_INTEGER ticks;
    GetSystemTimeAsFileTime(&time);
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return (double)(ticks.QuadPart - 116444736000000000ULL) / 1e7;
#else
    struct timespec time;
    clock_gettime(CLOCK_REALTIME, &time);
    return (double)time.tv_sec + (double)time.tv_nsec / 1e9;
#endif
}

/* The watchdog: a BASS call that blocks (reopening or freeing a device whose
 * sound server has stopped) must not hold the host past its bound. Armed
 * with a number of seconds and the call it guards; when it fires, it says so
 * and ends the process at once with STATUS_DEVICE_GONE. */
static char watchdog_message[160];
#ifdef _WIN32
static HANDLE watchdog_timer;

static VOID CALLBACK watchdog_fired(PVOID parameter, BOOLEAN timer) {
    DWORD written;
    (void)parameter;
    (void)timer;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), watchdog_message, (DWORD)strlen(watchdog_message),
              &written, NULL);
    TerminateProcess(GetCurrentProcess(), STATUS_DEVICE_GONE);
}
#else
static void watchdog_fired(int signal_number) {
    (void)signal_number;
    if (write(2, watchdog_message, strlen(watchdog_message)) < 0) {
        _exit(STATUS_DEVICE_GONE);
    }
    _exit(STATUS_DEVICE_GONE);
}
#endif

static void arm_watchdog(long seconds, const char *call) {
    snprintf(watchdog_message, sizeof watchdog_message,
             "%s did not return within %ld s: giving up on the device\n", call, seconds);
    fflush(stdout);
    fflush(stderr);
#ifdef _WIN32
    if (!CreateTimerQueueTimer(&watchdog_timer, NULL, watchdog_fired, NULL, (DWORD)seconds * 1000,
                               0, WT_EXECUTEONLYONCE)) {
        watchdog_timer = NULL;
    }
#else
    signal(SIGALRM, watchdog_fired);
    alarm((unsigned)seconds);
#endif
}

static void disarm_watchdog(void) {
#ifdef _WIN32
    if (watchdog_timer != NULL) {
        DeleteTimerQueueTimer(NULL, watchdog_timer, NULL);
        watchdog_timer = NULL;
    }
#else
    alarm(0);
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

/* After a failure of the device: plays `stream` on from where it stopped,
 * reopening the device while BASS refuses, for at most
 * `options->recover_within` seconds; fills in how it went. 1 once it plays,
 * 0 if the device did not come back. */
static int recover(const Options *options, HSTREAM stream, Failure *failure) {
    double start = now();
    arm_watchdog(options->recover_within + GRACE, "BASS_Init with BASS_DEVICE_REINIT");
    failure->play_error = 0;
    failure->tries = 0;
    failure->back_after = -1;
    for (;;) {
        if (BASS_ChannelPlay(stream, FALSE)) {
            failure->back_after = now() - start;
            break;
        }
        if (failure->play_error == 0) {
            failure->play_error = BASS_ErrorGetCode();
        }
        /* BASS_ERROR_START: the device has stopped; reopen it in place. The
         * stream, its DSP functions and syncs stay as they were. */
        ++failure->tries;
        if (BASS_Init((int)options->device, FREQUENCY, options->device_flags | BASS_DEVICE_REINIT,
                      NULL, NULL) &&
            BASS_ChannelPlay(stream, FALSE)) {
            failure->back_after = now() - start;
            break;
        }
        if (now() - start >= (double)options->recover_within) {
            break;
        }
        wait_ms(100);
    }
    disarm_watchdog();
    return failure->back_after >= 0;
}

/* Plays `stream` on the current device until it stops, the tap copying what
 * goes to the device into `tap`, and gets past each failure of the device;
 * the size copied, -1 after a message, or -STATUS_DEVICE_GONE if the device
 * did not come back. The wait is bounded by the audio's length and a margin,
 * plus the time spent waiting for the device and RESTART_STALL for each time
 * it came back, so that a device that never plays cannot hang the host. */
static long play(const Options *options, HSTREAM stream, Tap *tap, size_t frame, Record *record) {
    long limit = (long)(tap->capacity / frame / FREQUENCY) * 100 + 1000, waited = 0;
    double start = now();
    if (!BASS_ChannelPlay(stream, FALSE)) {
        fprintf(stderr, "cannot play the stream (error %d)\n", BASS_ErrorGetCode());
        return -1;
    }
    if (options->device != 0) {
        printf("playing on device %ld\n", options->device);
        fflush(stdout);
    }
    while (BASS_ChannelIsActive(stream) != BASS_ACTIVE_STOPPED && waited++ < limit) {
        if (tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED) {
            Failure *failure = &record->failures[record->count];
            /* Reset first, then react: a failure that BASS reports while
             * the device is being reopened stays recorded for the next
             * poll. */
            tovrin_resetDeviceStatus();
            failure->seen = now() - start;
            failure->unix_time = time_of_day();
            failure->state = BASS_ChannelIsActive(stream);
            printf("device failure seen at %.3f s (unix time %.3f); status reset; channel state "
                   "%lu\n",
                   failure->seen, failure->unix_time, (unsigned long)failure->state);
            fflush(stdout);
            if (++record->count == MAX_FAILURES || !recover(options, stream, failure)) {
                return -STATUS_DEVICE_GONE;
            }
            printf("device back after %.3f s (BASS_ChannelPlay error %d, %ld BASS_Init "
                   "with BASS_DEVICE_REINIT); playing on\n",
                   failure->back_after, failure->play_error, failure->tries);
            fflush(stdout);
            /* A device that starts again can hold its first buffer for a
             * while (PulseAudio's, 2 s): that much more time to play. */
            limit += RESTART_STALL * 100;
        }
        wait_ms(10);
    }
    BASS_ChannelStop(stream);
    poll_device();
    if (waited > limit || tap->overflow) {
        fprintf(stderr, "the stream did not play to its end\n");
        return -1;
    }
    return (long)tap->size;
}

/* What --play saw of the device, at the end. */
static void report(const Options *options, const Record *record) {
    BASS_DEVICEINFO device;
    int i;
    printf("played on device %ld (%s): %d device failure%s\n", options->device,
           BASS_GetDeviceInfo((DWORD)options->device, &device) ? device.name : "no name",
           record->count, record->count == 1 ? "" : "s");
    for (i = 0; i < record->count; ++i) {
        const Failure *failure = &record->failures[i];
        if (failure->back_after >= 0) {
            printf("  failure %d: seen at %.3f s, back after %.3f s\n", i + 1, failure->seen,
                   failure->back_after);
        } else {
            printf("  failure %d: seen at %.3f s, not back within %ld s\n", i + 1, failure->seen,
                   options->recover_within);
        }
    }
    fflush(stdout);
}

int main(int argc, char **argv) {
    Options options;
    unsigned char *input, *output = NULL;
    long size = 0, boosted = -1;
    size_t frame;
    HSTREAM stream;
    HDSP dsp = 0;
    HSYNC sync = 0;
    BASS_CHANNELINFO info;
    Tap tap;
    Record record;
    int status = 1;
    if ((status = parse(argc, argv, &options)) != 0) {
        return status;
    }
    status = 1;
    record.count = 0;
#ifdef SIGPIPE
    /* A device can be a pipe (ALSA's file plugin writes to a command): a
     * reader that goes away must fail BASS's write, not kill the host. */
    signal(SIGPIPE, SIG_IGN);
#endif
    frame = options.sample_bytes * (size_t)options.channels;
    if ((input = read_file(options.input, &size)) == NULL) {
        fprintf(stderr, "cannot read %s\n", options.input);
        return 1;
    }
    if (!BASS_Init((int)options.device, FREQUENCY, options.device_flags, NULL, NULL)) {
        fprintf(stderr, "BASS_Init of device %ld failed (error %d)\n", options.device,
                BASS_ErrorGetCode());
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
    } else if (!suitable(stream)) {
        /* said why */
    } else if (size % (long)frame != 0) {
        fprintf(stderr, "refused: %s is %ld bytes, not a whole number of %lu-byte sample frames\n",
                options.input, size, (unsigned long)frame);
    } else if (size > MAX_INPUT) {
        fprintf(stderr, "refused: %s is too large: BASS takes at most %ld bytes at once\n",
                options.input, MAX_INPUT);
    } else if (exists(options.output)) {
        fprintf(stderr, "%s exists already; give a new file\n", options.output);
    } else if (options.no_ramp && !BASS_ChannelSetAttribute(stream, BASS_ATTRIB_NORAMP, 1.0f)) {
        fprintf(stderr, "cannot turn the start ramp off (error %d)\n", BASS_ErrorGetCode());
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
            boosted = options.play ? play(&options, stream, &tap, frame, &record)
                                   : decode(stream, output, (size_t)size);
        }
        if (options.play && options.device != 0) {
            report(&options, &record);
        }
        if (boosted == -STATUS_DEVICE_GONE) {
            fprintf(stderr, "device %ld did not come back within %ld s: giving up\n",
                    options.device, options.recover_within);
            status = STATUS_DEVICE_GONE;
        } else if (boosted >= 0) {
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
    if (options.device != 0) {
        /* On a device whose sound server has stopped, this can block. */
        arm_watchdog(FREE_WITHIN, "BASS_Free");
    }
    BASS_Free();
    disarm_watchdog();
    free(output);
    free(input);
    return status;
}

/*
 * A whole host of tovrin in C: boosts raw PCM (44100 Hz) through a BASS
 * stream with tovrin's DSP callback, and watches for a device failure with
 * tovrin's sync callback.
 *
 *   boost_host INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32]
 *              [--float-dsp] [--play [--device N] [--recover-within SECONDS]
 *              [--16-bit] [--no-ramp]]
 *
 * INPUT, a regular file (or a link to one; not a folder, a device or a
 * FIFO), holds interleaved little-endian samples in the given format (s16 by
 * default) with N channels (2 by default); an empty one gives an empty
 * OUTPUT. GAIN is a decimal number ([+-]?(D+(.D*)?|.D+)([eE][+-]?D+)?, no
 * spaces, hex, "inf" or "nan") that is finite as a 32-bit float.
 * --float-dsp turns BASS_CONFIG_FLOATDSP on first, as a host's other
 * components might. A channel whose DSP data would not be 16-bit integers is
 * refused with a message and status 1, as is an input that is not whole
 * sample frames and any other error; OUTPUT is then not left behind.
 *
 * OUTPUT is written whole or not at all, and nothing already there is ever
 * touched: if anything at all has that name (a file, a folder, a link, even
 * a dangling one), the host refuses. It writes into OUTPUT.part, which it
 * creates only if nothing is there (a link there is not followed), then
 * gives it the name OUTPUT without replacing anything that appeared there
 * meanwhile. A write that fails (a full disk) removes OUTPUT.part. SIGINT or
 * SIGTERM at any moment ends the host at once with status 130 or 143,
 * removing the OUTPUT.part it created, if any; on Windows, Ctrl-C and
 * Ctrl-Break as SIGINT, and closing its console (or logging off, shutting
 * down) as SIGTERM.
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
 * A device can also stall without BASS reporting it (2.4.18 reports no
 * sound server that stopped answering, nor does 2.4.16 on Windows, which
 * pauses the stream by its device instead): a stream that plays, or that
 * its device paused, whose position has not moved for STALL_SECONDS (4 s)
 * is taken for a failure of the device; the host says so in a line, reopens
 * the device at once, and takes it for back once the stream moves again,
 * within SECONDS as for a reported failure. There is no limit on the
 * number of failures: the host recovers for as long as the device comes
 * back, and its report lists the first and the last failures with the
 * number of those between.
 *
 * --streams 2 (the C host's own, beside the usage of every host) plays the
 * input on two streams at once, each with tovrin's boost and tovrin's
 * failure sync: BASS reports a failure of the device to each channel, both
 * set the one flag, and the host sees one failure and plays both on. Both
 * must reach their end with the same samples; OUTPUT gets the first's.
 *
 * Exit status: 0 done, 1 refused or failed (one line on stderr), 2 bad
 * arguments (one usage line), 3 the device did not come back, 130 SIGINT (or
 * Ctrl-C, Ctrl-Break), 143 SIGTERM (or the console closed).
 */
#ifdef _WIN32
#include <windows.h> /* Sleep, the clocks, the watchdog's timer, the files */
#else
#define _GNU_SOURCE /* renameat2 and RENAME_NOREPLACE, besides POSIX */
#include <errno.h>
#include <fcntl.h>    /* open */
#include <pthread.h>  /* which thread a signal lands on */
#include <sys/stat.h> /* lstat, fstat */
#include <time.h>
#include <unistd.h> /* alarm, write, link, unlink, _exit */
#endif

#include <bass.h>
#include <tovrin.h>

#include <float.h>  /* FLT_MAX: the gain is a float */
#include <signal.h> /* sig_atomic_t, SIGINT, SIGTERM */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FREQUENCY 44100
#define MAX_CHANNELS 32
/* BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length. */
#define MAX_INPUT 0x7FFFFFFFL
/* The failures that one play keeps for its report: the first FIRST_KEPT
 * and the last LAST_KEPT, with a count of those between. A device may fail
 * any number of times; the host recovers for as long as it comes back. */
#define FIRST_KEPT 10
#define LAST_KEPT 10
/* How long a BASS call may block past the host's own bound before the
 * watchdog ends the host, in seconds. */
#define GRACE 2
#define FREE_WITHIN 5
/* How long a device that came back may take to play again, in seconds. */
#define RESTART_STALL 3
/* A stream, playing or paused by its device, whose position has not moved
 * for this long, in seconds, is taken for a failure of the device that BASS
 * did not report (2.4.18 reports no stopped sound server, 2.4.16 on Windows
 * pauses the stream instead). Above the 2 s for which PulseAudio can
 * hold a restarted stream's first buffer, and above the up to 3.0 s after
 * which 2.4.16 reports a stopped server itself. */
#define STALL_SECONDS 4
/* For this long after a stalled device is back, in seconds, a failure that
 * BASS reports while the stream plays is that stall's own, late: 2.4.16 on
 * Windows reports a stopped server once it answers again. */
#define LATE_REPORT_SECONDS 2
/* The streams that --streams may play at once. */
#define MAX_STREAMS 2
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
    long streams; /* --streams: channels that play the input at once */
} Options;

/* One device failure that --play saw, and how the host got past it. */
typedef struct {
    double seen, unix_time; /* seconds into the play; the time of day */
    DWORD state;            /* BASS_ChannelIsActive when it was seen */
    int play_error;         /* why BASS_ChannelPlay first refused, or 0 */
    long tries;             /* BASS_Init(BASS_DEVICE_REINIT) calls */
    double back_after;      /* seconds until it played on; -1: never */
    int stalled;            /* seen by the host: the stream made no progress */
} Failure;

/* Every failure that one play saw is counted; the first and the last are
 * kept (`last` is a ring). */
typedef struct {
    Failure first[FIRST_KEPT], last[LAST_KEPT];
    long count;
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

static int is_digit(char c) {
    return c >= '0' && c <= '9';
}

/* Whether `text` is a decimal number, [+-]?(D+(.D*)?|.D+)([eE][+-]?D+)? and
 * nothing else (no spaces, no hex, no "inf" or "nan"), that is finite as a
 * 32-bit float; `gain` gets its value. */
static int parse_gain(const char *text, double *gain) {
    const char *p = text;
    int digits = 0;
    char *end = NULL;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    for (; is_digit(*p); ++p) {
        ++digits;
    }
    if (*p == '.') {
        for (++p; is_digit(*p); ++p) {
            ++digits;
        }
    }
    if (digits == 0) {
        return 0;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') {
            ++p;
        }
        if (!is_digit(*p)) {
            return 0;
        }
        while (is_digit(*p)) {
            ++p;
        }
    }
    if (*p != '\0') {
        return 0;
    }
    /* The syntax is strtod's in the C locale, which this host never leaves;
     * what overflows a float (1e39) or a double (HUGE_VAL) is refused. */
    *gain = strtod(text, &end);
    return end == p && *gain <= FLT_MAX && *gain >= -FLT_MAX;
}

/* 0 with `options` filled in, or the usage status. */
static int parse(int argc, char **argv, Options *options) {
    char *end;
    int i, device_options = 0;
    memset(options, 0, sizeof *options);
    options->channels = 2;
    options->sample_bytes = 2;
    options->recover_within = 10;
    options->streams = 1;
    if (argc < 4) {
        return usage(argv[0], "INPUT, OUTPUT and GAIN are needed");
    }
    options->input = argv[1];
    options->output = argv[2];
    if (!parse_gain(argv[3], &options->gain)) {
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
        } else if (strcmp(argv[i], "--streams") == 0) {
            options->streams = strtol(value, &end, 10);
            if (end == value || *end != '\0' || options->streams < 1 ||
                options->streams > MAX_STREAMS) {
                return usage(argv[0], "--streams takes 1 or 2");
            }
            device_options = 1;
            ++i;
        } else if (strcmp(argv[i], "--no-ramp") == 0) {
            options->no_ramp = 1;
            device_options = 1;
        } else {
            return usage(argv[0], "unknown option");
        }
    }
    if (device_options && !options->play) {
        return usage(
            argv[0],
            "--device, --recover-within, --16-bit, --no-ramp and --streams go with --play");
    }
    return 0;
}

/* The system's reason for the last failure, in a few words. */
static const char *reason(void) {
#ifdef _WIN32
    static char text[32];
    snprintf(text, sizeof text, "Windows error %lu", (unsigned long)GetLastError());
    return text;
#else
    /* Only the main thread asks, and BASS's threads never call strerror. */
    return strerror(errno); /* NOLINT(concurrency-mt-unsafe) */
#endif
}

/* INPUT, read whole into memory; NULL after a message. Only a regular file
 * (or a link to one) is read: a folder, a device or a FIFO is refused, and
 * a FIFO is opened without waiting for a writer. */
static unsigned char *read_input(const char *path, long *size) {
    unsigned char *data = NULL;
    long got = 0;
    const char *why = "it became shorter while it was read";
#ifdef _WIN32
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    LARGE_INTEGER length;
    DWORD piece;
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot read %s: Windows error %lu\n", path, (unsigned long)GetLastError());
        return NULL;
    }
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length)) {
        fprintf(stderr, "cannot read %s: not a regular file\n", path);
    } else if (length.QuadPart > MAX_INPUT) {
        fprintf(stderr, "refused: %s is too large: BASS takes at most %ld bytes at once\n", path,
                MAX_INPUT);
    } else if ((data = malloc((size_t)length.QuadPart + 1)) == NULL) {
        fprintf(stderr, "out of memory\n");
    } else {
        *size = (long)length.QuadPart;
        while (got < *size) {
            if (!ReadFile(file, data + got, (DWORD)(*size - got), &piece, NULL)) {
                why = reason();
                break;
            }
            if (piece == 0) {
                break;
            }
            got += (long)piece;
        }
    }
    CloseHandle(file);
#else
    struct stat status;
    int file = open(path, O_RDONLY | O_NONBLOCK);
    ssize_t piece = 1;
    if (file < 0) {
        fprintf(stderr, "cannot read %s: %s\n", path, reason());
        return NULL;
    }
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        fprintf(stderr, "cannot read %s: not a regular file\n", path);
    } else if (status.st_size > MAX_INPUT) {
        fprintf(stderr, "refused: %s is too large: BASS takes at most %ld bytes at once\n", path,
                MAX_INPUT);
    } else if ((data = malloc((size_t)status.st_size + 1)) == NULL) {
        fprintf(stderr, "out of memory\n");
    } else {
        *size = (long)status.st_size;
        while (got < *size) {
            piece = read(file, data + got, (size_t)(*size - got));
            if (piece > 0) {
                got += (long)piece;
            } else if (piece == 0 || errno != EINTR) {
                break;
            }
        }
        if (piece < 0) {
            why = reason();
        }
    }
    close(file);
#endif
    if (data != NULL && got != *size) {
        fprintf(stderr, "cannot read %s: %s\n", path, why);
        free(data);
        data = NULL;
    }
    return data;
}

/* Whether anything at all is at `path`: a file, a folder, a link (dangling
 * or not), a device. What cannot be told counts as there. */
static int exists(const char *path) {
#ifdef _WIN32
    DWORD error;
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
        return 1;
    }
    error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
#else
    struct stat status;
    return lstat(path, &status) == 0 || errno != ENOENT;
#endif
}

/* OUTPUT.part while this run has created it and not yet put it in place:
 * what SIGINT, SIGTERM, Ctrl-C or Ctrl-Break removes before the host ends
 * (never a file it found there). */
static char *part_name;
static volatile sig_atomic_t part_created;

#ifdef _WIN32
/* The console's handler runs on a thread of its own: the lock keeps it from
 * seeing the file created but not yet marked, or moved but still marked. */
static CRITICAL_SECTION part_lock;

/* Ctrl-C and Ctrl-Break end the host as SIGINT does; closing its console,
 * logging off or shutting down, as SIGTERM does. */
static BOOL WINAPI interrupted(DWORD event) {
    UINT status = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 143;
    EnterCriticalSection(&part_lock);
    if (part_created) {
        /* Opened with FILE_SHARE_DELETE: gone once the process has ended. */
        DeleteFileA(part_name);
    }
    TerminateProcess(GetCurrentProcess(), status);
    return TRUE;
}

static void catch_signals(void) {
    InitializeCriticalSection(&part_lock);
    SetConsoleCtrlHandler(interrupted, TRUE);
}

static void hold_signals(void) {
    EnterCriticalSection(&part_lock);
}

static void release_signals(void) {
    LeaveCriticalSection(&part_lock);
}
#else
/* The thread that creates and removes OUTPUT.part: a signal that lands on
 * one of BASS's threads is handed on to it, so that holding signals there
 * holds them all. */
static pthread_t main_thread;

static void interrupted(int signal_number) {
    if (!pthread_equal(pthread_self(), main_thread)) {
        pthread_kill(main_thread, signal_number);
        return;
    }
    if (part_created) {
        unlink(part_name);
    }
    _exit(signal_number == SIGINT ? 130 : 143);
}

static void catch_signals(void) {
    struct sigaction action;
    main_thread = pthread_self();
    memset(&action, 0, sizeof action);
    action.sa_handler = interrupted;
    sigfillset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
}

/* Signals wait while the file is created and marked, or put in place and
 * unmarked. */
static void mask_signals(int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(how, &set, NULL);
}

static void hold_signals(void) {
    mask_signals(SIG_BLOCK);
}

static void release_signals(void) {
    mask_signals(SIG_UNBLOCK);
}
#endif

#ifdef _WIN32
/* Creates `part`, which must not exist (nothing there is followed or
 * touched), and writes `data` into it, the output for `path`; 0 on success,
 * 1 after a message, 2 if it exists already. */
static int write_part(const char *part, const char *path, const unsigned char *data, size_t size) {
    HANDLE file;
    DWORD written = 0;
    size_t done = 0;
    hold_signals();
    file = CreateFileA(part, GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    part_created = file != INVALID_HANDLE_VALUE;
    release_signals();
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return 2;
        }
        fprintf(stderr, "cannot create %s: Windows error %lu\n", part, (unsigned long)error);
        return 1;
    }
    while (done < size) {
        DWORD piece = size - done > 0x100000 ? 0x100000 : (DWORD)(size - done);
        if (!WriteFile(file, data + done, piece, &written, NULL) || written == 0) {
            break;
        }
        done += written;
    }
    if (done < size) {
        fprintf(stderr, "cannot write %s: %s\n", path, reason());
    }
    if (!CloseHandle(file) && done == size) {
        fprintf(stderr, "cannot write %s: %s\n", path, reason());
        done = 0;
    }
    return done == size ? 0 : 1;
}

/* Gives `part` the name `path` unless something is there by then. */
static int put_in_place(const char *part, const char *path) {
    return MoveFileExA(part, path, MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}
#else
static int write_part(const char *part, const char *path, const unsigned char *data, size_t size) {
    int file = -1;
    size_t done = 0;
    hold_signals();
    /* O_EXCL: never opens what is there, and never follows a link there,
     * dangling or not. */
    file = open(part, O_WRONLY | O_CREAT | O_EXCL, 0666);
    part_created = file >= 0;
    release_signals();
    if (file < 0) {
        if (errno == EEXIST) {
            return 2;
        }
        fprintf(stderr, "cannot create %s: %s\n", part, reason());
        return 1;
    }
    while (done < size) {
        ssize_t written = write(file, data + done, size - done);
        if (written > 0) {
            done += (size_t)written;
        } else if (written == 0 || errno != EINTR) {
            break;
        }
    }
    if (done < size) {
        fprintf(stderr, "cannot write %s: %s\n", path, reason());
    }
    if (close(file) != 0 && done == size) {
        fprintf(stderr, "cannot write %s: %s\n", path, reason());
        done = size + 1;
    }
    return done == size ? 0 : 1;
}

/* Gives `part` the name `path` unless something is there by then: a second
 * link, then the first one removed; where the file system has no links (FAT),
 * a rename that refuses to replace; where it has neither (some FUSE file
 * systems: exFAT), a rename once nothing is seen there, which leaves only
 * the moment between the two open. */
static int put_in_place(const char *part, const char *path) {
    if (link(part, path) == 0) {
        unlink(part);
        return 0;
    }
    if (errno == EEXIST) {
        return -1;
    }
    if (renameat2(AT_FDCWD, part, AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if ((errno != EINVAL && errno != ENOSYS) || exists(path)) {
        return -1;
    }
    return rename(part, path);
}
#endif

/* Writes `size` bytes to `path` whole or not at all: into PATH.part, which
 * it creates, then given the name PATH; 0 on success. Whatever fails, or a
 * signal, removes the PATH.part it created, and only that one. */
static int write_whole(const char *path, const unsigned char *data, size_t size) {
    int status = 1;
    part_name = malloc(strlen(path) + sizeof ".part");
    if (part_name == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    strcpy(part_name, path);
    strcat(part_name, ".part");
    status = write_part(part_name, path, data, size);
    if (status == 2) {
        fprintf(stderr, "%s exists already; remove it or give another OUTPUT\n", part_name);
        return 1;
    }
    /* Signals wait from here on: the name is either put in place or removed,
     * and never removed once something else may be there. */
    hold_signals();
    if (status == 0 && put_in_place(part_name, path) != 0) {
        const char *why = reason();
        fprintf(stderr, "cannot write %s: %s\n", path,
                exists(path) ? "something is there now; the output is not kept" : why);
        status = 1;
    }
    if (part_created && status != 0) {
        remove(part_name);
    }
    part_created = 0;
    release_signals();
    free(part_name);
    part_name = NULL;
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

/* Plays every stream of `streams` on; 1 if BASS plays them all. */
static int play_all(HSTREAM *streams, long count) {
    long i;
    for (i = 0; i < count; ++i) {
        if (!BASS_ChannelPlay(streams[i], FALSE)) {
            return 0;
        }
    }
    return 1;
}

/* The device's position in `stream`, in bytes: what has been played. */
static QWORD position(HSTREAM stream) {
    return BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
}

/* Whether `stream`'s position moves from `from` within `seconds`. */
static int moves_within(HSTREAM stream, QWORD from, double seconds) {
    double start = now();
    while (position(stream) == from) {
        if (now() - start >= seconds) {
            return 0;
        }
        wait_ms(10);
    }
    return 1;
}

/* After a failure of the device: plays the streams on from where they
 * stopped, reopening the device while BASS refuses, for at most
 * `options->recover_within` seconds; fills in how it went. A stalled device,
 * which BASS did not report and which plays on as far as BASS can tell, is
 * reopened at once, and is back only once the first stream's position moves
 * again. 1 once they play, 0 if the device did not come back. */
static int recover(const Options *options, HSTREAM *streams, long count, Failure *failure) {
    double start = now(), left;
    arm_watchdog(options->recover_within + GRACE, "BASS_Init with BASS_DEVICE_REINIT");
    for (;;) {
        if (!failure->stalled && play_all(streams, count)) {
            failure->back_after = now() - start;
            break;
        }
        if (!failure->stalled && failure->play_error == 0) {
            failure->play_error = BASS_ErrorGetCode();
        }
        /* BASS_ERROR_START: the device has stopped; reopen it in place. The
         * streams, their DSP functions and syncs stay as they were. */
        ++failure->tries;
        if (BASS_Init((int)options->device, FREQUENCY, options->device_flags | BASS_DEVICE_REINIT,
                      NULL, NULL) &&
            play_all(streams, count)) {
            left = (double)options->recover_within - (now() - start);
            if (!failure->stalled ||
                moves_within(streams[0], position(streams[0]), left > 0.1 ? left : 0.1)) {
                failure->back_after = now() - start;
                break;
            }
        }
        if (now() - start >= (double)options->recover_within) {
            break;
        }
        wait_ms(100);
    }
    disarm_watchdog();
    return failure->back_after >= 0;
}

/* A new failure in `record`, counted and initialised: never back yet. */
static Failure *add_failure(Record *record) {
    Failure *failure = record->count < FIRST_KEPT
                           ? &record->first[record->count]
                           : &record->last[(record->count - FIRST_KEPT) % LAST_KEPT];
    ++record->count;
    memset(failure, 0, sizeof *failure);
    failure->back_after = -1;
    return failure;
}

/* Plays the `count` streams on the current device until they stop, each
 * tap copying what goes to the device, and gets past each failure of the
 * device, for as long as it comes back; the size that the first tap copied,
 * -1 after a message, or -STATUS_DEVICE_GONE if the device did not come
 * back. A failure is what tovrin's flag reports (each stream's sync sets
 * the one flag), or a stream playing or paused by its device (never by the
 * host) that made no progress for STALL_SECONDS. The wait is bounded by
 * twice the audio's length and a margin (a stream that BASS restarts by
 * itself, as 2.4.18 does after a cut stream, can hold at its first buffer
 * as after any restart), plus the time spent waiting for
 * the device and RESTART_STALL for each time it came back, so that a device
 * that never plays cannot hang the host. */
static long play(const Options *options, HSTREAM *streams, long count, Tap *taps, size_t frame,
                 Record *record) {
    long limit = (long)(taps[0].capacity / frame / FREQUENCY) * 200 + 1000, waited = 0, i;
    double start = now(), moved = start, late_until = 0;
    QWORD at = position(streams[0]), was;
    DWORD version = BASS_GetVersion(), state;
    printf("BASS version %lu.%lu.%lu.%lu\n", (unsigned long)(version >> 24),
           (unsigned long)(version >> 16 & 0xFF), (unsigned long)(version >> 8 & 0xFF),
           (unsigned long)(version & 0xFF));
    if (!play_all(streams, count)) {
        fprintf(stderr, "cannot play the stream (error %d)\n", BASS_ErrorGetCode());
        return -1;
    }
    if (options->device != 0) {
        printf("playing on device %ld\n", options->device);
    }
    fflush(stdout);
    for (;;) {
        for (i = 0, state = BASS_ACTIVE_STOPPED; i < count && state == BASS_ACTIVE_STOPPED; ++i) {
            state = BASS_ChannelIsActive(streams[i]);
        }
        if (state == BASS_ACTIVE_STOPPED || waited++ >= limit) {
            break;
        }
        was = at;
        if ((at = position(streams[0])) != was) {
            moved = now();
        }
        /* The stall just recovered, reported late (LATE_REPORT_SECONDS). */
        if (tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED && state == BASS_ACTIVE_PLAYING &&
            now() < late_until) {
            tovrin_resetDeviceStatus();
            late_until = 0;
            printf("device failure reported late, the stall before: not a new failure\n");
            fflush(stdout);
        }
        if (tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED ||
            ((state == BASS_ACTIVE_PLAYING || state == BASS_ACTIVE_PAUSED_DEVICE) &&
             now() - moved >= STALL_SECONDS)) {
            Failure *failure = add_failure(record);
            failure->stalled = tovrin_getDeviceStatus() != TOVRIN_DEVICE_FAILED;
            /* Reset first, then react: a failure that BASS reports while
             * the device is being reopened stays recorded for the next
             * poll. */
            tovrin_resetDeviceStatus();
            failure->seen = now() - start;
            failure->unix_time = time_of_day();
            failure->state = BASS_ChannelIsActive(streams[0]);
            if (failure->stalled) {
                printf("device stalled: the stream made no progress for %d s, which BASS did not "
                       "report\n",
                       STALL_SECONDS);
            }
            printf("device failure seen at %.3f s (unix time %.3f); status reset; channel state "
                   "%lu\n",
                   failure->seen, failure->unix_time, (unsigned long)failure->state);
            fflush(stdout);
            if (!recover(options, streams, count, failure)) {
                return -STATUS_DEVICE_GONE;
            }
            printf("device back after %.3f s (BASS_ChannelPlay error %d, %ld BASS_Init "
                   "with BASS_DEVICE_REINIT); playing on\n",
                   failure->back_after, failure->play_error, failure->tries);
            fflush(stdout);
            /* A device that starts again can hold its first buffer for a
             * while (PulseAudio's, 2 s): that much more time to play, and
             * the time a stall took to see. */
            limit += (RESTART_STALL + (failure->stalled ? STALL_SECONDS : 0)) * 100;
            moved = now();
            at = position(streams[0]);
            late_until = failure->stalled ? moved + LATE_REPORT_SECONDS : 0;
        }
        wait_ms(10);
    }
    for (i = 0; i < count; ++i) {
        BASS_ChannelStop(streams[i]);
    }
    poll_device();
    for (i = 0; i < count; ++i) {
        if (taps[i].overflow) {
            fprintf(stderr, "stream %ld: more data went to the device than was put\n", i + 1);
            return -1;
        }
        if (waited > limit || taps[i].size != taps[0].capacity) {
            fprintf(stderr,
                    "stream %ld did not play to its end: %lu of %lu bytes went to the device\n",
                    i + 1, (unsigned long)taps[i].size, (unsigned long)taps[0].capacity);
            return -1;
        }
        if (memcmp(taps[i].data, taps[0].data, taps[0].size) != 0) {
            fprintf(stderr, "stream %ld: other samples went to the device than stream 1's\n",
                    i + 1);
            return -1;
        }
    }
    if (count > 1) {
        printf("%ld streams played to their end, the same samples\n", count);
    }
    return (long)taps[0].size;
}

/* One failure of the report, numbered from 1. */
static void report_failure(const Options *options, long number, const Failure *failure) {
    if (failure->back_after >= 0) {
        printf("  failure %ld: seen at %.3f s%s, back after %.3f s\n", number, failure->seen,
               failure->stalled ? " (stalled)" : "", failure->back_after);
    } else {
        printf("  failure %ld: seen at %.3f s%s, not back within %ld s\n", number, failure->seen,
               failure->stalled ? " (stalled)" : "", options->recover_within);
    }
}

/* What --play saw of the device, at the end: every failure, or the first
 * and the last kept with the number of those between. */
static void report(const Options *options, const Record *record) {
    BASS_DEVICEINFO device;
    long i;
    printf("played on device %ld (%s): %ld device failure%s\n", options->device,
           BASS_GetDeviceInfo((DWORD)options->device, &device) ? device.name : "no name",
           record->count, record->count == 1 ? "" : "s");
    for (i = 0; i < record->count && i < FIRST_KEPT; ++i) {
        report_failure(options, i + 1, &record->first[i]);
    }
    if (record->count > FIRST_KEPT + LAST_KEPT) {
        printf("  failures %d to %ld: not kept\n", FIRST_KEPT + 1, record->count - LAST_KEPT);
        i = record->count - LAST_KEPT;
    }
    for (; i < record->count; ++i) {
        report_failure(options, i + 1, &record->last[(i - FIRST_KEPT) % LAST_KEPT]);
    }
    fflush(stdout);
}

/* --streams 2: a stream beside the first, playing the same input through
 * tovrin's boost into its own tap, with tovrin's failure sync of its own
 * (BASS reports a failure of the device to each channel; both set the one
 * flag). 1 when it is ready to play, 0 after a message. */
typedef struct {
    HSTREAM stream;
    HDSP dsp;
    HSYNC sync;
} Extra;

static int add_stream(const Options *options, const BASS_CHANNELINFO *info,
                      const unsigned char *input, long size, Tap *tap, Extra *extra) {
    DSPPROC *boost = (DSPPROC *)tovrin_DSP_getProc_boost((int32_t)info->chans);
    SYNCPROC *fail = (SYNCPROC *)tovrin_DSP_getProc_deviceFail();
    int ready = 0;
    extra->stream = BASS_StreamCreate(FREQUENCY, info->chans, info->flags, STREAMPROC_PUSH, NULL);
    if (extra->stream != 0 &&
        (!options->no_ramp || BASS_ChannelSetAttribute(extra->stream, BASS_ATTRIB_NORAMP, 1.0f))) {
        extra->dsp = BASS_ChannelSetDSP(extra->stream, boost, NULL, 0);
        extra->sync = BASS_ChannelSetSync(extra->stream, BASS_SYNC_DEV_FAIL, 0, fail, NULL);
        tap->data = malloc((size_t)size + 1);
        ready = extra->dsp != 0 && extra->sync != 0 && tap->data != NULL &&
                BASS_ChannelSetDSP(extra->stream, copy_out, tap, -1) != 0 &&
                BASS_StreamPutData(extra->stream, input, (DWORD)size | BASS_STREAMPROC_END) !=
                    (DWORD)-1;
    }
    if (!ready) {
        fprintf(stderr, "cannot make a second stream (error %d)\n", BASS_ErrorGetCode());
    }
    return ready;
}

/* Removes the second stream's callbacks, then frees it, as for the first. */
static void remove_stream(Extra *extra) {
    if (extra->dsp != 0) {
        BASS_ChannelRemoveDSP(extra->stream, extra->dsp);
    }
    if (extra->sync != 0) {
        BASS_ChannelRemoveSync(extra->stream, extra->sync);
    }
    if (extra->stream != 0) {
        BASS_StreamFree(extra->stream);
    }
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
    Tap taps[MAX_STREAMS];
    HSTREAM streams[MAX_STREAMS];
    Extra extra;
    Record record;
    int status = 1;
    if ((status = parse(argc, argv, &options)) != 0) {
        return status;
    }
    status = 1;
    record.count = 0;
    memset(taps, 0, sizeof taps);
    memset(&extra, 0, sizeof extra);
#ifdef SIGPIPE
    /* A device can be a pipe (ALSA's file plugin writes to a command): a
     * reader that goes away must fail BASS's write, not kill the host. */
    signal(SIGPIPE, SIG_IGN);
#endif
    frame = options.sample_bytes * (size_t)options.channels;
    catch_signals();
    if ((input = read_input(options.input, &size)) == NULL) {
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
        taps[0].data = output;
        taps[1].capacity = taps[0].capacity = (size_t)size;
        streams[0] = stream;
        if (dsp == 0 || sync == 0 ||
            (options.play && BASS_ChannelSetDSP(stream, copy_out, &taps[0], -1) == 0)) {
            fprintf(stderr, "cannot register tovrin's callbacks (error %d)\n", BASS_ErrorGetCode());
        } else if (options.streams > 1 &&
                   !add_stream(&options, &info, input, size, &taps[1], &extra)) {
            /* said why */
        } else if (BASS_StreamPutData(stream, input, (DWORD)size | BASS_STREAMPROC_END) ==
                   (DWORD)-1) {
            /* The input and the end of the stream, after the callbacks: a
             * stream that plays takes its first buffer through them at once.
             * Without the end flag BASS waits for more data for ever. */
            fprintf(stderr, "BASS_StreamPutData failed (error %d)\n", BASS_ErrorGetCode());
        } else {
            streams[1] = extra.stream;
            boosted = options.play ? play(&options, streams, options.streams, taps, frame, &record)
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
    remove_stream(&extra);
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
    free(taps[1].data);
    free(output);
    free(input);
    return status;
}

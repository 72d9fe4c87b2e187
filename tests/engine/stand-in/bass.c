/*
 * A stand-in for the audio engine, our own, for machines without the vendor's
 * SDK and for what the real engine cannot do here (fail its device on
 * request): it does, as the real engine does, what a host of tovrin asks of a
 * decoding push stream. bass_test.c holds both to the same behaviour. Data
 * put into a stream (whole sample frames only) is handed out by
 * BASS_ChannelGetData after passing through the stream's DSP functions,
 * highest priority first (equal priorities in the order they were set); a
 * drained stream gives 0 bytes until its end is put (BASS_STREAMPROC_END),
 * then -1 with BASS_ERROR_ENDED. With BASS_CONFIG_FLOATDSP on, the DSP
 * functions of an integer stream get the data as 32-bit floats, converted
 * back with clipping and rounding to nearest (as the engine's x86 builds
 * round; its ARM builds truncate). Position
 * syncs fire as the data is read. Device failures come from
 * BASS_StandIn_FailDevice or the environment (see bass.h).
 *
 * Single-threaded: the tests call it from one thread. Fixed tables bound the
 * streams, DSPs and syncs; a call past them fails with BASS_ERROR_MEM.
 */
#include "bass.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

enum { MAX_STREAMS = 16, MAX_DSPS = 16, MAX_SYNCS = 8 };

/* BASS_ChannelGetData's length flags (BASS_DATA_...), which the stand-in
 * does not implement, and the sync types' flags. */
#define DATA_FLAGS 0xF0000000u
#define SYNC_TYPE 0x00FFFFFFu

typedef struct {
    HDSP handle; /* 0: free */
    DSPPROC *proc;
    void *user;
    int priority;
    DWORD order;
} Dsp;

typedef struct {
    HSYNC handle; /* 0: free */
    DWORD type;
    QWORD param; /* BASS_SYNC_POS: the byte position */
    SYNCPROC *proc;
    void *user;
} Sync;

typedef struct {
    HSTREAM handle; /* 0: free */
    DWORD freq, chans, flags;
    unsigned char *data;
    size_t size, read; /* bytes queued in all, bytes handed out */
    int ended;         /* BASS_STREAMPROC_END was put */
    int no_ramp;       /* BASS_ATTRIB_NORAMP, kept and otherwise unused */
    QWORD fail_at;     /* device failure at this byte; 0: none */
    Dsp dsps[MAX_DSPS];
    Sync syncs[MAX_SYNCS];
} Stream;

static int initialised;
static int error_code;
static DWORD float_dsp;
static DWORD next_handle = 1;
static DWORD next_order;
static Stream streams[MAX_STREAMS];

static BOOL fail(int code) {
    error_code = code;
    return 0;
}

static DWORD fail_dword(int code) {
    error_code = code;
    return (DWORD)-1;
}

static BOOL succeed(void) {
    error_code = BASS_OK;
    return 1;
}

static DWORD new_handle(void) {
    DWORD handle = next_handle++;
    if (next_handle == 0 || next_handle == (DWORD)-1) {
        next_handle = 1;
    }
    return handle;
}

static Stream *find_stream(DWORD handle) {
    int i;
    if (handle == 0) {
        return NULL;
    }
    for (i = 0; i < MAX_STREAMS; ++i) {
        if (streams[i].handle == handle) {
            return &streams[i];
        }
    }
    return NULL;
}

static QWORD env_number(const char *name) {
    const char *text = getenv(name);
    return text == NULL ? 0 : (QWORD)strtoull(text, NULL, 10);
}

static void free_stream(Stream *stream) {
    free(stream->data);
    memset(stream, 0, sizeof *stream);
}

BASS_API BOOL WINAPI BASS_Init(int device, DWORD freq, DWORD flags, void *win, const void *dsguid) {
    (void)win;
    (void)dsguid;
    /* Only the "no sound" device: the stand-in has no output. */
    if (device != 0) {
        return fail(BASS_ERROR_DEVICE);
    }
    /* Reopening keeps the streams; the "no sound" device never fails, so
     * there is nothing else to do. */
    if (initialised) {
        return (flags & BASS_DEVICE_REINIT) ? succeed() : fail(BASS_ERROR_ALREADY);
    }
    if (freq == 0) {
        return fail(BASS_ERROR_FORMAT);
    }
    initialised = 1;
    return succeed();
}

BASS_API BOOL WINAPI BASS_Free(void) {
    int i;
    if (!initialised) {
        return fail(BASS_ERROR_INIT);
    }
    for (i = 0; i < MAX_STREAMS; ++i) {
        free_stream(&streams[i]);
    }
    initialised = 0;
    return succeed();
}

BASS_API BOOL WINAPI BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO *info) {
    if (device != 0) {
        return fail(BASS_ERROR_DEVICE);
    }
    if (info == NULL) {
        return fail(BASS_ERROR_ILLPARAM);
    }
    info->name = "No sound";
    info->driver = NULL;
    info->flags = BASS_DEVICE_ENABLED | (initialised ? BASS_DEVICE_INIT : 0);
    return succeed();
}

BASS_API int WINAPI BASS_ErrorGetCode(void) {
    return error_code;
}

/* The release whose behaviour the stand-in follows (see bass.h). */
BASS_API DWORD WINAPI BASS_GetVersion(void) {
    return 0x02041203;
}

BASS_API DWORD WINAPI BASS_GetConfig(DWORD option) {
    if (option != BASS_CONFIG_FLOATDSP) {
        return fail_dword(BASS_ERROR_ILLPARAM);
    }
    error_code = BASS_OK;
    return float_dsp;
}

BASS_API BOOL WINAPI BASS_SetConfig(DWORD option, DWORD value) {
    if (option != BASS_CONFIG_FLOATDSP) {
        return fail(BASS_ERROR_ILLPARAM);
    }
    float_dsp = value;
    return succeed();
}

BASS_API HSTREAM WINAPI BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC *proc,
                                          void *user) {
    int i;
    (void)user;
    if (!initialised) {
        return fail(BASS_ERROR_INIT);
    }
    /* Only push streams: the host feeds them from memory. */
    if (proc != STREAMPROC_PUSH) {
        return fail(BASS_ERROR_ILLPARAM);
    }
    if (freq == 0 || chans == 0 || chans > 128) {
        return fail(BASS_ERROR_FORMAT);
    }
    for (i = 0; i < MAX_STREAMS; ++i) {
        if (streams[i].handle == 0) {
            Stream *stream = &streams[i];
            stream->freq = freq;
            stream->chans = chans;
            stream->flags = flags;
            stream->fail_at = env_number("BASS_STANDIN_FAIL_AT");
            stream->handle = new_handle();
            succeed();
            return stream->handle;
        }
    }
    return fail(BASS_ERROR_MEM);
}

static size_t bytes_per_sample(const Stream *stream) {
    return (stream->flags & BASS_SAMPLE_FLOAT) ? 4 : (stream->flags & BASS_SAMPLE_8BITS) ? 1 : 2;
}

BASS_API DWORD WINAPI BASS_StreamPutData(HSTREAM handle, const void *buffer, DWORD length) {
    Stream *stream = find_stream(handle);
    size_t bytes = length & ~(DWORD)BASS_STREAMPROC_END;
    unsigned char *grown;
    if (stream == NULL) {
        return fail_dword(BASS_ERROR_HANDLE);
    }
    if (stream->ended) {
        return fail_dword(BASS_ERROR_ENDED);
    }
    if (bytes % (bytes_per_sample(stream) * stream->chans) != 0) {
        return fail_dword(BASS_ERROR_ILLPARAM); /* nothing is queued */
    }
    /* No data given: the length only says how much to take. */
    if (bytes > 0 && buffer != NULL) {
        if (stream->size + bytes < stream->size) {
            return fail_dword(BASS_ERROR_MEM);
        }
        grown = realloc(stream->data, stream->size + bytes);
        if (grown == NULL) {
            return fail_dword(BASS_ERROR_MEM);
        }
        memcpy(grown + stream->size, buffer, bytes);
        stream->data = grown;
        stream->size += bytes;
    }
    if (length & BASS_STREAMPROC_END) {
        stream->ended = 1;
    }
    error_code = BASS_OK;
    return (DWORD)(stream->size - stream->read);
}

BASS_API BOOL WINAPI BASS_StreamFree(HSTREAM handle) {
    Stream *stream = find_stream(handle);
    if (stream == NULL) {
        return fail(BASS_ERROR_HANDLE);
    }
    free_stream(stream);
    return succeed();
}

BASS_API BOOL WINAPI BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info) {
    Stream *stream = find_stream(handle);
    if (stream == NULL) {
        return fail(BASS_ERROR_HANDLE);
    }
    if (info == NULL) {
        return fail(BASS_ERROR_ILLPARAM);
    }
    memset(info, 0, sizeof *info);
    info->freq = stream->freq;
    info->chans = stream->chans;
    info->flags = stream->flags;
    info->ctype = BASS_CTYPE_STREAM;
    return succeed();
}

/* The next DSP to call after one of priority `priority` set as `order`
 * (highest priority first, then in the order set); NULL after the last. */
static Dsp *next_dsp(Stream *stream, const Dsp *after) {
    Dsp *best = NULL;
    int i;
    for (i = 0; i < MAX_DSPS; ++i) {
        Dsp *dsp = &stream->dsps[i];
        if (dsp->handle == 0) {
            continue;
        }
        if (after != NULL && (dsp->priority > after->priority ||
                              (dsp->priority == after->priority && dsp->order <= after->order))) {
            continue;
        }
        if (best == NULL || dsp->priority > best->priority ||
            (dsp->priority == best->priority && dsp->order < best->order)) {
            best = dsp;
        }
    }
    return best;
}

static void run_dsps(Stream *stream, void *buffer, DWORD length) {
    Dsp *dsp = next_dsp(stream, NULL);
    while (dsp != NULL) {
        Dsp called = *dsp;
        called.proc(called.handle, stream->handle, buffer, length, called.user);
        dsp = next_dsp(stream, &called);
    }
}

/* The DSP chain of an integer stream with BASS_CONFIG_FLOATDSP on: on floats
 * in [-1, 1), converted back with clipping. */
static BOOL run_dsps_on_floats(Stream *stream, unsigned char *buffer, size_t length) {
    size_t size = bytes_per_sample(stream), count = length / size, i;
    float *samples = malloc(count * sizeof *samples + 1);
    if (samples == NULL) {
        return 0;
    }
    for (i = 0; i < count; ++i) {
        if (size == 1) {
            samples[i] = (float)(buffer[i] - 128) / 128.0f;
        } else {
            int16_t value;
            memcpy(&value, buffer + 2 * i, 2);
            samples[i] = (float)value / 32768.0f;
        }
    }
    run_dsps(stream, samples, (DWORD)(count * sizeof *samples));
    for (i = 0; i < count; ++i) {
        float scaled = samples[i] * (size == 1 ? 128.0f : 32768.0f);
        float high = size == 1 ? 127.0f : 32767.0f, low = size == 1 ? -128.0f : -32768.0f;
        /* Rounded to nearest, ties to even, then clipped. */
        scaled = scaled != scaled ? 0.0f : scaled > high ? high : scaled < low ? low : scaled;
        if (size == 1) {
            buffer[i] = (unsigned char)(lrintf(scaled) + 128);
        } else {
            int16_t value = (int16_t)lrintf(scaled);
            memcpy(buffer + 2 * i, &value, 2);
        }
    }
    free(samples);
    return 1;
}

/* Whether a read from byte `from` to `to` reaches a position sync: its
 * position, taken down to a whole frame, lies in (from, to], or is the start
 * and the read begins there. */
static int reaches(const Stream *stream, const Sync *sync, QWORD from, QWORD to) {
    QWORD frame = bytes_per_sample(stream) * stream->chans;
    QWORD position = sync->param - sync->param % frame;
    return position <= to && (position > from || from == 0);
}

/* Calls the stream's syncs of `type` (for BASS_SYNC_POS, those that a read
 * from `from` to `to` reaches); returns how many it called. */
static DWORD call_syncs(Stream *stream, DWORD type, QWORD from, QWORD to) {
    DWORD called = 0;
    int i;
    for (i = 0; i < MAX_SYNCS; ++i) {
        Sync sync = stream->syncs[i];
        if (sync.handle == 0 || sync.proc == NULL || (sync.type & SYNC_TYPE) != type ||
            (type == BASS_SYNC_POS && !reaches(stream, &sync, from, to))) {
            continue;
        }
        if (sync.type & BASS_SYNC_ONETIME) {
            stream->syncs[i].handle = 0;
        }
        sync.proc(sync.handle, stream->handle, 0, sync.user);
        ++called;
    }
    return called;
}

BASS_API DWORD WINAPI BASS_ChannelGetData(DWORD handle, void *buffer, DWORD length) {
    Stream *stream = find_stream(handle);
    size_t frame, count;
    unsigned char *out = buffer;
    if (stream == NULL) {
        return fail_dword(BASS_ERROR_HANDLE);
    }
    /* A decoding channel holds no playback buffer to ask about. */
    if (!(stream->flags & BASS_STREAM_DECODE) || length == BASS_DATA_AVAILABLE) {
        return fail_dword(BASS_ERROR_NOTAVAIL);
    }
    if (length & DATA_FLAGS) {
        return fail_dword(BASS_ERROR_ILLPARAM);
    }
    count = stream->size - stream->read;
    if (count == 0 && stream->ended) {
        return fail_dword(BASS_ERROR_ENDED);
    }
    frame = bytes_per_sample(stream) * stream->chans;
    if (count > length) {
        count = length;
    }
    count -= count % frame;
    if (count == 0 || buffer == NULL) {
        /* Not a whole frame asked for, or nothing queued yet. */
        error_code = BASS_OK;
        return 0;
    }
    memcpy(out, stream->data + stream->read, count);
    if (float_dsp && !(stream->flags & BASS_SAMPLE_FLOAT)) {
        if (!run_dsps_on_floats(stream, out, count)) {
            return fail_dword(BASS_ERROR_MEM);
        }
    } else {
        run_dsps(stream, out, (DWORD)count);
    }
    stream->read += count;
    call_syncs(stream, BASS_SYNC_POS, stream->read - count, stream->read);
    if (stream->fail_at != 0 && stream->read >= stream->fail_at) {
        stream->fail_at = 0;
        call_syncs(stream, BASS_SYNC_DEV_FAIL, 0, 0);
    }
    error_code = BASS_OK;
    return (DWORD)count;
}

/* A decoding stream's position is what it has handed out, in bytes. */
BASS_API QWORD WINAPI BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    Stream *stream = find_stream(handle);
    if (stream == NULL) {
        error_code = BASS_ERROR_HANDLE;
        return (QWORD)-1;
    }
    if (mode != BASS_POS_BYTE) {
        error_code = BASS_ERROR_NOTAVAIL;
        return (QWORD)-1;
    }
    error_code = BASS_OK;
    return stream->read;
}

/* Only the start ramp's switch, which only a channel that plays has: a
 * decoding channel refuses it with BASS_ERROR_ILLTYPE, as 2.4.18.3 does
 * (2.4.16 gives BASS_ERROR_NOTAVAIL). */
BASS_API BOOL WINAPI BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
    Stream *stream = find_stream(handle);
    if (stream == NULL) {
        return fail(BASS_ERROR_HANDLE);
    }
    if (attrib != BASS_ATTRIB_NORAMP) {
        return fail(BASS_ERROR_ILLTYPE);
    }
    if (stream->flags & BASS_STREAM_DECODE) {
        return fail(BASS_ERROR_ILLTYPE);
    }
    stream->no_ramp = value != 0.0f;
    return succeed();
}

BASS_API HDSP WINAPI BASS_ChannelSetDSP(DWORD handle, DSPPROC *proc, void *user, int priority) {
    Stream *stream = find_stream(handle);
    int i;
    if (stream == NULL) {
        return fail(BASS_ERROR_HANDLE);
    }
    if (proc == NULL) {
        return fail(BASS_ERROR_ILLPARAM);
    }
    for (i = 0; i < MAX_DSPS; ++i) {
        Dsp *dsp = &stream->dsps[i];
        if (dsp->handle == 0) {
            dsp->proc = proc;
            dsp->user = user;
            dsp->priority = priority;
            dsp->order = next_order++;
            dsp->handle = new_handle();
            succeed();
            return dsp->handle;
        }
    }
    return fail(BASS_ERROR_MEM);
}

BASS_API BOOL WINAPI BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp) {
    Stream *stream = find_stream(handle);
    int i;
    if (stream == NULL) {
        return fail(BASS_ERROR_HANDLE);
    }
    for (i = 0; dsp != 0 && i < MAX_DSPS; ++i) {
        if (stream->dsps[i].handle == dsp) {
            stream->dsps[i].handle = 0;
            return succeed();
        }
    }
    return fail(BASS_ERROR_HANDLE);
}

BASS_API HSYNC WINAPI BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC *proc,
                                          void *user) {
    Stream *stream = find_stream(handle);
    int i;
    if (stream == NULL) {
        return fail(BASS_ERROR_HANDLE);
    }
    if ((type & SYNC_TYPE) != BASS_SYNC_POS && (type & SYNC_TYPE) != BASS_SYNC_DEV_FAIL) {
        return fail(BASS_ERROR_ILLTYPE);
    }
    for (i = 0; i < MAX_SYNCS; ++i) {
        Sync *sync = &stream->syncs[i];
        if (sync->handle == 0) {
            sync->type = type;
            sync->param = param;
            sync->proc = proc;
            sync->user = user;
            sync->handle = new_handle();
            succeed();
            return sync->handle;
        }
    }
    return fail(BASS_ERROR_MEM);
}

BASS_API BOOL WINAPI BASS_ChannelRemoveSync(DWORD handle, HSYNC sync) {
    Stream *stream = find_stream(handle);
    int i;
    if (stream == NULL) {
        return fail(BASS_ERROR_HANDLE);
    }
    for (i = 0; sync != 0 && i < MAX_SYNCS; ++i) {
        if (stream->syncs[i].handle == sync) {
            stream->syncs[i].handle = 0;
            return succeed();
        }
    }
    return fail(BASS_ERROR_HANDLE);
}

/* The stand-in has no output device: it plays nothing. */
BASS_API BOOL WINAPI BASS_ChannelPlay(DWORD handle, BOOL restart) {
    (void)restart;
    return fail(find_stream(handle) == NULL ? BASS_ERROR_HANDLE : BASS_ERROR_NOTAVAIL);
}

BASS_API BOOL WINAPI BASS_ChannelStop(DWORD handle) {
    return find_stream(handle) == NULL ? fail(BASS_ERROR_HANDLE) : succeed();
}

/* A decoding stream is active until its end has been read; a stream that
 * would play is never started. */
BASS_API DWORD WINAPI BASS_ChannelIsActive(DWORD handle) {
    Stream *stream = find_stream(handle);
    if (stream == NULL) {
        error_code = BASS_ERROR_HANDLE;
        return BASS_ACTIVE_STOPPED;
    }
    error_code = BASS_OK;
    return (stream->flags & BASS_STREAM_DECODE) && !(stream->ended && stream->read == stream->size)
               ? BASS_ACTIVE_PLAYING
               : BASS_ACTIVE_STOPPED;
}

BASS_API DWORD WINAPI BASS_StandIn_FailDevice(void) {
    DWORD called = 0;
    int i;
    for (i = 0; i < MAX_STREAMS; ++i) {
        if (streams[i].handle != 0) {
            called += call_syncs(&streams[i], BASS_SYNC_DEV_FAIL, 0, 0);
        }
    }
    error_code = BASS_OK;
    return called;
}

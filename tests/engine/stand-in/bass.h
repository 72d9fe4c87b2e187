/*
 * Our own declarations of the part of the audio engine's C interface that a
 * host of tovrin calls, for the stand-in engine in this folder (bass.c) and
 * the host programs that the tests build against it. The names, argument
 * lists, calling conventions, types and values are the vendor's; a test
 * (check_declarations.py) compiles them beside the vendor's bass.h wherever
 * the SDK is present and fails on any difference. Everything else the engine
 * offers is left out.
 *
 * As in the vendor's header, the types and conventions come from <wtypes.h>
 * on Windows (WINAPI and CALLBACK are stdcall on 32-bit Windows), and are
 * defined here elsewhere, where there is one convention.
 */
#ifndef TOVRIN_STAND_IN_BASS_H
#define TOVRIN_STAND_IN_BASS_H

#ifdef _WIN32
#include <stdint.h>
#include <wtypes.h>
typedef uint64_t QWORD;
#else
#include <stdint.h>
#define WINAPI
#define CALLBACK
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#endif

#ifndef BASS_API
#if defined(BASS_STAND_IN_BUILDING) && defined(_WIN32)
#define BASS_API __declspec(dllexport)
#elif defined(BASS_STAND_IN_BUILDING)
#define BASS_API __attribute__((visibility("default")))
#else
#define BASS_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD HSAMPLE;
typedef DWORD HSTREAM; /* a stream channel */
typedef DWORD HSYNC;   /* a sync on a channel */
typedef DWORD HDSP;    /* a DSP function on a channel */
typedef DWORD HPLUGIN;

/* Error codes, as BASS_ErrorGetCode returns them. */
#define BASS_OK 0
#define BASS_ERROR_MEM 1
#define BASS_ERROR_HANDLE 5
#define BASS_ERROR_FORMAT 6
#define BASS_ERROR_INIT 8
#define BASS_ERROR_START 9 /* the output has stopped: the device failed */
#define BASS_ERROR_ALREADY 14
#define BASS_ERROR_ILLTYPE 19
#define BASS_ERROR_ILLPARAM 20
#define BASS_ERROR_DEVICE 23
#define BASS_ERROR_NOTAVAIL 37
#define BASS_ERROR_ENDED 45

/* Config option: DSP functions get 32-bit floating-point data, whatever the
 * channel's own format. */
#define BASS_CONFIG_FLOATDSP 9

/* BASS_Init's flags: 16-bit output; reopen a device already initialised
 * (after it failed), keeping its streams. */
#define BASS_DEVICE_16BITS 8
#define BASS_DEVICE_REINIT 128

/* An output device, as BASS_GetDeviceInfo describes it. */
typedef struct {
    const char *name;
    const char *driver;
    DWORD flags;
} BASS_DEVICEINFO;

#define BASS_DEVICE_ENABLED 1
#define BASS_DEVICE_DEFAULT 2
#define BASS_DEVICE_INIT 4

/* Channel flags (BASS_StreamCreate, BASS_CHANNELINFO.flags). Neither 8BITS
 * nor FLOAT means 16-bit samples. */
#define BASS_SAMPLE_8BITS 1
#define BASS_SAMPLE_FLOAT 256
#define BASS_STREAM_DECODE 0x200000

/* BASS_CHANNELINFO.ctype of a stream made by BASS_StreamCreate. */
#define BASS_CTYPE_STREAM 0x10000

typedef struct {
    DWORD freq;
    DWORD chans;
    DWORD flags;
    DWORD ctype;
    DWORD origres;
    HPLUGIN plugin;
    HSAMPLE sample;
    const char *filename;
} BASS_CHANNELINFO;

typedef DWORD(CALLBACK STREAMPROC)(HSTREAM handle, void *buffer, DWORD length, void *user);

/* The stream procedure that makes a "push" stream, fed by BASS_StreamPutData,
 * and the flag in BASS_StreamPutData's length that ends it: until then, a
 * decoding push stream whose data has been read gives 0 bytes. */
#define STREAMPROC_PUSH ((STREAMPROC *)-1)
#define BASS_STREAMPROC_END 0x80000000

/* BASS_ChannelGetData's length: how much data a playing channel holds. */
#define BASS_DATA_AVAILABLE 0

/* Sync types and flags. */
#define BASS_SYNC_POS 0
#define BASS_SYNC_DEV_FAIL 14
#define BASS_SYNC_MIXTIME 0x40000000
#define BASS_SYNC_ONETIME 0x80000000

typedef void(CALLBACK SYNCPROC)(HSYNC handle, DWORD channel, DWORD data, void *user);
typedef void(CALLBACK DSPPROC)(HDSP handle, DWORD channel, void *buffer, DWORD length, void *user);

/* BASS_ChannelIsActive's results. */
#define BASS_ACTIVE_STOPPED 0
#define BASS_ACTIVE_PLAYING 1
#define BASS_ACTIVE_STALLED 2
#define BASS_ACTIVE_PAUSED 3
#define BASS_ACTIVE_PAUSED_DEVICE 4 /* its device failed */

/* BASS_ChannelSetAttribute: a nonzero value turns off the short volume ramp
 * with which a playing channel starts. */
#define BASS_ATTRIB_NORAMP 11

/* BASS_ChannelGetPosition's mode: the position in bytes. */
#define BASS_POS_BYTE 0

BASS_API BOOL WINAPI BASS_SetConfig(DWORD option, DWORD value);
BASS_API DWORD WINAPI BASS_GetConfig(DWORD option);
BASS_API int WINAPI BASS_ErrorGetCode(void);
BASS_API DWORD WINAPI BASS_GetVersion(void);
BASS_API BOOL WINAPI BASS_Init(int device, DWORD freq, DWORD flags, void *win, const void *dsguid);
BASS_API BOOL WINAPI BASS_Free(void);
BASS_API BOOL WINAPI BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO *info);

BASS_API HSTREAM WINAPI BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC *proc,
                                          void *user);
BASS_API BOOL WINAPI BASS_StreamFree(HSTREAM handle);
BASS_API DWORD WINAPI BASS_StreamPutData(HSTREAM handle, const void *buffer, DWORD length);

BASS_API DWORD WINAPI BASS_ChannelIsActive(DWORD handle);
BASS_API BOOL WINAPI BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info);
BASS_API BOOL WINAPI BASS_ChannelPlay(DWORD handle, BOOL restart);
BASS_API BOOL WINAPI BASS_ChannelStop(DWORD handle);
BASS_API DWORD WINAPI BASS_ChannelGetData(DWORD handle, void *buffer, DWORD length);
BASS_API QWORD WINAPI BASS_ChannelGetPosition(DWORD handle, DWORD mode);
BASS_API BOOL WINAPI BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
BASS_API HSYNC WINAPI BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC *proc,
                                          void *user);
BASS_API BOOL WINAPI BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);
BASS_API HDSP WINAPI BASS_ChannelSetDSP(DWORD handle, DSPPROC *proc, void *user, int priority);
BASS_API BOOL WINAPI BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp);

/*
 * The stand-in behaves as the newest release it was held against, 2.4.18.3,
 * and BASS_GetVersion reports that release (0x02041203). Where 2.4.16
 * differs, bass.c says so at the call.
 *
 * The stand-in's own, which the real engine does not have. It has no output
 * device: only device 0 ("no sound") is listed and initialises (reopened
 * with BASS_DEVICE_REINIT as well), and BASS_ChannelPlay fails with
 * BASS_ERROR_NOTAVAIL, since it plays nothing. Instead it can fail
 * the device on request: BASS_StandIn_FailDevice calls every
 * BASS_SYNC_DEV_FAIL sync of every stream, on the calling thread, and returns
 * how many it called. A host program under test, which cannot call it, gets
 * the same from the environment: with BASS_STANDIN_FAIL_AT=N, a stream's
 * device fails once, in the BASS_ChannelGetData call that passes its N-th
 * byte.
 */
BASS_API DWORD WINAPI BASS_StandIn_FailDevice(void);

#ifdef __cplusplus
}
#endif

#endif /* TOVRIN_STAND_IN_BASS_H */

/*
 * Our own declarations of the part of the audio engine's C interface that a
 * host of tovrin calls, for the stand-in engine in this folder (bass.c) and
 * the host programs that the tests run against it. The names, argument lists,
 * calling conventions and constant values are those of the engine's public
 * documentation; everything else the engine offers is left out.
 *
 * On 32-bit Windows the functions and the callbacks are stdcall and the DLL
 * exports the plain names; elsewhere there is one convention.
 */
#ifndef TOVRIN_STAND_IN_BASS_H
#define TOVRIN_STAND_IN_BASS_H

#include <stdint.h>

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define BASS_CALL __stdcall
#else
#define BASS_CALL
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

/* A 32-bit unsigned integer; on Windows the type windows.h names DWORD. */
#if defined(_WIN32)
typedef unsigned long DWORD;
#else
typedef uint32_t DWORD;
#endif
typedef uint64_t QWORD;
typedef int BOOL;
typedef DWORD HSTREAM; /* a stream channel */
typedef DWORD HDSP;    /* a DSP function on a channel */
typedef DWORD HSYNC;   /* a sync on a channel */
typedef DWORD HPLUGIN;
typedef DWORD HSAMPLE;

/* Error codes, as BASS_ErrorGetCode returns them. */
#define BASS_OK 0
#define BASS_ERROR_MEM 1
#define BASS_ERROR_HANDLE 5
#define BASS_ERROR_FORMAT 6
#define BASS_ERROR_INIT 8
#define BASS_ERROR_ALREADY 14
#define BASS_ERROR_ILLTYPE 19
#define BASS_ERROR_ILLPARAM 20
#define BASS_ERROR_DEVICE 23
#define BASS_ERROR_NOTAVAIL 37
#define BASS_ERROR_ENDED 45

/* Channel flags (BASS_StreamCreate, BASS_CHANNELINFO.flags). Neither 8BITS
 * nor FLOAT means 16-bit samples. */
#define BASS_SAMPLE_8BITS 1
#define BASS_SAMPLE_FLOAT 256
#define BASS_STREAM_DECODE 0x200000

/* BASS_CHANNELINFO.ctype of a stream made by BASS_StreamCreate. */
#define BASS_CTYPE_STREAM 0x10000

/* Config option: DSP functions get 32-bit floating-point data, whatever the
 * channel's own format. */
#define BASS_CONFIG_FLOATDSP 25

/* Sync types and flags. */
#define BASS_SYNC_DEV_FAIL 14
#define BASS_SYNC_ONETIME 0x80000000u
#define BASS_SYNC_MIXTIME 0x40000000u

typedef void(BASS_CALL DSPPROC)(HDSP handle, DWORD channel, void *buffer, DWORD length, void *user);
typedef void(BASS_CALL SYNCPROC)(HSYNC handle, DWORD channel, DWORD data, void *user);
typedef DWORD(BASS_CALL STREAMPROC)(HSTREAM handle, void *buffer, DWORD length, void *user);

/* The stream procedure that makes a "push" stream, fed by BASS_StreamPutData. */
#define STREAMPROC_PUSH ((STREAMPROC *)(intptr_t)-1)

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

BASS_API BOOL BASS_CALL BASS_Init(int device, DWORD freq, DWORD flags, void *win,
                                  const void *dsguid);
BASS_API BOOL BASS_CALL BASS_Free(void);
BASS_API int BASS_CALL BASS_ErrorGetCode(void);
BASS_API DWORD BASS_CALL BASS_GetConfig(DWORD option);
BASS_API BOOL BASS_CALL BASS_SetConfig(DWORD option, DWORD value);

BASS_API HSTREAM BASS_CALL BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC *proc,
                                             void *user);
BASS_API DWORD BASS_CALL BASS_StreamPutData(HSTREAM handle, const void *buffer, DWORD length);
BASS_API BOOL BASS_CALL BASS_StreamFree(HSTREAM handle);

BASS_API BOOL BASS_CALL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info);
BASS_API DWORD BASS_CALL BASS_ChannelGetData(DWORD handle, void *buffer, DWORD length);
BASS_API HDSP BASS_CALL BASS_ChannelSetDSP(DWORD handle, DSPPROC *proc, void *user, int priority);
BASS_API BOOL BASS_CALL BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp);
BASS_API HSYNC BASS_CALL BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC *proc,
                                             void *user);
BASS_API BOOL BASS_CALL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);

/*
 * The stand-in's own call, which the real engine does not have: the output
 * device fails now. Every BASS_SYNC_DEV_FAIL sync of every stream is called,
 * on the calling thread; returns how many were. A host program under test
 * that cannot call it gets the same from the environment: with
 * BASS_STANDIN_FAIL_AT=N, a stream's device fails once, in the
 * BASS_ChannelGetData call that passes its N-th byte; with
 * BASS_STANDIN_FLOATDSP=1, BASS_CONFIG_FLOATDSP starts on at BASS_Init.
 */
BASS_API DWORD BASS_CALL BASS_StandIn_FailDevice(void);

#ifdef __cplusplus
}
#endif

#endif /* TOVRIN_STAND_IN_BASS_H */

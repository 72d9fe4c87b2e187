/* BASS declared in C, compiled as the stand-in's header is: right
 * declarations, and wrong ones of each kind, each marked on the line that the
 * check must report (with -WIN32 where only the convention on 32-bit Windows
 * is wrong). */
#include <stdint.h>
#ifdef _WIN32
#include <wtypes.h>
typedef uint64_t QWORD;
#else
#define WINAPI
#define CALLBACK
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int BOOL;
#endif

#define BASS_SAMPLE_FLOAT 256
#define BASS_CONFIG_FLOATDSP 25 /* DIFFERS */
#define BASS_CONFIG_NO_SUCH 1   /* DIFFERS: not in bass.h */
#define BASS_STREAMPROC_END 0x80000000

typedef struct {
    DWORD freq;
    DWORD chans;
    DWORD flags;
    DWORD ctype;
    DWORD origres;
    DWORD plugin;
    DWORD sample;
    DWORD filename; /* DIFFERS */
} BASS_CHANNELINFO; /* DIFFERS: 32 bytes */

typedef void(CALLBACK DSPPROC)(DWORD handle, DWORD channel, void *buffer, DWORD length, void *user);
typedef void(SYNCPROC)(DWORD handle, DWORD channel, DWORD data, void *user); /* DIFFERS-WIN32 */

BOOL WINAPI BASS_Init(int device, DWORD freq, DWORD flags, void *win, const void *dsguid);
DWORD WINAPI BASS_ChannelGetData(DWORD handle, void *buffer, QWORD length); /* DIFFERS */
DWORD WINAPI BASS_ChannelSetDSP(DWORD handle, DSPPROC *proc, void *user, int priority);
DWORD BASS_GetConfig(DWORD option); /* DIFFERS-WIN32 */

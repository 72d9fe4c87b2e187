/* The stand-in's own call, which the real engine lacks and which bass_test.c
 * therefore leaves out: BASS_StandIn_FailDevice calls the device-failure
 * syncs of every stream until they are removed, and a one-time sync once. */
#include "bass.h"

#include <stdio.h>

/* Raised by each failed check and read at the end of main for the exit status, so one failure
   doesn't stop the later checks. */
static int failures;

/* The condition is evaluated exactly once, so a check may itself make the call under test. */
#define EXPECT(condition)                                                                          \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: FAILED: %s\n", __FILE__, __LINE__, #condition);                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static void CALLBACK count_sync(HSYNC sync, DWORD channel, DWORD data, void *user) {
    (void)sync;
    (void)channel;
    (void)data;
    /* The user pointer must be an int that outlives the sync; here they are main's locals. */
    ++*(int *)user;
}

int main(void) {
    int first = 0, second = 0;
    HSTREAM one, two;
    HSYNC sync;
    EXPECT(BASS_Init(0, 44100, 0, NULL, NULL));
    one = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, NULL);
    two = BASS_StreamCreate(44100, 1, BASS_STREAM_DECODE, STREAMPROC_PUSH, NULL);
    sync = BASS_ChannelSetSync(one, BASS_SYNC_DEV_FAIL, 0, count_sync, &first);
    EXPECT(sync != 0);
    EXPECT(BASS_ChannelSetSync(two, BASS_SYNC_DEV_FAIL | BASS_SYNC_ONETIME, 0, count_sync,
                               &second) != 0);
    /* The && makes the call finish before the counters are read. One sync on each stream gives 2. */
    EXPECT(BASS_StandIn_FailDevice() == 2 && first == 1 && second == 1);
    /* The one-time sync's slot was cleared as it fired, so only the first stream's sync is left: 1
       call, first goes to 2, second stays 1. */
    EXPECT(BASS_StandIn_FailDevice() == 1 && first == 2 && second == 1);
    EXPECT(BASS_ChannelRemoveSync(one, sync));
    EXPECT(BASS_StandIn_FailDevice() == 0 && first == 2);
    /* It plays nothing. */
    EXPECT(!BASS_ChannelPlay(one, FALSE) && BASS_ErrorGetCode() == BASS_ERROR_NOTAVAIL);
    /* Also releases both streams, which are not freed one by one. */
    EXPECT(BASS_Free());
    if (failures == 0) {
        printf("stand-in's own call: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}

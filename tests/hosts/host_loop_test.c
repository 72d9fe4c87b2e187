/* Runs the host loop that the README documents (check_docs.py links its
 * poll_device() in from there) against the library, with this file playing
 * the engine and the host's reaction: the engine reports a failure, then
 * reports another while the host is reacting to the first. The documented
 * loop must see both. The calls themselves fix the order, not timing.
 *
 * A control runs the same events through the order the guide must not give,
 * react and then reset, and must see only one: proof that this interleaving
 * is the one that loses a report. */
#include "tovrin.h"

#include <stdio.h>
#include <string.h>

void poll_device(void); /* the README's */
void react_to_device_failure(void);

static tovrin_sync_proc engine_reports_failure;
static int reactions;

void react_to_device_failure(void) {
    ++reactions;
    if (reactions == 1) {
        engine_reports_failure(0, 0, 0, NULL); /* the device fails again meanwhile */
    }
}

static void poll_react_then_reset(void) {
    if (tovrin_getDeviceStatus() == TOVRIN_DEVICE_FAILED) {
        react_to_device_failure();
        tovrin_resetDeviceStatus();
    }
}

/* One failure, then three polls; returns how many failures the host saw. */
static int run(void (*poll)(void)) {
    int i;
    reactions = 0;
    tovrin_init();
    engine_reports_failure(0, 0, 0, NULL);
    for (i = 0; i < 3; ++i) {
        poll();
    }
    tovrin_free();
    return reactions;
}

int main(void) {
    void *address = tovrin_DSP_getProcAddress_deviceFail();
    int documented, control;
    memcpy(&engine_reports_failure, &address, sizeof engine_reports_failure);
    documented = run(poll_device);
    control = run(poll_react_then_reset);
    printf("the documented loop saw %d of 2 failures; react-then-reset saw %d\n", documented,
           control);
    return documented == 2 && control == 1 ? 0 : 1;
}

/* The header's types checked against its functions when this file compiles
 * (C99, -pedantic -Werror: a mismatched initialiser is an error), then the
 * typed getters checked against the exports at run time. */
#include <tovrin.h>

#include <stdio.h>
#include <string.h>

int header_types_cpp(void); /* header_types.cpp */

/* Each export's typedef holds that export: the check a host that looks the
 * exports up at run time relies on. */
static const tovrin_DSP_setVolume_fn set_volume = tovrin_DSP_setVolume;
static const tovrin_DSP_getProcAddress_boost_fn boost_address = tovrin_DSP_getProcAddress_boost;
static const tovrin_init_fn init = tovrin_init;
static const tovrin_free_fn free_record = tovrin_free;
static const tovrin_getDeviceStatus_fn get_status = tovrin_getDeviceStatus;
static const tovrin_resetDeviceStatus_fn reset_status = tovrin_resetDeviceStatus;
static const tovrin_DSP_getProcAddress_deviceFail_fn fail_address =
    tovrin_DSP_getProcAddress_deviceFail;
/* The typed getters return the callback types. */
static tovrin_dsp_proc (*const typed_boost)(int32_t) = tovrin_DSP_getProc_boost;
static tovrin_sync_proc (*const typed_fail)(void) = tovrin_DSP_getProc_deviceFail;

/* The address a typed getter gave, as the untyped one. */
static int same_dsp(tovrin_dsp_proc proc, void *address) {
    return memcmp(&proc, &address, sizeof address) == 0;
}

int main(void) {
    int16_t samples[2] = {1000, -1000};
    tovrin_sync_proc fail = typed_fail();
    tovrin_dsp_proc stereo = typed_boost(2);
    void *address = fail_address();
    int ok = same_dsp(typed_boost(1), boost_address(1)) && same_dsp(stereo, boost_address(2)) &&
             memcmp(&fail, &address, sizeof address) == 0;
    /* Call through them, as the engine does. */
    set_volume(3.0f);
    stereo(0, 0, samples, sizeof samples, NULL);
    ok = ok && samples[0] == 3000 && samples[1] == -3000;
    init();
    fail(0, 0, 0, NULL);
    ok = ok && get_status() == TOVRIN_DEVICE_FAILED;
    reset_status();
    ok = ok && get_status() == TOVRIN_DEVICE_HEALTHY;
    free_record();
    ok = ok && header_types_cpp();
    printf("header types: %s\n", ok ? "all checks passed" : "FAILED");
    return ok ? 0 : 1;
}

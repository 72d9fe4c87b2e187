/* A 32-bit Windows host that calls tovrin's stereo callback through a cdecl
 * pointer instead of the engine's stdcall: each call, the callback removes
 * its 20 bytes of arguments and the caller removes them again. It must not
 * get to its last line (the test checks that it crashes). */
#include <tovrin.h>

#include <stdio.h>
#include <string.h>

typedef void(__cdecl *cdecl_dsp_proc)(uint32_t, uint32_t, void *, uint32_t, void *);

int main(void) {
    int16_t samples[2] = {1, 2};
    tovrin_dsp_proc boost = tovrin_DSP_getProc_boost(2);
    cdecl_dsp_proc wrong;
    int i;
    memcpy(&wrong, &boost, sizeof wrong);
    printf("calling the stdcall callback through a cdecl pointer\n");
    fflush(stdout);
    for (i = 0; i < 100; ++i) {
        wrong(0, 0, samples, sizeof samples, NULL);
    }
    printf("survived the wrong convention\n");
    return 0;
}

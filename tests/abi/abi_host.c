/* The 32-bit Windows calling conventions, checked on the built DLL as a host
 * sees it: loaded with LoadLibrary, the seven exports resolved by their plain
 * names, the callbacks reached through the getters' addresses, and every call
 * made through a thunk that measures what the callee left on the stack.
 *
 * Each DSP callback must remove its 20 bytes of arguments and the failure
 * callback its 16 (stdcall); each export must remove none (cdecl, the caller
 * cleans up). Every call is made with the stack pointer at each of the four
 * 4-byte offsets modulo 16, since the engine guarantees only 4-byte alignment,
 * and the DSP results are checked so that a misaligned spill would show.
 *
 * Usage: abi_host DLL [NAME...]. The NAMEs (exports, or mono, stereo and
 * deviceFail for the callbacks) are expected to fail the stack check; the run
 * passes only if exactly those fail it and every other check passes. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* What one call through abi_call saw. */
struct abi_record {
    uint32_t esp_at_call; /* stack pointer at the call instruction */
    uint32_t popped;      /* argument bytes the callee removed */
    uint32_t result;      /* EAX on return */
};

/* Calls fn with nargs 4-byte arguments pushed right to left (as both
 * conventions pass them), the stack pointer at the call instruction being
 * 4 * slot modulo 16. The thunk restores the stack itself afterwards, so a
 * callee of either convention returns safely. */
void abi_call(const void *fn, const uint32_t *args, uint32_t nargs, uint32_t slot,
              struct abi_record *record);

__asm__(".text\n"
        ".globl _abi_call\n"
        "_abi_call:\n"
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    pushl %ebx\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    movl 12(%ebp), %esi\n" /* args */
        "    movl 16(%ebp), %ecx\n" /* nargs */
        "    movl 20(%ebp), %eax\n" /* slot */
        /* Align to 16, then offset so that after the pushes ESP = 4 * slot. */
        "    andl $-16, %esp\n"
        "    subl $32, %esp\n"
        "    addl %ecx, %eax\n"
        "    andl $3, %eax\n"
        "    shll $2, %eax\n"
        "    addl %eax, %esp\n"
        "1:  testl %ecx, %ecx\n"
        "    jz 2f\n"
        "    pushl -4(%esi,%ecx,4)\n"
        "    decl %ecx\n"
        "    jmp 1b\n"
        "2:  movl %esp, %edi\n" /* callee-saved: survives the call */
        "    call *8(%ebp)\n"
        "    movl 24(%ebp), %ecx\n"
        "    movl %edi, 0(%ecx)\n"
        "    movl %esp, %edx\n"
        "    subl %edi, %edx\n"
        "    movl %edx, 4(%ecx)\n"
        "    movl %eax, 8(%ecx)\n"
        "    leal -12(%ebp), %esp\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    popl %ebx\n"
        "    popl %ebp\n"
        "    ret\n");

static char expected_wrong[16][64];
static int expected_wrong_count = 0;
static int stack_failed[16];
static char stack_failed_name[16][64];
static int stack_failed_count = 0;
static int other_failures = 0;

static int is_expected_wrong(const char *name) {
    int i;
    for (i = 0; i < expected_wrong_count; ++i) {
        if (strcmp(expected_wrong[i], name) == 0) {
            return 1;
        }
    }
    return 0;
}

static void note_stack_failure(const char *name) {
    int i;
    for (i = 0; i < stack_failed_count; ++i) {
        if (strcmp(stack_failed_name[i], name) == 0) {
            ++stack_failed[i];
            return;
        }
    }
    if (stack_failed_count < 16) {
        snprintf(stack_failed_name[stack_failed_count], sizeof stack_failed_name[0], "%s", name);
        stack_failed[stack_failed_count++] = 1;
    }
}

/* One call, with its stack checks: the thunk really placed the stack pointer
 * at the slot, and the callee removed exactly `pops` bytes. */
static uint32_t checked_call(const char *name, const void *fn, const uint32_t *args, uint32_t nargs,
                             uint32_t slot, uint32_t pops) {
    struct abi_record record;
    abi_call(fn, args, nargs, slot, &record);
    if (record.esp_at_call % 16 != slot * 4) {
        printf("FAIL %s: thunk placed ESP at %u mod 16, wanted %u\n", name,
               (unsigned)(record.esp_at_call % 16), (unsigned)(slot * 4));
        ++other_failures;
    }
    if (record.popped != pops) {
        printf("%s %s: removed %u argument bytes at ESP %u mod 16, must remove %u\n",
               is_expected_wrong(name) ? "wrong, as expected:" : "FAIL", name,
               (unsigned)record.popped, (unsigned)(slot * 4), (unsigned)pops);
        note_stack_failure(name);
    }
    return record.result;
}

static void expect(int ok, const char *what, uint32_t slot) {
    if (!ok) {
        printf("FAIL %s (ESP %u mod 16)\n", what, (unsigned)(slot * 4));
        ++other_failures;
    }
}

/* The exports' plain names, in the order of the enumeration below. */
static const char *const export_names[] = {
    "tovrin_DSP_setVolume",
    "tovrin_DSP_getProcAddress_boost",
    "tovrin_init",
    "tovrin_free",
    "tovrin_getDeviceStatus",
    "tovrin_resetDeviceStatus",
    "tovrin_DSP_getProcAddress_deviceFail",
};
enum { SET_VOLUME, GET_BOOST, INIT, FREE, GET_STATUS, RESET_STATUS, GET_FAIL, EXPORT_COUNT };

#define SAMPLE_COUNT 7

/* Seven samples: three whole stereo pairs and a lone trailing sample, which
 * both callbacks scale. Expected results are truncated toward zero and
 * saturated. */
static const int16_t input[SAMPLE_COUNT] = {1000, -1000, 3, -3, 32767, -32768, 7};
static const struct {
    float gain;
    int16_t output[SAMPLE_COUNT];
} gain_cases[4] = {
    {2.5f, {2500, -2500, 7, -7, 32767, -32768, 17}},
    {0.5f, {500, -500, 1, -1, 16383, -16384, 3}},
    {-1.0f, {-1000, 1000, -3, 3, -32767, 32767, -7}},
    {3.0f, {3000, -3000, 9, -9, 32767, -32768, 21}},
};

static uint32_t as_word(const void *pointer) {
    return (uint32_t)(uintptr_t)pointer;
}

static void run_at_slot(const void *const *fns, uint32_t slot) {
    const uint32_t no_args[1] = {0};
    uint32_t word;
    uint32_t arg;
    const void *callback[2];
    const char *const callback_name[2] = {"mono", "stereo"};
    const void *fail;
    int which;

    expect(checked_call(export_names[INIT], fns[INIT], no_args, 0, slot, 0) == 1,
           "tovrin_init returns 1", slot);
    memcpy(&word, &gain_cases[slot].gain, sizeof word);
    expect(checked_call(export_names[SET_VOLUME], fns[SET_VOLUME], &word, 1, slot, 0) == 1,
           "tovrin_DSP_setVolume returns 1", slot);

    arg = 1;
    callback[0] = (const void *)(uintptr_t)checked_call(export_names[GET_BOOST], fns[GET_BOOST],
                                                        &arg, 1, slot, 0);
    arg = 2;
    callback[1] = (const void *)(uintptr_t)checked_call(export_names[GET_BOOST], fns[GET_BOOST],
                                                        &arg, 1, slot, 0);
    fail = (const void *)(uintptr_t)checked_call(export_names[GET_FAIL], fns[GET_FAIL], no_args, 0,
                                                 slot, 0);
    expect(callback[0] != NULL && callback[1] != NULL && fail != NULL,
           "the getters return callbacks", slot);
    if (callback[0] == NULL || callback[1] == NULL || fail == NULL) {
        return;
    }

    for (which = 0; which < 2; ++which) {
        int16_t samples[SAMPLE_COUNT];
        uint32_t args[5];
        memcpy(samples, input, sizeof samples);
        args[0] = 0x11111111u; /* DSP handle */
        args[1] = 0x22222222u; /* channel handle */
        args[2] = as_word(samples);
        args[3] = (uint32_t)sizeof samples;
        args[4] = 0x33333333u; /* user value */
        checked_call(callback_name[which], callback[which], args, 5, slot, 20);
        if (memcmp(samples, gain_cases[slot].output, sizeof samples) != 0) {
            printf("FAIL %s callback at gain %g: got %d %d %d %d %d %d %d\n", callback_name[which],
                   (double)gain_cases[slot].gain, samples[0], samples[1], samples[2], samples[3],
                   samples[4], samples[5], samples[6]);
            ++other_failures;
        }
    }

    {
        const uint32_t args[4] = {0x44444444u, 0x22222222u, 0x55555555u, 0x33333333u};
        expect(checked_call(export_names[RESET_STATUS], fns[RESET_STATUS], no_args, 0, slot, 0) ==
                   1,
               "tovrin_resetDeviceStatus returns 1", slot);
        expect(checked_call(export_names[GET_STATUS], fns[GET_STATUS], no_args, 0, slot, 0) == 1,
               "healthy before the failure callback", slot);
        checked_call("deviceFail", fail, args, 4, slot, 16);
        expect(checked_call(export_names[GET_STATUS], fns[GET_STATUS], no_args, 0, slot, 0) == 0,
               "failed after the failure callback", slot);
    }
    expect(checked_call(export_names[FREE], fns[FREE], no_args, 0, slot, 0) == 1,
           "tovrin_free returns 1", slot);
}

int main(int argc, char **argv) {
    HMODULE library;
    const void *fns[EXPORT_COUNT];
    int i;
    int wrong_as_expected = 1;
    uint32_t slot;

    if (argc < 2) {
        fprintf(stderr, "usage: %s DLL [NAME expected to fail the stack check...]\n", argv[0]);
        return 2;
    }
    for (i = 2; i < argc && expected_wrong_count < 16; ++i) {
        snprintf(expected_wrong[expected_wrong_count++], sizeof expected_wrong[0], "%s", argv[i]);
    }

    library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        printf("FAIL cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    for (i = 0; i < EXPORT_COUNT; ++i) {
        FARPROC address = GetProcAddress(library, export_names[i]);
        memcpy(&fns[i], &address, sizeof fns[i]);
        if (fns[i] == NULL) {
            printf("FAIL %s is not exported under its plain name\n", export_names[i]);
            return 1;
        }
    }

    for (slot = 0; slot < 4; ++slot) {
        run_at_slot(fns, slot);
    }
    FreeLibrary(library);

    /* Each name expected wrong must have failed at every slot, no other. */
    for (i = 0; i < expected_wrong_count; ++i) {
        int j;
        int seen = 0;
        for (j = 0; j < stack_failed_count; ++j) {
            if (strcmp(stack_failed_name[j], expected_wrong[i]) == 0) {
                seen = stack_failed[j];
            }
        }
        if (seen < 4) {
            printf("FAIL %s was expected to fail the stack check at every alignment\n",
                   expected_wrong[i]);
            wrong_as_expected = 0;
        }
    }
    for (i = 0; i < stack_failed_count; ++i) {
        if (!is_expected_wrong(stack_failed_name[i])) {
            wrong_as_expected = 0;
        }
    }
    if (other_failures != 0 || !wrong_as_expected) {
        return 1;
    }
    printf("%s: results right at all four alignments; stack %s\n", argv[1],
           expected_wrong_count != 0 ? "wrong exactly where expected" : "right");
    return 0;
}

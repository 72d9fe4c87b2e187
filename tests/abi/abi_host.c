/* The 32-bit Windows calling conventions, checked on the built DLL as a host
 * sees it: loaded with LoadLibrary, the seven exports resolved by their plain
 * names, the callbacks reached through the getters' addresses, and every call
 * made through a thunk that measures what the callee left on the stack.
 *
 * Each DSP callback must remove its 20 bytes of arguments and the failure
 * callback its 16 (stdcall); each export must remove none (cdecl, the caller
 * cleans up). Every call is made with the stack pointer at each of the four
 * 4-byte offsets modulo 16, since the engine guarantees only 4-byte alignment,
 * and the DSP results are checked so that a misaligned spill would show; a
 * fault inside a call is reported with the callee and the alignment.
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

/* The call in progress, for the report of a fault inside it. */
static const char *current_name = "";
static uint32_t current_slot = 0;

static LONG WINAPI report_fault(EXCEPTION_POINTERS *exception) {
    printf("FAULT in %s at ESP %u mod 16 (exception 0x%08lx)\n", current_name,
           (unsigned)(current_slot * 4), (unsigned long)exception->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    ExitProcess(3);
}

/* Every function the host calls: the exports, resolved by their plain names,
 * then the callbacks, reached through the getters. Each has the number of
 * argument bytes it must remove, whether the command line expects it to be
 * wrong, and the alignment slots at which its stack check failed. */
enum {
    SET_VOLUME,
    GET_BOOST,
    INIT,
    FREE,
    GET_STATUS,
    RESET_STATUS,
    GET_FAIL,
    EXPORT_COUNT,
    MONO = EXPORT_COUNT,
    STEREO,
    DEVICE_FAIL,
    FUNCTION_COUNT
};
static struct {
    const char *name;
    uint32_t pops;
    const void *address;
    int expected_wrong;
    unsigned failed_slots;
} functions[FUNCTION_COUNT] = {
    {"tovrin_DSP_setVolume", 0, NULL, 0, 0},
    {"tovrin_DSP_getProcAddress_boost", 0, NULL, 0, 0},
    {"tovrin_init", 0, NULL, 0, 0},
    {"tovrin_free", 0, NULL, 0, 0},
    {"tovrin_getDeviceStatus", 0, NULL, 0, 0},
    {"tovrin_resetDeviceStatus", 0, NULL, 0, 0},
    {"tovrin_DSP_getProcAddress_deviceFail", 0, NULL, 0, 0},
    {"mono", 20, NULL, 0, 0},
    {"stereo", 20, NULL, 0, 0},
    {"deviceFail", 16, NULL, 0, 0},
};
static int other_failures = 0;

/* Calls function `which` with its stack checks: the thunk really placed the
 * stack pointer at the slot, and the callee removed exactly its bytes. */
static uint32_t checked_call(int which, const uint32_t *args, uint32_t nargs, uint32_t slot) {
    struct abi_record record;
    current_name = functions[which].name;
    current_slot = slot;
    abi_call(functions[which].address, args, nargs, slot, &record);
    if (record.esp_at_call % 16 != slot * 4) {
        printf("FAIL %s: thunk placed ESP at %u mod 16, wanted %u\n", functions[which].name,
               (unsigned)(record.esp_at_call % 16), (unsigned)(slot * 4));
        ++other_failures;
    }
    if (record.popped != functions[which].pops) {
        printf("%s %s: removed %u argument bytes at ESP %u mod 16, must remove %u\n",
               functions[which].expected_wrong ? "wrong, as expected:" : "FAIL",
               functions[which].name, (unsigned)record.popped, (unsigned)(slot * 4),
               (unsigned)functions[which].pops);
        functions[which].failed_slots |= 1u << slot;
    }
    return record.result;
}

static void expect(int ok, const char *what, uint32_t slot) {
    if (!ok) {
        printf("FAIL %s (ESP %u mod 16)\n", what, (unsigned)(slot * 4));
        ++other_failures;
    }
}

#define SAMPLE_COUNT 7
#define REPEATS 5

/* A pattern of seven samples and its expected results (truncated toward zero
 * and saturated). The callbacks get it five times over: 35 samples, enough
 * for the widest vector steps of the library's kernels as well as a tail,
 * ending in a lone sample of an incomplete stereo pair. */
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

static const void *as_address(uint32_t word) {
    return (const void *)(uintptr_t)word;
}

static void run_at_slot(uint32_t slot) {
    const uint32_t no_args[1] = {0};
    const uint32_t mono_channels = 1;
    const uint32_t stereo_channels = 2;
    uint32_t gain;
    int which;

    expect(checked_call(INIT, no_args, 0, slot) == 1, "tovrin_init returns 1", slot);
    memcpy(&gain, &gain_cases[slot].gain, sizeof gain);
    expect(checked_call(SET_VOLUME, &gain, 1, slot) == 1, "tovrin_DSP_setVolume returns 1", slot);
    functions[MONO].address = as_address(checked_call(GET_BOOST, &mono_channels, 1, slot));
    functions[STEREO].address = as_address(checked_call(GET_BOOST, &stereo_channels, 1, slot));
    functions[DEVICE_FAIL].address = as_address(checked_call(GET_FAIL, no_args, 0, slot));
    if (functions[MONO].address == NULL || functions[STEREO].address == NULL ||
        functions[DEVICE_FAIL].address == NULL) {
        expect(0, "the getters return callbacks", slot);
        return;
    }

    for (which = MONO; which <= STEREO; ++which) {
        int16_t samples[SAMPLE_COUNT * REPEATS];
        uint32_t args[5];
        int i;
        int wrong = -1;
        for (i = 0; i < SAMPLE_COUNT * REPEATS; ++i) {
            samples[i] = input[i % SAMPLE_COUNT];
        }
        args[0] = 0x11111111u; /* DSP handle */
        args[1] = 0x22222222u; /* channel handle */
        args[2] = (uint32_t)(uintptr_t)samples;
        args[3] = (uint32_t)sizeof samples;
        args[4] = 0x33333333u; /* user value */
        checked_call(which, args, 5, slot);
        for (i = SAMPLE_COUNT * REPEATS - 1; i >= 0; --i) {
            if (samples[i] != gain_cases[slot].output[i % SAMPLE_COUNT]) {
                wrong = i;
            }
        }
        if (wrong >= 0) {
            printf("FAIL %s callback at gain %g: sample %d is %d, must be %d\n",
                   functions[which].name, (double)gain_cases[slot].gain, wrong, samples[wrong],
                   gain_cases[slot].output[wrong % SAMPLE_COUNT]);
            ++other_failures;
        }
    }

    {
        /* sync handle, channel handle, data, user value */
        const uint32_t args[4] = {0x44444444u, 0x22222222u, 0x55555555u, 0x33333333u};
        expect(checked_call(RESET_STATUS, no_args, 0, slot) == 1,
               "tovrin_resetDeviceStatus returns 1", slot);
        expect(checked_call(GET_STATUS, no_args, 0, slot) == 1,
               "healthy before the failure callback", slot);
        checked_call(DEVICE_FAIL, args, 4, slot);
        expect(checked_call(GET_STATUS, no_args, 0, slot) == 0, "failed after the failure callback",
               slot);
    }
    expect(checked_call(FREE, no_args, 0, slot) == 1, "tovrin_free returns 1", slot);
}

int main(int argc, char **argv) {
    HMODULE library;
    int i;
    int expected_wrong_count = 0;
    int wrong_as_expected = 1;
    uint32_t slot;

    if (argc < 2) {
        fprintf(stderr, "usage: %s DLL [NAME expected to fail the stack check...]\n", argv[0]);
        return 2;
    }
    for (i = 2; i < argc; ++i) {
        int which;
        for (which = 0; which < FUNCTION_COUNT; ++which) {
            if (strcmp(functions[which].name, argv[i]) == 0) {
                break;
            }
        }
        if (which == FUNCTION_COUNT) {
            fprintf(stderr, "%s: no function is named %s\n", argv[0], argv[i]);
            return 2;
        }
        functions[which].expected_wrong = 1;
        ++expected_wrong_count;
    }

    SetUnhandledExceptionFilter(report_fault);
    library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        printf("FAIL cannot load %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    for (i = 0; i < EXPORT_COUNT; ++i) {
        FARPROC address = GetProcAddress(library, functions[i].name);
        memcpy(&functions[i].address, &address, sizeof functions[i].address);
        if (functions[i].address == NULL) {
            printf("FAIL %s is not exported under its plain name\n", functions[i].name);
            return 1;
        }
    }

    for (slot = 0; slot < 4; ++slot) {
        run_at_slot(slot);
    }
    FreeLibrary(library);

    /* Exactly the functions expected wrong failed, each at every alignment. */
    for (i = 0; i < FUNCTION_COUNT; ++i) {
        if (functions[i].failed_slots != (functions[i].expected_wrong ? 0xFu : 0u)) {
            if (functions[i].expected_wrong) {
                printf("FAIL %s was expected to fail the stack check at every alignment\n",
                       functions[i].name);
            }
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

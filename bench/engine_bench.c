/*
 * tovrin inside the real engine, beside the engine's own ways of changing a
 * channel's volume: what a host pays per BASS_ChannelGetData of a 16-bit
 * stereo decoding stream with each effect on it, and how exact each is.
 *
 *   engine_bench [--repetitions N] [--markdown]
 *
 * Effects, each on a stream of its own, all read in the same run:
 *   none         no effect: the cost of the read itself
 *   empty DSP    a DSP function that does nothing
 *   tovrin       tovrin's stereo callback (at 0.9, and at 1.0)
 *   FX_VOLUME    the engine's BASS_FX_VOLUME effect
 *   BFX_VOLUME   the add-on's BASS_FX_BFX_VOLUME effect
 *   clamp loop   a DSP function as a host writes one: a float product,
 *                truncated and clamped to 16 bits, per sample
 *   memory limit a DSP function that loads and stores every byte, 512 bits
 *                at a time where the CPU runs AVX-512 (else 256, else 128;
 *                64 off x86), each vector kept by a compiler barrier: no
 *                in-place effect can cost less
 * Each measurement times a run of reads of one size on one stream (about 2
 * ms); the repetitions go round every size and effect in turn, so that each
 * repetition measures all of them side by side, and the figures are medians
 * over the repetitions of the ratios taken within each one: a read's time
 * with the effect over its time with none, and an effect's own cost (its
 * read's time minus the plain read's) over tovrin's own cost.
 *
 * The exactness table runs every 16-bit sample value through each effect at
 * six gains and counts the samples that differ from the exact product
 * truncated toward zero and saturated, which is what tovrin documents.
 */
#ifdef _WIN32
#include <windows.h>
#else
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#include <time.h>
#endif

#include <bass.h>
#include <bass_fx.h>
#include <tovrin.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ENGINE_BENCH_X86 1
#include <immintrin.h>
#else
#define ENGINE_BENCH_X86 0
#endif

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { EFFECTS = 8, SIZES = 5, GAINS = 6, SOURCE_SAMPLES = 1 << 18 };

static const DWORD sizes[SIZES] = {4, 36, 1764, 17640, 176400};
static const float gains[GAINS] = {0.5f, 0.9f, 1.0f, 1.5f, 2.5f, 7.3f};

typedef enum { NONE, EMPTY, TOVRIN, TOVRIN_UNITY, FX_VOLUME, BFX_VOLUME, CLAMP, LIMIT } Effect;
static const char *const names[EFFECTS] = {"none",      "empty DSP",  "tovrin",     "tovrin at 1.0",
                                           "FX_VOLUME", "BFX_VOLUME", "clamp loop", "memory limit"};

/* The speed rows' gain; tovrin is also read at 1.0 on a stream of its own. */
#define SPEED_GAIN 0.9f

static short source[SOURCE_SAMPLES];
static unsigned char buffer[176400];

static double now_ns(void) {
#ifdef _WIN32
    static LARGE_INTEGER frequency;
    LARGE_INTEGER count;
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    QueryPerformanceCounter(&count);
    return (double)count.QuadPart * 1e9 / (double)frequency.QuadPart;
#else
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e9 + (double)time.tv_nsec;
#endif
}

/* An endless stream: the source, round and round. */
static DWORD CALLBACK endless(HSTREAM handle, void *out, DWORD length, void *user) {
    size_t *at = user;
    unsigned char *bytes = out;
    DWORD done = 0;
    (void)handle;
    while (done < length) {
        size_t left = sizeof source - *at, part = length - done < left ? length - done : left;
        memcpy(bytes + done, (const unsigned char *)source + *at, part);
        done += (DWORD)part;
        *at = (*at + part) % sizeof source;
    }
    return length;
}

static void CALLBACK empty_dsp(HDSP handle, DWORD channel, void *data, DWORD length, void *user) {
    (void)handle;
    (void)channel;
    (void)data;
    (void)length;
    (void)user;
}

/* A host's own volume DSP: the gain through `user`. */
static void CALLBACK clamp_dsp(HDSP handle, DWORD channel, void *data, DWORD length, void *user) {
    short *samples = data;
    float gain = *(const float *)user;
    DWORD i;
    (void)handle;
    (void)channel;
    for (i = 0; i < length / 2; ++i) {
        int value = (int)((float)samples[i] * gain);
        samples[i] = (short)(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
    }
}

/* The memory limit's passes: whole vectors, then the bytes left, each kept
 * by an empty asm statement that claims to change it. */
#if ENGINE_BENCH_X86
__attribute__((target("avx512f"))) static void pass512(unsigned char *at, DWORD length) {
    DWORD i = 0;
    for (; i + 64 <= length; i += 64) {
        __m512i v = _mm512_loadu_si512((const void *)(at + i));
        __asm__ volatile("" : "+v"(v));
        _mm512_storeu_si512((void *)(at + i), v);
    }
    for (; i < length; ++i) {
        unsigned char b = at[i];
        __asm__ volatile("" : "+r"(b));
        at[i] = b;
    }
}

__attribute__((target("avx2"))) static void pass256(unsigned char *at, DWORD length) {
    DWORD i = 0;
    for (; i + 32 <= length; i += 32) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(const void *)(at + i));
        __asm__ volatile("" : "+x"(v));
        _mm256_storeu_si256((__m256i *)(void *)(at + i), v);
    }
    for (; i < length; ++i) {
        unsigned char b = at[i];
        __asm__ volatile("" : "+r"(b));
        at[i] = b;
    }
}

__attribute__((target("sse2"))) static void pass128(unsigned char *at, DWORD length) {
    DWORD i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i *)(const void *)(at + i));
        __asm__ volatile("" : "+x"(v));
        _mm_storeu_si128((__m128i *)(void *)(at + i), v);
    }
    for (; i < length; ++i) {
        unsigned char b = at[i];
        __asm__ volatile("" : "+r"(b));
        at[i] = b;
    }
}
#else
static void pass64(unsigned char *at, DWORD length) {
    DWORD i = 0;
    for (; i + 8 <= length; i += 8) {
        unsigned long long v;
        memcpy(&v, at + i, 8);
        __asm__ volatile("" : "+r"(v));
        memcpy(at + i, &v, 8);
    }
    for (; i < length; ++i) {
        unsigned char b = at[i];
        __asm__ volatile("" : "+r"(b));
        at[i] = b;
    }
}
#endif

typedef void (*Pass)(unsigned char *at, DWORD length);

/* The widest pass this CPU and its OS run. */
static Pass widest_pass(const char **name) {
#if ENGINE_BENCH_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        *name = "512-bit";
        return pass512;
    }
    if (__builtin_cpu_supports("avx2")) {
        *name = "256-bit";
        return pass256;
    }
    *name = "128-bit";
    return pass128;
#else
    *name = "64-bit";
    return pass64;
#endif
}

static Pass limit_pass;
static const char *limit_width = "";

static void CALLBACK limit_dsp(HDSP handle, DWORD channel, void *data, DWORD length, void *user) {
    (void)handle;
    (void)channel;
    (void)user;
    limit_pass(data, length);
}

/* Puts `effect` at `gain` on `stream`; 0 on success. The clamp loop keeps
 * its gain in `*clamp_gain`. tovrin's gain is one for the library, set by the
 * caller before it reads. */
static int put_effect(HSTREAM stream, Effect effect, float gain, float *clamp_gain) {
    HFX fx;
    switch (effect) {
    case NONE:
        return 0;
    case EMPTY:
        return BASS_ChannelSetDSP(stream, empty_dsp, NULL, 0) == 0;
    case TOVRIN:
    case TOVRIN_UNITY:
        return BASS_ChannelSetDSP(stream, (DSPPROC *)tovrin_DSP_getProc_boost(2), NULL, 0) == 0;
    case FX_VOLUME: {
        BASS_FX_VOLUME_PARAM param;
        param.fTarget = gain;
        param.fCurrent = gain;
        param.fTime = 0;
        param.lCurve = 0;
        fx = BASS_ChannelSetFX(stream, BASS_FX_VOLUME, 0);
        return fx == 0 || !BASS_FXSetParameters(fx, &param);
    }
    case BFX_VOLUME: {
        BASS_BFX_VOLUME param;
        param.lChannel = 0; /* all channels */
        param.fVolume = gain;
        fx = BASS_ChannelSetFX(stream, BASS_FX_BFX_VOLUME, 0);
        return fx == 0 || !BASS_FXSetParameters(fx, &param);
    }
    case CLAMP:
        *clamp_gain = gain;
        return BASS_ChannelSetDSP(stream, clamp_dsp, clamp_gain, 0) == 0;
    case LIMIT:
        return BASS_ChannelSetDSP(stream, limit_dsp, NULL, 0) == 0;
    }
    return 1;
}

static int compare_doubles(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *values, int count) {
    qsort(values, (size_t)count, sizeof *values, compare_doubles);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* ns per read of `size` bytes from `stream`, over `reads` reads. */
static double time_reads(HSTREAM stream, DWORD size, long reads) {
    double start = now_ns();
    long i;
    for (i = 0; i < reads; ++i) {
        if (BASS_ChannelGetData(stream, buffer, size) != size) {
            fprintf(stderr, "engine_bench: a read failed (error %d)\n", BASS_ErrorGetCode());
            exit(1);
        }
    }
    return (now_ns() - start) / (double)reads;
}

/* The table's head: a column for each read size. */
static void print_sizes_head(void) {
    int s;
    printf("| effect |");
    for (s = 0; s < SIZES; ++s) {
        printf(" %lu B |", (unsigned long)sizes[s]);
    }
    printf("\n|---|");
    for (s = 0; s < SIZES; ++s) {
        printf("---:|");
    }
    printf("\n");
}

/* A row: for each size, the median of its `repetitions` values, which
 * `values` holds size after size. */
static void print_medians(const char *label, double *values, int repetitions, const char *format) {
    int s;
    printf("| %s |", label);
    for (s = 0; s < SIZES; ++s) {
        printf(format, median(values + (size_t)s * (size_t)repetitions, repetitions));
    }
    printf("\n");
}

static void speed(int repetitions, int markdown) {
    static size_t positions[EFFECTS];
    static float clamp_gain;
    const size_t per_effect = (size_t)SIZES * (size_t)repetitions;
    HSTREAM streams[EFFECTS];
    long reads[SIZES];
    /* Each [effect][size][repetition]: a read's time over the plain read's,
     * the effect's own cost over tovrin's, and the plain read's time. */
    double *read_ratio = malloc(sizeof(double) * per_effect * EFFECTS);
    double *cost_ratio = malloc(sizeof(double) * per_effect * EFFECTS);
    double *plain = malloc(sizeof(double) * per_effect);
    double times[EFFECTS];
    int e, s, r;
    if (read_ratio == NULL || cost_ratio == NULL || plain == NULL) {
        fprintf(stderr, "engine_bench: out of memory\n");
        exit(1);
    }
    for (e = 0; e < EFFECTS; ++e) {
        streams[e] = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, endless, &positions[e]);
        if (streams[e] == 0 ||
            put_effect(streams[e], (Effect)e, e == TOVRIN_UNITY ? 1.0f : SPEED_GAIN, &clamp_gain)) {
            fprintf(stderr, "engine_bench: cannot set up '%s' (error %d)\n", names[e],
                    BASS_ErrorGetCode());
            exit(1);
        }
    }
    /* Reads per measurement: about 2 ms of plain reads. */
    for (s = 0; s < SIZES; ++s) {
        double once = time_reads(streams[NONE], sizes[s], 200);
        reads[s] = (long)(2e6 / (once > 1 ? once : 1)) + 1;
    }
    for (r = 0; r < repetitions; ++r) {
        for (s = 0; s < SIZES; ++s) {
            size_t at = (size_t)s * (size_t)repetitions + (size_t)r;
            /* Each repetition starts at another effect, so that none is
             * always first after a change of size. */
            for (e = 0; e < EFFECTS; ++e) {
                int effect = (e + r) % EFFECTS;
                tovrin_DSP_setVolume(effect == TOVRIN_UNITY ? 1.0f : SPEED_GAIN);
                times[effect] = time_reads(streams[effect], sizes[s], reads[s]);
            }
            plain[at] = times[NONE];
            for (e = 0; e < EFFECTS; ++e) {
                read_ratio[(size_t)e * per_effect + at] = times[e] / times[NONE];
                cost_ratio[(size_t)e * per_effect + at] =
                    (times[e] - times[NONE]) / (times[TOVRIN] - times[NONE]);
            }
        }
    }
    printf("%sRead time with each effect over the plain read's (medians of %d repetitions; "
           "tovrin, FX_VOLUME, BFX_VOLUME and the clamp loop at gain %.1f):\n\n",
           markdown ? "" : "\n", repetitions, (double)SPEED_GAIN);
    print_sizes_head();
    print_medians("plain read, ns", plain, repetitions, " %.0f |");
    for (e = 1; e < EFFECTS; ++e) {
        print_medians(names[e], read_ratio + (size_t)e * per_effect, repetitions, " %.3f |");
    }
    printf("\nEach effect's own cost (its read's time minus the plain read's) as a multiple "
           "of tovrin's own cost at %.1f (the memory limit's row: tovrin's fraction of the "
           "limit, the engine's DSP call included in both):\n\n",
           (double)SPEED_GAIN);
    print_sizes_head();
    for (e = 1; e < EFFECTS; ++e) {
        if (e != TOVRIN) {
            print_medians(names[e], cost_ratio + (size_t)e * per_effect, repetitions, " %.2f |");
        }
    }
    for (e = 0; e < EFFECTS; ++e) {
        BASS_StreamFree(streams[e]);
    }
    free(read_ratio);
    free(cost_ratio);
    free(plain);
}

/* The exact product of `sample` and `gain`, truncated and saturated. */
static short exact(short sample, float gain) {
    double product = trunc((double)sample * (double)gain);
    return (short)(product > 32767.0 ? 32767 : product < -32768.0 ? -32768 : product);
}

/* How many of every 16-bit sample value `effect` at `gain` gets wrong; -1
 * if it cannot be set up. */
static long differing(Effect effect, float gain) {
    static short input[65536], output[65536 + 2048];
    static float clamp_gain;
    HSTREAM stream = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE, STREAMPROC_PUSH, NULL);
    DWORD got, size = 0;
    long wrong = 0;
    long i;
    for (i = 0; i < 65536; ++i) {
        input[i] = (short)((long)(((unsigned long)i * 40503UL) % 65536UL) - 32768L);
    }
    tovrin_DSP_setVolume(gain);
    if (stream == 0 || put_effect(stream, effect, gain, &clamp_gain) ||
        BASS_StreamPutData(stream, input, sizeof input | BASS_STREAMPROC_END) == (DWORD)-1) {
        return -1;
    }
    while ((got = BASS_ChannelGetData(stream, (unsigned char *)output + size, 4096)) != (DWORD)-1 &&
           got != 0 && size + got <= sizeof input) {
        size += got;
    }
    BASS_StreamFree(stream);
    if (size != sizeof input) {
        return -1;
    }
    for (i = 0; i < 65536; ++i) {
        wrong += output[i] != exact(input[i], gain);
    }
    return wrong;
}

static void exactness(void) {
    static const Effect effects[] = {TOVRIN, FX_VOLUME, BFX_VOLUME, CLAMP};
    size_t e;
    int g;
    printf("\nSamples of the 65,536 values that differ from the exact product, truncated and "
           "saturated:\n\n| effect |");
    for (g = 0; g < GAINS; ++g) {
        printf(" %.1f |", (double)gains[g]);
    }
    printf("\n|---|");
    for (g = 0; g < GAINS; ++g) {
        printf("---:|");
    }
    printf("\n");
    for (e = 0; e < sizeof effects / sizeof effects[0]; ++e) {
        printf("| %s |", names[effects[e]]);
        for (g = 0; g < GAINS; ++g) {
            long wrong = differing(effects[e], gains[g]);
            if (wrong < 0) {
                printf(" failed |");
            } else {
                printf(" %ld |", wrong);
            }
        }
        printf("\n");
    }
}

int main(int argc, char **argv) {
    int repetitions = 21, markdown = 0, i;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc &&
            (repetitions = atoi(argv[i + 1])) > 0 && repetitions <= 1024) {
            ++i;
        } else if (strcmp(argv[i], "--markdown") == 0) {
            markdown = 1;
        } else {
            fprintf(stderr, "usage: %s [--repetitions N (1 to 1024)] [--markdown]\n", argv[0]);
            return 2;
        }
    }
    for (i = 0; i < SOURCE_SAMPLES; ++i) {
        source[i] = (short)((long)(((unsigned long)i * 40503UL) % 65536UL) - 32768L);
    }
    if (!BASS_Init(0, 44100, 0, NULL, NULL)) {
        fprintf(stderr, "engine_bench: BASS_Init failed (error %d)\n", BASS_ErrorGetCode());
        return 1;
    }
    /* Loads the add-on, whose effects BASS_ChannelSetFX then knows. */
    if (BASS_FX_GetVersion() == 0) {
        fprintf(stderr, "engine_bench: BASS_FX is not there\n");
        return 1;
    }
    tovrin_init();
    limit_pass = widest_pass(&limit_width);
    printf("%sBASS %08lx, BASS_FX %08lx, tovrin %s, %d-bit\n", markdown ? "" : "",
           (unsigned long)BASS_GetVersion(), (unsigned long)BASS_FX_GetVersion(), TOVRIN_VERSION,
           (int)(8 * sizeof(void *)));
    printf("Memory limit: the %s load/store pass.\n", limit_width);
    speed(repetitions, markdown);
    exactness();
    tovrin_free();
    BASS_Free();
    return 0;
}

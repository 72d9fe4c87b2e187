/* Compares what BASS wrote to an output device, as ALSA's file plugin
 * captured it, with the exact product that the boost must deliver:
 *
 *   compare_capture CAPTURE s16|f32 EXPECTED [--ramp-within MS]
 *   compare_capture --damage CAPTURE s16|f32 EXPECTED
 *
 * CAPTURE holds the device's samples as BASS opened it: 16-bit integers or
 * 32-bit floats (little-endian, stereo, 44100 Hz); EXPECTED the exact product
 * as 16-bit samples (tovrin_make_pcm). A float sample is the product divided
 * by 32768, which is exact, and is compared bit for bit.
 *
 * The audio is found in the capture where 64 samples, 20 ms into the
 * product, match; the samples before and after it must be silent. Every
 * sample of the audio must equal the product, except, with --ramp-within,
 * those of its first MS milliseconds, which may lie between silence and the
 * product (the start ramp). Prints what it found, in one line each; exit
 * status 0 when all holds, 1 when not, 2 for bad arguments or unreadable
 * files.
 *
 * --damage only describes the capture between its first and last sound
 * (how many samples are silent, how many at full scale, beside the same for
 * the product, and how many equal the product at their place), and succeeds
 * when the product did not reach the device: at most half the samples equal
 * it.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RATE 44100
#define CHANNELS 2
#define PROBE 64
/* A float capture's -0.0, kept apart from 0: no sample value is this. */
#define NEGATIVE_ZERO 0.5

/* The samples of a file, in units of the 16-bit scale (a float sample times
 * 32768, which is exact); NULL if it cannot be read. */
static double *read_samples(const char *path, int is_float, size_t *count) {
    FILE *file = fopen(path, "rb");
    size_t size = is_float ? 4 : 2, i;
    unsigned char bytes[4];
    double *samples = NULL;
    long length;
    if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) < 0 ||
        fseek(file, 0, SEEK_SET) != 0) {
        if (file != NULL) {
            fclose(file);
        }
        return NULL;
    }
    *count = (size_t)length / size;
    samples = malloc(*count * sizeof *samples + 1);
    for (i = 0; samples != NULL && i < *count; ++i) {
        if (fread(bytes, 1, size, file) != size) {
            free(samples);
            samples = NULL;
        } else if (is_float) {
            uint32_t bits = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 |
                            (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
            float value;
            memcpy(&value, &bits, sizeof value);
            /* -0.0 is not the product's 0: bit for bit, it differs. */
            samples[i] = bits == 0x80000000u ? NEGATIVE_ZERO : (double)value * 32768.0;
        } else {
            samples[i] = (double)(int16_t)(uint16_t)(bytes[0] | bytes[1] << 8);
        }
    }
    fclose(file);
    return samples;
}

static double ms(size_t samples) {
    return (double)samples * 1000.0 / (RATE * CHANNELS);
}

/* Where the product's audio begins in the capture, or (size_t)-1. */
static size_t find_audio(const double *capture, size_t captured, const double *product,
                         size_t count) {
    size_t probe = RATE * CHANNELS / 50, offset, i;
    if (count < probe + PROBE) {
        probe = 0;
    }
    for (offset = 0; offset + probe + PROBE <= captured; offset += CHANNELS) {
        for (i = 0; i < PROBE && capture[offset + probe + i] == product[probe + i]; ++i) {
        }
        if (i == PROBE) {
            return offset;
        }
    }
    return (size_t)-1;
}

/* The start ramp scales the product down: between silence and the product,
 * with its sign. */
static int ramped(double captured, double product) {
    return product >= 0 ? captured >= 0 && captured <= product
                        : captured <= 0 && captured >= product;
}

static int compare(const double *capture, size_t captured, const double *product, size_t count,
                   double ramp_ms) {
    size_t offset = find_audio(capture, captured, product, count), i, differ = 0, last = 0;
    size_t before = 0, after = 0, end;
    int outside_ramp = 0;
    if (offset == (size_t)-1) {
        printf("the exact product is nowhere in the capture (%lu samples)\n",
               (unsigned long)captured);
        return 1;
    }
    end = offset + count < captured ? offset + count : captured;
    for (i = 0; i < offset; ++i) {
        before += capture[i] != 0;
    }
    for (i = end; i < captured; ++i) {
        after += capture[i] != 0;
    }
    for (i = offset; i < end; ++i) {
        if (capture[i] != product[i - offset]) {
            ++differ;
            last = i - offset;
            if (ms(i - offset) >= ramp_ms || !ramped(capture[i], product[i - offset])) {
                outside_ramp = 1;
            }
        }
    }
    printf("%lu samples captured: %lu before the audio (%lu not silent), %lu after it (%lu not "
           "silent)\n",
           (unsigned long)captured, (unsigned long)offset, (unsigned long)before,
           (unsigned long)(captured - end), (unsigned long)after);
    printf("%lu of the product's %lu samples reached the device, %lu equal to it",
           (unsigned long)(end - offset), (unsigned long)count,
           (unsigned long)(end - offset - differ));
    if (differ > 0) {
        printf(", %lu differ, the last %.2f ms into the audio%s", (unsigned long)differ, ms(last),
               outside_ramp ? "" : " (the start ramp)");
    }
    printf("\n");
    return before != 0 || after != 0 || end - offset != count || outside_ramp;
}

/* The share of samples in [from, to) that are silent and at full scale, in
 * percent. */
static void shares(const double *samples, size_t from, size_t to, double *silent, double *full) {
    size_t i, zero = 0, loud = 0;
    for (i = from; i < to; ++i) {
        zero += samples[i] == 0 || samples[i] == NEGATIVE_ZERO;
        loud += fabs(samples[i]) >= 32767.0;
    }
    *silent = to > from ? 100.0 * (double)zero / (double)(to - from) : 0;
    *full = to > from ? 100.0 * (double)loud / (double)(to - from) : 0;
}

static int describe_damage(const double *capture, size_t captured, const double *product,
                           size_t count) {
    size_t first = 0, last = captured, i, equal = 0, span;
    double silent, full, product_silent, product_full;
    while (first < captured && capture[first] == 0) {
        ++first;
    }
    while (last > first && capture[last - 1] == 0) {
        --last;
    }
    span = last - first;
    if (span == 0) {
        printf("the device got silence only\n");
        return 0;
    }
    for (i = first; i < last; ++i) {
        equal += i - first < count && capture[i] == product[i - first];
    }
    shares(capture, first, last, &silent, &full);
    shares(product, 0, count, &product_silent, &product_full);
    printf("of %lu samples from the first sound to the last, %.1f%% are silent and %.1f%% "
           "at full scale (the exact product: %.1f%% and %.1f%%); %.2f%% equal the exact "
           "product\n",
           (unsigned long)span, silent, full, product_silent, product_full,
           100.0 * (double)equal / (double)span);
    return equal * 2 > span;
}

int main(int argc, char **argv) {
    int damage = argc > 1 && strcmp(argv[1], "--damage") == 0, is_float, status;
    char **args = argv + damage;
    int left = argc - damage;
    double ramp_ms = 0, *capture, *product;
    size_t captured = 0, count = 0;
    if (left == 6 && !damage && strcmp(args[4], "--ramp-within") == 0) {
        char *end;
        ramp_ms = strtod(args[5], &end);
        if (end == args[5] || *end != '\0' || ramp_ms < 0) {
            left = 0;
        } else {
            left = 4;
        }
    }
    if (left != 4 || (strcmp(args[2], "s16") != 0 && strcmp(args[2], "f32") != 0)) {
        fprintf(stderr, "usage: compare_capture [--damage] CAPTURE s16|f32 EXPECTED "
                        "[--ramp-within MS]\n");
        return 2;
    }
    is_float = strcmp(args[2], "f32") == 0;
    capture = read_samples(args[1], is_float, &captured);
    product = read_samples(args[3], 0, &count);
    if (capture == NULL || product == NULL) {
        fprintf(stderr, "compare_capture: cannot read %s or %s\n", args[1], args[3]);
        free(capture);
        free(product);
        return 2;
    }
    status = damage ? describe_damage(capture, captured, product, count)
                    : compare(capture, captured, product, count, ramp_ms);
    free(capture);
    free(product);
    return status;
}

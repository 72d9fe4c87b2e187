/* Writes the host programs' test input and the output they must give:
 *
 *   make_pcm INPUT EXPECTED GAIN
 *
 * INPUT gets every 16-bit sample value once, in a scrambled order, as
 * interleaved stereo little-endian PCM; EXPECTED the same samples boosted by
 * GAIN (taken in single precision) as the library documents it: the exact
 * product, truncated toward zero, saturated to 16 bits. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static int16_t boosted(int16_t sample, float gain) {
    double product = (double)sample * (double)gain; /* exact */
    if (product != product) {
        return 0;
    }
    product = trunc(product);
    return (int16_t)(product > 32767.0 ? 32767 : product < -32768.0 ? -32768 : product);
}

static void put(unsigned char *at, int16_t value) {
    uint16_t bits = (uint16_t)value;
    at[0] = (unsigned char)(bits & 0xFF);
    at[1] = (unsigned char)(bits >> 8);
}

int main(int argc, char **argv) {
    enum { COUNT = 65536 };
    static unsigned char input[2 * COUNT], expected[2 * COUNT];
    FILE *files[2];
    float gain;
    uint32_t i;
    if (argc != 4) {
        fprintf(stderr, "usage: make_pcm INPUT EXPECTED GAIN\n");
        return 2;
    }
    gain = (float)atof(argv[3]);
    for (i = 0; i < COUNT; ++i) {
        /* 40503 is odd, so i * 40503 visits every value modulo 2^16. */
        int16_t sample = (int16_t)(int32_t)((i * 40503u) % COUNT - 32768);
        put(input + 2 * i, sample);
        put(expected + 2 * i, boosted(sample, gain));
    }
    files[0] = fopen(argv[1], "wb");
    files[1] = fopen(argv[2], "wb");
    if (files[0] == NULL || files[1] == NULL ||
        fwrite(input, 1, sizeof input, files[0]) != sizeof input ||
        fwrite(expected, 1, sizeof expected, files[1]) != sizeof expected ||
        fclose(files[0]) != 0 || fclose(files[1]) != 0) {
        fprintf(stderr, "make_pcm: cannot write %s and %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}

/* Feeds each file named on the command line to a fuzz target's
 * LLVMFuzzerTestOneInput, once, so that the seed corpus runs as a plain test
 * with any compiler and under any emulator, without libFuzzer:
 *   runner FILE...
 * Each input is read into a block of exactly its size, as libFuzzer passes
 * it, so that AddressSanitizer catches a read past its end. A finding aborts
 * in the target; a file that cannot be read fails the run with exit status 1.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* The whole of `path` in a new block of exactly *size bytes (at least one
 * allocated), or NULL. */
static unsigned char *readFile(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    unsigned char *data = NULL;
    long length = -1;
    if (file == NULL) {
        return NULL;
    }
    if (fseek(file, 0, SEEK_END) == 0) {
        length = ftell(file);
    }
    if (length >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        data = malloc(length > 0 ? (size_t)length : 1U);
    }
    if (data != NULL && fread(data, 1, (size_t)length, file) != (size_t)length) {
        free(data);
        data = NULL;
    }
    fclose(file);
    *size = (size_t)length;
    return data;
}

int main(int argc, char **argv) {
    int i = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (i = 1; i < argc; ++i) {
        size_t size = 0;
        unsigned char *const data = readFile(argv[i], &size);
        if (data == NULL) {
            fprintf(stderr, "%s: cannot read this file\n", argv[i]);
            return 1;
        }
        printf("%s: %lu bytes\n", argv[i], (unsigned long)size);
        fflush(stdout);
        LLVMFuzzerTestOneInput(data, size);
        free(data);
    }
    printf("%d inputs replayed\n", argc - 1);
    return 0;
}

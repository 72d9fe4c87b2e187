/* The DLL's version resource as Windows reads it (what its properties show):
 * the file version and product version are those of the public header, and
 * the product name is the library's. Exits non-zero on the first difference. */
#include <windows.h>

#include <tovrin.h>

#include <stdio.h>
#include <string.h>

#ifndef TOVRIN_DLL_NAME
#error "TOVRIN_DLL_NAME must name the DLL"
#endif

int main(void) {
    static char data[4096];
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(TOVRIN_DLL_NAME, &ignored);
    VS_FIXEDFILEINFO *fixed = NULL;
    char *product = NULL;
    UINT length = 0;
    /* MAKELONG takes the low word first, so the minor number comes before the major: version 1.2.3
       gives ms 0x00010002 and ls 0x00030000. The fourth part of the version is zero here, so a
       resource with a non-zero one fails the comparison below. */
    const DWORD ms = MAKELONG(TOVRIN_VERSION_MINOR, TOVRIN_VERSION_MAJOR);
    const DWORD ls = MAKELONG(0, TOVRIN_VERSION_PATCH);

    /* A size of zero means there is no version data to read, and more than 4096 bytes would not
       fit in data, so either one fails before the read is tried. */
    if (size == 0 || size > sizeof data || !GetFileVersionInfoA(TOVRIN_DLL_NAME, 0, size, data)) {
        printf("FAIL %s has no readable version resource\n", TOVRIN_DLL_NAME);
        return 1;
    }
    /* The query returns a pointer into data rather than a copy, so fixed and product are valid
       only as long as data is. */
    if (!VerQueryValueA(data, "\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        printf("FAIL no fixed file information\n");
        return 1;
    }
    if (fixed->dwFileVersionMS != ms || fixed->dwFileVersionLS != ls ||
        fixed->dwProductVersionMS != ms || fixed->dwProductVersionLS != ls) {
        printf("FAIL file version %lu.%lu.%lu, wanted %s\n",
               (unsigned long)HIWORD(fixed->dwFileVersionMS),
               (unsigned long)LOWORD(fixed->dwFileVersionMS),
               (unsigned long)HIWORD(fixed->dwFileVersionLS), TOVRIN_VERSION);
        return 1;
    }
    /* The strings are looked up in the US English, Unicode block alone; a resource that holds them
       under another language fails here. */
    if (!VerQueryValueA(data, "\\StringFileInfo\\040904B0\\ProductName", (void **)&product,
                        &length) ||
        strcmp(product, "tovrin") != 0) {
        printf("FAIL product name is not tovrin\n");
        return 1;
    }
    if (!VerQueryValueA(data, "\\StringFileInfo\\040904B0\\FileVersion", (void **)&product,
                        &length) ||
        strcmp(product, TOVRIN_VERSION) != 0) {
        printf("FAIL file version string is not %s\n", TOVRIN_VERSION);
        return 1;
    }
    printf("%s: version %s, product tovrin\n", TOVRIN_DLL_NAME, TOVRIN_VERSION);
    return 0;
}

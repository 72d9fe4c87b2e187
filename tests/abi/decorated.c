/* A host that declares tovrin's exports stdcall on 32-bit Windows (as a
 * compiler switch or a WINAPI in a hand-written declaration makes them): its
 * references are decorated (_tovrin_init@0), and linking against the import
 * library of the plain cdecl names must fail (the test checks the message). */
#include <stdint.h>

__declspec(dllimport) int32_t __stdcall tovrin_init(void);

int main(void) {
    return tovrin_init() == 1 ? 0 : 1;
}

// Fuzzes the gain callbacks as a host gets them, through the exports, with
// the library's own choice of kernel.
#include "dsp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return tovrin_fuzz::checkDspCallback(data, size, "exports");
}

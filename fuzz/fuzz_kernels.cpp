// Fuzzes every kernel of the kernel table that this CPU runs: each input goes
// through the callbacks once per kernel, forced through the test-only
// override.
#include "dsp_fuzz.h"
#include "kernels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const tovrin::detail::Kernel &kernel : tovrin::detail::kernels()) {
        if (tovrin::detail::forceKernel(kernel)) {
            tovrin_fuzz::checkDspCallback(data, size, kernel.name);
        }
    }
    tovrin::detail::restoreKernel();
    return 0;
}

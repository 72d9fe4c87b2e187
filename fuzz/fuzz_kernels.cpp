// Fuzzes every kernel of the kernel table that this CPU runs: each input goes
// through the callbacks once per kernel, forced through the override that
// the tests and benchmarks share. A kernel this CPU cannot run is named once.
#include "dsp_fuzz.h"
#include "kernel_table.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool named = false;
    for (const tovrin::detail::Kernel &kernel : tovrin::detail::kernels()) {
        const tovrin::detail::ForcedKernel forced(&kernel);
        if (forced.forced()) {
            tovrin_fuzz::checkDspCallback(data, size, kernel.name);
        } else if (!named) {
            std::printf("kernel %s: not available here (it needs %s)\n", kernel.name, kernel.needs);
        }
    }
    named = true;
    return 0;
}

#include "kernel_fuzz.h"

#include "dsp_fuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    const tovrin_fuzz::KernelChoice &choice = tovrin_fuzz::fuzzedKernel;
    if (!tovrin::detail::forceKernel(choice.kernel) ||
        tovrin::detail::activeKernel() != choice.kernel) {
        // A kernel this processor lacks cannot run here: nothing to fuzz.
        std::printf("kernel %s is not available here: not fuzzed\n", choice.name);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return tovrin_fuzz::checkDspCallback(data, size);
}

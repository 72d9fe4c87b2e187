// Fuzz targets that force one kernel of the gain callbacks through the
// test-only override before each differential check. Each target's own file
// defines which kernel it fuzzes; kernel_fuzz.cpp does the rest.
#ifndef TOVRIN_FUZZ_KERNEL_FUZZ_H
#define TOVRIN_FUZZ_KERNEL_FUZZ_H

#include "kernels.h"

namespace tovrin_fuzz {

struct KernelChoice {
    tovrin::detail::Kernel kernel;
    const char *name;
};

extern const KernelChoice fuzzedKernel;

} // namespace tovrin_fuzz

#endif // TOVRIN_FUZZ_KERNEL_FUZZ_H

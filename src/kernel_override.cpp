// The kernel table's functions for tests, fuzz targets and benchmarks: the
// table itself, the row in use and the override. Only the static library
// tovrin_internal holds them; the shipped library has none.
#include "kernel_table.h"

namespace tovrin::detail {

KernelTable kernels() {
    return kernelTable;
}

const Kernel &activeKernel() {
    const ScaleFunction active = activeScale();
    for (const Kernel &kernel : kernelTable) {
        if (kernel.scale == active) {
            return kernel;
        }
    }
    return *kernelTable.first;
}

bool forceKernel(const Kernel &kernel) {
    if (!kernel.runsHere()) {
        return false;
    }
    chosenScale.store(kernel.scale, std::memory_order_relaxed);
    return true;
}

void restoreKernel() {
    chosenScale.store(bestKernel().scale, std::memory_order_relaxed);
}

} // namespace tovrin::detail

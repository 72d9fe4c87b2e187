// Every kernel of the kernel table that this machine can run, through the
// test-only override.
#include "kernel_choice.h"

#include "kernels.h"

namespace tovrin_test {

std::vector<KernelChoice> kernelChoices() {
    std::vector<KernelChoice> runnable;
    const tovrin::detail::KernelTable table = tovrin::detail::kernels();
    for (size_t i = 0; i < table.count; ++i) {
        if (table.first[i].runsHere()) {
            runnable.push_back({table.first[i].name, static_cast<int>(i)});
        }
    }
    return runnable;
}

bool useKernel(const KernelChoice &choice) {
    const tovrin::detail::Kernel &kernel = tovrin::detail::kernels().first[choice.id];
    return tovrin::detail::forceKernel(kernel) &&
           tovrin::detail::activeKernel().scale == kernel.scale;
}

void useDefaultKernel() {
    tovrin::detail::restoreKernel();
}

} // namespace tovrin_test

// Every kernel this machine can run, through the test-only override.
#include "kernel_choice.h"

#include "kernels.h"

namespace tovrin_test {

using tovrin::detail::Kernel;

std::vector<KernelChoice> kernelChoices() {
    const KernelChoice all[] = {{"scalar", static_cast<int>(Kernel::scalar)},
                                {"sse2", static_cast<int>(Kernel::sse2)},
                                {"avx2", static_cast<int>(Kernel::avx2)}};
    std::vector<KernelChoice> available;
    for (const KernelChoice &choice : all) {
        if (tovrin::detail::kernelAvailable(static_cast<Kernel>(choice.id))) {
            available.push_back(choice);
        }
    }
    return available;
}

void useKernel(const KernelChoice &choice) {
    tovrin::detail::forceKernel(static_cast<Kernel>(choice.id));
}

void useDefaultKernel() {
    tovrin::detail::forceKernel(Kernel::automatic);
}

} // namespace tovrin_test

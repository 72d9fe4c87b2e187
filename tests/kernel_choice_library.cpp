// The shared library offers no override: the only choice is its own.
#include "kernel_choice.h"

namespace tovrin_test {

std::vector<KernelChoice> kernelChoices() {
    return {{"the library's own choice", 0}};
}

void useKernel(const KernelChoice & /*choice*/) {}

void useDefaultKernel() {}

} // namespace tovrin_test

// The shared library offers no override: the only choice is its own.
#include "kernel_choice.h"

namespace tovrin_test {

std::vector<KernelChoice> kernelChoices() {
    return {{"exports", 0}};
}

std::string useKernel(const KernelChoice & /*choice*/) {
    return {};
}

void useDefaultKernel() {}

} // namespace tovrin_test

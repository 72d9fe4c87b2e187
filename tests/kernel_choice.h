// The gain kernels a test runs the callbacks with. Linked against the shared
// library there is one choice, the library's own; linked against
// tovrin_internal there is one for every kernel this machine can run, forced
// through the test-only override.
#ifndef TOVRIN_TESTS_KERNEL_CHOICE_H
#define TOVRIN_TESTS_KERNEL_CHOICE_H

#include <vector>

namespace tovrin_test {

struct KernelChoice {
    const char *name;
    int id;
};

std::vector<KernelChoice> kernelChoices();

// Makes the callbacks use `choice` from now on.
void useKernel(const KernelChoice &choice);

// Gives the choice back to the library.
void useDefaultKernel();

} // namespace tovrin_test

#endif // TOVRIN_TESTS_KERNEL_CHOICE_H

// The gain kernels a test runs the callbacks with. Linked against the shared
// library there is one choice, "exports": the callbacks as a host gets them,
// with the library's own kernel. Linked against tovrin_internal there is one
// for every kernel of the kernel table that this machine can run, forced
// through the test-only override. The names are valid in test names.
#ifndef TOVRIN_TESTS_KERNEL_CHOICE_H
#define TOVRIN_TESTS_KERNEL_CHOICE_H

#include <ostream>
#include <vector>

namespace tovrin_test {

struct KernelChoice {
    const char *name;
    int id;
};

inline void PrintTo(const KernelChoice &choice, std::ostream *out) {
    *out << choice.name;
}

std::vector<KernelChoice> kernelChoices();

// Makes the callbacks use `choice` from now on; false if that failed.
bool useKernel(const KernelChoice &choice);

// Gives the choice back to the library.
void useDefaultKernel();

} // namespace tovrin_test

#endif // TOVRIN_TESTS_KERNEL_CHOICE_H

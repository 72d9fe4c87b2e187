// The gain kernels a test runs the callbacks with. Linked against the shared
// library there is one choice, "exports": the callbacks as a host gets them,
// with the library's own kernel. Linked against tovrin_internal there is one
// for every row of the kernel table, forced through the override that the
// tests, fuzz targets and benchmarks share (ForcedKernel, kernel_table.h); a
// row that this CPU cannot run is a skipped test, with the reason. The names
// are valid in test names.
#ifndef TOVRIN_TESTS_KERNEL_CHOICE_H
#define TOVRIN_TESTS_KERNEL_CHOICE_H

#include "tovrin.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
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

// Makes the callbacks use `choice` until useDefaultKernel(). Empty if they
// do; else what this CPU lacks for it (forcing a kernel that runs here and
// failing is a test failure).
std::string useKernel(const KernelChoice &choice);

// Gives the choice back to the library.
void useDefaultKernel();

// The fixture of a suite whose parameter is the kernel: each test runs with
// the callbacks on its kernel, or is skipped with the reason, and leaves the
// kernel and the gain as the library had them.
class KernelSuite : public ::testing::TestWithParam<KernelChoice> {
  protected:
    void SetUp() override {
        const std::string missing = useKernel(GetParam());
        if (!missing.empty()) {
            GTEST_SKIP() << "kernel " << GetParam().name << " does not run here: it needs "
                         << missing;
        }
    }
    void TearDown() override {
        useDefaultKernel();
        tovrin_DSP_setVolume(1.0F);
    }
};

inline std::string kernelTestName(const ::testing::TestParamInfo<KernelChoice> &info) {
    return info.param.name;
}

} // namespace tovrin_test

#endif // TOVRIN_TESTS_KERNEL_CHOICE_H

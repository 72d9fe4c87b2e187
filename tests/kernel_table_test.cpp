// The kernel table, the choice of kernel on first use, the test-only
// override, and the CPU tests behind them. (The arithmetic of every kernel is
// in gain_arithmetic_test.cpp.)
#include "kernels.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using tovrin::detail::activeKernel;
using tovrin::detail::bestKernel;
using tovrin::detail::forceKernel;
using tovrin::detail::Kernel;
using tovrin::detail::kernels;

// The rows name tests, so each name is a distinct identifier; the choice is
// told apart by function, so each function is distinct; and the portable
// kernel, first, runs everywhere.
TEST(KernelTable, RowsAreDistinctAndThePortableOneComesFirst) {
    ASSERT_GE(kernels().count, 1U);
    EXPECT_TRUE(kernels().first[0].runsHere());
    std::set<std::string> names;
    std::set<tovrin::detail::ScaleFunction> functions;
    for (const Kernel &kernel : kernels()) {
        const std::string name = kernel.name;
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos)
            << name;
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_NE(kernel.scale, nullptr) << name;
        EXPECT_TRUE(functions.insert(kernel.scale).second) << name << " shares its function";
    }
}

// What CPU detection should choose: the last row that runs here.
const Kernel &expectedBest() {
    const Kernel *best = kernels().first;
    for (const Kernel &kernel : kernels()) {
        best = kernel.runsHere() ? &kernel : best;
    }
    return *best;
}

TEST(KernelChoice, FirstUseChoosesTheBestAvailable) {
    // Run first in its own process by CTest, so nothing has chosen yet.
    EXPECT_EQ(&activeKernel(), &expectedBest());
    std::vector<int16_t> buffer{100, -100};
    tovrin_DSP_setVolume(0.5F);
    tovrin_test::run(tovrin_test::monoCallback(), buffer);
    EXPECT_EQ(buffer, (std::vector<int16_t>{50, -50}));
    EXPECT_EQ(&activeKernel(), &expectedBest());
    EXPECT_EQ(&bestKernel(), &expectedBest());
    tovrin_DSP_setVolume(1.0F);
}

TEST(KernelChoice, ForcingAndRestoring) {
    for (const Kernel &kernel : kernels()) {
        const Kernel &before = activeKernel();
        EXPECT_EQ(forceKernel(kernel), kernel.runsHere()) << kernel.name;
        EXPECT_EQ(&activeKernel(), kernel.runsHere() ? &kernel : &before) << kernel.name;
    }
    tovrin::detail::restoreKernel();
    EXPECT_EQ(&activeKernel(), &expectedBest());
}

#if defined(__x86_64__) || defined(_M_X64)
TEST(KernelChoice, Sse2IsTheBaselineOnX8664) {
    EXPECT_TRUE(tovrin::platform::hasSse2());
}
#endif

#if defined(__linux__) && TOVRIN_X86
// The library's own CPUID and XGETBV reading against the kernel's: Linux lists
// avx2 among a CPU's flags only when it also saves the YMM state.
TEST(KernelChoice, Avx2DetectionAgreesWithLinux) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("flags", 0), 0U) << "no flags line in /proc/cpuinfo";
    std::istringstream words(line);
    bool avx2 = false;
    for (std::string word; words >> word;) {
        avx2 = avx2 || word == "avx2";
    }
    std::printf("/proc/cpuinfo lists avx2: %s\n", avx2 ? "yes" : "no");
    EXPECT_EQ(tovrin::platform::hasAvx2(), avx2);
}
#endif

} // namespace

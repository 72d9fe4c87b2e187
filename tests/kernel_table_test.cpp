// The kernel table, the choice of kernel on first use, the override that the
// tests, fuzz targets and benchmarks share, and the CPU tests behind them.
// (The arithmetic of every kernel is in gain_arithmetic_test.cpp.)
#include "kernel_table.h"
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
using tovrin::detail::ForcedKernel;
using tovrin::detail::Kernel;
using tovrin::detail::kernels;

// The rows name tests, so each name is a distinct identifier; the choice is
// told apart by function, so each function is distinct; and a row that may
// not run here says what it needs, for the skipped tests' reason.
TEST(KernelTable, RowsAreDistinctAndSayWhatTheyNeed) {
    std::set<std::string> names;
    std::set<tovrin::detail::ScaleFunction> functions;
    for (const Kernel &kernel : kernels()) {
        const std::string name = kernel.name;
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos)
            << name;
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_TRUE(functions.insert(kernel.scale).second) << name << " shares its function";
        if (!kernel.runsHere()) {
            EXPECT_NE(std::string(kernel.needs), "") << name << " does not say what it needs";
        }
    }
}

TEST(KernelChoice, FirstUseChoosesTheBestAvailable) {
    // Run first in its own process by CTest, so nothing has chosen yet: the
    // first callback makes the choice, and it is a row that runs here.
    std::vector<int16_t> buffer(64, 100);
    tovrin_DSP_setVolume(0.5F);
    tovrin_test::run(tovrin_test::monoCallback(), buffer);
    EXPECT_EQ(buffer, std::vector<int16_t>(64, 50));
    EXPECT_EQ(&activeKernel(), &bestKernel());
    EXPECT_TRUE(activeKernel().runsHere()) << activeKernel().name;
    std::printf("first use chose kernel %s\n", activeKernel().name);
    tovrin_DSP_setVolume(1.0F);
}

// The override forces exactly the rows that run here, changes nothing for
// the others, and gives the choice back when it ends, however it was left.
TEST(KernelChoice, ForcingAndRestoring) {
    for (const Kernel &kernel : kernels()) {
        const Kernel &before = activeKernel();
        {
            const ForcedKernel forced(&kernel);
            EXPECT_EQ(forced.forced(), kernel.runsHere()) << kernel.name;
            EXPECT_EQ(&activeKernel(), kernel.runsHere() ? &kernel : &before) << kernel.name;
        }
        EXPECT_EQ(&activeKernel(), &bestKernel()) << "after " << kernel.name;
        const ForcedKernel chosen(nullptr);
        EXPECT_TRUE(chosen.forced());
        EXPECT_EQ(&activeKernel(), &bestKernel());
    }
}

#if defined(__linux__) && TOVRIN_X86
// The library's own CPUID and XGETBV reading against the kernel's: Linux lists
// avx2 among a CPU's flags only when it also saves the YMM state. And CPU
// detection chooses the AVX2 row exactly where that says it runs.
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
    EXPECT_EQ(std::string(bestKernel().name) == "avx2", avx2) << bestKernel().name;
}
#endif

} // namespace

// The kernel table, and the choice among its rows: made on first use from
// what CPUID and XGETBV report (no code runs when the library is loaded) and
// cached in a relaxed atomic function pointer that the callbacks call
// through. The override for tests is in kernel_override.cpp, which only
// tovrin_internal holds.
#include "kernel_table.h"

#include "cpu_features.h"

#include <iterator>

namespace tovrin::detail {

// The kernels, each defined in its own file, kernel_<name>.cpp, and each but
// the portable one there only where its switch in cpu_features.h says.
void scalePortable(unsigned char *samples, size_t count, const Gain &gain);
#if TOVRIN_KERNEL_SSE2
void scaleSse2(unsigned char *samples, size_t count, const Gain &gain);
#endif
#if TOVRIN_KERNEL_AVX2
void scaleAvx2(unsigned char *samples, size_t count, const Gain &gain);
#endif
#if TOVRIN_KERNEL_AVX512
void scaleAvx512(unsigned char *samples, size_t count, const Gain &gain);
#endif
#if TOVRIN_KERNEL_AVX512VBMI2
void scaleAvx512Vbmi2(unsigned char *samples, size_t count, const Gain &gain);
#endif
#if TOVRIN_KERNEL_NEON
void scaleNeon(unsigned char *samples, size_t count, const Gain &gain);
#endif

namespace {

bool anywhere() {
    return true;
}

// Worst to best. A kernel is its source file (listed in CMakeLists.txt), its
// switch in cpu_features.h (with its CPU test, for a new instruction set), and
// its declaration and row here. The tests, the fuzz targets and the
// benchmarks find it here.
constexpr Kernel kTable[] = {
    {"portable", &scalePortable, &anywhere, ""},
#if TOVRIN_KERNEL_SSE2
    {"sse2", &scaleSse2, &anywhere, ""},
#endif
#if TOVRIN_KERNEL_AVX2
    {"avx2", &scaleAvx2, &platform::hasAvx2, "AVX2, and an OS that saves the YMM registers"},
#endif
#if TOVRIN_KERNEL_AVX512
    {"avx512", &scaleAvx512, &platform::hasAvx512,
     "AVX2, AVX-512F and AVX-512BW, and an OS that saves the ZMM and mask registers"},
#endif
#if TOVRIN_KERNEL_AVX512VBMI2
    {"avx512vbmi2", &scaleAvx512Vbmi2, &platform::hasAvx512Vbmi2,
     "AVX2, AVX-512F, AVX-512BW and AVX-512 VBMI2, and an OS that saves the ZMM and mask "
     "registers"},
#endif
#if TOVRIN_KERNEL_NEON && TOVRIN_ARM32
    {"neon", &scaleNeon, &platform::hasNeon, "NEON (HWCAP_NEON)"},
#elif TOVRIN_KERNEL_NEON
    {"neon", &scaleNeon, &anywhere, ""},
#endif
};
static_assert(kTable[0].runsHere == &anywhere, "the portable kernel must come first");

// The first call of a callback: makes the choice, then scales through it.
void chooseThenScale(unsigned char *samples, size_t count, const Gain &gain) {
    activeScale()(samples, count, gain);
}

} // namespace

// Several threads may choose at once; they all store the same pointer, and
// the code it points to is never written, so relaxed ordering is enough.
std::atomic<ScaleFunction> chosenScale{&chooseThenScale};
static_assert(std::atomic<ScaleFunction>::is_always_lock_free, "dispatch must be lock-free");

const KernelTable kernelTable{kTable, std::size(kTable)};

const Kernel &bestKernel() {
    for (size_t i = std::size(kTable); i-- > 1;) {
        if (kTable[i].runsHere()) {
            return kTable[i];
        }
    }
    return kTable[0];
}

ScaleFunction activeScale() {
    ScaleFunction active = chosenScale.load(std::memory_order_relaxed);
    if (active == &chooseThenScale) {
        active = bestKernel().scale;
        chosenScale.store(active, std::memory_order_relaxed);
    }
    return active;
}

} // namespace tovrin::detail

// Private to the library: which gain kernels the build has, and what the
// processor and the operating system let them use. Apart from platform.h,
// which says only which platform this is and holds its lock.
#ifndef TOVRIN_SRC_CPU_FEATURES_H
#define TOVRIN_SRC_CPU_FEATURES_H

#include "platform.h"

// 1 when compiling for 32-bit or 64-bit ARM; else 0.
#if defined(__aarch64__) || defined(_M_ARM64)
#define TOVRIN_ARM64 1
#else
#define TOVRIN_ARM64 0
#endif
#if defined(__arm__) || defined(_M_ARM)
#define TOVRIN_ARM32 1
#else
#define TOVRIN_ARM32 0
#endif

// Which gain kernels this build has besides the portable one: one switch per
// kernel, read by the kernel table (kernel_table.cpp) and by the kernel's own
// source file, which compiles to nothing when its switch is 0. The SSE2
// kernel needs SSE2 in the build's baseline, as x86-64 and the 32-bit
// library's -msse2 have it, so that it runs on every CPU the build does; the
// AVX2 and AVX-512 kernels are each compiled for their instruction set alone
// and chosen only where the CPU runs it. NEON is in every 64-bit ARM CPU; on
// 32-bit ARM (Linux, with GCC or Clang) its file alone is compiled for NEON
// and the row is chosen only where the kernel reports it (HWCAP_NEON).
#if TOVRIN_X86 && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define TOVRIN_KERNEL_SSE2 1
#else
#define TOVRIN_KERNEL_SSE2 0
#endif
#define TOVRIN_KERNEL_AVX2 TOVRIN_X86
#define TOVRIN_KERNEL_AVX512 TOVRIN_X86
#if TOVRIN_X86 && (defined(__GNUC__) || defined(__clang__))
#define TOVRIN_KERNEL_AVX512VBMI2 1
#else
#define TOVRIN_KERNEL_AVX512VBMI2 0
#endif
#if TOVRIN_ARM64 || (TOVRIN_ARM32 && defined(__linux__) && defined(__GNUC__))
#define TOVRIN_KERNEL_NEON 1
#else
#define TOVRIN_KERNEL_NEON 0
#endif

#if TOVRIN_X86 && defined(_MSC_VER)
#include <intrin.h>
#elif TOVRIN_X86
#include <cpuid.h>
#elif TOVRIN_ARM32 && TOVRIN_KERNEL_NEON
#include <sys/auxv.h>
#endif

#include <cstdint>

namespace tovrin::platform {

#if TOVRIN_X86

// What CPUID and XGETBV report, as far as the kernels' CPU tests read it.
struct CpuReport {
    uint32_t leaf1Ecx = 0; // leaf 1: OSXSAVE, AVX
    uint32_t leaf7Ebx = 0; // leaf 7 sub-leaf 0: AVX2, AVX-512F, AVX-512BW
    uint32_t leaf7Ecx = 0; // leaf 7 sub-leaf 0: AVX-512 VBMI2
    uint64_t xcr0 = 0;     // the register states the OS saves; 0 without OSXSAVE
};

constexpr uint32_t kOsxsaveBit = 1U << 27U;    // leaf 1, ECX
constexpr uint32_t kAvxBit = 1U << 28U;        // leaf 1, ECX
constexpr uint32_t kAvx2Bit = 1U << 5U;        // leaf 7, EBX
constexpr uint32_t kAvx512fBit = 1U << 16U;    // leaf 7, EBX
constexpr uint32_t kAvx512bwBit = 1U << 30U;   // leaf 7, EBX
constexpr uint32_t kAvx512Vbmi2Bit = 1U << 6U; // leaf 7, ECX
constexpr uint64_t kYmmState = 0x6U;           // XCR0: SSE and AVX state
constexpr uint64_t kZmmState = 0xE6U;          // and opmask, ZMM0-15 upper, ZMM16-31

// The CPU test of the AVX2 kernel: whether this CPU can run AVX2 code and the
// OS saves the YMM registers on a context switch.
constexpr bool runsAvx2(const CpuReport &cpu) {
    constexpr uint32_t avxBits = kOsxsaveBit | kAvxBit;
    return (cpu.leaf1Ecx & avxBits) == avxBits && (cpu.xcr0 & kYmmState) == kYmmState &&
           (cpu.leaf7Ebx & kAvx2Bit) != 0;
}

// The CPU test of the AVX-512 kernel: AVX2 (which its code may use too),
// AVX-512 F and BW, and an OS that saves the mask registers and the whole ZMM
// registers, all 32 of them, on a context switch.
constexpr bool runsAvx512(const CpuReport &cpu) {
    constexpr uint32_t avx512Bits = kAvx512fBit | kAvx512bwBit;
    return runsAvx2(cpu) && (cpu.xcr0 & kZmmState) == kZmmState &&
           (cpu.leaf7Ebx & avx512Bits) == avx512Bits;
}

// The CPU test of the AVX-512 VBMI2 kernel: the AVX-512 kernel's, and VBMI2.
constexpr bool runsAvx512Vbmi2(const CpuReport &cpu) {
    return runsAvx512(cpu) && (cpu.leaf7Ecx & kAvx512Vbmi2Bit) != 0;
}

#if defined(_MSC_VER)

// CPUID leaf `leaf`, sub-leaf `sub`: {eax, ebx, ecx, edx}; all zero if the
// CPU does not have that leaf.
static inline void cpuid(uint32_t leaf, uint32_t sub, uint32_t (&r)[4]) {
    int maximum[4] = {};
    __cpuid(maximum, 0);
    int values[4] = {};
    if (static_cast<uint32_t>(maximum[0]) >= leaf) {
        __cpuidex(values, static_cast<int>(leaf), static_cast<int>(sub));
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<uint32_t>(values[i]);
    }
}

static inline uint64_t xgetbv0() {
    return _xgetbv(0);
}

#else

static inline void cpuid(uint32_t leaf, uint32_t sub, uint32_t (&r)[4]) {
    if (__get_cpuid_count(leaf, sub, &r[0], &r[1], &r[2], &r[3]) == 0) {
        r[0] = r[1] = r[2] = r[3] = 0;
    }
}

static inline uint64_t xgetbv0() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32U) | low;
}

#endif

// This CPU's report. XGETBV is read only where CPUID reports OSXSAVE, for
// without it the instruction faults.
static inline CpuReport cpuReport() {
    CpuReport report;
    uint32_t r[4] = {};
    cpuid(1, 0, r);
    report.leaf1Ecx = r[2];
    cpuid(7, 0, r);
    report.leaf7Ebx = r[1];
    report.leaf7Ecx = r[2];
    report.xcr0 = ((report.leaf1Ecx & kOsxsaveBit) != 0) ? xgetbv0() : 0;
    return report;
}

static inline bool hasAvx2() {
    return runsAvx2(cpuReport());
}
static inline bool hasAvx512() {
    return runsAvx512(cpuReport());
}
static inline bool hasAvx512Vbmi2() {
    return runsAvx512Vbmi2(cpuReport());
}

#endif // TOVRIN_X86

#if TOVRIN_ARM32 && TOVRIN_KERNEL_NEON

// The CPU test of the NEON kernel on 32-bit ARM, whose baseline (ARMv7 with
// VFPv3-D16) does not promise NEON: the kernel's hardware capabilities.
constexpr unsigned long kHwcapNeon = 1UL << 12U; // HWCAP_NEON of <asm/hwcap.h>

constexpr bool runsNeon(unsigned long hwcap) {
    return (hwcap & kHwcapNeon) != 0;
}

static inline bool hasNeon() {
    return runsNeon(getauxval(AT_HWCAP));
}

#endif

} // namespace tovrin::platform

#endif // TOVRIN_SRC_CPU_FEATURES_H

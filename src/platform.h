// The one place where the platforms differ: whether this is x86, which gain
// kernels the build has, the mutual-exclusion lock that guards the
// device-failure flag (a Windows critical section on Windows, a POSIX mutex
// elsewhere; both are created and destroyed explicitly), and what the
// processor and the operating system let the gain kernels use.
#ifndef TOVRIN_SRC_PLATFORM_H
#define TOVRIN_SRC_PLATFORM_H

// 1 when compiling for x86, 32 or 64 bits, with any compiler; else 0.
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define TOVRIN_X86 1
#else
#define TOVRIN_X86 0
#endif

// Which gain kernels this build has besides the portable one: one switch per
// kernel, read by the kernel table (kernel_table.cpp) and by the kernel's own
// source file, which compiles to nothing when its switch is 0. The SSE2
// kernel needs SSE2 in the build's baseline, as x86-64 and the 32-bit
// library's -msse2 have it, so that it runs on every CPU the build does; the
// AVX2 and AVX-512 kernels are each compiled for their instruction set alone
// and chosen only where the CPU runs it.
#if TOVRIN_X86 && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define TOVRIN_KERNEL_SSE2 1
#else
#define TOVRIN_KERNEL_SSE2 0
#endif
#define TOVRIN_KERNEL_AVX2 TOVRIN_X86
#define TOVRIN_KERNEL_AVX512 TOVRIN_X86

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#if TOVRIN_X86 && defined(_MSC_VER)
#include <intrin.h>
#elif TOVRIN_X86
#include <cpuid.h>
#endif

#include <cstdint>

namespace tovrin::platform {

// The lock, and the yield that tovrin_init and tovrin_free wait with while
// another thread holds the lock's transition (device_monitor.cpp).
#if defined(_WIN32)

using Lock = CRITICAL_SECTION;

static inline void lockCreate(Lock &lock) {
    InitializeCriticalSection(&lock);
}
static inline void lockDestroy(Lock &lock) {
    DeleteCriticalSection(&lock);
}
static inline void lockEnter(Lock &lock) {
    EnterCriticalSection(&lock);
}
static inline void lockLeave(Lock &lock) {
    LeaveCriticalSection(&lock);
}
// Offers the processor to another ready thread, if there is one.
static inline void yieldThread() {
    SwitchToThread();
}

#else

using Lock = pthread_mutex_t;

// A default mutex: the library never takes it twice on one thread, so no
// recursive or error-checking kind is needed.
static inline void lockCreate(Lock &lock) {
    pthread_mutex_init(&lock, nullptr);
}
static inline void lockDestroy(Lock &lock) {
    pthread_mutex_destroy(&lock);
}
static inline void lockEnter(Lock &lock) {
    pthread_mutex_lock(&lock);
}
static inline void lockLeave(Lock &lock) {
    pthread_mutex_unlock(&lock);
}
static inline void yieldThread() {
    sched_yield();
}

#endif

#if TOVRIN_X86

// CPUID leaf `leaf`, sub-leaf `sub`: {eax, ebx, ecx, edx}; all zero if the
// CPU does not have that leaf.
struct CpuidResult {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

#if defined(_MSC_VER)

static inline CpuidResult cpuid(uint32_t leaf, uint32_t sub) {
    int maximum[4] = {};
    __cpuid(maximum, 0);
    CpuidResult result;
    if (static_cast<uint32_t>(maximum[0]) >= leaf) {
        int r[4] = {};
        __cpuidex(r, static_cast<int>(leaf), static_cast<int>(sub));
        result = {static_cast<uint32_t>(r[0]), static_cast<uint32_t>(r[1]),
                  static_cast<uint32_t>(r[2]), static_cast<uint32_t>(r[3])};
    }
    return result;
}

// XCR0: which register states the OS saves on a context switch. Only valid
// when CPUID reports OSXSAVE.
static inline uint64_t xgetbv0() {
    return _xgetbv(0);
}

#else

static inline CpuidResult cpuid(uint32_t leaf, uint32_t sub) {
    CpuidResult r;
    if (__get_cpuid_count(leaf, sub, &r.eax, &r.ebx, &r.ecx, &r.edx) == 0) {
        r = {};
    }
    return r;
}

static inline uint64_t xgetbv0() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32U) | low;
}

#endif

// The CPU test of the AVX2 kernel: whether this CPU can run AVX2 code and the
// OS saves the YMM registers on a context switch.
static inline bool hasAvx2() {
    constexpr uint32_t osxsaveBit = 1U << 27U; // leaf 1, ECX
    constexpr uint32_t avxBit = 1U << 28U;     // leaf 1, ECX
    constexpr uint32_t avx2Bit = 1U << 5U;     // leaf 7 sub-leaf 0, EBX
    constexpr uint64_t xmmYmmState = 0x6U;     // XCR0: SSE and AVX state
    constexpr uint32_t avxBits = osxsaveBit | avxBit;
    if ((cpuid(1, 0).ecx & avxBits) != avxBits || (xgetbv0() & xmmYmmState) != xmmYmmState) {
        return false;
    }
    return (cpuid(7, 0).ebx & avx2Bit) != 0;
}

// The CPU test of the AVX-512 kernel: AVX2 (which its code may use too),
// AVX-512 F and BW, and an OS that saves the mask registers and the whole ZMM
// registers, all 32 of them, on a context switch.
static inline bool hasAvx512() {
    constexpr uint32_t avx512fBit = 1U << 16U;  // leaf 7 sub-leaf 0, EBX
    constexpr uint32_t avx512bwBit = 1U << 30U; // leaf 7 sub-leaf 0, EBX
    constexpr uint64_t zmmState = 0xE6U;        // XCR0: SSE, AVX, opmask, ZMM0-15 upper, ZMM16-31
    constexpr uint32_t avx512Bits = avx512fBit | avx512bwBit;
    if (!hasAvx2() || (xgetbv0() & zmmState) != zmmState) {
        return false;
    }
    return (cpuid(7, 0).ebx & avx512Bits) == avx512Bits;
}

#endif // TOVRIN_X86

} // namespace tovrin::platform

#endif // TOVRIN_SRC_PLATFORM_H

// The AVX-512 VBMI2 kernel: the AVX-512 kernel (kernel_avx512_forms.h) with
// the wide form's two halves joined by VBMI2's funnel shift, one instruction
// where the other takes three. There where its switch in cpu_features.h
// says; the callbacks call it only once CPU detection allows.
//
// Only the code of this file is compiled for AVX-512: every header comes
// first, compiled as the rest of the library is, and the region compiled for
// AVX-512 VBMI2 opens after them, as in kernel_avx2.cpp.
#include "cpu_features.h"

#if TOVRIN_KERNEL_AVX512VBMI2

#include "gain_forms.h"
#include "kernel_table.h"

#include <atomic>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>
#include <utility>

// GCC 12's AVX-512 intrinsics fill unused lanes from a deliberately
// uninitialised vector, which -Wmaybe-uninitialized reports wherever they are
// inlined; the report is about those headers' code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The instruction sets of the CPU test (platform::hasAvx512Vbmi2): those of
// the AVX-512 kernel, and VBMI2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi2"))),         \
                             apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vbmi2")
#endif

#include "integer_lanes.h"
#include "kernel_avx512_forms.h"

namespace tovrin::detail {

void scaleAvx512Vbmi2(unsigned char *samples, size_t count, const Gain &gain) {
    scaleInIntegerLanes<Avx512Forms<true>>(samples, count, gain);
}

} // namespace tovrin::detail

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif // TOVRIN_KERNEL_AVX512VBMI2

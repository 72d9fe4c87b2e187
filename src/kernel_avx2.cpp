// The AVX2 kernel in integer lanes: sixteen samples per 256-bit vector, the
// exact product formed from 16-bit multiplies and one 32-bit add and shift
// (see gain_forms.h), no conversion to floating point at all. There where its
// switch in cpu_features.h says; the callbacks call it only once CPU detection
// allows.
//
// Only the code of this file is compiled for AVX2: every header comes first,
// compiled as the rest of the library is, and the region compiled for AVX2
// opens after them. An inline function of the standard library compiled in
// here with AVX2 could otherwise be the copy the linker keeps for every
// caller, the portable path's included.
#include "cpu_features.h"

#if TOVRIN_KERNEL_AVX2

#include "gain_forms.h"
#include "kernel_table.h"

#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <type_traits>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "integer_lanes.h"

namespace tovrin::detail {
namespace {

static_assert(kStep == 16, "a step of the AVX2 kernel is one vector of 16 samples");

struct Avx2 : SignForms {
    static constexpr bool kTwoSteps = false; // one step at a time
    struct Factors {
        __m256i high; // mh in every 16-bit lane
        __m256i low;  // ml * 256
        // k - 8 in every 32-bit lane: the per-lane shift (vpsrlvd) is one
        // micro-op on Intel cores, where a shift by one count is two (the
        // two measured side by side: bench/README.md).
        __m256i shift;
        explicit Factors(const SplitGain &gain)
            : high(_mm256_set1_epi16(static_cast<int16_t>(gain.high))),
              low(_mm256_set1_epi16(static_cast<int16_t>(gain.low))),
              shift(_mm256_set1_epi32(static_cast<int>(gain.shift))) {}
    };

    template <bool negativeGain>
    static __m256i scale(__m256i samples, const Factors &f) {
        const __m256i magnitude = _mm256_abs_epi16(samples); // -32768 gives 0x8000
        const __m256i productLow = _mm256_mullo_epi16(magnitude, f.high);
        const __m256i productHigh = _mm256_mulhi_epu16(magnitude, f.high);
        const __m256i fraction = _mm256_mulhi_epu16(magnitude, f.low);
        const __m256i zero = _mm256_setzero_si256();
        // |s| * mh + floor(|s| * ml / 256) in 32-bit lanes, shifted by k - 8,
        // packed back with unsigned saturation. The unpacks and the pack work
        // within each 128-bit half, so the samples come back in their order.
        const __m256i sumLow = _mm256_add_epi32(_mm256_unpacklo_epi16(productLow, productHigh),
                                                _mm256_unpacklo_epi16(fraction, zero));
        const __m256i sumHigh = _mm256_add_epi32(_mm256_unpackhi_epi16(productLow, productHigh),
                                                 _mm256_unpackhi_epi16(fraction, zero));
        const __m256i result = _mm256_packus_epi32(_mm256_srlv_epi32(sumLow, f.shift),
                                                   _mm256_srlv_epi32(sumHigh, f.shift));
        // Saturate to 32767, or to 32768 where the result is negative (all
        // ones in `negative`), then give it the sign of s (vpsignw leaves 0
        // for a zero sample, whose result is 0 anyway), negated for a
        // negative gain: 0x8000 negates to itself, -32768.
        const __m256i negative =
            negativeGain ? _mm256_cmpgt_epi16(samples, zero) : _mm256_srai_epi16(samples, 15);
        const __m256i limit = _mm256_sub_epi16(_mm256_set1_epi16(0x7FFF), negative);
        const __m256i signedResult = _mm256_sign_epi16(_mm256_min_epu16(result, limit), samples);
        return negativeGain ? _mm256_sub_epi16(zero, signedResult) : signedResult;
    }

    template <bool negativeGain>
    static void step(unsigned char *at, const Factors &f) {
        auto *vector = reinterpret_cast<__m256i *>(at);
        _mm256_storeu_si256(vector, scale<negativeGain>(_mm256_loadu_si256(vector), f));
    }

    // The upper half of the 256-bit vector is whatever the register held;
    // integer lanes raise no exception, and it is dropped.
    template <bool negativeGain>
    static __m128i scale8(__m128i samples, const Factors &f) {
        return _mm256_castsi256_si128(scale<negativeGain>(_mm256_castsi128_si256(samples), f));
    }
};

} // namespace

void scaleAvx2(unsigned char *samples, size_t count, const Gain &gain) {
    scaleInIntegerLanes<Avx2>(samples, count, gain);
}

} // namespace tovrin::detail

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif // TOVRIN_KERNEL_AVX2

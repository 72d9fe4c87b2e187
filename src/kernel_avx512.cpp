// The AVX-512 kernel in integer lanes: thirty-two samples per 512-bit vector,
// two steps at once, the exact product formed as in the AVX2 kernel (see
// gain_forms.h). AVX-512 has no vpsignw: the sign goes through a mask of the
// lanes whose result is negative and a masked subtract from zero. There where
// its switch in platform.h says; the callbacks call it only once CPU
// detection allows.
//
// Only the code of this file is compiled for AVX-512: every header comes
// first, compiled as the rest of the library is, and the region compiled for
// AVX-512 opens after them, as in kernel_avx2.cpp.
#include "platform.h"

#if TOVRIN_KERNEL_AVX512

#include "gain_forms.h"
#include "kernel_table.h"

#include <cstring>
#include <emmintrin.h>
#include <type_traits>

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

// The instruction sets of the CPU test (platform::hasAvx512): F and BW, and
// AVX2, which F implies to the compiler.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw")
#endif

#include "integer_lanes.h"

namespace tovrin::detail {
namespace {

static_assert(kStep == 16, "a vector of the AVX-512 kernel is two steps of 16 samples");

struct Avx512 {
    static constexpr bool kTwoSteps = true; // 32 samples per vector
    struct Factors {
        __m512i high;  // mh in every 16-bit lane
        __m512i low;   // ml * 256
        __m512i shift; // k - 8 in every 32-bit lane
        explicit Factors(const SplitGain &gain)
            : high(_mm512_set1_epi16(static_cast<int16_t>(gain.high))),
              low(_mm512_set1_epi16(static_cast<int16_t>(gain.low))),
              shift(_mm512_set1_epi32(static_cast<int>(gain.shift))) {}
    };

    template <bool negativeGain>
    static __m512i scale(__m512i samples, const Factors &f) {
        const __m512i magnitude = _mm512_abs_epi16(samples); // -32768 gives 0x8000
        const __m512i productLow = _mm512_mullo_epi16(magnitude, f.high);
        const __m512i productHigh = _mm512_mulhi_epu16(magnitude, f.high);
        const __m512i fraction = _mm512_mulhi_epu16(magnitude, f.low);
        const __m512i zero = _mm512_setzero_si512();
        // |s| * mh + floor(|s| * ml / 256) in 32-bit lanes, shifted by k - 8,
        // packed back with unsigned saturation; the unpacks and the pack work
        // within each 128-bit lane, so the samples come back in their order.
        const __m512i sumLow = _mm512_add_epi32(_mm512_unpacklo_epi16(productLow, productHigh),
                                                _mm512_unpacklo_epi16(fraction, zero));
        const __m512i sumHigh = _mm512_add_epi32(_mm512_unpackhi_epi16(productLow, productHigh),
                                                 _mm512_unpackhi_epi16(fraction, zero));
        const __m512i result = _mm512_packus_epi32(_mm512_srlv_epi32(sumLow, f.shift),
                                                   _mm512_srlv_epi32(sumHigh, f.shift));
        // The lanes whose result is negative: the negative samples, or for a
        // negative gain the positive ones. They saturate to 32768 (0x8000,
        // which negates to itself, -32768), the others to 32767, and then
        // are subtracted from zero. A zero sample's result is 0 either way.
        const __mmask32 negative =
            negativeGain ? _mm512_cmpgt_epi16_mask(samples, zero) : _mm512_movepi16_mask(samples);
        const __m512i limit = _mm512_mask_blend_epi16(negative, _mm512_set1_epi16(0x7FFF),
                                                      _mm512_set1_epi16(INT16_MIN));
        const __m512i saturated = _mm512_min_epu16(result, limit);
        return _mm512_mask_sub_epi16(saturated, negative, zero, saturated);
    }

    // Two steps, read at the same gain, in one vector.
    template <bool negativeGain>
    static void twoSteps(unsigned char *at, const Factors &f) {
        _mm512_storeu_si512(at, scale<negativeGain>(_mm512_loadu_si512(at), f));
    }

    // One step in the lower half of a vector, whose upper half is zero (the
    // loads clear it anyway) and dropped.
    template <bool negativeGain>
    static void step(unsigned char *at, const Factors &f) {
        auto *vector = reinterpret_cast<__m256i *>(at);
        const __m512i scaled =
            scale<negativeGain>(_mm512_zextsi256_si512(_mm256_loadu_si256(vector)), f);
        _mm256_storeu_si256(vector, _mm512_castsi512_si256(scaled));
    }

    template <bool negativeGain>
    static __m128i scale8(__m128i samples, const Factors &f) {
        return _mm512_castsi512_si128(scale<negativeGain>(_mm512_zextsi128_si512(samples), f));
    }
};

} // namespace

void scaleAvx512(unsigned char *samples, size_t count, const Gain &gain) {
    scaleInIntegerLanes<Avx512>(samples, count, gain);
}

} // namespace tovrin::detail

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif // TOVRIN_KERNEL_AVX512

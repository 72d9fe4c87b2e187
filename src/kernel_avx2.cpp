// The AVX2 kernel in integer lanes: sixteen samples per 256-bit vector, the
// exact product of gain_forms.h formed in 16-bit lanes throughout, in the
// shapes of integer_lanes.h, no conversion to floating point at all. There where its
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

#include <atomic>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <type_traits>
#include <utility>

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

struct Avx2 : ShapeForms {
    static constexpr bool kTwoSteps = false; // one step at a time
    struct Factors {
        __m256i high;   // mh in every 16-bit lane
        __m256i low;    // ml * 256
        __m256i adjust; // 2^16 - 2^shift (wide)
        __m128i right;  // shift (wide) or shift - 16 (narrow), as a shift count
        __m128i left;   // 16 - shift (wide)
        explicit Factors(const SplitGain &gain)
            : high(_mm256_set1_epi16(static_cast<int16_t>(gain.high))),
              low(_mm256_set1_epi16(static_cast<int16_t>(gain.low))),
              adjust(_mm256_set1_epi16(wideAdjust(gain))),
              right(_mm_cvtsi32_si128(rightShift(gain))),
              left(_mm_cvtsi32_si128(static_cast<int>(16 - (gain.shift & 15U)))) {}
    };

    // The exact product in 16-bit lanes, in the shapes of ShapeForms. AVX2
    // has no unsigned compare and no mask registers: the carry is where a
    // saturating subtract of the sum from the fraction is not 0; the sign
    // is vpsignw's (which leaves 0 for a zero sample, whose result is 0
    // anyway), negated for a negative gain.
    template <unsigned form>
    static __m256i scale(__m256i samples, const Factors &f) {
        constexpr bool negativeGain = (form & 1U) != 0;
        constexpr unsigned shape = form >> 1U;
        const __m256i zero = _mm256_setzero_si256();
        // 32767, or 32768 (0x8000, which negates to itself, -32768) where the
        // result is negative: the negative samples, or for a negative gain
        // the positive ones (all ones in `negative`).
        const auto limit = [&] {
            const __m256i negative =
                negativeGain ? _mm256_cmpgt_epi16(samples, zero) : _mm256_srai_epi16(samples, 15);
            return _mm256_sub_epi16(_mm256_set1_epi16(0x7FFF), negative);
        };
        __m256i result;
        if constexpr (shape == kSaturating) {
            result = limit();
        } else {
            const __m256i magnitude = _mm256_abs_epi16(samples); // -32768 gives 0x8000
            __m256i high = _mm256_mulhi_epu16(magnitude, f.high);
            __m256i low = zero;
            if constexpr (shape != kNarrow) {
                low = _mm256_mullo_epi16(magnitude, f.high);
            }
            if constexpr (shape == kWideFraction || shape == kNarrowFraction) {
                const __m256i fraction = _mm256_mulhi_epu16(magnitude, f.low);
                low = _mm256_add_epi16(low, fraction);
                // All ones where there is no carry: high + 1 + that.
                const __m256i noCarry = _mm256_cmpeq_epi16(_mm256_subs_epu16(fraction, low), zero);
                high = _mm256_sub_epi16(_mm256_add_epi16(high, noCarry), _mm256_set1_epi16(-1));
            }
            if constexpr (shape == kNarrow || shape == kNarrowFraction) {
                result = _mm256_srl_epi16(high, f.right);
            } else {
                high = _mm256_adds_epu16(high, f.adjust);
                result =
                    _mm256_or_si256(_mm256_srl_epi16(low, f.right), _mm256_sll_epi16(high, f.left));
                result = _mm256_min_epu16(result, limit());
            }
        }
        const __m256i signedResult = _mm256_sign_epi16(result, samples);
        return negativeGain ? _mm256_sub_epi16(zero, signedResult) : signedResult;
    }

    template <unsigned form>
    static void step(unsigned char *at, const Factors &f) {
        auto *vector = reinterpret_cast<__m256i *>(at);
        _mm256_storeu_si256(vector, scale<form>(_mm256_loadu_si256(vector), f));
    }

    // The upper half of the 256-bit vector is whatever the register held;
    // integer lanes raise no exception, and it is dropped.
    template <unsigned form>
    static __m128i scale8(__m128i samples, const Factors &f) {
        return _mm256_castsi256_si128(scale<form>(_mm256_castsi128_si256(samples), f));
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

// Private to the AVX-512 kernels (kernel_avx512.cpp, kernel_avx512vbmi2.cpp):
// thirty-two samples per 512-bit vector, two steps at once, the exact product
// of gain_forms.h formed in 16-bit lanes throughout. Included by each kernel
// inside its instruction-set region, after integer_lanes.h, and like it
// includes nothing itself.
//
// The shapes are ShapeForms' (integer_lanes.h): the wide shape's halves joined by VBMI2's funnel
// shift in one instruction, or by two shifts and an OR; the sign through a mask of the lanes whose
// result is negative (AVX-512 has no vpsignw) and a masked subtract from zero.
#ifndef TOVRIN_SRC_KERNEL_AVX512_FORMS_H
#define TOVRIN_SRC_KERNEL_AVX512_FORMS_H

namespace tovrin::detail {
namespace {

static_assert(kStep == 16, "a vector of the AVX-512 kernels is two steps of 16 samples");

template <bool funnel>
struct Avx512Forms : ShapeForms {
    static constexpr bool kTwoSteps = true; // 32 samples per vector

    struct Factors {
        __m512i high;   // mh in every 16-bit lane
        __m512i low;    // ml * 256
        __m512i adjust; // 2^16 - 2^shift (wide)
        __m512i shifts; // shift in every lane (wide, funnel)
        __m128i right;  // shift (wide) or shift - 16 (narrow), as a shift count
        __m128i left;   // 16 - shift (wide)
        __m512i positiveLimit = _mm512_set1_epi16(0x7FFF);
        __m512i negativeLimit = _mm512_set1_epi16(INT16_MIN);
        explicit Factors(const SplitGain &gain)
            : high(_mm512_set1_epi16(static_cast<int16_t>(gain.high))),
              low(_mm512_set1_epi16(static_cast<int16_t>(gain.low))),
              adjust(_mm512_set1_epi16(wideAdjust(gain))),
              shifts(_mm512_set1_epi16(static_cast<int16_t>(gain.shift & 15U))),
              right(_mm_cvtsi32_si128(rightShift(gain))),
              left(_mm_cvtsi32_si128(static_cast<int>(16 - (gain.shift & 15U)))) {}
    };

    template <unsigned form>
    static __m512i scale(__m512i samples, const Factors &f) {
        constexpr bool negativeGain = (form & 1U) != 0;
        constexpr unsigned shape = form >> 1U;
        const __m512i zero = _mm512_setzero_si512();
        // The lanes whose result is negative: the negative samples, or for a
        // negative gain the positive ones. A zero sample's result is 0 either
        // way.
        const __mmask32 negative =
            negativeGain ? _mm512_cmpgt_epi16_mask(samples, zero) : _mm512_movepi16_mask(samples);
        // The lanes' limits: 32767, or 32768 (0x8000, which negates to
        // itself, -32768) where the result is negative.
        const auto limit = [&] {
            return _mm512_mask_blend_epi16(negative, f.positiveLimit, f.negativeLimit);
        };
        if constexpr (shape == kSaturating) {
            return _mm512_maskz_mov_epi16(_mm512_test_epi16_mask(samples, samples), limit());
        }
        const __m512i magnitude = _mm512_abs_epi16(samples); // -32768 gives 0x8000
        __m512i high = _mm512_mulhi_epu16(magnitude, f.high);
        __m512i low = zero;
        if constexpr (shape != kNarrow) {
            low = _mm512_mullo_epi16(magnitude, f.high);
        }
        if constexpr (shape == kWideFraction || shape == kNarrowFraction) {
            const __m512i fraction = _mm512_mulhi_epu16(magnitude, f.low);
            low = _mm512_add_epi16(low, fraction);
            // The carry: -1 subtracted in its lanes, under their mask.
            high = _mm512_mask_sub_epi16(high, _mm512_cmplt_epu16_mask(low, fraction), high,
                                         _mm512_set1_epi16(-1));
        }
        __m512i result;
        if constexpr (shape == kNarrow || shape == kNarrowFraction) {
            result = _mm512_srl_epi16(high, f.right);
        } else {
            high = _mm512_adds_epu16(high, f.adjust);
            if constexpr (funnel) {
                result = _mm512_shrdv_epi16(low, high, f.shifts);
            } else {
                result =
                    _mm512_or_si512(_mm512_srl_epi16(low, f.right), _mm512_sll_epi16(high, f.left));
            }
            result = _mm512_min_epu16(result, limit());
        }
        return _mm512_mask_sub_epi16(result, negative, zero, result);
    }

    // Two steps, read at the same gain, in one vector.
    template <unsigned form>
    static void twoSteps(unsigned char *at, const Factors &f) {
        _mm512_storeu_si512(at, scale<form>(_mm512_loadu_si512(at), f));
    }

    // One step in the lower half of a vector, whose upper half is zero (the
    // loads clear it anyway) and dropped.
    template <unsigned form>
    static void step(unsigned char *at, const Factors &f) {
        auto *vector = reinterpret_cast<__m256i *>(at);
        const __m512i scaled = scale<form>(_mm512_zextsi256_si512(_mm256_loadu_si256(vector)), f);
        _mm256_storeu_si256(vector, _mm512_castsi512_si256(scaled));
    }

    template <unsigned form>
    static __m128i scale8(__m128i samples, const Factors &f) {
        return _mm512_castsi512_si128(scale<form>(_mm512_zextsi128_si512(samples), f));
    }
};

} // namespace
} // namespace tovrin::detail

#endif // TOVRIN_SRC_KERNEL_AVX512_FORMS_H

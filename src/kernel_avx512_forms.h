// Private to the AVX-512 kernels (kernel_avx512.cpp, kernel_avx512vbmi2.cpp):
// thirty-two samples per 512-bit vector, two steps at once, the exact product
// of gain_forms.h formed in 16-bit lanes throughout. Included by each kernel
// inside its instruction-set region, after integer_lanes.h, and like it
// includes nothing itself.
//
// With the split factors of gain_forms.h (mh, ml * 256, and a shift of k - 8
// from 0 to 31), a magnitude |s| gives V = |s| * mh + floor(|s| * ml / 256),
// below 2^31, as two 16-bit halves: the low and high products of |s| and mh,
// and where ml is not 0 the high product of |s| and ml * 256 added to the low
// half, with its carry into the high one. The result, floor(V / 2^shift),
// saturated, then takes one of three forms, chosen once per change of the
// gain from its shift, so that none tests anything per vector:
// - narrow (a shift of 16 or more, or zero factors: |gain| < 1): the high
//   half shifted by shift - 16. It is below 32768, so nothing saturates;
// - wide (a shift of 1 to 15): the 16 bits of V >> shift joined from both
//   halves, the VBMI2 kernel's funnel shift in one instruction, the other's in
//   two shifts and an OR. V >> shift has more than 16 bits exactly when the
//   high half is 2^shift or more; adding 2^16 - 2^shift to it, saturating,
//   leaves its low 16 - shift bits (all that reach the result) as they are
//   below that and makes them all ones from there, so the result's top bit is
//   set and it saturates at the lane's limit, 32767 or 32768;
// - saturating (a shift of 0: 32768 <= |gain|): every sample but 0 saturates.
// Each form is compiled for each sign of the gain and for ml zero or not (a
// gain such as 1.5, 2.5 or 0.75 has no third multiply); the sign goes through
// a mask of the lanes whose result is negative (AVX-512 has no vpsignw) and a
// masked subtract from zero.
#ifndef TOVRIN_SRC_KERNEL_AVX512_FORMS_H
#define TOVRIN_SRC_KERNEL_AVX512_FORMS_H

namespace tovrin::detail {
namespace {

static_assert(kStep == 16, "a vector of the AVX-512 kernels is two steps of 16 samples");

// A form's value: bit 0 the gain's sign, and above it the shape.
enum Shape : unsigned { kWide, kWideFraction, kNarrow, kNarrowFraction, kSaturating, kShapes };

template <bool funnel>
struct Avx512Forms {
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
              adjust(_mm512_set1_epi16(
                  static_cast<int16_t>(gain.shift < 16 ? 0x10000U - (1U << gain.shift) : 0U))),
              shifts(_mm512_set1_epi16(static_cast<int16_t>(gain.shift & 15U))),
              right(_mm_cvtsi32_si128(
                  static_cast<int>(gain.shift >= 16 ? gain.shift - 16 : gain.shift))),
              left(_mm_cvtsi32_si128(static_cast<int>(16 - (gain.shift & 15U)))) {}
    };

    static unsigned shapeOf(const SplitGain &gain) {
        const bool fraction = gain.low != 0;
        if (gain.high == 0 || gain.shift >= 16) {
            return fraction ? kNarrowFraction : kNarrow;
        }
        if (gain.shift == 0) {
            return kSaturating;
        }
        return fraction ? kWideFraction : kWide;
    }

    template <typename Body, unsigned... form>
    [[gnu::always_inline]] static void withFormOf(unsigned chosen, Body &body,
                                                  std::integer_sequence<unsigned, form...>) {
        (void)((chosen == form ? (body(std::integral_constant<unsigned, form>{}), true) : false) ||
               ...);
    }

    template <typename Body>
    [[gnu::always_inline]] static void withForm(const SplitGain &split, Body &&body) {
        withFormOf(2 * shapeOf(split) + (split.negative ? 1U : 0U), body,
                   std::make_integer_sequence<unsigned, 2 * kShapes>{});
    }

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
            // The carry as -1 in its lanes, subtracted.
            high =
                _mm512_sub_epi16(high, _mm512_movm_epi16(_mm512_cmplt_epu16_mask(low, fraction)));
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

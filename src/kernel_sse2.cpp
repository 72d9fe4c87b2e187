// The SSE2 kernel in integer lanes: eight samples per 128-bit vector, sixteen
// per step, the exact product of gain_forms.h formed in 16-bit lanes
// throughout, in the shapes of integer_lanes.h, as the AVX2 kernel forms it.
// There where its switch in cpu_features.h says: in builds whose baseline has
// SSE2, so it is compiled as the rest of the library is, for the baseline.
#include "cpu_features.h"

#if TOVRIN_KERNEL_SSE2

#include "gain_forms.h"
#include "kernel_table.h"

#include <atomic>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>
#include <utility>

#include "integer_lanes.h"

namespace tovrin::detail {
namespace {

static_assert(kStep == size_t{2} * 8, "a step of the SSE2 kernel is two vectors of 8 samples");

struct Sse2 : ShapeForms {
    static constexpr bool kTwoSteps = false; // one step at a time
    struct Factors {
        __m128i high;   // mh in every 16-bit lane
        __m128i low;    // ml * 256
        __m128i adjust; // 2^16 - 2^shift (wide)
        __m128i right;  // shift (wide) or shift - 16 (narrow), as a shift count
        __m128i left;   // 16 - shift (wide)
        explicit Factors(const SplitGain &gain)
            : high(_mm_set1_epi16(static_cast<int16_t>(gain.high))),
              low(_mm_set1_epi16(static_cast<int16_t>(gain.low))),
              adjust(_mm_set1_epi16(wideAdjust(gain))), right(_mm_cvtsi32_si128(rightShift(gain))),
              left(_mm_cvtsi32_si128(static_cast<int>(16 - (gain.shift & 15U)))) {}
    };

    // The exact product in 16-bit lanes, in the shapes of ShapeForms, with
    // what SSE2 lacks made of what it has: |s| as max(s, -s) (-32768 gives
    // 0x8000, read as unsigned); the carry where a saturating subtract of
    // the sum from the fraction is not 0; the unsigned minimum as
    // a - (a -sat b); and the sign as (r ^ n) - n, with n all ones in the
    // lanes whose result is negative.
    template <unsigned form>
    static __m128i scale8(__m128i samples, const Factors &f) {
        constexpr bool negativeGain = (form & 1U) != 0;
        constexpr unsigned shape = form >> 1U;
        const __m128i zero = _mm_setzero_si128();
        // The negative samples, or for a negative gain the positive ones. A
        // zero sample's result is 0 either way.
        const __m128i negative =
            negativeGain ? _mm_cmpgt_epi16(samples, zero) : _mm_srai_epi16(samples, 15);
        // 32767, or 32768 (0x8000, which negates to itself, -32768) where the
        // result is negative.
        const auto limit = [&] { return _mm_sub_epi16(_mm_set1_epi16(0x7FFF), negative); };
        __m128i result;
        if constexpr (shape == kSaturating) {
            result = _mm_andnot_si128(_mm_cmpeq_epi16(samples, zero), limit());
        } else {
            const __m128i magnitude = _mm_max_epi16(samples, _mm_sub_epi16(zero, samples));
            __m128i high = _mm_mulhi_epu16(magnitude, f.high);
            __m128i low = zero;
            if constexpr (shape != kNarrow) {
                low = _mm_mullo_epi16(magnitude, f.high);
            }
            if constexpr (shape == kWideFraction || shape == kNarrowFraction) {
                const __m128i fraction = _mm_mulhi_epu16(magnitude, f.low);
                low = _mm_add_epi16(low, fraction);
                // All ones where there is no carry: high + 1 + that.
                const __m128i noCarry = _mm_cmpeq_epi16(_mm_subs_epu16(fraction, low), zero);
                high = _mm_sub_epi16(_mm_add_epi16(high, noCarry), _mm_set1_epi16(-1));
            }
            if constexpr (shape == kNarrow || shape == kNarrowFraction) {
                result = _mm_srl_epi16(high, f.right);
            } else {
                high = _mm_adds_epu16(high, f.adjust);
                result = _mm_or_si128(_mm_srl_epi16(low, f.right), _mm_sll_epi16(high, f.left));
                result = _mm_sub_epi16(result, _mm_subs_epu16(result, limit()));
            }
        }
        return _mm_sub_epi16(_mm_xor_si128(result, negative), negative);
    }

    // The fence keeps the compiler from starting the second vector before
    // the first is stored: with eight vector registers (32-bit code) the two
    // interleaved spilled on the path from load to store.
    template <unsigned form>
    static void step(unsigned char *at, const Factors &f) {
        auto *vector = reinterpret_cast<__m128i *>(at);
        _mm_storeu_si128(vector, scale8<form>(_mm_loadu_si128(vector), f));
        std::atomic_signal_fence(std::memory_order_seq_cst);
        _mm_storeu_si128(vector + 1, scale8<form>(_mm_loadu_si128(vector + 1), f));
    }
};

} // namespace

void scaleSse2(unsigned char *samples, size_t count, const Gain &gain) {
    scaleInIntegerLanes<Sse2>(samples, count, gain);
}

} // namespace tovrin::detail

#endif // TOVRIN_KERNEL_SSE2

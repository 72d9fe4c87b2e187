// The SSE2 kernel in integer lanes: eight samples per 128-bit vector, sixteen
// per step, the exact product formed from 16-bit multiplies and one 32-bit
// add and shift (see gain_forms.h). There where its switch in cpu_features.h
// says: in builds whose baseline has SSE2, so it is compiled as the rest of
// the library is, for the baseline.
#include "cpu_features.h"

#if TOVRIN_KERNEL_SSE2

#include "gain_forms.h"
#include "kernel_table.h"

#include <cstring>
#include <emmintrin.h>
#include <type_traits>
#include <utility>

#include "integer_lanes.h"

namespace tovrin::detail {
namespace {

static_assert(kStep == size_t{2} * 8, "a step of the SSE2 kernel is two vectors of 8 samples");

struct Sse2 : SignForms {
    static constexpr bool kTwoSteps = false; // one step at a time
    struct Factors {
        __m128i high;  // mh in every 16-bit lane
        __m128i low;   // ml * 256
        __m128i shift; // k - 8, for the 32-bit shifts
        explicit Factors(const SplitGain &gain)
            : high(_mm_set1_epi16(static_cast<int16_t>(gain.high))),
              low(_mm_set1_epi16(static_cast<int16_t>(gain.low))),
              shift(_mm_cvtsi32_si128(static_cast<int>(gain.shift))) {}
    };

    template <bool negativeGain>
    static __m128i scale8(__m128i samples, const Factors &f) {
        const __m128i zero = _mm_setzero_si128();
        // max(s, -s) is |s|, with -32768 giving 0x8000 read as unsigned.
        const __m128i magnitude = _mm_max_epi16(samples, _mm_sub_epi16(zero, samples));
        const __m128i productLow = _mm_mullo_epi16(magnitude, f.high);
        const __m128i productHigh = _mm_mulhi_epu16(magnitude, f.high);
        const __m128i fraction = _mm_mulhi_epu16(magnitude, f.low);
        // |s| * mh + floor(|s| * ml / 256) in 32-bit lanes.
        const __m128i sumLow = _mm_add_epi32(_mm_unpacklo_epi16(productLow, productHigh),
                                             _mm_unpacklo_epi16(fraction, zero));
        const __m128i sumHigh = _mm_add_epi32(_mm_unpackhi_epi16(productLow, productHigh),
                                              _mm_unpackhi_epi16(fraction, zero));
        // All ones where the result is negative. SSE2 has no unsigned minimum
        // or pack: add -1 to the negative lanes' 32-bit results, pack with
        // signed saturation (to 32767, so 32768 for those), then take their
        // bitwise NOT, which is -x - 1: the -1 undone and the sign applied.
        // Negating instead would be wrong: -3 * 0.5 would give 0.
        const __m128i negative =
            negativeGain ? _mm_cmpgt_epi16(samples, zero) : _mm_srai_epi16(samples, 15);
        const __m128i resultLow =
            _mm_add_epi32(_mm_srl_epi32(sumLow, f.shift), _mm_unpacklo_epi16(negative, negative));
        const __m128i resultHigh =
            _mm_add_epi32(_mm_srl_epi32(sumHigh, f.shift), _mm_unpackhi_epi16(negative, negative));
        return _mm_xor_si128(_mm_packs_epi32(resultLow, resultHigh), negative);
    }

    template <bool negativeGain>
    static void step(unsigned char *at, const Factors &f) {
        auto *vector = reinterpret_cast<__m128i *>(at);
        _mm_storeu_si128(vector, scale8<negativeGain>(_mm_loadu_si128(vector), f));
        _mm_storeu_si128(vector + 1, scale8<negativeGain>(_mm_loadu_si128(vector + 1), f));
    }
};

} // namespace

void scaleSse2(unsigned char *samples, size_t count, const Gain &gain) {
    scaleInIntegerLanes<Sse2>(samples, count, gain);
}

} // namespace tovrin::detail

#endif // TOVRIN_KERNEL_SSE2

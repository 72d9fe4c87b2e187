// The AVX2 kernel in integer lanes: sixteen samples per 256-bit vector, the
// exact product formed from 16-bit multiplies and one 32-bit add and shift
// (see integer_lanes.h), no conversion to floating point at all. Built for
// x86 only, with AVX2 for this file alone; the callbacks call it only once
// CPU detection allows.
#include "integer_lanes.h"

#include <immintrin.h>

namespace tovrin::detail {
namespace {

struct Avx2 {
    struct Factors {
        __m256i high;     // mh in every 16-bit lane
        __m256i low;      // ml * 256
        __m256i negative; // all ones for a negative gain
        __m128i shift;    // k - 8, for the 32-bit shifts
        explicit Factors(const IntegerGain &gain)
            : high(_mm256_set1_epi16(static_cast<int16_t>(gain.high))),
              low(_mm256_set1_epi16(static_cast<int16_t>(gain.low))),
              negative(_mm256_set1_epi16(static_cast<int16_t>(gain.negative))),
              shift(_mm_cvtsi32_si128(static_cast<int>(gain.shift))) {}
    };

    static __m256i scale(__m256i samples, const Factors &f) {
        const __m256i magnitude = _mm256_abs_epi16(samples); // -32768 gives 0x8000
        const __m256i productLow = _mm256_mullo_epi16(magnitude, f.high);
        const __m256i productHigh = _mm256_mulhi_epu16(magnitude, f.high);
        const __m256i fraction = _mm256_mulhi_epu16(magnitude, f.low);
        const __m256i zero = _mm256_setzero_si256();
        // |s| * mh + floor(|s| * ml / 256) in 32-bit lanes, shifted by k - 8.
        // The unpacks and the pack below work within each 128-bit half, so
        // the samples come back in their order.
        const __m256i sumLow = _mm256_add_epi32(_mm256_unpacklo_epi16(productLow, productHigh),
                                                _mm256_unpacklo_epi16(fraction, zero));
        const __m256i sumHigh = _mm256_add_epi32(_mm256_unpackhi_epi16(productLow, productHigh),
                                                 _mm256_unpackhi_epi16(fraction, zero));
        const __m256i result = _mm256_packus_epi32(_mm256_srl_epi32(sumLow, f.shift),
                                                   _mm256_srl_epi32(sumHigh, f.shift));
        // All ones where the result is negative: the sign of s XOR that of the
        // gain (a zero sample gives 0 either way). Saturate to 32767, or to
        // 32768 where negative, then negate those lanes.
        const __m256i negative = _mm256_srai_epi16(_mm256_xor_si256(samples, f.negative), 15);
        const __m256i limit = _mm256_sub_epi16(_mm256_set1_epi16(0x7FFF), negative);
        const __m256i limited = _mm256_min_epu16(result, limit);
        return _mm256_sub_epi16(_mm256_xor_si256(limited, negative), negative);
    }

    static void step(unsigned char *at, const Factors &f) {
        auto *vector = reinterpret_cast<__m256i *>(at);
        _mm256_storeu_si256(vector, scale(_mm256_loadu_si256(vector), f));
    }

    // The upper half of the 256-bit vector is whatever the register held;
    // integer lanes raise no exception, and it is dropped.
    static __m128i scale8(__m128i samples, const Factors &f) {
        return _mm256_castsi256_si128(scale(_mm256_castsi128_si256(samples), f));
    }
};

} // namespace

void scaleAvx2Integer(unsigned char *samples, size_t count, const Gain &gain) {
    scaleInIntegerLanes<Avx2>(samples, count, gain);
}

} // namespace tovrin::detail

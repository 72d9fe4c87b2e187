// The SSE2 kernel: eight samples per vector, widened to 32 bits and scaled in
// double lanes, truncated to 32 bits and packed back with saturation. Built
// for x86 only, with SSE2 enabled for this file alone (the baseline on x86-64
// anyway).
#include "kernels.h"

#include <emmintrin.h>

namespace tovrin::detail {
namespace {

// Four 32-bit samples times the gain, truncated to 32 bits.
inline __m128i scale4(__m128i samples, __m128d gain) {
    const __m128d low = _mm_mul_pd(_mm_cvtepi32_pd(samples), gain);
    const __m128d high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(samples, 0xEE)), gain);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

inline void scale8(unsigned char *at, __m128d gain) {
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    // Sign-extend by placing each sample in the upper half and shifting down.
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(samples, samples), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at),
                     _mm_packs_epi32(scale4(low, gain), scale4(high, gain)));
}

} // namespace

void scaleSse2(unsigned char *samples, size_t count, const Gain &gain) {
    runSteps(samples, count, gain, [](unsigned char *at, uint32_t bits) {
        const __m128 narrow = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(bits)));
        const __m128d wide = _mm_cvtss_sd(_mm_setzero_pd(), narrow);
        const __m128d factor = _mm_unpacklo_pd(wide, wide);
        scale8(at, factor);
        scale8(at + 16, factor);
    });
}

} // namespace tovrin::detail

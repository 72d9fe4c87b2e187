// The AVX2 kernel: four samples per double-lane vector, sixteen per step,
// truncated to 32 bits and packed back with saturation. Built with AVX2 for
// this file alone; the callbacks call it only once CPU detection allows.
#include "kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <immintrin.h>

namespace tovrin::detail {
namespace {

// Four samples at `at`, sign-extended to 32 bits, times the gain, truncated
// to 32 bits.
inline __m128i scale4(const unsigned char *at, __m256d gain) {
    const __m128i samples =
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)));
    return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(samples), gain));
}

inline void scale8(unsigned char *at, __m256d gain) {
    const __m128i low = scale4(at, gain);
    const __m128i high = scale4(at + 8, gain);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm_packs_epi32(low, high));
}

} // namespace

void scaleAvx2(unsigned char *samples, size_t count, const Gain &gain) {
    runSteps(samples, count, gain, [](unsigned char *at, uint32_t bits) {
        const __m128 narrow = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(bits)));
        const __m256d factor = _mm256_set1_pd(static_cast<double>(_mm_cvtss_f32(narrow)));
        scale8(at, factor);
        scale8(at + 16, factor);
    });
}

} // namespace tovrin::detail

#endif

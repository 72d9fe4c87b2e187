// The AVX2 kernel: four samples per double-lane vector, sixteen per step,
// truncated to 32 bits and packed back with saturation. Built with AVX2 for
// this file alone; the callbacks call it only once CPU detection allows.
#include "kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <immintrin.h>

namespace tovrin::detail {
namespace {

// Four samples at `at`, sign-extended to 32 bits, times the gain, truncated
// to 32 bits. On the slow lane (huge or non-finite gain) NaN becomes 0 and
// the product is clamped to the 16-bit range first; on the fast lane every
// product already fits 32 bits and the saturating pack does the clamping.
template <bool kSlow>
inline __m128i scale4(const unsigned char *at, __m256d gain) {
    const __m128i samples =
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)));
    __m256d product = _mm256_mul_pd(_mm256_cvtepi32_pd(samples), gain);
    if constexpr (kSlow) {
        product = _mm256_and_pd(product, _mm256_cmp_pd(product, product, _CMP_ORD_Q));
        product = _mm256_min_pd(_mm256_max_pd(product, _mm256_set1_pd(-32768.0)),
                                _mm256_set1_pd(32767.0));
    }
    return _mm256_cvttpd_epi32(product);
}

template <bool kSlow>
inline void scale8(unsigned char *at, __m256d gain) {
    const __m128i low = scale4<kSlow>(at, gain);
    const __m128i high = scale4<kSlow>(at + 8, gain);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm_packs_epi32(low, high));
}

template <bool kSlow>
inline void step(unsigned char *at, uint32_t bits) {
    const __m256d gain = _mm256_set1_pd(static_cast<double>(
        _mm_cvtss_f32(_mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(bits))))));
    scale8<kSlow>(at, gain);
    scale8<kSlow>(at + 16, gain);
}

} // namespace

void scaleAvx2(unsigned char *samples, size_t count, const Gain &gain) {
    runSteps(samples, count, gain, [](unsigned char *at, uint32_t bits) {
        if (fastLane(bits)) {
            step<false>(at, bits);
        } else {
            step<true>(at, bits);
        }
    });
}

} // namespace tovrin::detail

#endif

// The SSE2 kernel: eight samples per vector, widened to 32 bits and scaled in
// double lanes, then truncated and packed back with saturation. Built with
// SSE2 enabled for this file alone (the baseline on x86-64 anyway).
#include "kernels.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)

#include <emmintrin.h>

namespace tovrin::detail {
namespace {

// Four 32-bit samples times the gain, truncated to 32 bits. On the slow lane
// (huge or non-finite gain) NaN becomes 0 and the product is clamped to the
// 16-bit range first; on the fast lane every product already fits 32 bits and
// the saturating pack does the clamping.
template <bool kSlow>
inline __m128i scale4(__m128i samples, __m128d gain) {
    __m128d low = _mm_mul_pd(_mm_cvtepi32_pd(samples), gain);
    __m128d high = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(samples, 0xEE)), gain);
    if constexpr (kSlow) {
        const __m128d lowest = _mm_set1_pd(-32768.0);
        const __m128d highest = _mm_set1_pd(32767.0);
        low = _mm_and_pd(low, _mm_cmpord_pd(low, low));
        high = _mm_and_pd(high, _mm_cmpord_pd(high, high));
        low = _mm_min_pd(_mm_max_pd(low, lowest), highest);
        high = _mm_min_pd(_mm_max_pd(high, lowest), highest);
    }
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
}

template <bool kSlow>
inline __m128i scale8(__m128i samples, __m128d gain) {
    // Sign-extend by placing each sample in the upper half and shifting down.
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(samples, samples), 16);
    return _mm_packs_epi32(scale4<kSlow>(low, gain), scale4<kSlow>(high, gain));
}

inline __m128i load(const unsigned char *at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

inline void store(unsigned char *at, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), value);
}

// One step of kStep samples with one gain load.
template <bool kSlow>
inline void step(unsigned char *at, __m128d gain) {
    store(at, scale8<kSlow>(load(at), gain));
    store(at + 16, scale8<kSlow>(load(at + 16), gain));
}

inline __m128d broadcast(uint32_t bits) {
    const __m128 gain = _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(bits)));
    const __m128d wide = _mm_cvtss_sd(_mm_setzero_pd(), gain);
    return _mm_unpacklo_pd(wide, wide);
}

} // namespace

void scaleSse2(unsigned char *samples, size_t count, const Gain &gain) {
    runSteps(samples, count, gain, [](unsigned char *at, uint32_t bits) {
        if (fastLane(bits)) {
            step<false>(at, broadcast(bits));
        } else {
            step<true>(at, broadcast(bits));
        }
    });
}

} // namespace tovrin::detail

#endif

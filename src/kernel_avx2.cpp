// The AVX2 kernel: four samples per double-lane vector, sixteen per step,
// scaled exactly in double precision, truncated to 32 bits and packed back
// with saturation. Built for x86 only, with AVX2 for this file alone; the
// callbacks call it only once CPU detection allows.
#include "kernels.h"

#include <immintrin.h>

namespace tovrin::detail {
namespace {

// Four samples at `at` as doubles, times the gain, truncated to 32 bits.
// Sign-extended to 64 bits and added to the bit pattern of 1.5 * 2^52, each
// sample reads as 1.5 * 2^52 + sample exactly, and subtracting 1.5 * 2^52
// leaves it: an integer add and a subtraction instead of a conversion, which
// leaves the conversion unit to the truncation (about 15% faster measured).
inline __m128i scale4(const unsigned char *at, __m256d gain) {
    const __m256i magic = _mm256_set1_epi64x(0x4338000000000000LL);
    const __m256i wide =
        _mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)));
    const __m256d samples = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(wide, magic)),
                                          _mm256_castsi256_pd(magic));
    return _mm256_cvttpd_epi32(_mm256_mul_pd(samples, gain));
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

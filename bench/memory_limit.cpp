// The load/store passes of memory_limit.h. Each is compiled for its own
// vector width in a region of its own, after every header, so the rest of the
// benchmarks stays baseline code. A pass goes four vectors at a time, then
// one at a time, then by 16-bit samples; each vector passes an empty asm
// statement that claims to change it, so that the store cannot be dropped as
// a store of what was just loaded.
#include "memory_limit.h"

#include "cpu_features.h"

#include <cstring>

#if TOVRIN_X86
#include <immintrin.h>
#endif

namespace tovrin_bench {
namespace {

#if TOVRIN_X86

// The tail: whole samples, one by one, kept like the vectors.
void passSamples(unsigned char *at, uint32_t bytes) {
    for (uint32_t i = 0; i + 2 <= bytes; i += 2) {
        uint16_t sample = 0;
        std::memcpy(&sample, at + i, 2);
        __asm__ volatile("" : "+r"(sample));
        std::memcpy(at + i, &sample, 2);
    }
}

#pragma GCC push_options
#pragma GCC target("sse2")

void TOVRIN_CALLBACK pass128(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer, uint32_t length,
                             void * /*user*/) {
    auto *at = static_cast<unsigned char *>(buffer);
    constexpr uint32_t width = sizeof(__m128i);
    uint32_t left = length;
    for (; left >= 4 * width; left -= 4 * width, at += 4 * width) {
        auto *v = reinterpret_cast<__m128i *>(at);
        __m128i a = _mm_loadu_si128(v);
        __m128i b = _mm_loadu_si128(v + 1);
        __m128i c = _mm_loadu_si128(v + 2);
        __m128i d = _mm_loadu_si128(v + 3);
        __asm__ volatile("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
        _mm_storeu_si128(v, a);
        _mm_storeu_si128(v + 1, b);
        _mm_storeu_si128(v + 2, c);
        _mm_storeu_si128(v + 3, d);
    }
    for (; left >= width; left -= width, at += width) {
        auto *v = reinterpret_cast<__m128i *>(at);
        __m128i a = _mm_loadu_si128(v);
        __asm__ volatile("" : "+x"(a));
        _mm_storeu_si128(v, a);
    }
    passSamples(at, left);
}

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")

void TOVRIN_CALLBACK pass256(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer, uint32_t length,
                             void * /*user*/) {
    auto *at = static_cast<unsigned char *>(buffer);
    constexpr uint32_t width = sizeof(__m256i);
    uint32_t left = length;
    for (; left >= 4 * width; left -= 4 * width, at += 4 * width) {
        auto *v = reinterpret_cast<__m256i *>(at);
        __m256i a = _mm256_loadu_si256(v);
        __m256i b = _mm256_loadu_si256(v + 1);
        __m256i c = _mm256_loadu_si256(v + 2);
        __m256i d = _mm256_loadu_si256(v + 3);
        __asm__ volatile("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
        _mm256_storeu_si256(v, a);
        _mm256_storeu_si256(v + 1, b);
        _mm256_storeu_si256(v + 2, c);
        _mm256_storeu_si256(v + 3, d);
    }
    for (; left >= width; left -= width, at += width) {
        auto *v = reinterpret_cast<__m256i *>(at);
        __m256i a = _mm256_loadu_si256(v);
        __asm__ volatile("" : "+x"(a));
        _mm256_storeu_si256(v, a);
    }
    passSamples(at, left);
}

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")

void TOVRIN_CALLBACK pass512(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer, uint32_t length,
                             void * /*user*/) {
    auto *at = static_cast<unsigned char *>(buffer);
    constexpr uint32_t width = sizeof(__m512i);
    uint32_t left = length;
    for (; left >= 4 * width; left -= 4 * width, at += 4 * width) {
        auto *v = reinterpret_cast<__m512i *>(at);
        __m512i a = _mm512_loadu_si512(v);
        __m512i b = _mm512_loadu_si512(v + 1);
        __m512i c = _mm512_loadu_si512(v + 2);
        __m512i d = _mm512_loadu_si512(v + 3);
        __asm__ volatile("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
        _mm512_storeu_si512(v, a);
        _mm512_storeu_si512(v + 1, b);
        _mm512_storeu_si512(v + 2, c);
        _mm512_storeu_si512(v + 3, d);
    }
    for (; left >= width; left -= width, at += width) {
        auto *v = reinterpret_cast<__m512i *>(at);
        __m512i a = _mm512_loadu_si512(v);
        __asm__ volatile("" : "+x"(a));
        _mm512_storeu_si512(v, a);
    }
    passSamples(at, left);
}

#pragma GCC pop_options

#endif // TOVRIN_X86

} // namespace

std::vector<LimitPass> limitPasses() {
    std::vector<LimitPass> passes;
#if TOVRIN_X86
    passes.push_back({"limit_128", &pass128});
    if (tovrin::platform::hasAvx2()) {
        passes.push_back({"limit_256", &pass256});
    }
    if (tovrin::platform::hasAvx512()) {
        passes.push_back({"limit_512", &pass512});
    }
#endif
    return passes;
}

} // namespace tovrin_bench

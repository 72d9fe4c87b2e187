// Private to the vector kernels that work in integer lanes: the driver that
// runs a kernel's 16-sample step over a buffer, with the remainder in pieces
// that never touch past its end and, in 64-bit builds, buffers of fewer than
// 4 samples in general-purpose registers. The gain's integer factors are in
// kernels.h.
#ifndef TOVRIN_SRC_INTEGER_LANES_H
#define TOVRIN_SRC_INTEGER_LANES_H

#include "kernels.h"

#include <cstring>
#include <emmintrin.h>
#include <type_traits>

namespace tovrin::detail {
namespace {

// The last samples of a buffer, fewer than 16, as one step: in pieces of 8,
// 4, 2 and 1 samples, each loaded and stored at its own size, so that nothing
// past the end is touched and no piece overlaps another (a load soon after
// this call's stores is then forwarded from them, where overlapping stores
// would stall it). The single sample goes through general-purpose registers.
template <typename Lanes, bool negativeGain>
inline void scaleRemainder(unsigned char *samples, size_t count,
                           const typename Lanes::Factors &factors, const IntegerGain &split) {
    if ((count & 8U) != 0) {
        auto *at = reinterpret_cast<__m128i *>(samples);
        _mm_storeu_si128(at, Lanes::template scale8<negativeGain>(_mm_loadu_si128(at), factors));
        samples += 16;
    }
    if ((count & 4U) != 0) {
        auto *at = reinterpret_cast<__m128i *>(samples);
        _mm_storel_epi64(at, Lanes::template scale8<negativeGain>(_mm_loadl_epi64(at), factors));
        samples += 8;
    }
    if ((count & 2U) != 0) {
        int32_t pair = 0;
        std::memcpy(&pair, samples, sizeof pair);
        const __m128i scaled =
            Lanes::template scale8<negativeGain>(_mm_cvtsi32_si128(pair), factors);
        pair = _mm_cvtsi128_si32(scaled);
        std::memcpy(samples, &pair, sizeof pair);
        samples += 4;
    }
    if ((count & 1U) != 0) {
        int16_t sample = 0;
        std::memcpy(&sample, samples, sizeof sample);
        sample = scaleOne(sample, split);
        std::memcpy(samples, &sample, sizeof sample);
    }
}

// Runs a kernel over a buffer. `Lanes` provides Factors (the gain's factors
// in vector registers, built from an IntegerGain), step<negativeGain>(at,
// factors), which scales the 16 samples at `at`, and scale8<negativeGain>(
// vector, factors), which scales 8 samples in a 128-bit vector; both are
// compiled once for each sign of the gain. The gain is read once per step of
// 16 samples (the remainder is one more step) and split again only when its
// bits change: while it is steady, a step costs one compare. In an unnamed
// namespace, as the helpers of kernels.h, so that each kernel file compiles
// its own copy with its own instruction set.
template <typename Lanes>
inline void scaleInIntegerLanes(unsigned char *samples, size_t count, const Gain &gain) {
    using Factors = typename Lanes::Factors;
    uint32_t bits = gain.load(std::memory_order_relaxed);
    if (wideRegisters() && count < 4) {
        // Too few samples for a vector piece to pay for its factors: one by
        // one in general-purpose registers (kernels.h), no vector formed.
        const ExactGain few = exactGain(bits);
        if ((count & 2U) != 0) {
            scaleFewAt(samples, few);
            scaleFewAt(samples + 2, few);
            samples += 4;
        }
        if ((count & 1U) != 0) {
            scaleFewAt(samples, few);
        }
        return;
    }
    if (count < kStep) {
        // One step: the pieces alone, apart from the loop below, so that this
        // path does not save the registers the loop needs.
        const IntegerGain split = integerGain(bits);
        const Factors factors(split);
        if (split.negative) {
            scaleRemainder<Lanes, true>(samples, count, factors, split);
        } else {
            scaleRemainder<Lanes, false>(samples, count, factors, split);
        }
        return;
    }
    IntegerGain split = integerGain(bits);
    while (count >= kStep) {
        const Factors factors(split);
        uint32_t next = bits;
        const auto whileSteady = [&](auto negativeGain) {
            do {
                Lanes::template step<decltype(negativeGain)::value>(samples, factors);
                samples += 2 * kStep;
                count -= kStep;
                next = gain.load(std::memory_order_relaxed);
            } while (count >= kStep && next == bits);
        };
        if (split.negative) {
            whileSteady(std::true_type{});
        } else {
            whileSteady(std::false_type{});
        }
        if (next != bits) {
            bits = next;
            split = integerGain(bits);
        }
    }
    if (count == 0) {
        return;
    }
    const Factors factors(split);
    if (split.negative) {
        scaleRemainder<Lanes, true>(samples, count, factors, split);
    } else {
        scaleRemainder<Lanes, false>(samples, count, factors, split);
    }
}

} // namespace
} // namespace tovrin::detail

#endif // TOVRIN_SRC_INTEGER_LANES_H

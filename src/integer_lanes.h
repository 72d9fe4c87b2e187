// Private to the vector kernels that work in integer lanes: the driver that
// runs a kernel's 16-sample step over a buffer, with the last step in pieces
// that never touch past its end. The gain's split factors are in
// gain_forms.h.
//
// Included by a kernel inside its instruction-set region, so that the driver
// is compiled for the kernel's instruction set. It includes nothing itself:
// the kernel includes every header the driver needs before it opens the
// region (kernel_table.h, gain_forms.h, <cstring>, <emmintrin.h> and
// <type_traits>), so that no function of the standard library is compiled for
// a wider instruction set than the rest of the library.
#ifndef TOVRIN_SRC_INTEGER_LANES_H
#define TOVRIN_SRC_INTEGER_LANES_H

namespace tovrin::detail {
namespace {

// The pieces below, and the drivers' steps, are built for 16 samples.
static_assert(kStep == 16, "the last step goes in pieces of 8, 4, 2 and 1 samples");

// The last samples of a buffer, fewer than 16, as one step: in pieces of 8,
// 4, 2 and 1 samples, each loaded and stored at its own size, so that nothing
// past the end is touched and no piece overlaps another (a load soon after
// this call's stores is then forwarded from them, where overlapping stores
// would stall it). A single sample goes in a vector too, loaded and stored
// at 16 bits.
template <typename Lanes, bool negativeGain>
inline void scaleRemainder(unsigned char *samples, size_t count,
                           const typename Lanes::Factors &factors) {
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
        uint16_t sample = 0;
        std::memcpy(&sample, samples, sizeof sample);
        const __m128i scaled =
            Lanes::template scale8<negativeGain>(_mm_cvtsi32_si128(sample), factors);
        sample = static_cast<uint16_t>(_mm_cvtsi128_si32(scaled));
        std::memcpy(samples, &sample, sizeof sample);
    }
}

// Whole steps of 16 samples, then the last step's pieces, with the gain
// read at `bits` first. Kept out of line, apart from the short path below,
// so that a buffer of a single step pays for none of the loop's frame: no
// saved registers and, in 32-bit code, no stack realigned for the vectors
// the loop spills.
template <typename Lanes>
[[gnu::noinline]] void scaleWholeSteps(unsigned char *samples, size_t count, const Gain &gain,
                                       uint32_t bits) {
    using Factors = typename Lanes::Factors;
    SplitGain split = splitGain(bits);
    while (count >= kStep) {
        if (bits == kUnityBits) {
            bits = skipUnitySteps(samples, count, gain);
            if (count == 0) {
                return;
            }
            split = splitGain(bits);
            continue;
        }
        const Factors factors(split);
        uint32_t next = bits;
        const auto whileSteady = [&](auto negativeGain) {
            constexpr bool negative = decltype(negativeGain)::value;
            do {
                if constexpr (Lanes::kTwoSteps) {
                    if (count >= 2 * kStep) {
                        // The next step's gain, read before this step is
                        // scaled: where it is the same, both steps go in one
                        // vector; else this one alone, and the loop ends.
                        next = gain.load(std::memory_order_relaxed);
                        if (next == bits) {
                            Lanes::template twoSteps<negative>(samples, factors);
                            samples += 4 * kStep;
                            count -= 2 * kStep;
                            next = gain.load(std::memory_order_relaxed);
                        } else {
                            Lanes::template step<negative>(samples, factors);
                            samples += 2 * kStep;
                            count -= kStep;
                        }
                        continue;
                    }
                }
                Lanes::template step<negative>(samples, factors);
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
            split = splitGain(bits);
        }
    }
    if (count == 0 || bits == kUnityBits) {
        return;
    }
    const Factors factors(split);
    if (split.negative) {
        scaleRemainder<Lanes, true>(samples, count, factors);
    } else {
        scaleRemainder<Lanes, false>(samples, count, factors);
    }
}

// Runs a kernel over a buffer. `Lanes` provides Factors (the gain's factors
// in vector registers, built from a SplitGain), step<negativeGain>(at,
// factors), which scales the 16 samples at `at`, and scale8<negativeGain>(
// vector, factors), which scales 8 samples in a 128-bit vector; both are
// compiled once for each sign of the gain. Where kTwoSteps is true, it also
// provides twoSteps<negativeGain>(at, factors), which scales 32 samples in
// one vector, used where two steps in a row read the same gain. The gain is
// read once per step of 16 samples (the remainder is one more step) and
// split again only when its bits change: while it is steady, a step costs
// one compare. At unity gain the steps are skipped (skipUnitySteps,
// gain_forms.h). In an unnamed namespace, so that each kernel file compiles
// its own copy with its own instruction set.
template <typename Lanes>
inline void scaleInIntegerLanes(unsigned char *samples, size_t count, const Gain &gain) {
    const uint32_t bits = gain.load(std::memory_order_relaxed);
    if (count >= kStep) {
        scaleWholeSteps<Lanes>(samples, count, gain, bits);
        return;
    }
    // One step: the pieces alone, and nothing at all at unity gain.
    if (bits == kUnityBits) {
        return;
    }
    const SplitGain split = splitGain(bits);
    const typename Lanes::Factors factors(split);
    if (split.negative) {
        scaleRemainder<Lanes, true>(samples, count, factors);
    } else {
        scaleRemainder<Lanes, false>(samples, count, factors);
    }
}

} // namespace
} // namespace tovrin::detail

#endif // TOVRIN_SRC_INTEGER_LANES_H

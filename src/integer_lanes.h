// Private to the vector kernels that work in integer lanes: the driver that
// runs a kernel's 16-sample step over a buffer, with the last step in pieces
// that never touch past its end. The gain's split factors are in
// gain_forms.h.
//
// Included by a kernel inside its instruction-set region, so that the driver
// is compiled for the kernel's instruction set. It includes nothing itself:
// the kernel includes every header the driver needs before it opens the
// region (cpu_features.h, kernel_table.h, gain_forms.h, <atomic>, <cstring>,
// <type_traits>, <utility>, and on x86 <emmintrin.h>), so that no function of the
// standard library is compiled for a wider instruction set than the rest of
// the library.
#ifndef TOVRIN_SRC_INTEGER_LANES_H
#define TOVRIN_SRC_INTEGER_LANES_H

namespace tovrin::detail {
namespace {

// The pieces below, and the drivers' steps, are built for 16 samples.
static_assert(kStep == 16, "the last step goes in pieces of 8, 4, 2 and 1 samples");

// A kernel's forms: the versions of its code for a gain, each compiled once,
// of which the driver picks one per change of the gain, so that a form tests
// nothing about the gain per vector. withForm(split, body) calls body with an
// integral constant saying which; a kernel's step, twoSteps and scale8 take
// its value as their template argument. These are the forms of a kernel
// whose code differs only by the gain's sign (a std::bool_constant, true for
// a negative gain); a kernel with more forms has its own withForm.
struct SignForms {
    template <typename Body>
    [[gnu::always_inline]] static void withForm(const SplitGain &split, Body &&body) {
        if (split.negative) {
            body(std::true_type{});
        } else {
            body(std::false_type{});
        }
    }
};

// The forms of a kernel that stays in 16-bit lanes throughout (the AVX2 and
// AVX-512 kernels): with the split factors (mh, ml * 256, and a shift of k - 8
// from 0 to 31), a magnitude |s| gives V = |s| * mh + floor(|s| * ml / 256),
// below 2^31, as two 16-bit halves (the low and high products of |s| and mh,
// and where ml is not 0 the high product of |s| and ml * 256 added to the
// low half, with its carry), and the result floor(V / 2^shift), saturated,
// takes one of three shapes:
// - narrow (a shift of 16 or more, or zero factors: |gain| < 1): the high
//   half shifted by shift - 16. It is below 32768, so nothing saturates;
// - wide (a shift of 1 to 15): the 16 bits of V >> shift joined from both
//   halves. V >> shift has more than 16 bits exactly when the high half is
//   2^shift or more; adding 2^16 - 2^shift to it, saturating, leaves its low
//   16 - shift bits (all that reach the result) as they are below that and
//   makes them all ones from there, so the result's top bit is set and it
//   saturates at the lane's limit, 32767 or 32768;
// - saturating (a shift of 0: 32768 <= |gain|): every sample but 0
//   saturates.
// Each shape comes for each sign of the gain and for ml zero or not (a gain
// such as 1.5, 2.5 or 0.75 needs no third multiply). A form's value is bit
// 0 the gain's sign, and above it the shape.
enum Shape : unsigned { kWide, kWideFraction, kNarrow, kNarrowFraction, kSaturating, kShapes };

struct ShapeForms {
    static unsigned shapeOf(const SplitGain &gain) {
        const bool fraction = gain.low != 0;
        if (gain.high == 0 || gain.shift >= 16) {
            return fraction ? kNarrowFraction : kNarrow;
        }
        if (gain.shift == 0) {
            return kSaturating;
        }
        return fraction ? kWideFraction : kWide;
    }

    template <typename Body, unsigned... form>
    [[gnu::always_inline]] static void withFormOf(unsigned chosen, Body &body,
                                                  std::integer_sequence<unsigned, form...>) {
        (void)((chosen == form ? (body(std::integral_constant<unsigned, form>{}), true) : false) ||
               ...);
    }

    template <typename Body>
    [[gnu::always_inline]] static void withForm(const SplitGain &split, Body &&body) {
        withFormOf(2 * shapeOf(split) + (split.negative ? 1U : 0U), body,
                   std::make_integer_sequence<unsigned, 2 * kShapes>{});
    }

    // The wide shape's saturating add, 2^16 - 2^shift, for a shift below 16.
    static int16_t wideAdjust(const SplitGain &gain) {
        return static_cast<int16_t>(gain.shift < 16 ? 0x10000U - (1U << gain.shift) : 0U);
    }
    // The right shift of the narrow shape (shift - 16) or of the wide one.
    static int rightShift(const SplitGain &gain) {
        return static_cast<int>(gain.shift >= 16 ? gain.shift - 16 : gain.shift);
    }
};

// One sample by the split factors in scalar integer arithmetic, the same
// value the vector forms give: |s| * mh + floor(|s| * ml / 256) fits 32 bits
// unsigned, shifted by k - 8 and saturated at the lane's limit. The last
// piece of a buffer goes this way, which spares it the moves between the
// register files that a vector costs on the path from load to store.
inline uint16_t scaleOneSample(uint16_t bits, const SplitGain &gain) {
    const bool negativeSample = bits >= 0x8000U;
    const uint32_t magnitude = negativeSample ? 0x10000U - bits : bits; // -32768 gives 32768
    const uint32_t value = magnitude * gain.high + ((magnitude * gain.low) >> 16U);
    // The negative samples, or for a negative gain the positive ones; a zero
    // sample's result is 0 either way.
    const bool negative = gain.negative ? (bits != 0 && !negativeSample) : negativeSample;
    const uint32_t limit = negative ? 0x8000U : 0x7FFFU;
    const uint32_t result = (value >> gain.shift) < limit ? (value >> gain.shift) : limit;
    return static_cast<uint16_t>(negative ? 0x10000U - result : result);
}

#if TOVRIN_X86

// The last samples of a buffer, fewer than 16, as one step: in pieces of 8,
// 4 and 2 samples, each loaded and stored at its own size, then a single
// sample in scalar code (scaleOneSample), so that nothing past the end is
// touched and no piece overlaps another (a load soon after this call's
// stores is then forwarded from them, where overlapping stores would stall
// it). A compiler fence after each piece keeps the compiler from starting
// the next piece's loads early: in 32-bit code, with eight vector registers,
// that spilled the first piece's values on its path from load to store.
template <typename Lanes, auto form>
inline void scaleRemainder(unsigned char *samples, size_t count, const SplitGain &split,
                           const typename Lanes::Factors &factors) {
    if ((count & 8U) != 0) {
        auto *at = reinterpret_cast<__m128i *>(samples);
        _mm_storeu_si128(at, Lanes::template scale8<form>(_mm_loadu_si128(at), factors));
        samples += 16;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    if ((count & 4U) != 0) {
        auto *at = reinterpret_cast<__m128i *>(samples);
        _mm_storel_epi64(at, Lanes::template scale8<form>(_mm_loadl_epi64(at), factors));
        samples += 8;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    if ((count & 2U) != 0) {
        int32_t pair = 0;
        std::memcpy(&pair, samples, sizeof pair);
        const __m128i scaled = Lanes::template scale8<form>(_mm_cvtsi32_si128(pair), factors);
        pair = _mm_cvtsi128_si32(scaled);
        std::memcpy(samples, &pair, sizeof pair);
        samples += 4;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    if ((count & 1U) != 0) {
        uint16_t sample = 0;
        std::memcpy(&sample, samples, sizeof sample);
        sample = scaleOneSample(sample, split);
        std::memcpy(samples, &sample, sizeof sample);
    }
}

#endif // TOVRIN_X86

// The last samples of a buffer, fewer than 16, as one step: on x86 in the
// pieces above; elsewhere through a step's worth of stack, copied in and out,
// so that nothing past the end is touched there either.
template <typename Lanes, auto form>
inline void scaleLast(unsigned char *samples, size_t count, const SplitGain &split,
                      const typename Lanes::Factors &factors) {
#if TOVRIN_X86
    scaleRemainder<Lanes, form>(samples, count, split, factors);
#else
    (void)split;
    unsigned char step[2 * kStep] = {};
    std::memcpy(step, samples, 2 * count);
    Lanes::template step<form>(step, factors);
    std::memcpy(samples, step, 2 * count);
#endif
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
        uint32_t next = bits;
        // The factors are built inside each form's code, where those that
        // the form does not use are never computed.
        const auto whileSteady = [&](auto formOfGain) __attribute__((always_inline)) {
            constexpr auto form = decltype(formOfGain)::value;
            const Factors factors(split);
            do {
                if constexpr (Lanes::kTwoSteps) {
                    // The next three steps' gains, read before this step is
                    // scaled: while all are the same, four steps go in two
                    // vectors behind one branch, in a loop of its own that
                    // tests nothing else; else as below, each step by the
                    // last gain read for it.
                    bool differs = false;
                    while (count >= 4 * kStep) {
                        const uint32_t second = gain.load(std::memory_order_relaxed);
                        const uint32_t third = gain.load(std::memory_order_relaxed);
                        const uint32_t fourth = gain.load(std::memory_order_relaxed);
                        if (((second ^ bits) | (third ^ bits) | (fourth ^ bits)) != 0) {
                            break;
                        }
                        Lanes::template twoSteps<form>(samples, factors);
                        Lanes::template twoSteps<form>(samples + 4 * kStep, factors);
                        samples += 8 * kStep;
                        count -= 4 * kStep;
                        next = gain.load(std::memory_order_relaxed);
                        if (next != bits) {
                            differs = true;
                            break;
                        }
                    }
                    if (differs || count < kStep) {
                        continue;
                    }
                    if (count >= 2 * kStep) {
                        // The next step's gain, read before this step is
                        // scaled: where it is the same, both steps go in one
                        // vector; else this one alone, and the loop ends.
                        next = gain.load(std::memory_order_relaxed);
                        if (next == bits) {
                            Lanes::template twoSteps<form>(samples, factors);
                            samples += 4 * kStep;
                            count -= 2 * kStep;
                            next = gain.load(std::memory_order_relaxed);
                        } else {
                            Lanes::template step<form>(samples, factors);
                            samples += 2 * kStep;
                            count -= kStep;
                        }
                        continue;
                    }
                }
                Lanes::template step<form>(samples, factors);
                samples += 2 * kStep;
                count -= kStep;
                next = gain.load(std::memory_order_relaxed);
            } while (count >= kStep && next == bits);
            // The last step, at the gain read for it, where that is still
            // the same: with these factors and this form, already at hand.
            if (count != 0 && count < kStep && next == bits) {
                scaleLast<Lanes, form>(samples, count, split, factors);
                count = 0;
            }
        };
        Lanes::withForm(split, whileSteady);
        if (next != bits) {
            bits = next;
            split = splitGain(bits);
        }
    }
    if (count == 0 || bits == kUnityBits) {
        return;
    }
    Lanes::withForm(split, [&](auto formOfGain) {
        scaleLast<Lanes, decltype(formOfGain)::value>(samples, count, split, Factors(split));
    });
}

// Runs a kernel over a buffer. `Lanes` provides Factors (the gain's factors
// in vector registers, built from a SplitGain), withForm (SignForms' or its
// own), step<form>(at, factors), which scales the 16 samples at `at`, and
// scale8<form>(vector, factors), which scales 8 samples in a 128-bit vector;
// both are compiled once for each form. Where kTwoSteps is true, it also
// provides twoSteps<form>(at, factors), which scales 32 samples in one
// vector, used where two steps in a row read the same gain. The gain is
// read once per step of 16 samples (the remainder is one more step) and
// split again only when its bits change: while it is steady, a step costs
// one compare. At unity gain the steps are skipped (skipUnitySteps,
// gain_forms.h). In an unnamed namespace, so that each kernel file compiles
// its own copy with its own instruction set.
template <typename Lanes>
inline void scaleInIntegerLanes(unsigned char *samples, size_t count, const Gain &gain) {
    uint32_t bits = gain.load(std::memory_order_relaxed);
    if (count >= 2 * kStep || (count >= kStep && bits == kUnityBits)) {
        scaleWholeSteps<Lanes>(samples, count, gain, bits);
        return;
    }
    if (count >= kStep) {
        // A whole step and the last one's pieces, here rather than in the
        // loop's frame: the next step's gain read after this one is scaled,
        // and where it is the same the factors at hand serve it too.
        bool last = false;
        const SplitGain split = splitGain(bits);
        Lanes::withForm(split, [&](auto formOfGain) {
            constexpr auto form = decltype(formOfGain)::value;
            const typename Lanes::Factors factors(split);
            Lanes::template step<form>(samples, factors);
            if (count == kStep) {
                return;
            }
            const uint32_t next = gain.load(std::memory_order_relaxed);
            if (next == bits) {
                scaleLast<Lanes, form>(samples + 2 * kStep, count - kStep, split, factors);
            } else {
                bits = next;
                last = true;
            }
        });
        if (!last) {
            return;
        }
        samples += 2 * kStep;
        count -= kStep;
    }
    // One step: the pieces alone, and nothing at all at unity gain.
    if (bits == kUnityBits) {
        return;
    }
    const SplitGain split = splitGain(bits);
    Lanes::withForm(split, [&](auto formOfGain) {
        scaleLast<Lanes, decltype(formOfGain)::value>(samples, count, split,
                                                      typename Lanes::Factors(split));
    });
}

} // namespace
} // namespace tovrin::detail

#endif // TOVRIN_SRC_INTEGER_LANES_H

// Private to the library: the arithmetic every kernel shares. The gain goes
// from its stored bits to a substitute that needs only one path, and from
// there to one of two forms: double precision, for the portable kernel and
// the one few-sample form, which the callbacks use for buffers too short for
// a kernel; and split factors, for the vector kernels' integer lanes. At a
// gain of exactly 1.0 nothing is computed and nothing written.
#ifndef TOVRIN_SRC_GAIN_FORMS_H
#define TOVRIN_SRC_GAIN_FORMS_H

#include "kernel_table.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tovrin::detail {

// At a gain of exactly 1.0 the product of every sample is the sample itself,
// so it is also its truncated and saturated result: the buffer already holds
// the output, and the kernels and the callbacks write nothing there. Other
// gains whose results are the same (1.0 up to 1 + 2^-15) still go the
// ordinary way; hosts set 1.0 itself.
constexpr uint32_t kUnityBits = 0x3F800000U; // 1.0f

// Steps skipped at unity gain per check: eight loads of the gain, one per
// step as ever, combined so that eight steps cost one branch.
constexpr size_t kUnityGroup = 8;

// While |gain| < 65536 every product of a 16-bit sample and the gain lies in
// (-2^31, 2^31), so truncating it to 32 bits and then saturating to 16 is
// exact. A larger gain saturates every non-zero sample, exactly as a gain of
// 32768 with the same sign does, and a NaN gain silences everything, as 0
// does; so those become these substitutes once per step, and every kernel
// needs only the one path: the portable one multiplies in double precision,
// truncates to 32 bits and saturates; the integer forms below then have a
// shift of 8 or more.
constexpr uint32_t kSignBit = 0x80000000U;
constexpr uint32_t kLimitBits = 0x47800000U;      // 65536.0f
constexpr uint32_t kInfinityBits = 0x7F800000U;   // +infinity
constexpr uint32_t kSubstituteBits = 0x47000000U; // 32768.0f

namespace {

constexpr uint32_t substitutedGainBits(uint32_t bits) {
    const uint32_t magnitude = bits & ~kSignBit;
    if (magnitude < kLimitBits) {
        return bits;
    }
    return (magnitude > kInfinityBits) ? 0U : ((bits & kSignBit) | kSubstituteBits);
}

// A substituted gain taken apart: |g| = significand * 2^-shift, with the
// significand's implicit bit (none for denormals) and shift = 150 minus the
// exponent field (149 for denormals), so shift >= 8.
struct GainParts {
    uint32_t significand;
    uint32_t shift;
    bool negative;
};

constexpr GainParts gainParts(uint32_t bits) {
    const uint32_t effective = substitutedGainBits(bits); // NaN is 0 from here on
    const uint32_t magnitude = effective & ~kSignBit;
    const uint32_t exponent = magnitude >> 23U;
    return {(magnitude & 0x7FFFFFU) | (exponent != 0 ? 0x800000U : 0U),
            150U - (exponent != 0 ? exponent : 1U), (effective & kSignBit) != 0};
}

// The gain's split factors, the form of the vector kernels' integer lanes.
// With m the significand and k the shift,
// exactly,
//   trunc(s * g) = sign * floor(|s| * m / 2^k)
// with the sign of s times that of g, and |-32768| read as unsigned 0x8000.
// Split m = mh * 256 + ml; nested floors of positive integers give
//   floor(|s| * m / 2^k) = floor((|s| * mh + floor(|s| * ml / 256)) / 2^(k - 8))
// where |s| * mh comes from 16-bit low and high multiplies, floor(|s| * ml /
// 256) is the high half of |s| * (ml * 256), and every term stays below 2^31.
// A shift k - 8 of 32 or more leaves 0 of every product; zero factors say the
// same, so the shift kept is below 32 and no form needs to test it.
struct SplitGain {
    uint32_t high;  // mh
    uint32_t low;   // ml * 256
    uint32_t shift; // k - 8, from 0 to 31
    bool negative;  // the gain's sign
};

constexpr SplitGain splitGain(uint32_t bits) {
    const GainParts g = gainParts(bits);
    if (g.shift - 8U >= 32U) {
        return {0U, 0U, 0U, g.negative};
    }
    return {g.significand >> 8U, (g.significand & 0xFFU) << 8U, g.shift - 8U, g.negative};
}

// The substituted gain in double precision, where its product with a 16-bit
// sample is exact and always fits 32 bits.
inline double gainInDouble(uint32_t bits) {
    float gain = 0.0F;
    const uint32_t substituted = substitutedGainBits(bits);
    std::memcpy(&gain, &substituted, sizeof gain);
    return static_cast<double>(gain);
}

// One sample in double precision, with a gain from gainInDouble: the
// truncating conversion is defined and exact, and the saturation is two
// integer selects (no branches).
inline int16_t scaleSampleInDouble(int16_t sample, double gain) {
    auto value = static_cast<int32_t>(static_cast<double>(sample) * gain);
    value = (value < INT16_MIN) ? INT16_MIN : value;
    value = (value > INT16_MAX) ? INT16_MAX : value;
    return static_cast<int16_t>(value);
}

// The few-sample form, the same on every target: `count` samples at
// `samples`, at any byte alignment (memcpy compiles to a plain load and
// store), one by one in double precision: per sample a conversion, a
// multiply, a conversion back and two selects, few instructions in 32-bit
// code as in 64-bit.
inline void scaleFew(unsigned char *samples, size_t count, double gain) {
    for (; count != 0; --count, samples += 2) {
        int16_t sample = 0;
        std::memcpy(&sample, samples, sizeof sample);
        sample = scaleSampleInDouble(sample, gain);
        std::memcpy(samples, &sample, sizeof sample);
    }
}

// Whether any of a group's loads of the gain is not 1.0: the loads written
// out, as compilers do not unroll a loop of atomic loads.
template <size_t... step>
inline uint32_t unityDifferences(const Gain &gain, std::index_sequence<step...> /*steps*/) {
    uint32_t differences = 0;
    (((void)step, differences |= gain.load(std::memory_order_relaxed) ^ kUnityBits), ...);
    return differences;
}

// Passes over steps while the gain reads 1.0, writing nothing, and still
// reads the gain once for every step, so a change applies within a step as
// anywhere else. Called when the gain read for the step at `samples` was 1.0;
// returns with `count` 0 (every sample skipped), or with the first step
// whose gain is not 1.0 at `samples` and the gain read for it returned. The
// reads of a group whose gains differ are read again one by one: each step
// goes by the last gain read for it, and no read goes back in time.
inline uint32_t skipUnitySteps(unsigned char *&samples, size_t &count, const Gain &gain) {
    for (;;) {
        if (count <= kStep) {
            samples += 2 * count;
            count = 0;
            return kUnityBits;
        }
        samples += 2 * kStep;
        count -= kStep;
        while (count >= kUnityGroup * kStep) {
            if (unityDifferences(gain, std::make_index_sequence<kUnityGroup>{}) != 0) {
                break;
            }
            samples += 2 * kUnityGroup * kStep;
            count -= kUnityGroup * kStep;
        }
        if (count == 0) {
            return kUnityBits;
        }
        const uint32_t bits = gain.load(std::memory_order_relaxed);
        if (bits != kUnityBits) {
            return bits;
        }
    }
}

} // namespace
} // namespace tovrin::detail

#endif // TOVRIN_SRC_GAIN_FORMS_H

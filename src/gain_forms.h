// Private to the library: the arithmetic every kernel shares. The gain goes
// from its stored bits to a substitute that needs only one path, and from
// there to one of two forms: double precision, for the portable kernel and
// the one few-sample form, which the callbacks use for buffers too short for
// a kernel; and split factors, for the vector kernels' integer lanes.
#ifndef TOVRIN_SRC_GAIN_FORMS_H
#define TOVRIN_SRC_GAIN_FORMS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tovrin::detail {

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

} // namespace
} // namespace tovrin::detail

#endif // TOVRIN_SRC_GAIN_FORMS_H

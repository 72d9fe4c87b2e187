// An independent reference for the gain arithmetic, built from integers only:
// the float gain is split into its exact integer mantissa and power of two, the
// product with the sample is formed as a 64-bit integer, truncated toward zero
// by shifting its magnitude, and saturated to the 16-bit range.
#ifndef TOVRIN_TESTS_REFERENCE_H
#define TOVRIN_TESTS_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tovrin_test {

inline int16_t saturate(int64_t value) {
    if (value > INT16_MAX) {
        return INT16_MAX;
    }
    if (value < INT16_MIN) {
        return INT16_MIN;
    }
    return static_cast<int16_t>(value);
}

inline int16_t referenceScale(int16_t sample, float gain) {
    if (std::isnan(gain)) {
        return 0;
    }
    if (sample == 0) {
        return 0; // includes 0 * infinity, a NaN product
    }
    const bool negative = (sample < 0) != std::signbit(gain);
    if (std::isinf(gain)) {
        return negative ? INT16_MIN : INT16_MAX;
    }
    int exponent = 0;
    const float fraction = std::frexp(std::fabs(gain), &exponent); // gain = fraction * 2^exponent
    const auto mantissa = static_cast<int64_t>(std::ldexp(fraction, 24)); // exact: 24-bit
    const int shift = exponent - 24; // |gain| = mantissa * 2^shift
    const int64_t magnitude = std::llabs(static_cast<int64_t>(sample)) * mantissa; // < 2^40
    int64_t truncated = 0;
    if (shift >= 0) {
        // Anything non-zero shifted left by 24 or more is far outside 16 bits.
        truncated = (magnitude == 0) ? 0 : (shift >= 24 ? INT64_MAX : magnitude << shift);
    } else {
        truncated = (-shift >= 63) ? 0 : (magnitude >> -shift);
    }
    if (truncated == INT64_MAX) {
        return negative ? INT16_MIN : INT16_MAX;
    }
    return saturate(negative ? -truncated : truncated);
}

} // namespace tovrin_test

#endif // TOVRIN_TESTS_REFERENCE_H

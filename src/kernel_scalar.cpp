// The portable kernel: one sample at a time, in double precision, where the
// product of a 16-bit sample and a float gain is exact.
#include "kernels.h"

#include <cstring>

namespace tovrin::detail {
namespace {

inline double gainValue(uint32_t bits) {
    float gain = 0.0F;
    std::memcpy(&gain, &bits, sizeof gain);
    return static_cast<double>(gain);
}

// With a substituted gain the product always fits 32 bits, so the truncating
// conversion is defined and exact, and the saturation is two integer selects
// (no branches).
inline int16_t scaleSample(int16_t sample, double gain) {
    auto value = static_cast<int32_t>(static_cast<double>(sample) * gain);
    value = (value < INT16_MIN) ? INT16_MIN : value;
    value = (value > INT16_MAX) ? INT16_MAX : value;
    return static_cast<int16_t>(value);
}

} // namespace

void scaleScalar(unsigned char *samples, size_t count, const Gain &gain) {
    while (count != 0) {
        const size_t step = (count < kStep) ? count : kStep;
        const double g = gainValue(effectiveGainBits(gain.load(std::memory_order_relaxed)));
        // memcpy makes each access valid at any address and compiles to a
        // plain load or store.
        for (size_t i = 0; i < step; ++i, samples += 2) {
            int16_t sample = 0;
            std::memcpy(&sample, samples, sizeof sample);
            sample = scaleSample(sample, g);
            std::memcpy(samples, &sample, sizeof sample);
        }
        count -= step;
    }
}

} // namespace tovrin::detail

// The portable kernel, and the definition every other kernel must match bit
// for bit: the product of the sample and the gain is exact in double
// precision; it is truncated toward zero and saturated to the 16-bit range,
// and a NaN product becomes silence.
#include "kernels.h"

#include <cstring>

namespace tovrin::detail {
namespace {

// Selects instead of branching: the clamps compile to min/max instructions,
// so saturation costs no more than the conversion it guards.
inline int16_t scaleSample(int16_t sample, double gain) {
    double product = static_cast<double>(sample) * gain;
    product = (product == product) ? product : 0.0; // NaN
    product = (product < -32768.0) ? -32768.0 : product;
    product = (product > 32767.0) ? 32767.0 : product;
    return static_cast<int16_t>(static_cast<int32_t>(product));
}

inline double gainValue(uint32_t bits) {
    float gain = 0.0F;
    std::memcpy(&gain, &bits, sizeof gain);
    return static_cast<double>(gain);
}

} // namespace

void scaleScalar(unsigned char *samples, size_t count, const Gain &gain) {
    while (count != 0) {
        const size_t step = (count < kStep) ? count : kStep;
        const double g = gainValue(gain.load(std::memory_order_relaxed));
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

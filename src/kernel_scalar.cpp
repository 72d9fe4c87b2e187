// The portable kernel: in double precision, where the product of a 16-bit
// sample and a float gain is exact, written one sample at a time for the
// compiler to vectorise; the last few samples in the integer form of
// kernels.h.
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

// Scales `count` samples (at most kStep) in double precision. With a count
// fixed at compile time GCC turns the loop into vector lanes (SSE2 on x86-64,
// NEON on ARM64) with no prologue or scalar epilogue.
template <size_t count>
inline void scaleInDoubles(unsigned char *samples, double g) {
    // memcpy makes each access valid at any address and compiles to a plain
    // load or store.
    for (size_t i = 0; i < count; ++i, samples += 2) {
        int16_t sample = 0;
        std::memcpy(&sample, samples, sizeof sample);
        sample = scaleSample(sample, g);
        std::memcpy(samples, &sample, sizeof sample);
    }
}

} // namespace

// Whole steps of kStep samples in vector lanes; the last 1 to 15 samples,
// one step as well, as 8 samples in vector lanes and then one by one in the
// integer form (kernels.h), which gives the same results along a shorter
// chain from load to store: a short buffer pays neither the vectoriser's
// dispatch on the count nor its scalar epilogue.
void scaleScalar(unsigned char *samples, size_t count, const Gain &gain) {
    for (; count >= kStep; count -= kStep, samples += 2 * kStep) {
        scaleInDoubles<kStep>(samples,
                              gainValue(effectiveGainBits(gain.load(std::memory_order_relaxed))));
    }
    if (count == 0) {
        return;
    }
    const uint32_t bits = gain.load(std::memory_order_relaxed);
    if ((count & 8U) != 0) {
        scaleInDoubles<8>(samples, gainValue(effectiveGainBits(bits)));
        samples += 16;
    }
    count &= 7U;
    if (wideRegisters()) {
        const ExactGain exact = exactGain(bits);
        for (; count != 0; --count, samples += 2) {
            scaleFewAt(samples, exact);
        }
    } else {
        const double g = gainValue(effectiveGainBits(bits));
        for (; count != 0; --count, samples += 2) {
            int16_t sample = 0;
            std::memcpy(&sample, samples, sizeof sample);
            sample = scaleSample(sample, g);
            std::memcpy(samples, &sample, sizeof sample);
        }
    }
}

} // namespace tovrin::detail

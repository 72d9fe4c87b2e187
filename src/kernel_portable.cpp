// The portable kernel, for every target: whole steps in double precision,
// where the product of a 16-bit sample and a float gain is exact, written one
// sample at a time for the compiler to vectorise; the last few samples in the
// few-sample form of gain_forms.h.
#include "gain_forms.h"
#include "kernel_table.h"

#include <cstring>

namespace tovrin::detail {
namespace {

// Scales `count` samples (at most kStep) in double precision. With a count
// fixed at compile time GCC turns the loop into vector lanes (SSE2 on x86-64,
// NEON on ARM64) with no prologue or epilogue.
template <size_t count>
inline void scaleInDoubles(unsigned char *samples, double g) {
    // memcpy makes each access valid at any address and compiles to a plain
    // load or store.
    for (size_t i = 0; i < count; ++i, samples += 2) {
        int16_t sample = 0;
        std::memcpy(&sample, samples, sizeof sample);
        sample = scaleSampleInDouble(sample, g);
        std::memcpy(samples, &sample, sizeof sample);
    }
}

// The last step is a piece of 8 and then at most 7 samples one by one.
static_assert(kStep == 16, "the last step of the portable kernel is built for 16 samples");

} // namespace

// Whole steps of kStep samples in vector lanes; the last 1 to 15 samples,
// one step as well, as 8 samples in vector lanes and then one by one in the
// few-sample form: a short buffer pays neither the vectoriser's dispatch on
// the count nor its scalar epilogue. Steps read at unity gain are skipped.
void scalePortable(unsigned char *samples, size_t count, const Gain &gain) {
    if (count == 0) {
        return;
    }
    uint32_t bits = gain.load(std::memory_order_relaxed);
    while (count >= kStep) {
        if (bits == kUnityBits) {
            bits = skipUnitySteps(samples, count, gain);
            if (count == 0) {
                return;
            }
            continue;
        }
        scaleInDoubles<kStep>(samples, gainInDouble(bits));
        samples += 2 * kStep;
        count -= kStep;
        if (count == 0) {
            return;
        }
        bits = gain.load(std::memory_order_relaxed);
    }
    if (bits == kUnityBits) {
        return;
    }
    const double g = gainInDouble(bits);
    if ((count & 8U) != 0) {
        scaleInDoubles<8>(samples, g);
        samples += 16;
    }
    scaleFew(samples, count & 7U, g);
}

} // namespace tovrin::detail

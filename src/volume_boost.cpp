// Volume boost: DSP callbacks that scale 16-bit PCM in place by one shared
// gain, the export that sets the gain and the one that picks a callback.
#include "tovrin.h"

#include "gain_forms.h"
#include "kernel_table.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The shared gain, as the bits of a float (1.0F at load). Written by
// tovrin_DSP_setVolume on a host thread, read by the callbacks on the
// engine's threads; it publishes nothing else, so relaxed loads and stores
// are enough.
tovrin::detail::Gain volume{0x3F800000U};
static_assert(tovrin::detail::Gain::is_always_lock_free, "the gain must be a lock-free atomic");

// Buffers of fewer samples than this are scaled by the callbacks themselves,
// in the few-sample form (gain_forms.h), the same on every target: for them
// the call into a kernel and its vector factors would cost more than the
// samples.
constexpr uint32_t kFewSamples = 4;

// The kernel chosen for this CPU, over `count` samples.
inline void scaleInKernel(unsigned char *samples, uint32_t count) {
    tovrin::detail::chosenScale.load(std::memory_order_relaxed)(samples, count, volume);
}

// The gain's bits for a buffer too short for a kernel.
inline uint32_t fewSampleGain() {
    return volume.load(std::memory_order_relaxed);
}

// One sample per step, whatever the channel count.
void TOVRIN_CALLBACK tovrin_DSP_mono(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer,
                                     uint32_t length, void * /*user*/) {
    if (buffer == nullptr) {
        return;
    }
    auto *const samples = static_cast<unsigned char *>(buffer);
    const uint32_t count = length / 2;
    if (count < kFewSamples) {
        const uint32_t bits = fewSampleGain();
        if (bits != tovrin::detail::kUnityBits) {
            tovrin::detail::scaleFew(samples, count, tovrin::detail::gainInDouble(bits));
        }
        return;
    }
    scaleInKernel(samples, count);
}

// One left/right pair per step, then a lone sample of an incomplete pair,
// which is still a whole sample: the same samples, and the same results, as
// the mono callback gives. Its few-sample path goes by pairs where the mono
// one goes by samples, so the two never have identical code, which a linker
// that folds identical functions (MSVC's /OPT:ICF, gold's and lld's --icf)
// would give one address, the one the getter then hands out for both.
void TOVRIN_CALLBACK tovrin_DSP_stereo(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer,
                                       uint32_t length, void * /*user*/) {
    if (buffer == nullptr) {
        return;
    }
    auto *const samples = static_cast<unsigned char *>(buffer);
    const uint32_t count = length / 2;
    if (count < kFewSamples) {
        const uint32_t bits = fewSampleGain();
        if (bits == tovrin::detail::kUnityBits) {
            return;
        }
        const double gain = tovrin::detail::gainInDouble(bits);
        const size_t pairs = count / 2;
        tovrin::detail::scaleFew(samples, 2 * pairs, gain);
        tovrin::detail::scaleFew(samples + 4 * pairs, count % 2, gain);
        return;
    }
    scaleInKernel(samples, count);
}

// Both callbacks must have exactly the engine's DSP callback shape.
constexpr tovrin_dsp_proc monoProc = &tovrin_DSP_mono;
constexpr tovrin_dsp_proc stereoProc = &tovrin_DSP_stereo;

} // namespace

extern "C" {

TOVRIN_API int32_t TOVRIN_CDECL tovrin_DSP_setVolume(float gain) {
    uint32_t bits = 0;
    std::memcpy(&bits, &gain, sizeof bits);
    volume.store(bits, std::memory_order_relaxed);
    return 1;
}

TOVRIN_API void *TOVRIN_CDECL tovrin_DSP_getProcAddress_boost(int32_t channels) {
    return reinterpret_cast<void *>(channels == 2 ? stereoProc : monoProc);
}

} // extern "C"

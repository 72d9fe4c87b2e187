// Volume boost: DSP callbacks that scale 16-bit PCM in place by one shared
// gain, the export that sets the gain and the one that picks a callback.
#include "tovrin.h"

#include "kernels.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

// The shared gain, as the bits of a float (1.0F at load). Written by
// tovrin_DSP_setVolume on a host thread, read by the callbacks on the
// engine's threads; it publishes nothing else, so relaxed loads and stores
// are enough.
tovrin::detail::Gain volume{0x3F800000U};
static_assert(tovrin::detail::Gain::is_always_lock_free, "the gain must be a lock-free atomic");

// Every whole sample of the buffer, through the kernel chosen for this CPU.
void scaleBuffer(void *buffer, uint32_t length) {
    if (buffer == nullptr) {
        return;
    }
    tovrin::detail::chosenScale.load(std::memory_order_relaxed)(
        static_cast<unsigned char *>(buffer), length / 2, volume);
}

void TOVRIN_CALLBACK tovrin_DSP_mono(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer,
                                     uint32_t length, void * /*user*/) {
    scaleBuffer(buffer, length);
}

// Pairs are scaled exactly as two mono samples are, and a lone sample of an
// incomplete pair is still a whole sample, so the stereo callback scales the
// same samples the mono one does.
void TOVRIN_CALLBACK tovrin_DSP_stereo(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer,
                                       uint32_t length, void * /*user*/) {
    scaleBuffer(buffer, length);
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

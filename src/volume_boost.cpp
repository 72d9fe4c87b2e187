// Volume boost: DSP callbacks that scale 16-bit PCM in place by one shared
// gain, the export that sets the gain and the one that picks a callback.
#include "tovrin.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The shared gain. Written by tovrin_DSP_setVolume on a host thread, read by
// the callbacks on the engine's threads; it publishes nothing else, so
// relaxed loads and stores are enough.
std::atomic<float> volume{1.0F};
static_assert(std::atomic<float>::is_always_lock_free, "the gain must be a lock-free atomic");

// One sample times the gain: the product of a 16-bit integer and a float is
// exact in double precision; it is truncated toward zero and saturated to the
// 16-bit range, and a NaN product becomes silence.
inline int16_t scaleSample(int16_t sample, float gain) {
    const double product = static_cast<double>(sample) * static_cast<double>(gain);
    if (std::isnan(product)) {
        return 0;
    }
    if (product >= 32767.0) {
        return INT16_MAX;
    }
    if (product <= -32768.0) {
        return INT16_MIN;
    }
    return static_cast<int16_t>(static_cast<int32_t>(product));
}

// The engine's buffers are aligned, but nothing in the callback's contract
// says so; memcpy makes each access valid at any address and compiles to a
// plain load or store.
inline void scaleAt(unsigned char *at) {
    int16_t sample = 0;
    std::memcpy(&sample, at, sizeof sample);
    sample = scaleSample(sample, volume.load(std::memory_order_relaxed));
    std::memcpy(at, &sample, sizeof sample);
}

void TOVRIN_CALLBACK tovrin_DSP_mono(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer,
                                     uint32_t length, void * /*user*/) {
    if (buffer == nullptr) {
        return;
    }
    auto *at = static_cast<unsigned char *>(buffer);
    for (uint32_t samples = length / 2; samples != 0; --samples, at += 2) {
        scaleAt(at);
    }
}

void TOVRIN_CALLBACK tovrin_DSP_stereo(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer,
                                       uint32_t length, void * /*user*/) {
    if (buffer == nullptr) {
        return;
    }
    auto *at = static_cast<unsigned char *>(buffer);
    for (uint32_t pairs = length / 4; pairs != 0; --pairs, at += 4) {
        scaleAt(at);
        scaleAt(at + 2);
    }
    // A lone sample of an incomplete pair is still a whole sample.
    if ((length & 2U) != 0) {
        scaleAt(at);
    }
}

// Both callbacks must have exactly the engine's DSP callback shape.
constexpr tovrin_dsp_proc monoProc = &tovrin_DSP_mono;
constexpr tovrin_dsp_proc stereoProc = &tovrin_DSP_stereo;

} // namespace

extern "C" {

TOVRIN_API int32_t TOVRIN_CDECL tovrin_DSP_setVolume(float gain) {
    volume.store(gain, std::memory_order_relaxed);
    return 1;
}

TOVRIN_API void *TOVRIN_CDECL tovrin_DSP_getProcAddress_boost(int32_t channels) {
    return reinterpret_cast<void *>(channels == 2 ? stereoProc : monoProc);
}

} // extern "C"

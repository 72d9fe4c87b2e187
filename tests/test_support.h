// Helpers shared by the tests that link the library: typed access to the
// callbacks the getters hand out, and buffers of samples.
#ifndef TOVRIN_TESTS_TEST_SUPPORT_H
#define TOVRIN_TESTS_TEST_SUPPORT_H

#include "reference.h"
#include "tovrin.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace tovrin_test {

inline tovrin_dsp_proc monoCallback() {
    return reinterpret_cast<tovrin_dsp_proc>(tovrin_DSP_getProcAddress_boost(1));
}

inline tovrin_dsp_proc stereoCallback() {
    return reinterpret_cast<tovrin_dsp_proc>(tovrin_DSP_getProcAddress_boost(2));
}

inline tovrin_sync_proc failureCallback() {
    return reinterpret_cast<tovrin_sync_proc>(tovrin_DSP_getProcAddress_deviceFail());
}

// Runs a DSP callback over a vector of samples, as the engine would.
inline void run(tovrin_dsp_proc proc, std::vector<int16_t> &samples) {
    proc(1, 2, samples.data(), static_cast<uint32_t>(samples.size() * sizeof(int16_t)), nullptr);
}

// Every 16-bit value once, from -32768 up.
inline std::vector<int16_t> allSampleValues() {
    std::vector<int16_t> values(65536);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<int16_t>(static_cast<int32_t>(i) - 32768);
    }
    return values;
}

inline float floatFromBits(uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline uint32_t bitsOfFloat(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Gains that probe the arithmetic: unity, zeros, truncation, the exactness of
// the product, saturation, the 65536 boundary where every product stops
// fitting 32 bits, huge, tiny and non-finite values.
inline std::vector<float> gainTable() {
    const float inf = std::numeric_limits<float>::infinity();
    return {1.0F,
            0.0F,
            -0.0F,
            0.5F,
            -1.0F,
            2.0F,
            0.9F,
            -0.9F,
            1.5F,
            3.999F,
            7.25F,
            32768.0F,
            65535.0F,
            std::nextafter(65536.0F, 0.0F),
            -std::nextafter(65536.0F, 0.0F),
            65536.0F,
            -65536.0F,
            1e6F,
            3.4e38F,
            -3.4e38F, // large
            1e-3F,
            1.0F / 32768.0F,
            1e-30F,
            std::numeric_limits<float>::denorm_min(), // tiny
            inf,
            -inf,
            std::numeric_limits<float>::quiet_NaN(),
            -std::numeric_limits<float>::quiet_NaN(),
            floatFromBits(0x7F800001U), // signalling NaN
            std::nextafter(1.0F, 2.0F),
            std::nextafter(1.0F, 0.0F)};
}

// Races the gain callbacks as the engine and the host do: one thread keeps
// setting the gain to each of `gains` in turn while `engines` threads (half
// mono, half stereo) scale buffers of every sample value. Returns, per engine
// thread, how many output samples match the reference for none of the gains.
inline std::vector<int> samplesFromNoGainInUse(const std::vector<float> &gains, int engines = 4,
                                               int buffersEach = 6) {
    tovrin_DSP_setVolume(gains[0]);
    const std::vector<int16_t> input = allSampleValues();

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (size_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
            tovrin_DSP_setVolume(gains[i % gains.size()]);
        }
    });

    std::vector<std::thread> threads;
    std::vector<int> badSamples(static_cast<size_t>(engines), 0);
    for (int e = 0; e < engines; ++e) {
        threads.emplace_back([&, e] {
            const tovrin_dsp_proc proc = (e % 2 == 0) ? monoCallback() : stereoCallback();
            for (int b = 0; b < buffersEach; ++b) {
                std::vector<int16_t> buffer = input;
                run(proc, buffer);
                for (size_t i = 0; i < buffer.size(); ++i) {
                    const bool fromSomeGain = std::any_of(gains.begin(), gains.end(), [&](float g) {
                        return referenceScale(input[i], g) == buffer[i];
                    });
                    badSamples[static_cast<size_t>(e)] += fromSomeGain ? 0 : 1;
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    done = true;
    writer.join();
    tovrin_DSP_setVolume(1.0F);
    return badSamples;
}

} // namespace tovrin_test

#endif // TOVRIN_TESTS_TEST_SUPPORT_H

// Helpers shared by the tests that link the library: typed access to the
// callbacks the getters hand out, and buffers of samples.
#ifndef TOVRIN_TESTS_TEST_SUPPORT_H
#define TOVRIN_TESTS_TEST_SUPPORT_H

#include "reference.h"
#include "tovrin.h"

#include <gtest/gtest.h>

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
    return {
        1.0F,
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
        std::nextafter(1.0F, 0.0F),
        // For the integer-lane kernels, which split the 24-bit significand
        // m of |gain| = m * 2^-k into mh = m / 256 and ml = m % 256 and
        // shift by k - 8: ml = 0, ml = 255, mh and ml all ones, mh all
        // ones with ml = 0;
        floatFromBits(0x3F80FF00U),
        floatFromBits(0x3FAAAAFFU),
        floatFromBits(0xBFFFFFFFU),
        floatFromBits(0x40FFFF00U),
        // just below and at 32768, from where every sample saturates;
        std::nextafter(32768.0F, 0.0F),
        -std::nextafter(32768.0F, 0.0F),
        -32768.0F,
        std::nextafter(32768.0F, 65536.0F),
        // denormals: ml = 0; mh = 0 with ml = 255; the largest;
        floatFromBits(0x00000100U),
        floatFromBits(0x800000FFU),
        floatFromBits(0x007FFFFFU),
        // shifts k - 8 of 30 (the last that can leave a non-zero result),
        // 31, 32 and 33, with the largest significand.
        floatFromBits(0x387FFFFFU),
        floatFromBits(0xB7FFFFFFU),
        floatFromBits(0x377FFFFFU),
        floatFromBits(0x36FFFFFFU),
    };
}

// Sets the gain, runs every sample value through both callbacks and compares
// each output with the reference; reports the first few mismatches of each.
inline void expectEveryValueMatchesReference(float gain) {
    static const std::vector<int16_t> input = allSampleValues();
    std::vector<int16_t> expected(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        expected[i] = referenceScale(input[i], gain);
    }
    ASSERT_EQ(tovrin_DSP_setVolume(gain), 1);
    for (const auto &[name, proc] :
         {std::pair{"mono", monoCallback()}, std::pair{"stereo", stereoCallback()}}) {
        std::vector<int16_t> output = input;
        run(proc, output);
        int shown = 0;
        for (size_t i = 0; i < input.size() && shown < 3; ++i) {
            if (output[i] != expected[i]) {
                ++shown;
                ADD_FAILURE() << name << ", gain " << gain << " (bits 0x" << std::hex
                              << bitsOfFloat(gain) << std::dec << "): sample " << input[i]
                              << " gave " << output[i] << ", expected " << expected[i];
            }
        }
    }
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

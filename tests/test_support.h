// Helpers shared by the tests that link the library: typed access to the
// callbacks the getters hand out, and buffers of samples.
#ifndef TOVRIN_TESTS_TEST_SUPPORT_H
#define TOVRIN_TESTS_TEST_SUPPORT_H

#include "tovrin.h"

#include <cstdint>
#include <cstring>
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

} // namespace tovrin_test

#endif // TOVRIN_TESTS_TEST_SUPPORT_H

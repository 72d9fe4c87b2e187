// The differential check behind every fuzz target: one input chooses a gain
// (raw float bits), the mono or stereo callback, a length, an offset and the
// sample data; the callback's output must equal the integer reference, and no
// byte outside the whole samples of the length may change (the guard-byte
// checker of the tests). The block ends at the length exactly, so
// AddressSanitizer catches any access past it; guard bytes in front catch a
// write before it. A failure names the kernel (or
// "exports", for the library's own choice) and aborts.
//
// Input layout: [0] bit 0 stereo; [1..4] gain bits, little-endian;
// [5] offset 0..63; [6..7] how many of the data bytes to leave out of the
// length; [8..] the buffer's bytes.
#ifndef TOVRIN_FUZZ_DSP_FUZZ_H
#define TOVRIN_FUZZ_DSP_FUZZ_H

#include "guarded_buffer.h"
#include "reference.h"
#include "tovrin.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tovrin_fuzz {

constexpr size_t kHeader = 8;
constexpr size_t kFrontGuard = 16;

// What a check is about, for its failure message.
struct Case {
    const char *kernel;
    uint32_t gainBits;
    bool stereo;
    uint32_t length;
};

[[noreturn]] inline void fail(const Case &c, const std::string &what) {
    std::fprintf(stderr, "tovrin fuzz: %s: %s (gain bits 0x%08x, %s, length %u)\n", c.kernel,
                 what.c_str(), static_cast<unsigned>(c.gainBits), c.stereo ? "stereo" : "mono",
                 static_cast<unsigned>(c.length));
    std::abort();
}

// Checks the callbacks as they are now set up, naming them `kernel` in a
// failure.
inline int checkDspCallback(const uint8_t *data, size_t size, const char *kernel) {
    if (size < kHeader) {
        return 0;
    }
    const bool stereo = (data[0] & 1U) != 0;
    const uint32_t gainBits =
        static_cast<uint32_t>(data[1]) | (static_cast<uint32_t>(data[2]) << 8U) |
        (static_cast<uint32_t>(data[3]) << 16U) | (static_cast<uint32_t>(data[4]) << 24U);
    float gain = 0;
    std::memcpy(&gain, &gainBits, sizeof gain);
    const size_t offset = data[5] % 64U;
    const size_t available = size - kHeader;
    const size_t leftOut = (data[6] | (static_cast<size_t>(data[7]) << 8U)) % (available + 1);
    const auto length = static_cast<uint32_t>(available - leftOut);
    const uint8_t *const input = data + kHeader;
    const Case c{kernel, gainBits, stereo, length};

    tovrin_test::GuardedBuffer buffer(length, offset, kFrontGuard, 0);
    std::memcpy(buffer.data(), input, length);
    buffer.arm();

    tovrin_DSP_setVolume(gain);
    const auto proc =
        reinterpret_cast<tovrin_dsp_proc>(tovrin_DSP_getProcAddress_boost(stereo ? 2 : 1));
    proc(0, 0, buffer.data(), length, nullptr);

    const std::string outside = buffer.changedOutside();
    if (!outside.empty()) {
        fail(c, "wrote " + outside);
    }
    for (size_t i = 0; i < length / 2; ++i) {
        const int16_t got = buffer.sampleNow(i);
        const int16_t want = tovrin_test::referenceScale(buffer.sampleBefore(i), gain);
        if (got != want) {
            char text[80];
            std::snprintf(text, sizeof text, "sample %zu: got %d, want %d", i, got, want);
            fail(c, text);
        }
    }
    return 0;
}

} // namespace tovrin_fuzz

#endif // TOVRIN_FUZZ_DSP_FUZZ_H

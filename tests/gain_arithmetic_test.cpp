// The gain arithmetic against the integer-only reference: exact product,
// truncation toward zero, saturation and NaN to silence; every sample value at
// a table of gains and at random gains, every short length at every
// alignment, no floating-point exception, and gains changing while the
// callbacks run. One source, built twice: through the exports of the shared
// library, and through every kernel of tovrin_internal in turn (see
// kernel_choice.h); the kernel is the test's parameter.
//
// The single-threaded tests of every sample value are named
// EverySampleValue...; CTest labels them `exhaustive`.
#include "kernel_choice.h"
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using tovrin_test::allSampleValues;
using tovrin_test::floatFromBits;
using tovrin_test::KernelChoice;
using tovrin_test::referenceScale;

class GainArithmetic : public ::testing::TestWithParam<KernelChoice> {
  protected:
    void SetUp() override { ASSERT_TRUE(tovrin_test::useKernel(GetParam())); }
    void TearDown() override {
        tovrin_test::useDefaultKernel();
        tovrin_DSP_setVolume(1.0F);
    }
};

TEST_P(GainArithmetic, EverySampleValueAtTableOfGains) {
    for (const float gain : tovrin_test::gainTable()) {
        tovrin_test::expectEveryValueMatchesReference(gain);
    }
}

// Random gains from fixed seeds, drawn in this order: uniform bit patterns
// (all exponents, NaNs and infinities included); magnitudes from 2^-16 to
// 2^17, where products are neither all zero nor all saturated, across the
// 65536 boundary of the 32-bit products; and values near unity, where most
// products stay in range. A failure names its row's line and seed.
struct RandomGains {
    int line;
    uint32_t seed;
    int bitPatterns;
    int magnitudes;
    int nearUnity;
};

const RandomGains kRandomGains[] = {
    {__LINE__, 20261222U, 300, 0, 100},
    {__LINE__, 4122026U, 1500, 1500, 0},
};

std::vector<float> randomGains(const RandomGains &row) {
    std::mt19937 random(row.seed);
    std::vector<float> gains;
    for (int i = 0; i < row.bitPatterns; ++i) {
        gains.push_back(floatFromBits(static_cast<uint32_t>(random())));
    }
    std::uniform_int_distribution<uint32_t> exponent(127 - 16, 127 + 17);
    std::uniform_int_distribution<uint32_t> mantissa(0, (1U << 23U) - 1);
    for (int i = 0; i < row.magnitudes; ++i) {
        const uint32_t sign = (random() & 1U) << 31U;
        const uint32_t exponentBits = exponent(random) << 23U;
        const uint32_t mantissaBits = mantissa(random);
        gains.push_back(floatFromBits(sign | exponentBits | mantissaBits));
    }
    std::uniform_real_distribution<float> nearUnity(-4.0F, 4.0F);
    for (int i = 0; i < row.nearUnity; ++i) {
        gains.push_back(nearUnity(random));
    }
    return gains;
}

TEST_P(GainArithmetic, EverySampleValueAtRandomGains) {
    for (const RandomGains &row : kRandomGains) {
        std::printf("random gains from seed %" PRIu32 "\n", row.seed);
        const ::testing::ScopedTrace trace(__FILE__, row.line,
                                           ::testing::Message() << "seed " << row.seed);
        for (const float gain : randomGains(row)) {
            tovrin_test::expectEveryValueMatchesReference(gain);
        }
    }
}

// Some hosts (Delphi's runtime among them) run with the invalid-operation,
// divide-by-zero and overflow exceptions unmasked, where raising one of them
// would kill the audio thread. No gain and no sample may raise them; the
// status flags show what would have trapped.
TEST_P(GainArithmetic, EverySampleValueRaisesNoFloatingPointException) {
    std::vector<float> gains = tovrin_test::gainTable();
    std::mt19937 random(31U);
    for (int i = 0; i < 200; ++i) {
        gains.push_back(floatFromBits(static_cast<uint32_t>(random())));
    }
    const std::vector<int16_t> input = allSampleValues();
    for (const float gain : gains) {
        for (const tovrin_dsp_proc proc :
             {tovrin_test::monoCallback(), tovrin_test::stereoCallback()}) {
            tovrin_DSP_setVolume(gain);
            std::vector<int16_t> buffer = input;
            std::feclearexcept(FE_ALL_EXCEPT);
            tovrin_test::run(proc, buffer);
            const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
            EXPECT_EQ(raised, 0) << "gain " << gain << " (bits 0x" << std::hex
                                 << tovrin_test::bitsOfFloat(gain) << ") raised"
                                 << ((raised & FE_INVALID) != 0 ? " invalid" : "")
                                 << ((raised & FE_DIVBYZERO) != 0 ? " divide-by-zero" : "")
                                 << ((raised & FE_OVERFLOW) != 0 ? " overflow" : "");
        }
    }
    std::feclearexcept(FE_ALL_EXCEPT);
}

TEST_P(GainArithmetic, EverySampleValueBitExactAtTheGainOfLoad) {
    // Run first in its own process by CTest, this sees the gain as loaded.
    std::vector<int16_t> buffer = allSampleValues();
    tovrin_test::run(tovrin_test::stereoCallback(), buffer);
    EXPECT_EQ(buffer, allSampleValues());
}

// Known answers, independent of any reference implementation.
struct KnownAnswer {
    int line;
    float gain;
    int16_t input;
    int16_t expected;
};

TEST_P(GainArithmetic, KnownAnswers) {
    const float inf = std::numeric_limits<float>::infinity();
    const KnownAnswer cases[] = {
        // Truncation toward zero, not rounding.
        {__LINE__, 0.5F, 3, 1},
        {__LINE__, 0.5F, -3, -1},
        {__LINE__, 0.5F, 1, 0},
        {__LINE__, 0.5F, -1, 0},
        {__LINE__, -1.0F, 100, -100},
        {__LINE__, -1.0F, -100, 100},
        {__LINE__, 2.0F, 100, 200},
        {__LINE__, 2.0F, -100, -200},
        // The product is exact, not rounded to single precision first: 0.9F
        // lies just below 0.9, so 10 * 0.9F truncates to 8, not 9.
        {__LINE__, 0.9F, 10, 8},
        {__LINE__, 0.9F, 20, 17},
        {__LINE__, 0.9F, 100, 89},
        {__LINE__, 0.9F, -100, -89},
        // Saturation by the product's sign.
        {__LINE__, 2.0F, 20000, 32767},
        {__LINE__, 2.0F, -20000, -32768},
        {__LINE__, -1.0F, -32768, 32767},
        {__LINE__, -1.0F, 32767, -32767},
        {__LINE__, -2.0F, 20000, -32768},
        // Just beyond the range by less than one truncates back inside it.
        {__LINE__, 32767.5F / 32767.0F, 32767, 32767},
        {__LINE__, 1.0F + 1.0F / 65536.0F, -32768, -32768},
        // Non-finite gains.
        {__LINE__, inf, 1, 32767},
        {__LINE__, inf, -1, -32768},
        {__LINE__, -inf, 1, -32768},
        {__LINE__, inf, 0, 0},
        {__LINE__, -inf, 0, 0},
        {__LINE__, std::numeric_limits<float>::quiet_NaN(), 12345, 0},
        // Zero gains and zero samples.
        {__LINE__, 0.0F, -32768, 0},
        {__LINE__, -0.0F, 32767, 0},
        {__LINE__, -0.0F, -5, 0},
        {__LINE__, 1e30F, 0, 0},
    };
    for (const KnownAnswer &c : cases) {
        const ::testing::ScopedTrace trace(
            __FILE__, c.line, ::testing::Message() << "gain " << c.gain << ", sample " << c.input);
        for (const auto &[name, proc] : {std::pair{"mono", tovrin_test::monoCallback()},
                                         std::pair{"stereo", tovrin_test::stereoCallback()}}) {
            tovrin_DSP_setVolume(c.gain);
            std::vector<int16_t> buffer{c.input, c.input};
            tovrin_test::run(proc, buffer);
            EXPECT_EQ(buffer[0], c.expected) << name;
            EXPECT_EQ(buffer[1], c.expected) << name;
        }
    }
}

TEST_P(GainArithmetic, MonoAndStereoAgreeOnWholePairs) {
    std::mt19937 random(7U);
    std::uniform_int_distribution<int> sample(INT16_MIN, INT16_MAX);
    std::vector<int16_t> input(4096);
    for (int16_t &s : input) {
        s = static_cast<int16_t>(sample(random));
    }
    for (const float gain : {0.7F, 1.3F, -2.5F, 12.0F}) {
        tovrin_DSP_setVolume(gain);
        std::vector<int16_t> mono = input;
        std::vector<int16_t> stereo = input;
        tovrin_test::run(tovrin_test::monoCallback(), mono);
        tovrin_test::run(tovrin_test::stereoCallback(), stereo);
        EXPECT_EQ(mono, stereo) << "gain " << gain;
    }
}

// Buffers of every length from 0 to 64 bytes (up to two steps of 16 samples,
// so every remainder after a step, too) at every offset from 0 to 31
// bytes past a 32-byte boundary, between guard bytes that must stay intact.
TEST_P(GainArithmetic, EveryShortLengthAtEveryAlignment) {
    constexpr size_t kGuard = 32;
    constexpr size_t kMaxLength = 64;
    constexpr unsigned char kGuardByte = 0xA5;
    std::mt19937 random(99U);
    // With the last few samples scaled apart from whole steps, also gains
    // whose significand ends in ml = 255, a denormal, and a gain whose
    // shift (see the gain table) is past 32.
    for (const float gain :
         {3.0F, -0.75F, 1e9F, std::numeric_limits<float>::quiet_NaN(), floatFromBits(0xBFAAAAFFU),
          floatFromBits(0x007FFFFFU), floatFromBits(0x36FFFFFFU)}) {
        tovrin_DSP_setVolume(gain);
        for (const tovrin_dsp_proc proc :
             {tovrin_test::monoCallback(), tovrin_test::stereoCallback()}) {
            for (size_t length = 0; length <= kMaxLength; ++length) {
                for (size_t offset = 0; offset < 32; ++offset) {
                    SCOPED_TRACE(::testing::Message() << "gain " << gain << ", length " << length
                                                      << ", offset " << offset);
                    alignas(32) unsigned char arena[kGuard + 32 + kMaxLength + kGuard];
                    std::fill(std::begin(arena), std::end(arena), kGuardByte);
                    unsigned char *const buffer = arena + kGuard + offset;
                    for (size_t i = 0; i < length; ++i) {
                        buffer[i] = static_cast<unsigned char>(random());
                    }
                    unsigned char expected[sizeof arena];
                    std::memcpy(expected, arena, sizeof arena);
                    for (size_t i = 0; i + 2 <= length; i += 2) {
                        int16_t sample = 0;
                        std::memcpy(&sample, expected + kGuard + offset + i, 2);
                        sample = referenceScale(sample, gain);
                        std::memcpy(expected + kGuard + offset + i, &sample, 2);
                    }
                    // The same bytes at the very end of a heap block, where
                    // AddressSanitizer catches any access past the length.
                    std::vector<unsigned char> exact(buffer, buffer + length);
                    proc(0, 0, buffer, static_cast<uint32_t>(length), nullptr);
                    proc(0, 0, exact.data(), static_cast<uint32_t>(length), nullptr);
                    for (size_t i = 0; i < sizeof arena; ++i) {
                        ASSERT_EQ(arena[i], expected[i])
                            << "byte " << static_cast<long>(i) - static_cast<long>(kGuard + offset)
                            << " relative to the buffer";
                    }
                    ASSERT_TRUE(std::equal(exact.begin(), exact.end(), buffer));
                }
            }
        }
    }
}

// Threads racing as the engine and the host do (and a target for
// ThreadSanitizer): gains on both sides of 65536 and NaN, so that a change
// that lands mid-buffer may also switch between ordinary and substituted
// gains. Whether and where changes land depends on the scheduler; the check
// holds for any interleaving.
TEST_P(GainArithmetic, GainChangesWhileCallbacksRun) {
    const std::vector<int> bad = tovrin_test::samplesFromNoGainInUse(
        {0.5F, 2.0F, -1.0F, 0.9F, 1.0F, 1e6F, std::numeric_limits<float>::quiet_NaN(), 7.5F});
    for (size_t e = 0; e < bad.size(); ++e) {
        EXPECT_EQ(bad[e], 0) << "engine thread " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, GainArithmetic, ::testing::ValuesIn(tovrin_test::kernelChoices()),
                         [](const ::testing::TestParamInfo<KernelChoice> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

// The gain arithmetic: exact product, truncation toward zero, saturation, and
// NaN to silence, for every sample value through both callbacks.
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace {

using tovrin_test::allSampleValues;
using tovrin_test::bitsOfFloat;
using tovrin_test::floatFromBits;
using tovrin_test::referenceScale;

class GainArithmetic : public ::testing::Test {
  protected:
    void TearDown() override { tovrin_DSP_setVolume(1.0F); }

    // Runs every sample value through both callbacks at one gain and compares
    // each output with the reference; reports the first few mismatches.
    static void expectAllValuesMatchReference(float gain) {
        SCOPED_TRACE(::testing::Message()
                     << "gain " << gain << " (bits 0x" << std::hex << bitsOfFloat(gain) << ")");
        ASSERT_EQ(tovrin_DSP_setVolume(gain), 1);
        const std::vector<int16_t> input = allSampleValues();
        for (const auto &[name, proc] : {std::pair{"mono", tovrin_test::monoCallback()},
                                         std::pair{"stereo", tovrin_test::stereoCallback()}}) {
            std::vector<int16_t> output = input;
            tovrin_test::run(proc, output);
            int mismatches = 0;
            for (size_t i = 0; i < input.size() && mismatches < 5; ++i) {
                const int16_t expected = referenceScale(input[i], gain);
                if (output[i] != expected) {
                    ++mismatches;
                    ADD_FAILURE() << name << ": sample " << input[i] << " gave " << output[i]
                                  << ", expected " << expected;
                }
            }
        }
    }
};

TEST_F(GainArithmetic, EverySampleValueAtTableOfGains) {
    const std::vector<float> gains = tovrin_test::gainTable();
    for (const float gain : gains) {
        expectAllValuesMatchReference(gain);
    }
}

TEST_F(GainArithmetic, EverySampleValueAtRandomGainBitPatterns) {
    const uint32_t seed = 20261222U;
    std::printf("random gain bit patterns from seed %" PRIu32 "\n", seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (int i = 0; i < 300; ++i) {
        expectAllValuesMatchReference(floatFromBits(static_cast<uint32_t>(random())));
    }
    // Random gains near unity, where most products stay in range.
    std::uniform_real_distribution<float> nearUnity(-4.0F, 4.0F);
    for (int i = 0; i < 100; ++i) {
        expectAllValuesMatchReference(nearUnity(random));
    }
}

// Known answers, independent of any reference implementation.
struct KnownAnswer {
    float gain;
    int16_t input;
    int16_t expected;
};

TEST_F(GainArithmetic, KnownAnswers) {
    const float inf = std::numeric_limits<float>::infinity();
    const KnownAnswer cases[] = {
        // Truncation toward zero, not rounding.
        {0.5F, 3, 1},
        {0.5F, -3, -1},
        {0.5F, 1, 0},
        {0.5F, -1, 0},
        {-1.0F, 100, -100},
        {-1.0F, -100, 100},
        {2.0F, 100, 200},
        {2.0F, -100, -200},
        // The product is exact, not rounded to single precision first: 0.9F lies
        // just below 0.9, so 10 * 0.9F truncates to 8, not 9.
        {0.9F, 10, 8},
        {0.9F, 20, 17},
        {0.9F, 100, 89},
        {0.9F, -100, -89},
        // Saturation by the product's sign.
        {2.0F, 20000, 32767},
        {2.0F, -20000, -32768},
        {-1.0F, -32768, 32767},
        {-1.0F, 32767, -32767},
        {-2.0F, 20000, -32768},
        // Just beyond the range by less than one truncates back inside it.
        {32767.5F / 32767.0F, 32767, 32767},
        {1.0F + 1.0F / 65536.0F, -32768, -32768},
        // Non-finite gains.
        {inf, 1, 32767},
        {inf, -1, -32768},
        {-inf, 1, -32768},
        {inf, 0, 0},
        {-inf, 0, 0},
        {std::numeric_limits<float>::quiet_NaN(), 12345, 0},
        // Zero gains and zero samples.
        {0.0F, -32768, 0},
        {-0.0F, 32767, 0},
        {-0.0F, -5, 0},
        {1e30F, 0, 0},
    };
    for (const KnownAnswer &c : cases) {
        for (tovrin_dsp_proc proc : {tovrin_test::monoCallback(), tovrin_test::stereoCallback()}) {
            tovrin_DSP_setVolume(c.gain);
            std::vector<int16_t> buffer{c.input, c.input};
            tovrin_test::run(proc, buffer);
            EXPECT_EQ(buffer[0], c.expected) << "gain " << c.gain << ", sample " << c.input;
            EXPECT_EQ(buffer[1], c.expected) << "gain " << c.gain << ", sample " << c.input;
        }
    }
}

TEST_F(GainArithmetic, GainOneIsBitExactAtLoad) {
    // Run first in its own process by CTest, this sees the gain as loaded.
    std::vector<int16_t> buffer = allSampleValues();
    tovrin_test::run(tovrin_test::stereoCallback(), buffer);
    EXPECT_EQ(buffer, allSampleValues());
}

TEST_F(GainArithmetic, MonoAndStereoAgreeOnWholePairs) {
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

TEST_F(GainArithmetic, SetVolumeAlwaysReturnsOne) {
    for (const float gain : {0.0F, -1.0F, 1e38F, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(tovrin_DSP_setVolume(gain), 1);
    }
}

TEST(CallbackSelection, StereoForTwoChannelsOnly) {
    void *const stereo = tovrin_DSP_getProcAddress_boost(2);
    void *const mono = tovrin_DSP_getProcAddress_boost(1);
    ASSERT_NE(stereo, nullptr);
    ASSERT_NE(mono, nullptr);
    EXPECT_NE(stereo, mono);
    for (const int32_t channels : {0, -2, 3, 6, 8, 0x102, INT32_MIN, INT32_MAX, -1}) {
        EXPECT_EQ(tovrin_DSP_getProcAddress_boost(channels), mono) << channels << " channels";
    }
}

TEST(GainLifetime, GainSurvivesInitAndFree) {
    tovrin_DSP_setVolume(0.5F); // before init
    std::vector<int16_t> buffer{100, -100};
    tovrin_test::run(tovrin_test::monoCallback(), buffer);
    EXPECT_EQ(buffer, (std::vector<int16_t>{50, -50}));

    tovrin_init();
    tovrin_free();
    tovrin_init();
    buffer = {100, -100};
    tovrin_test::run(tovrin_test::stereoCallback(), buffer);
    EXPECT_EQ(buffer, (std::vector<int16_t>{50, -50}));
    tovrin_free();
    tovrin_DSP_setVolume(1.0F);
}

} // namespace

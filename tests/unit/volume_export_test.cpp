// The volume exports as state: which callback the getter hands out, and the
// shared gain, which each set replaces for the next buffer and which init and
// free leave alone.
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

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

// Each gain, non-finite ones included, applies from the next buffer on; each
// scales these samples differently from the one before, so a set that did
// not take effect shows. The documented result is 1 every time.
TEST(GainState, EverySetTakesEffectOnTheNextBuffer) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<int16_t> input{1, -1, 3, 100, -100, 32767, -32768};
    std::vector<int16_t> previous = input; // the gain at load, 1.0
    for (const float gain : {0.0F, -1.0F, 1e38F, 0.5F, inf, std::numeric_limits<float>::quiet_NaN(),
                             -inf, 2.0F, -0.0F, 1.0F}) {
        std::vector<int16_t> expected;
        for (const int16_t sample : input) {
            expected.push_back(tovrin_test::referenceScale(sample, gain));
        }
        ASSERT_NE(expected, previous) << "gain " << gain << " does not tell itself apart";
        EXPECT_EQ(tovrin_DSP_setVolume(gain), 1);
        for (const tovrin_dsp_proc proc :
             {tovrin_test::monoCallback(), tovrin_test::stereoCallback()}) {
            std::vector<int16_t> buffer = input;
            tovrin_test::run(proc, buffer);
            EXPECT_EQ(buffer, expected) << "gain " << gain;
        }
        previous = expected;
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

// Every gain kernel, forced in turn through the callbacks, against the
// integer-only reference: every sample value at a table of gains and at
// random gain bit patterns, every short length at every alignment, and gains
// changing while the callbacks run. Also the choice of kernel on first use.
#include "kernels.h"
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace tovrin::detail {
// Names the kernel in test names and failure messages.
void PrintTo(Kernel kernel, std::ostream *out);
} // namespace tovrin::detail

namespace {

using tovrin::detail::activeKernel;
using tovrin::detail::forceKernel;
using tovrin::detail::Kernel;
using tovrin::detail::kernelAvailable;
using tovrin_test::floatFromBits;
using tovrin_test::referenceScale;

const char *nameOf(Kernel kernel) {
    switch (kernel) {
    case Kernel::automatic:
        return "automatic";
    case Kernel::scalar:
        return "scalar";
    case Kernel::sse2:
        return "sse2";
    case Kernel::avx2:
        return "avx2";
    }
    return "?";
}

// What CPU detection should choose on this machine.
Kernel expectedBest() {
    if (kernelAvailable(Kernel::avx2)) {
        return Kernel::avx2;
    }
    return kernelAvailable(Kernel::sse2) ? Kernel::sse2 : Kernel::scalar;
}

class EveryKernel : public ::testing::TestWithParam<Kernel> {
  protected:
    void SetUp() override {
        if (!kernelAvailable(GetParam())) {
            GTEST_SKIP() << "the " << nameOf(GetParam())
                         << " kernel is not built for this architecture or not supported by "
                            "this CPU";
        }
        ASSERT_TRUE(forceKernel(GetParam()));
        ASSERT_EQ(activeKernel(), GetParam());
    }
    void TearDown() override {
        forceKernel(Kernel::automatic);
        tovrin_DSP_setVolume(1.0F);
    }
};

TEST_P(EveryKernel, EverySampleValueAtTableOfGains) {
    for (const float gain : tovrin_test::gainTable()) {
        tovrin_test::expectEveryValueMatchesReference(gain);
    }
}

TEST_P(EveryKernel, EverySampleValueAtRandomGainBitPatterns) {
    const uint32_t seed = 4122026U;
    std::printf("random gain bit patterns from seed %" PRIu32 "\n", seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // Uniform bit patterns: all exponents, NaNs and infinities included.
    for (int i = 0; i < 1500; ++i) {
        tovrin_test::expectEveryValueMatchesReference(
            floatFromBits(static_cast<uint32_t>(random())));
    }
    // Magnitudes from 2^-16 to 2^17, where products are neither all zero nor
    // all saturated, across the 65536 boundary of the 32-bit products.
    std::uniform_int_distribution<uint32_t> exponent(127 - 16, 127 + 17);
    std::uniform_int_distribution<uint32_t> mantissa(0, (1U << 23U) - 1);
    for (int i = 0; i < 1500; ++i) {
        const uint32_t sign = (random() & 1U) << 31U;
        tovrin_test::expectEveryValueMatchesReference(
            floatFromBits(sign | (exponent(random) << 23U) | mantissa(random)));
    }
}

// Buffers of every length from 0 to 40 bytes at every offset from 0 to 31
// bytes past a 32-byte boundary, between guard bytes that must stay intact.
TEST_P(EveryKernel, EveryShortLengthAtEveryAlignment) {
    constexpr size_t kGuard = 32;
    constexpr size_t kMaxLength = 40;
    constexpr unsigned char kGuardByte = 0xA5;
    std::mt19937 random(99U);
    for (const float gain : {3.0F, -0.75F, 1e9F, std::numeric_limits<float>::quiet_NaN()}) {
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

// Gains on both sides of 65536 and NaN, so that a change that lands
// mid-buffer may also switch between ordinary and substituted gains. Whether
// and where changes land depends on the scheduler; the check holds for any
// interleaving.
TEST_P(EveryKernel, GainChangesWhileCallbacksRun) {
    const std::vector<int> bad = tovrin_test::samplesFromNoGainInUse(
        {0.5F, 2.0F, -1.0F, 0.9F, 1e6F, std::numeric_limits<float>::quiet_NaN(), 7.5F});
    for (size_t e = 0; e < bad.size(); ++e) {
        EXPECT_EQ(bad[e], 0) << "engine thread " << e;
    }
}

// Some hosts (Delphi's runtime among them) run with the invalid-operation,
// divide-by-zero and overflow exceptions unmasked, where raising one of them
// would kill the audio thread. No gain and no sample may raise them; the
// status flags show what would have trapped.
TEST_P(EveryKernel, RaisesNoFloatingPointException) {
    std::vector<float> gains = tovrin_test::gainTable();
    std::mt19937 random(31U);
    for (int i = 0; i < 200; ++i) {
        gains.push_back(floatFromBits(static_cast<uint32_t>(random())));
    }
    const std::vector<int16_t> input = tovrin_test::allSampleValues();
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

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel,
                         ::testing::Values(Kernel::scalar, Kernel::sse2, Kernel::avx2),
                         [](const ::testing::TestParamInfo<Kernel> &info) {
                             return std::string(nameOf(info.param));
                         });

TEST(KernelChoice, FirstUseChoosesTheBestAvailable) {
    // Run first in its own process by CTest, so nothing has chosen yet.
    EXPECT_EQ(activeKernel(), expectedBest());
    std::vector<int16_t> buffer{100, -100};
    tovrin_DSP_setVolume(0.5F);
    tovrin_test::run(tovrin_test::monoCallback(), buffer);
    EXPECT_EQ(buffer, (std::vector<int16_t>{50, -50}));
    EXPECT_EQ(activeKernel(), expectedBest());
    tovrin_DSP_setVolume(1.0F);
}

TEST(KernelChoice, ForcingAndRestoring) {
    EXPECT_TRUE(kernelAvailable(Kernel::automatic));
    EXPECT_TRUE(kernelAvailable(Kernel::scalar));
    for (const Kernel kernel : {Kernel::scalar, Kernel::sse2, Kernel::avx2}) {
        const Kernel before = activeKernel();
        EXPECT_EQ(forceKernel(kernel), kernelAvailable(kernel)) << nameOf(kernel);
        EXPECT_EQ(activeKernel(), kernelAvailable(kernel) ? kernel : before) << nameOf(kernel);
    }
    EXPECT_TRUE(forceKernel(Kernel::automatic));
    EXPECT_EQ(activeKernel(), expectedBest());
}

#if defined(__x86_64__) || defined(_M_X64)
TEST(KernelChoice, Sse2IsTheBaselineOnX8664) {
    EXPECT_TRUE(kernelAvailable(Kernel::sse2));
}
#endif

#if defined(__linux__) && defined(__x86_64__)
// The library's own CPUID and XGETBV reading against the kernel's: Linux lists
// avx2 among a CPU's flags only when it also saves the YMM state.
TEST(KernelChoice, Avx2DetectionAgreesWithLinux) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("flags", 0), 0U) << "no flags line in /proc/cpuinfo";
    std::istringstream words(line);
    bool avx2 = false;
    for (std::string word; words >> word;) {
        avx2 = avx2 || word == "avx2";
    }
    std::printf("/proc/cpuinfo lists avx2: %s\n", avx2 ? "yes" : "no");
    EXPECT_EQ(kernelAvailable(Kernel::avx2), avx2);
}
#endif

} // namespace

void tovrin::detail::PrintTo(Kernel kernel, std::ostream *out) {
    *out << nameOf(kernel);
}

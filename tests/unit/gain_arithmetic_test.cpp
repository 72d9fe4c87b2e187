// The gain arithmetic against the integer-only reference: exact product,
// truncation toward zero, saturation and NaN to silence; every sample value at
// a table of gains and at random gains, a table of buffer lengths at every
// alignment (nothing outside the whole samples touched, a null buffer
// ignored), nothing written at all at unity gain, no floating-point
// exception, and gains changing while the callbacks run. One source, built twice: through the
// exports of the shared library, and through every kernel of tovrin_internal in turn (see
// kernel_choice.h); the kernel is the test's parameter.
//
// The single-threaded tests of every sample value are named
// EverySampleValue...; CTest labels them `exhaustive`.
#include "guarded_buffer.h"
#include "kernel_choice.h"
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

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
using tovrin_test::referenceScale;

class GainArithmetic : public tovrin_test::KernelSuite {};

TEST_P(GainArithmetic, EverySampleValueAtTableOfGains) {
    for (const float gain : tovrin_test::gainTable()) {
        tovrin_test::expectEveryValueMatchesReference(gain);
    }
}

// Random gains from fixed seeds, drawn in this order: uniform bit patterns
// (all exponents, NaNs and infinities included); magnitudes from 2^-16 to
// 2^17, where products are neither all zero nor all saturated, across the
// 65536 boundary of the 32-bit products; and values near unity, where most
// products stay in range. Each kind is a test of its own, so that they run
// side by side; a row is drawn whole whichever kind a test takes, so every
// gain is the same. A failure names its row's line and seed.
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

enum class Draw { bitPatterns, magnitudes, nearUnity };

std::vector<float> randomGains(const RandomGains &row, Draw draw) {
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
    const auto begin = gains.begin();
    switch (draw) {
    case Draw::bitPatterns:
        return {begin, begin + row.bitPatterns};
    case Draw::magnitudes:
        return {begin + row.bitPatterns, begin + row.bitPatterns + row.magnitudes};
    case Draw::nearUnity:
        return {begin + row.bitPatterns + row.magnitudes, gains.end()};
    }
    return {};
}

void expectEveryValueAtRandomGains(Draw draw) {
    for (const RandomGains &row : kRandomGains) {
        std::printf("random gains from seed %" PRIu32 "\n", row.seed);
        const ::testing::ScopedTrace trace(__FILE__, row.line,
                                           ::testing::Message() << "seed " << row.seed);
        for (const float gain : randomGains(row, draw)) {
            tovrin_test::expectEveryValueMatchesReference(gain);
        }
    }
}

TEST_P(GainArithmetic, EverySampleValueAtRandomBitPatterns) {
    expectEveryValueAtRandomGains(Draw::bitPatterns);
}

TEST_P(GainArithmetic, EverySampleValueAtRandomMagnitudes) {
    expectEveryValueAtRandomGains(Draw::magnitudes);
}

TEST_P(GainArithmetic, EverySampleValueAtRandomGainsNearUnity) {
    expectEveryValueAtRandomGains(Draw::nearUnity);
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

// Every sample value at every place of a buffer of one step and 15 samples,
// the gain table's gains: each value goes through the step and through each
// piece of the last step (8, 4, 2 and the single sample, which x86 scales in
// scalar code), all scaled apart from the loop over whole steps.
TEST_P(GainArithmetic, EverySampleValueAtEveryPlaceOfAShortBuffer) {
    constexpr size_t kLength = 31;
    const std::vector<int16_t> input = allSampleValues();
    for (const float gain : tovrin_test::gainTable()) {
        std::vector<int16_t> expected(input.size());
        for (size_t i = 0; i < input.size(); ++i) {
            expected[i] = referenceScale(input[i], gain);
        }
        tovrin_DSP_setVolume(gain);
        for (size_t first = 0; first < kLength; ++first) {
            std::vector<int16_t> output = input;
            size_t at = first;
            for (; at + kLength <= output.size(); at += kLength) {
                tovrin_test::monoCallback()(0, 0, &output[at], 2 * kLength, nullptr);
            }
            for (size_t i = first; i < at; ++i) {
                ASSERT_EQ(output[i], expected[i])
                    << "gain " << gain << ", sample " << input[i] << " at " << (i - first) % kLength
                    << " of " << kLength;
            }
        }
    }
    tovrin_DSP_setVolume(1.0F);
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

// Buffer lengths, each at a range of offsets past a 32-byte boundary, between
// guard bytes that must stay intact, and once more at the very end of a heap
// block, where AddressSanitizer catches any access past the length. Every
// whole sample inside the length is scaled; a trailing odd byte and every
// byte outside are left alone. A failure names its row's line.
struct BufferLengths {
    int line;
    std::vector<size_t> lengths; // bytes
    size_t offsets;              // 0 to offsets - 1
};

std::vector<size_t> lengthsUpTo(size_t last) {
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= last; ++length) {
        lengths.push_back(length);
    }
    return lengths;
}

TEST_P(GainArithmetic, BufferLengthsAtEveryAlignment) {
    const BufferLengths rows[] = {
        // Up to two steps of 16 samples, so every remainder after a step too.
        {__LINE__, lengthsUpTo(64), 32},
        // Many whole steps, then each remainder; an odd byte; a second of
        // 44.1 kHz stereo and more.
        {__LINE__, {4096, 4097, 4098, 4099, 65536 * 2 + 3, 176400 + 2}, 2},
    };
    std::mt19937 random(99U);
    // With the last few samples scaled apart from whole steps, also gains
    // whose significand ends in ml = 255, a denormal, and a gain whose
    // shift (see the gain table) is past 32.
    for (const float gain :
         {3.0F, -0.75F, 1e9F, std::numeric_limits<float>::quiet_NaN(), floatFromBits(0xBFAAAAFFU),
          floatFromBits(0x007FFFFFU), floatFromBits(0x36FFFFFFU)}) {
        tovrin_DSP_setVolume(gain);
        for (const BufferLengths &row : rows) {
            for (const size_t length : row.lengths) {
                for (size_t offset = 0; offset < row.offsets; ++offset) {
                    for (const size_t after : {32U, 0U}) {
                        const ::testing::ScopedTrace trace(
                            __FILE__, row.line,
                            ::testing::Message()
                                << "gain " << gain << ", length " << length << ", offset " << offset
                                << ", " << after << " guard bytes after");
                        for (const tovrin_dsp_proc proc :
                             {tovrin_test::monoCallback(), tovrin_test::stereoCallback()}) {
                            tovrin_test::GuardedBuffer buffer(length, offset, 32, after);
                            for (size_t i = 0; i < length; ++i) {
                                buffer.data()[i] = static_cast<unsigned char>(random());
                            }
                            buffer.arm();
                            proc(0, 0, buffer.data(), static_cast<uint32_t>(length), nullptr);
                            ASSERT_EQ(buffer.changedOutside(), "");
                            for (size_t i = 0; i < length / 2; ++i) {
                                ASSERT_EQ(buffer.sampleNow(i),
                                          referenceScale(buffer.sampleBefore(i), gain))
                                    << "sample " << i;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Whole pages of samples that the test fills and then makes read-only: a
// callback that writes any byte of them faults, and the test's process dies.
class ReadOnlyPages {
  public:
    explicit ReadOnlyPages(size_t bytes) : size(bytes) {
#if defined(_WIN32)
        bytes_ = static_cast<unsigned char *>(
            VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
        void *const pages =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        bytes_ = (pages == MAP_FAILED) ? nullptr : static_cast<unsigned char *>(pages);
#endif
    }
    ~ReadOnlyPages() {
#if defined(_WIN32)
        VirtualFree(bytes_, 0, MEM_RELEASE);
#else
        munmap(bytes_, size);
#endif
    }
    ReadOnlyPages(const ReadOnlyPages &) = delete;
    ReadOnlyPages &operator=(const ReadOnlyPages &) = delete;
    ReadOnlyPages(ReadOnlyPages &&) = delete;
    ReadOnlyPages &operator=(ReadOnlyPages &&) = delete;

    unsigned char *data() const {
        return bytes_;
    }

    // Called in a death test's child before the write: on Windows the fault
    // then ends the process there and then, with the access violation's code
    // as its status, nothing unwound. Otherwise the crash handler ends it,
    // which under wine races wine's debugger, whose end of it has status 0
    // at times.
    static void endOnFault() {
#if defined(_WIN32)
        SetUnhandledExceptionFilter(endProcess);
#endif
    }

    // From now on the pages can be read and not written.
    bool seal() {
#if defined(_WIN32)
        DWORD before = 0;
        return VirtualProtect(bytes_, size, PAGE_READONLY, &before) != 0;
#else
        return mprotect(bytes_, size, PROT_READ) == 0;
#endif
    }

    const size_t size;

  private:
#if defined(_WIN32)
    static LONG WINAPI endProcess(EXCEPTION_POINTERS *fault) {
        TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    }
#endif
    unsigned char *bytes_ = nullptr;
};

// At unity gain the callbacks write nothing: the buffer holds the result
// already. Every length up to several steps and a few long ones, each at
// every offset from the start of read-only pages and ending at their very
// end; a single byte written faults.
TEST_P(GainArithmetic, UnityGainWritesNothing) {
    const std::vector<int16_t> values = allSampleValues();
    ReadOnlyPages pages(2 * values.size() + 65536);
    ASSERT_NE(pages.data(), nullptr);
    for (size_t i = 0; i < pages.size; ++i) {
        pages.data()[i] = static_cast<unsigned char>(i * 7U + (i >> 8U));
    }
    std::memcpy(pages.data(), values.data(), 2 * values.size());
    const std::vector<unsigned char> before(pages.data(), pages.data() + pages.size);
    ASSERT_TRUE(pages.seal());

    std::vector<size_t> lengths = lengthsUpTo(100);
    lengths.insert(lengths.end(), {1024, 4096, 4097, 17640, 176400 + 3, pages.size - 31});
    tovrin_DSP_setVolume(1.0F);
    for (const tovrin_dsp_proc proc :
         {tovrin_test::monoCallback(), tovrin_test::stereoCallback()}) {
        for (const size_t length : lengths) {
            for (size_t offset = 0; offset < 32; ++offset) {
                const auto bytes = static_cast<uint32_t>(length);
                proc(0, 0, pages.data() + offset, bytes, nullptr);
                proc(0, 0, pages.data() + pages.size - length - offset, bytes, nullptr);
            }
        }
    }
    EXPECT_EQ(std::memcmp(pages.data(), before.data(), pages.size), 0);
}

#if GTEST_HAS_DEATH_TEST
// The check above can fail: at any other gain the same call faults on these
// pages.
TEST_P(GainArithmetic, ReadOnlyPagesFaultOnAWrite) {
    ReadOnlyPages pages(65536);
    ASSERT_NE(pages.data(), nullptr);
    std::memset(pages.data(), 0x11, pages.size);
    ASSERT_TRUE(pages.seal());
    for (const float gain : {2.0F, std::nextafter(1.0F, 2.0F)}) {
        tovrin_DSP_setVolume(gain);
        for (const uint32_t length : {2U, 64U, 4096U}) {
            EXPECT_DEATH(
                {
                    ReadOnlyPages::endOnFault();
                    tovrin_test::monoCallback()(0, 0, pages.data(), length, nullptr);
                },
                "")
                << "gain " << gain << ", length " << length;
        }
    }
}
#endif

TEST_P(GainArithmetic, NullBufferIsIgnored) {
    tovrin_DSP_setVolume(3.0F);
    for (const tovrin_dsp_proc proc :
         {tovrin_test::monoCallback(), tovrin_test::stereoCallback()}) {
        for (const uint32_t length : {0U, 1U, 2U, 6U, 4096U, 0xFFFFFFFFU}) {
            proc(0, 0, nullptr, length, nullptr); // must not fault
        }
    }
    // And the callbacks still work afterwards.
    std::vector<int16_t> buffer{100, -100};
    tovrin_test::run(tovrin_test::stereoCallback(), buffer);
    EXPECT_EQ(buffer, (std::vector<int16_t>{300, -300}));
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
                         tovrin_test::kernelTestName);

} // namespace

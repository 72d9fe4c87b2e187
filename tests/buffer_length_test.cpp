// Buffer lengths: every whole 16-bit sample inside the length is scaled, a
// trailing odd byte is left alone, and nothing outside the length is touched,
// whatever the length and the buffer's alignment.
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

class BufferLength : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { tovrin_DSP_setVolume(3.0F); }
    void TearDown() override { tovrin_DSP_setVolume(1.0F); }

    static tovrin_dsp_proc proc() {
        return GetParam() ? tovrin_test::stereoCallback() : tovrin_test::monoCallback();
    }

    // Lays `length` bytes of samples at `offset` inside guard bytes, runs the
    // callback and checks every byte of the whole arena.
    static void check(size_t length, size_t offset) {
        SCOPED_TRACE(::testing::Message() << "length " << length << ", offset " << offset);
        std::vector<unsigned char> arena(kGuard + offset + length + kGuard, kGuardByte);
        unsigned char *const buffer = arena.data() + kGuard + offset;
        for (size_t i = 0; i < length; ++i) {
            buffer[i] = static_cast<unsigned char>(0x11 * (i % 7) + 1);
        }
        const std::vector<unsigned char> before = arena;
        proc()(0, 0, buffer, static_cast<uint32_t>(length), nullptr);

        std::vector<unsigned char> expected = before;
        unsigned char *const want = expected.data() + kGuard + offset;
        for (size_t i = 0; i + 2 <= length; i += 2) {
            int16_t sample = 0;
            std::memcpy(&sample, want + i, 2);
            sample = tovrin_test::referenceScale(sample, 3.0F);
            std::memcpy(want + i, &sample, 2);
        }
        ASSERT_EQ(arena.size(), expected.size());
        for (size_t i = 0; i < arena.size(); ++i) {
            ASSERT_EQ(arena[i], expected[i])
                << "byte " << static_cast<long>(i) - static_cast<long>(kGuard + offset)
                << " relative to the buffer";
        }
    }
};

TEST_P(BufferLength, ShortLengthsAtEveryAlignment) {
    for (size_t length = 0; length <= 9; ++length) {
        for (size_t offset = 0; offset < 4; ++offset) {
            check(length, offset);
        }
    }
}

TEST_P(BufferLength, LargeLengthsWithRemainders) {
    for (const size_t length : {4096U, 4097U, 4098U, 4099U, 65536U * 2 + 3, 176400U + 2}) {
        check(length, 0);
        check(length, 1);
    }
}

TEST_P(BufferLength, NullBufferIsIgnored) {
    proc()(0, 0, nullptr, 0, nullptr);
    proc()(0, 0, nullptr, 4096, nullptr); // must not fault
    SUCCEED();
}

INSTANTIATE_TEST_SUITE_P(Callbacks, BufferLength, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Stereo" : "Mono";
                         });

} // namespace

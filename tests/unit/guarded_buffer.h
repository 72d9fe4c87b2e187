// The one guard-byte checker of the tests and the fuzz targets: a buffer for
// one call of a gain callback, with guard bytes around it, and a check that
// the call wrote nothing but the whole samples inside its length. Needs no
// test framework, so that the fuzz targets use it too.
#ifndef TOVRIN_TESTS_GUARDED_BUFFER_H
#define TOVRIN_TESTS_GUARDED_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace tovrin_test {

// `length` bytes at `offset` bytes past a 32-byte boundary, after at least
// `before` guard bytes and followed by `after` of them. With `after` 0 the
// heap block ends where the buffer does, so AddressSanitizer catches any
// access past the length. The buffer's bytes are filled by the caller, then
// `arm()` notes every byte of the block; a callback may then change only the
// whole samples inside the length, and `changedOutside()` names the first
// other byte that it changed (a trailing odd byte included).
class GuardedBuffer {
  public:
    static constexpr size_t kAlignment = 32;
    static constexpr unsigned char kGuardByte = 0xA5;

    GuardedBuffer(size_t length, size_t offset, size_t before, size_t after)
        : bufferLength(length),
          start((before + kAlignment - 1) / kAlignment * kAlignment + offset % kAlignment),
          size(start + length + after), block(allocate(size)), armed(allocate(size)) {
        std::memset(block.get(), kGuardByte, size);
    }

    unsigned char *data() const { return block.get() + start; }
    size_t length() const { return bufferLength; }

    // The sample at `index` (whole samples only) as armed, and as it is now.
    int16_t sampleBefore(size_t index) const { return sampleIn(armed.get(), index); }
    int16_t sampleNow(size_t index) const { return sampleIn(block.get(), index); }

    // Notes the whole block as it is now: the reference for changedOutside().
    void arm() { std::memcpy(armed.get(), block.get(), size); }

    // Empty if every byte outside the whole samples holds what it held when
    // armed; else which byte changed, counted from the buffer's start.
    std::string changedOutside() const {
        const size_t writableEnd = start + (bufferLength & ~size_t{1});
        for (size_t i = 0; i < size; ++i) {
            const bool writable = i >= start && i < writableEnd;
            if (!writable && block[i] != armed[i]) {
                char text[96];
                std::snprintf(text, sizeof text,
                              "byte %ld relative to the buffer: 0x%02x, was 0x%02x",
                              static_cast<long>(i) - static_cast<long>(start), block[i], armed[i]);
                return text;
            }
        }
        return {};
    }

  private:
    struct Release {
        void operator()(unsigned char *bytes) const {
            ::operator delete[](bytes, std::align_val_t{kAlignment});
        }
    };
    using Block = std::unique_ptr<unsigned char[], Release>;

    static Block allocate(size_t bytes) {
        return Block(static_cast<unsigned char *>(
            ::operator new[](bytes == 0 ? 1 : bytes, std::align_val_t{kAlignment})));
    }

    int16_t sampleIn(const unsigned char *bytes, size_t index) const {
        int16_t sample = 0;
        std::memcpy(&sample, bytes + start + 2 * index, sizeof sample);
        return sample;
    }

    size_t bufferLength;
    size_t start;
    size_t size;
    Block block;
    Block armed;
};

} // namespace tovrin_test

#endif // TOVRIN_TESTS_GUARDED_BUFFER_H

// Private to the library: the kernels that scale 16-bit samples in place by
// the shared gain, the choice among them made on first use, and an override
// for the tests. Not installed; internal tests and benchmarks reach it through
// the static library tovrin_internal.
#ifndef TOVRIN_SRC_KERNELS_H
#define TOVRIN_SRC_KERNELS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tovrin::detail {

// The shared gain, as the bit pattern of a single-precision float. An atomic
// integer rather than std::atomic<float>: its load is always inlined, so the
// kernel files compiled for newer instruction sets emit no out-of-line copy
// that the linker could pick for code running on older CPUs.
using Gain = std::atomic<uint32_t>;

// Scales `count` samples at `samples` (any byte alignment) in place, reading
// the gain once per step of at most kStep samples.
using ScaleFunction = void (*)(unsigned char *samples, size_t count, const Gain &gain);

// Samples scaled per gain load. A store to the gain from another thread has no
// ordering with the callback's loop, so even per-sample loads could all see
// the older value; one load per short step allows a subset of those outcomes,
// and a change still applies within kStep samples.
constexpr size_t kStep = 16;

// While |gain| < 65536 every product of a 16-bit sample and the gain lies in
// (-2^31, 2^31), so truncating it to 32 bits and then saturating to 16 is
// exact. A larger gain saturates every non-zero sample, exactly as a gain of
// 32768 with the same sign does, and a NaN gain silences everything, as 0
// does; so those become these substitutes once per step, and every kernel
// needs only the one path: the portable one multiplies, truncates to 32 bits
// and saturates; the vector ones split the gain into integer factors, whose
// shift is then never less than 8 (see effectiveGainBits and IntegerGain
// below).
constexpr uint32_t kSignBit = 0x80000000U;
constexpr uint32_t kLimitBits = 0x47800000U;      // 65536.0f
constexpr uint32_t kInfinityBits = 0x7F800000U;   // +infinity
constexpr uint32_t kSubstituteBits = 0x47000000U; // 32768.0f

// One row of the kernel table: the kernel's name (in test names, fuzz and
// benchmark output), its function, and its CPU test, which says whether this
// CPU and operating system can run it.
struct Kernel {
    const char *name;
    ScaleFunction scale;
    bool (*runsHere)();
};

// The kernel table: every kernel this build has, worst to best, the portable
// one first. The callbacks use the best one that runs here.
struct KernelTable {
    const Kernel *first;
    size_t count;
    const Kernel *begin() const { return first; }
    const Kernel *end() const { return first + count; }
};
KernelTable kernels();

// The kernel the callbacks call: chosen on first use, then cached.
ScaleFunction activeScale();

// The cache itself, which the callbacks call through: one relaxed load and
// an indirect jump per buffer. Until first use it holds a function that
// makes the choice (activeScale) and then scales through it; it is constant
// initialised, so no code runs when the library is loaded.
extern std::atomic<ScaleFunction> chosenScale;

// The row of the kernel the callbacks use now.
const Kernel &activeKernel();

// The row that CPU detection chooses: the last one that runs here.
const Kernel &bestKernel();

// For tests and benchmarks only: makes the callbacks use `kernel` from now
// on. Returns false, and changes nothing, if it cannot run here.
bool forceKernel(const Kernel &kernel);

// For tests and benchmarks only: restores the choice of CPU detection.
void restoreKernel();

namespace {

constexpr uint32_t effectiveGainBits(uint32_t bits) {
    const uint32_t magnitude = bits & ~kSignBit;
    if (magnitude < kLimitBits) {
        return bits;
    }
    return (magnitude > kInfinityBits) ? 0U : ((bits & kSignBit) | kSubstituteBits);
}

// The gain as integers. From its bits, |g| = m * 2^-k, with m the 24-bit
// significand (implicit bit included; none for denormals) and k = 150 minus
// the exponent field (149 for denormals). A substituted gain
// (effectiveGainBits) has |g| < 65536, so k >= 8. Then, exactly,
//   trunc(s * g) = sign * floor(|s| * m / 2^k)
// with the sign of s times that of g, and |-32768| read as unsigned 0x8000.
// Split m = mh * 256 + ml; nested floors of positive integers give
//   floor(|s| * m / 2^k) = floor((|s| * mh + floor(|s| * ml / 256)) / 2^(k - 8))
// where |s| * mh comes from 16-bit low and high multiplies, floor(|s| * ml /
// 256) is the high half of |s| * (ml * 256), and every term stays below 2^31.
// The shift is the same in every lane; a count of 32 or more gives 0.
struct IntegerGain {
    uint32_t high;  // mh
    uint32_t low;   // ml * 256
    uint32_t shift; // k - 8, from 0 to 141
    bool negative;  // the gain's sign
};

// A substituted gain decoded: |g| = significand * 2^-shift, with the
// significand's implicit bit (none for denormals) and shift = 150 minus the
// exponent field (149 for denormals).
struct DecodedGain {
    uint32_t significand;
    uint32_t shift;
    bool negative;
};

constexpr DecodedGain decodedGain(uint32_t bits) {
    const uint32_t effective = effectiveGainBits(bits); // NaN is 0 from here on
    const uint32_t magnitude = effective & ~kSignBit;
    const uint32_t exponent = magnitude >> 23U;
    return {(magnitude & 0x7FFFFFU) | (exponent != 0 ? 0x800000U : 0U),
            150U - (exponent != 0 ? exponent : 1U), (effective & kSignBit) != 0};
}

constexpr IntegerGain integerGain(uint32_t bits) {
    const DecodedGain g = decodedGain(bits);
    return {g.significand >> 8U, (g.significand & 0xFFU) << 8U, g.shift - 8U, g.negative};
}

// One sample in general-purpose registers, by the same formula, in 32-bit
// arithmetic (also cheap in 32-bit code): saturated to
// 32767 for a positive result and to 32768 for a negative one, then signed.
inline int16_t scaleOne(int16_t sample, const IntegerGain &gain) {
    const auto magnitude =
        static_cast<uint32_t>(sample < 0 ? -static_cast<int32_t>(sample) : sample);
    const uint32_t sum = magnitude * gain.high + ((magnitude * gain.low) >> 16U);
    const uint32_t result = gain.shift < 32 ? sum >> gain.shift : 0U;
    const bool negative = (sample < 0) != gain.negative;
    const uint32_t limit = negative ? 32768U : 32767U;
    const auto limited = static_cast<int32_t>(result < limit ? result : limit);
    return static_cast<int16_t>(negative ? -limited : limited);
}

// The gain as one signed integer factor for a few samples in general-purpose
// registers: g = factor * 2^-shift, factor = +-m (m the 24-bit significand,
// as in IntegerGain above), so that s * factor is the exact product scaled by
// 2^shift and fits 40 bits. An arithmetic shift floors; adding 2^shift - 1
// to a negative product first truncates instead. The shift is capped at 63:
// every |s * factor| < 2^39, so from 40 on the result is 0 either way.
struct ExactGain {
    int32_t factor;
    int64_t negativeBias; // 2^shift - 1
    int64_t signMask;     // -1 for a negative gain, else 0
    uint32_t shift;
};

constexpr ExactGain exactGain(uint32_t bits) {
    const DecodedGain g = decodedGain(bits);
    const auto m = static_cast<int32_t>(g.significand);
    const uint32_t shift = g.shift < 63U ? g.shift : 63U;
    return {g.negative ? -m : m, static_cast<int64_t>((uint64_t{1} << shift) - 1U),
            g.negative ? -1 : 0, shift};
}

// trunc(s * g) saturated to 16 bits, as every kernel computes it. The bias
// depends only on the signs of s and g, so it is formed beside the multiply,
// and a sample goes from load to store through a multiply, an add, a shift
// and the saturation: a shorter chain than a conversion to double and back.
inline int16_t scaleExact(int16_t sample, const ExactGain &gain) {
    const int64_t product = int64_t{sample} * gain.factor; // one 32 x 32 -> 64 multiply
    const int64_t bias = (static_cast<int64_t>(sample) ^ gain.signMask) < 0 ? gain.negativeBias : 0;
    const int64_t value = (product + bias) >> gain.shift;
    const int64_t low = value < INT16_MIN ? INT16_MIN : value;
    return static_cast<int16_t>(low > INT16_MAX ? INT16_MAX : low);
}

// Whether general-purpose registers are 64 bits wide. Only there does the
// signed 64-bit form above have the shorter chain; in 32-bit code its shifts
// and compares take several instructions each, and the kernels keep their
// other forms for the last few samples.
constexpr bool wideRegisters() {
    return sizeof(void *) >= 8;
}

// One sample at `at`, at any byte alignment (memcpy compiles to a plain load
// and store), in either form.
template <typename Form>
inline void scaleFewAt(unsigned char *at, const Form &gain) {
    int16_t sample = 0;
    std::memcpy(&sample, at, sizeof sample);
    if constexpr (std::is_same_v<Form, ExactGain>) {
        sample = scaleExact(sample, gain);
    } else {
        sample = scaleOne(sample, gain);
    }
    std::memcpy(at, &sample, sizeof sample);
}

} // namespace

} // namespace tovrin::detail

#endif // TOVRIN_SRC_KERNELS_H

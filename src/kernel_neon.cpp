// The NEON kernel in integer lanes, for 64-bit and 32-bit ARM: eight samples
// per 128-bit vector, two per step. NEON widens as it multiplies, so the
// exact product of gain_forms.h is formed in 32-bit lanes: |s| * mh, plus
// (|s| * ml) >> 8 in the same instruction as its shift (where ml is not 0:
// a gain such as 1.5 has no second pair of multiplies), shifted right by k -
// 8, narrowed with unsigned saturation and clamped to the lane's limit, 32767
// or 32768 where the result is negative; then negated there. There where its
// switch in cpu_features.h says: on 32-bit ARM only this file is compiled for
// NEON (CMakeLists.txt), and the callbacks call it only where the kernel
// reports NEON.
#include "cpu_features.h"

#if TOVRIN_KERNEL_NEON

#include "gain_forms.h"
#include "kernel_table.h"

#include <arm_neon.h>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

#include "integer_lanes.h"

namespace tovrin::detail {
namespace {

static_assert(kStep == 16, "a step of the NEON kernel is two vectors of 8 samples");

struct Neon {
    static constexpr bool kTwoSteps = false; // one step at a time
    struct Factors {
        uint16x4_t high; // mh
        uint16x4_t low;  // ml (its 8 bits)
        int32x4_t shift; // -(k - 8): a right shift
        explicit Factors(const SplitGain &gain)
            : high(vdup_n_u16(static_cast<uint16_t>(gain.high))),
              low(vdup_n_u16(static_cast<uint16_t>(gain.low >> 8U))),
              shift(vdupq_n_s32(-static_cast<int32_t>(gain.shift))) {}
    };

    // Forms: bit 0 the gain's sign, bit 1 whether ml is not 0.
    template <typename Body, unsigned... form>
    [[gnu::always_inline]] static void withFormOf(unsigned chosen, Body &body,
                                                  std::integer_sequence<unsigned, form...>) {
        (void)((chosen == form ? (body(std::integral_constant<unsigned, form>{}), true) : false) ||
               ...);
    }

    template <typename Body>
    [[gnu::always_inline]] static void withForm(const SplitGain &split, Body &&body) {
        withFormOf((split.negative ? 1U : 0U) | (split.low != 0 ? 2U : 0U), body,
                   std::make_integer_sequence<unsigned, 4>{});
    }

    template <bool fraction>
    static uint32x4_t product(uint16x4_t magnitude, const Factors &f) {
        uint32x4_t v = vmull_u16(magnitude, f.high);
        if constexpr (fraction) {
            v = vsraq_n_u32(v, vmull_u16(magnitude, f.low), 8);
        }
        return vshlq_u32(v, f.shift);
    }

    template <unsigned form>
    static int16x8_t scale8(int16x8_t samples, const Factors &f) {
        constexpr bool negativeGain = (form & 1U) != 0;
        constexpr bool fraction = (form & 2U) != 0;
        // -32768 gives 0x8000 as unsigned.
        const uint16x8_t magnitude = vreinterpretq_u16_s16(vabsq_s16(samples));
        const uint16x8_t result =
            vcombine_u16(vqmovn_u32(product<fraction>(vget_low_u16(magnitude), f)),
                         vqmovn_u32(product<fraction>(vget_high_u16(magnitude), f)));
        // All ones in the lanes whose result is negative: the negative
        // samples, or for a negative gain the positive ones. Their limit is
        // 32768 (0x8000, which negates to itself, -32768), the others'
        // 32767; then (x ^ m) - m negates where m is all ones.
        const uint16x8_t negative = negativeGain ? vcgtq_s16(samples, vdupq_n_s16(0))
                                                 : vreinterpretq_u16_s16(vshrq_n_s16(samples, 15));
        const uint16x8_t limit = vsubq_u16(vdupq_n_u16(0x7FFF), negative);
        const uint16x8_t saturated = vminq_u16(result, limit);
        return vreinterpretq_s16_u16(vsubq_u16(veorq_u16(saturated, negative), negative));
    }

    template <unsigned form>
    static void step(unsigned char *at, const Factors &f) {
        int16x8_t first;
        int16x8_t second;
        std::memcpy(&first, at, sizeof first);
        std::memcpy(&second, at + sizeof first, sizeof second);
        first = scale8<form>(first, f);
        second = scale8<form>(second, f);
        std::memcpy(at, &first, sizeof first);
        std::memcpy(at + sizeof first, &second, sizeof second);
    }
};

} // namespace

void scaleNeon(unsigned char *samples, size_t count, const Gain &gain) {
    scaleInIntegerLanes<Neon>(samples, count, gain);
}

} // namespace tovrin::detail

#endif // TOVRIN_KERNEL_NEON

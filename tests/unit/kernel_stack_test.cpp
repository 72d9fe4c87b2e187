// 32-bit Windows only promises a 4-byte aligned stack, and an engine built
// with another compiler may call the callbacks that way. Every kernel (the
// test's parameter) is called through a thunk that misaligns the stack by each multiple
// of 4 bytes, and must neither fault nor compute anything different.
#include "kernel_choice.h"
#include "reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)

namespace {

// Calls a stdcall DSP callback with the stack pointer, at the callback's
// entry, 8 - Misalign bytes past a 16-byte boundary (mod 16). This file is
// compiled without SSE, so no vector register is live across the call.
template <int Misalign>
void callMisaligned(tovrin_dsp_proc proc, void *buffer, uint32_t length) {
    __asm__ volatile("mov %%esp, %%esi\n\t"
                     "and $-16, %%esp\n\t"
                     "sub %[misalign], %%esp\n\t"
                     "push $0\n\t"
                     "push %%edx\n\t"
                     "push %%ecx\n\t"
                     "push $0\n\t"
                     "push $0\n\t"
                     "call *%%eax\n\t" // the callee removes its 20 bytes
                     "mov %%esi, %%esp\n\t"
                     : "+a"(proc), "+c"(buffer), "+d"(length)
                     : [misalign] "i"(Misalign)
                     : "esi", "memory", "cc");
}

class KernelStack : public tovrin_test::KernelSuite {};

TEST_P(KernelStack, OnAMisalignedStack) {
    void (*const thunks[])(tovrin_dsp_proc, void *, uint32_t) = {
        &callMisaligned<0>, &callMisaligned<4>, &callMisaligned<8>, &callMisaligned<12>};
    const float gain = 1.75F;
    tovrin_DSP_setVolume(gain);
    for (size_t t = 0; t < std::size(thunks); ++t) {
        // 6 bytes: the callbacks' own few-sample path; 38 bytes: two whole
        // steps are not reached, so the tail path runs too; 4096 bytes: many
        // whole steps.
        for (const size_t samples : {3U, 19U, 2048U}) {
            std::vector<int16_t> buffer = tovrin_test::allSampleValues();
            buffer.resize(samples);
            const std::vector<int16_t> input = buffer;
            thunks[t](tovrin_test::stereoCallback(), buffer.data(),
                      static_cast<uint32_t>(samples * 2));
            for (size_t i = 0; i < samples; ++i) {
                ASSERT_EQ(buffer[i], tovrin_test::referenceScale(input[i], gain))
                    << "misaligned by " << 4 * t << ", sample " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelStack, ::testing::ValuesIn(tovrin_test::kernelChoices()),
                         tovrin_test::kernelTestName);

} // namespace

#endif

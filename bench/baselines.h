// Shared by the Google Benchmark suite and the plain timing harness: the
// variants of the callbacks measured (dispatched, and each kernel of the
// kernel table, run through the override of kernel_table.h, ForcedKernel),
// and what they are measured against: the buffer sizes, the
// test signal, the straightforward per-sample loop, the same loop with
// saturation, and the load/store-only pass.
#ifndef TOVRIN_BENCH_BASELINES_H
#define TOVRIN_BENCH_BASELINES_H

#include "kernel_table.h"
#include "tovrin.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tovrin_bench {

// 2 B (one sample) to 1 MiB: short buffers of 1, 3, 9, 17, 33, 65 and 129
// samples, on both sides of each piece of the kernels' remainder; 882 and
// 1764 bytes (441 and 882 samples, 10 ms of 16-bit mono and stereo at 44.1
// kHz); and the sizes the engine typically delivers: 4096 bytes, 17640 (100
// ms of stereo) and 176400 (one second of it).
constexpr int64_t kSizes[] = {2,   6,    18,   34,   64,    66,    130,    256,    258,
                              882, 1024, 1764, 4096, 17640, 65536, 176400, 1 << 20};

constexpr float kFastGain = 1.5F;  // an ordinary boost
constexpr float kHugeGain = 1e6F;  // beyond 65536: every sample saturates
constexpr float kUnityGain = 1.0F; // every sample is its own result

// The callbacks' variants by name: "dispatched" (null: as CPU detection
// chooses), then every kernel of the table from best to worst.
using Variant = std::pair<std::string, const tovrin::detail::Kernel *>;

inline std::vector<Variant> variants() {
    std::vector<Variant> all{{"dispatched", nullptr}};
    const tovrin::detail::KernelTable table = tovrin::detail::kernels();
    for (size_t i = table.count; i-- > 0;) {
        all.emplace_back(table.first[i].name, &table.first[i]);
    }
    return all;
}

// A full-scale pseudo-random signal.
inline std::vector<int16_t> makeSamples(int64_t bytes) {
    std::vector<int16_t> samples(static_cast<size_t>(bytes) / 2);
    uint32_t state = 12345U;
    for (int16_t &s : samples) {
        state = state * 1664525U + 1013904223U;
        s = static_cast<int16_t>(state >> 16U);
    }
    return samples;
}

// The three references have the callbacks' shape, and every row calls its
// function the same way: through a tovrin_dsp_proc fetched once, with the
// same five arguments (stdcall on 32-bit Windows). At a few samples per call
// the call is much of the time, so the loop is the one a host would register
// in the library's place, and a row's figures differ only by what the
// functions do.

// The baseline: a relaxed atomic load per sample, a double multiply and a
// truncating conversion, without saturation (so not even correct).
inline std::atomic<float> plainGain{kFastGain};

inline void TOVRIN_CALLBACK perSampleLoop(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer,
                                          uint32_t length, void * /*user*/) {
    auto *const samples = static_cast<int16_t *>(buffer);
    const uint32_t count = length / 2;
    for (uint32_t i = 0; i < count; ++i) {
        const double product = static_cast<double>(samples[i]) *
                               static_cast<double>(plainGain.load(std::memory_order_relaxed));
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(product));
    }
}

// The same loop with the saturation that makes it correct for boosts: the
// exact product truncated toward zero, then clamped to [-32768, 32767] by two
// integer selects, the library's arithmetic for every gain below 65536 in
// magnitude (larger gains and NaN, which the library substitutes, would
// overflow the conversion here). Below 17 samples the callbacks are measured
// against this loop too: each call of a timed run reads what the previous
// call stored, so a few samples cost one chain from load to store, and the
// saturation is in the callbacks' chain and not in the plain loop's.
inline void TOVRIN_CALLBACK saturatingLoop(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer,
                                           uint32_t length, void * /*user*/) {
    auto *const samples = static_cast<int16_t *>(buffer);
    const uint32_t count = length / 2;
    for (uint32_t i = 0; i < count; ++i) {
        const double product = static_cast<double>(samples[i]) *
                               static_cast<double>(plainGain.load(std::memory_order_relaxed));
        auto value = static_cast<int32_t>(product);
        value = (value < INT16_MIN) ? INT16_MIN : value;
        value = (value > INT16_MAX) ? INT16_MAX : value;
        samples[i] = static_cast<int16_t>(value);
    }
}

// Loads and stores every sample with no arithmetic: the memory limit. The XOR
// with a key the compiler cannot see (always 0) keeps the pass from being
// optimised away.
inline volatile uint16_t loadStoreKey = 0;

inline void TOVRIN_CALLBACK loadStorePass(uint32_t /*dsp*/, uint32_t /*channel*/, void *buffer,
                                          uint32_t length, void * /*user*/) {
    auto *const samples = static_cast<int16_t *>(buffer);
    const uint32_t count = length / 2;
    const auto key = static_cast<int16_t>(loadStoreKey);
    for (uint32_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(samples[i] ^ key);
    }
}

} // namespace tovrin_bench

#endif // TOVRIN_BENCH_BASELINES_H

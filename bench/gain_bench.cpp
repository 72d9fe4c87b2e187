// Throughput of the gain callbacks, in samples per second, for each kernel at
// buffer sizes from 64 bytes to 1 MiB, beside two references run in the same
// process: the straightforward per-sample loop and a pass that only loads and
// stores every sample (the memory limit).
#include "kernels.h"
#include "tovrin.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using tovrin::detail::Kernel;

// 64 B to 1 MiB, with the buffer sizes the engine typically delivers: 4096,
// 17640 (100 ms of 44.1 kHz mono... or 10 ms of stereo at 441 frames x 4 x 10)
// and 176400 bytes (a second of 44.1 kHz stereo).
const int64_t kSizes[] = {64, 256, 1024, 4096, 17640, 65536, 176400, 1 << 20};

constexpr float kFastGain = 1.5F; // an ordinary boost: the fast lane
constexpr float kSlowGain = 1e6F; // beyond 65536: the clamping lane

std::vector<int16_t> makeSamples(int64_t bytes) {
    std::vector<int16_t> samples(static_cast<size_t>(bytes) / 2);
    uint32_t state = 12345U;
    for (int16_t &s : samples) {
        state = state * 1664525U + 1013904223U;
        s = static_cast<int16_t>(state >> 16U);
    }
    return samples;
}

void setThroughput(benchmark::State &state, size_t samples) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(samples));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(samples * 2));
}

// The baseline: a relaxed atomic load per sample, a double multiply and a
// truncating conversion, without saturation (so not even correct).
std::atomic<float> plainGain{kFastGain};

void perSampleLoop(int16_t *samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const double product = static_cast<double>(samples[i]) *
                               static_cast<double>(plainGain.load(std::memory_order_relaxed));
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(product));
    }
}

void BM_PerSampleLoop(benchmark::State &state) {
    std::vector<int16_t> samples = makeSamples(state.range(0));
    for (auto _ : state) {
        perSampleLoop(samples.data(), samples.size());
        benchmark::ClobberMemory();
    }
    setThroughput(state, samples.size());
}

// Loads and stores every sample with no arithmetic. The XOR with a key the
// compiler cannot see (always 0) keeps the pass from being optimised away.
volatile uint16_t loadStoreKey = 0;

void BM_LoadStore(benchmark::State &state) {
    std::vector<int16_t> samples = makeSamples(state.range(0));
    for (auto _ : state) {
        const auto key = static_cast<int16_t>(loadStoreKey);
        for (int16_t &s : samples) {
            s = static_cast<int16_t>(s ^ key);
        }
        benchmark::ClobberMemory();
    }
    setThroughput(state, samples.size());
}

// One of the library's callbacks, forced onto one kernel.
void BM_Callback(benchmark::State &state, Kernel kernel, int32_t channels, float gain) {
    if (!tovrin::detail::forceKernel(kernel)) {
        state.SkipWithError("kernel not available on this CPU");
        return;
    }
    tovrin_DSP_setVolume(gain);
    const auto proc = reinterpret_cast<tovrin_dsp_proc>(tovrin_DSP_getProcAddress_boost(channels));
    std::vector<int16_t> samples = makeSamples(state.range(0));
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    for (auto _ : state) {
        proc(0, 0, samples.data(), bytes, nullptr);
        benchmark::ClobberMemory();
    }
    setThroughput(state, samples.size());
    tovrin::detail::forceKernel(Kernel::automatic);
}

void sizes(benchmark::internal::Benchmark *b) {
    for (const int64_t size : kSizes) {
        b->Arg(size);
    }
}

struct Variant {
    const char *name;
    Kernel kernel;
};

const Variant kVariants[] = {{"dispatched", Kernel::automatic},
                             {"avx2", Kernel::avx2},
                             {"sse2", Kernel::sse2},
                             {"scalar", Kernel::scalar}};

const bool registered = [] {
    benchmark::RegisterBenchmark("per_sample_loop", BM_PerSampleLoop)->Apply(sizes);
    benchmark::RegisterBenchmark("load_store", BM_LoadStore)->Apply(sizes);
    for (const Variant &v : kVariants) {
        for (const auto &[layout, channels] : {std::pair{"mono", 1}, std::pair{"stereo", 2}}) {
            const std::string name = std::string(v.name) + "/" + layout;
            benchmark::RegisterBenchmark(name.c_str(), BM_Callback, v.kernel, channels, kFastGain)
                ->Apply(sizes);
        }
        benchmark::RegisterBenchmark((std::string(v.name) + "/mono_huge_gain").c_str(), BM_Callback,
                                     v.kernel, 1, kSlowGain)
            ->Arg(4096)
            ->Arg(176400);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();

// Throughput of the gain callbacks, in samples per second, dispatched as a
// host gets them and forced onto each kernel of the kernel table, at buffer
// sizes from 2 bytes (one sample) to 1 MiB, beside three references run in the
// same process: the straightforward per-sample loop, the same loop with
// saturation, the SSE2 pass that only loads and stores every sample, and the
// load/store passes of every vector width this CPU runs, whose fastest at
// each size is the memory limit (memory_limit.h).
#include "baselines.h"
#include "kernel_table.h"
#include "memory_limit.h"
#include "tovrin.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using tovrin::detail::Kernel;

using tovrin_bench::kFastGain;
using tovrin_bench::kHugeGain;
using tovrin_bench::kSizes;
using tovrin_bench::kUnityGain;
using tovrin_bench::makeSamples;

void setThroughput(benchmark::State &state, size_t samples) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(samples));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(samples * 2));
}

// One of the references over the same buffer, again and again, called as
// the callbacks are.
void BM_Reference(benchmark::State &state, tovrin_dsp_proc pass) {
    std::vector<int16_t> samples = makeSamples(state.range(0));
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    for (auto _ : state) {
        pass(0, 0, samples.data(), bytes, nullptr);
        benchmark::ClobberMemory();
    }
    setThroughput(state, samples.size());
}

// One of the library's callbacks, forced onto `kernel`, or as CPU detection
// chooses if that is null.
void BM_Callback(benchmark::State &state, const Kernel *kernel, int32_t channels, float gain) {
    const tovrin::detail::ForcedKernel forced(kernel);
    if (!forced.forced()) {
        state.SkipWithError(
            (std::string("kernel not available on this CPU, which lacks ") + kernel->needs)
                .c_str());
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
}

using Layout = std::pair<const char *, int32_t>; // a callback's name and channel count

void sizes(benchmark::internal::Benchmark *b) {
    for (const int64_t size : kSizes) {
        b->Arg(size);
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("per_sample_loop", BM_Reference, &tovrin_bench::perSampleLoop)
        ->Apply(sizes);
    benchmark::RegisterBenchmark("saturating_loop", BM_Reference, &tovrin_bench::saturatingLoop)
        ->Apply(sizes);
    benchmark::RegisterBenchmark("load_store", BM_Reference, &tovrin_bench::loadStorePass)
        ->Apply(sizes);
    for (const tovrin_bench::LimitPass &pass : tovrin_bench::limitPasses()) {
        benchmark::RegisterBenchmark(pass.name, BM_Reference, pass.run)->Apply(sizes);
    }
    for (const auto &[variant, kernel] : tovrin_bench::variants()) {
        for (const auto &[layout, channels] : {Layout{"mono", 1}, Layout{"stereo", 2}}) {
            benchmark::RegisterBenchmark((variant + "/" + layout).c_str(), BM_Callback, kernel,
                                         channels, kFastGain)
                ->Apply(sizes);
        }
        benchmark::RegisterBenchmark((variant + "/mono_huge_gain").c_str(), BM_Callback, kernel, 1,
                                     kHugeGain)
            ->Arg(4096)
            ->Arg(176400);
        benchmark::RegisterBenchmark((variant + "/mono_unity").c_str(), BM_Callback, kernel, 1,
                                     kUnityGain)
            ->Apply(sizes);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();

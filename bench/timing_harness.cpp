// A plain timing harness for targets that Google Benchmark is not built for
// (the Windows DLLs under wine): the same cases as gain_bench.cpp, each timed
// over repeated runs interleaved with the others, reported as medians (of the
// rates, and of the ratios taken within each repetition: to the per-sample
// loop, to the load/store pass and to the saturating loop).
//   tovrin_timing_harness [repetitions]   (default 11)
#include "baselines.h"
#include "kernel_table.h"
#include "tovrin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tovrin::detail::Kernel;
using Clock = std::chrono::steady_clock;

struct Case {
    std::string name;
    const Kernel *kernel; // for the callbacks, null as CPU detection chooses
    tovrin_dsp_proc proc; // a callback, or a reference pass of the same shape
};

tovrin_dsp_proc callback(int32_t channels) {
    return reinterpret_cast<tovrin_dsp_proc>(tovrin_DSP_getProcAddress_boost(channels));
}

// Samples per second of one timed run of about 2 ms: the case's function,
// forced onto its kernel, called as a host calls a callback, over one buffer.
double timeOnce(const Case &c, std::vector<int16_t> &buffer, int iterations) {
    const tovrin::detail::ForcedKernel forced(c.kernel);
    const tovrin_dsp_proc proc = c.proc;
    void *const data = buffer.data();
    const auto bytes = static_cast<uint32_t>(buffer.size() * 2);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        proc(0, 0, data, bytes, nullptr);
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return static_cast<double>(buffer.size()) * iterations / elapsed.count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const int repetitions = (argc > 1) ? std::max(1, std::atoi(argv[1])) : 11;
    tovrin_DSP_setVolume(tovrin_bench::kFastGain);

    // The references first, in the order the ratios below index them.
    std::vector<Case> cases = {{"per_sample_loop", nullptr, &tovrin_bench::perSampleLoop},
                               {"load_store", nullptr, &tovrin_bench::loadStorePass},
                               {"saturating_loop", nullptr, &tovrin_bench::saturatingLoop}};
    for (const auto &[variant, kernel] : tovrin_bench::variants()) {
        if (kernel != nullptr && !kernel->runsHere()) {
            std::printf("%s: not available here (it needs %s)\n", variant.c_str(), kernel->needs);
            continue;
        }
        cases.push_back({variant + "/mono", kernel, callback(1)});
        cases.push_back({variant + "/stereo", kernel, callback(2)});
    }
    std::printf("dispatched kernel: %s; %d repetitions, medians\n",
                tovrin::detail::activeKernel().name, repetitions);

    std::printf("%-20s %8s %12s %10s %10s %10s\n", "case", "bytes", "Gsamples/s", "x loop",
                "of l/s", "x sat");
    for (const int64_t bytes : tovrin_bench::kSizes) {
        std::vector<int16_t> buffer = tovrin_bench::makeSamples(bytes);
        // About 2 ms of the per-sample loop per timed run.
        const int iterations =
            std::max<int>(1, static_cast<int>(2.4e6 / static_cast<double>(buffer.size())));
        std::vector<std::vector<double>> rates(cases.size());
        for (int r = 0; r < repetitions; ++r) {
            for (size_t c = 0; c < cases.size(); ++c) {
                rates[c].push_back(timeOnce(cases[c], buffer, iterations));
            }
        }
        // Each ratio is taken within one repetition, where the cases ran
        // side by side, and its median reported.
        for (size_t c = 0; c < cases.size(); ++c) {
            std::vector<double> toLoop;
            std::vector<double> toMemory;
            std::vector<double> toSaturating;
            for (int r = 0; r < repetitions; ++r) {
                const auto at = static_cast<size_t>(r);
                toLoop.push_back(rates[c][at] / rates[0][at]);
                toMemory.push_back(rates[c][at] / rates[1][at]);
                toSaturating.push_back(rates[c][at] / rates[2][at]);
            }
            std::printf("%-20s %8lld %12.3f %9.2fx %9.0f%% %9.2fx\n", cases[c].name.c_str(),
                        static_cast<long long>(bytes), median(rates[c]) / 1e9, median(toLoop),
                        100.0 * median(toMemory), median(toSaturating));
        }
    }
    return 0;
}

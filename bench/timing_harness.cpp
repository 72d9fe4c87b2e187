// A plain timing harness for targets that Google Benchmark is not built for
// (the Windows DLLs under wine): the same cases as gain_bench.cpp, each timed
// over repeated runs interleaved with the others, reported as medians (of the
// rates, and of the ratios taken within each repetition: to the per-sample
// loop, to the memory limit (the fastest load/store pass of memory_limit.h in
// that repetition), to the SSE2 load/store pass of baselines.h and to the
// saturating loop). With --markdown, after them, the tables the bench stage
// prints: each kernel's fraction of the limit at the sizes from 4 KB to
// 16 MB, and its ratio to the per-sample loop at the short sizes.
//   tovrin_timing_harness [repetitions] [--markdown]   (default 11)
#include "baselines.h"
#include "kernel_table.h"
#include "memory_limit.h"
#include "tovrin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using tovrin::detail::Kernel;
using Clock = std::chrono::steady_clock;

constexpr float kSlowGain = 0.9F;

struct Case {
    std::string name;
    const Kernel *kernel; // for the callbacks, null as CPU detection chooses
    tovrin_dsp_proc proc; // a callback, or a reference pass of the same shape
    float gain = tovrin_bench::kFastGain;
};

// The sizes of the tables, beside kSizes: the limit's from 4 KB to 16 MB (the
// largest well beyond any cache here), and the loop's at the short sizes (17
// and 33 samples, 10 ms of mono and of stereo).
constexpr int64_t kLimitSizes[] = {4096, 65536, 176400, 1 << 20, 1 << 24};
constexpr int64_t kShortSizes[] = {34, 66, 882, 1764};

tovrin_dsp_proc callback(int32_t channels) {
    return reinterpret_cast<tovrin_dsp_proc>(tovrin_DSP_getProcAddress_boost(channels));
}

// The test signal at the start of a cache line, wherever the allocator put
// the vector: at the short sizes a buffer across two lines, or not, moved
// every row's figure between runs by up to half.
struct Buffer {
    explicit Buffer(int64_t bytes) : storage(tovrin_bench::makeSamples(bytes + 64)) {
        const auto address = reinterpret_cast<uintptr_t>(storage.data());
        data = storage.data() + (64 - address % 64) % 64 / 2;
        size = static_cast<size_t>(bytes) / 2;
    }
    std::vector<int16_t> storage;
    int16_t *data;
    size_t size;
};

// Samples per second of one timed run of about 2 ms: the case's function,
// forced onto its kernel, called as a host calls a callback, over one buffer.
double timeOnce(const Case &c, Buffer &buffer, int iterations) {
    const tovrin::detail::ForcedKernel forced(c.kernel);
    tovrin_DSP_setVolume(c.gain);
    const tovrin_dsp_proc proc = c.proc;
    void *const data = buffer.data;
    const auto bytes = static_cast<uint32_t>(buffer.size * 2);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        proc(0, 0, data, bytes, nullptr);
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return static_cast<double>(buffer.size) * iterations / elapsed.count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// Medians of the ratios taken within each repetition, by case and size.
struct Figures {
    std::vector<double> rate;       // samples per second
    std::vector<double> toLoop;     // over the per-sample loop
    std::vector<double> toLimit;    // over the fastest limit pass
    std::vector<double> toSse2Pass; // over loadStorePass
    std::vector<double> toSaturating;
};

int main(int argc, char **argv) {
    int repetitions = 11;
    bool markdown = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--markdown") == 0) {
            markdown = true;
        } else if (const int n = std::atoi(argv[i]); n >= 1 && n <= 1001) {
            repetitions = n;
        } else {
            std::fprintf(stderr, "usage: %s [repetitions (1 to 1001)] [--markdown]\n", argv[0]);
            return 2;
        }
    }
    tovrin_DSP_setVolume(tovrin_bench::kFastGain);

    // The references first, in the order the ratios below index them, then
    // the limit passes.
    std::vector<Case> cases = {{"per_sample_loop", nullptr, &tovrin_bench::perSampleLoop},
                               {"sse2_load_store", nullptr, &tovrin_bench::loadStorePass},
                               {"saturating_loop", nullptr, &tovrin_bench::saturatingLoop}};
    const std::vector<tovrin_bench::LimitPass> limits = tovrin_bench::limitPasses();
    const size_t firstLimit = cases.size();
    for (const tovrin_bench::LimitPass &pass : limits) {
        cases.push_back({pass.name, nullptr, pass.run});
    }
    const size_t firstVariant = cases.size();
    for (const auto &[variant, kernel] : tovrin_bench::variants()) {
        if (kernel != nullptr && !kernel->runsHere()) {
            std::printf("%s: not available here (it needs %s)\n", variant.c_str(), kernel->needs);
            continue;
        }
        cases.push_back({variant + "/mono", kernel, callback(1)});
        cases.push_back({variant + "/stereo", kernel, callback(2)});
        // A gain whose significand's low byte is not zero, below 1: the
        // engine tables' gain, which takes the third multiply.
        cases.push_back({variant + "/mono_0.9", kernel, callback(1), kSlowGain});
    }
    std::printf("dispatched kernel: %s; %d repetitions, medians\n",
                tovrin::detail::activeKernel().name, repetitions);

    std::vector<int64_t> sizes(std::begin(tovrin_bench::kSizes), std::end(tovrin_bench::kSizes));
    sizes.push_back(1 << 24);
    std::vector<std::vector<Figures>> figures(sizes.size(), std::vector<Figures>(cases.size()));
    std::printf("%-24s %8s %11s %8s %9s %9s %8s\n", "case", "bytes", "Gsamples/s", "x loop",
                "of limit", "of sse2", "x sat");
    for (size_t z = 0; z < sizes.size(); ++z) {
        Buffer buffer(sizes[z]);
        // About 2 ms of the per-sample loop per timed run.
        const int iterations =
            std::max<int>(1, static_cast<int>(2.4e6 / static_cast<double>(buffer.size)));
        std::vector<std::vector<double>> rates(cases.size());
        for (int r = 0; r < repetitions; ++r) {
            for (size_t c = 0; c < cases.size(); ++c) {
                rates[c].push_back(timeOnce(cases[c], buffer, iterations));
            }
        }
        // Each ratio is taken within one repetition, where the cases ran
        // side by side, and its median reported.
        for (size_t c = 0; c < cases.size(); ++c) {
            Figures &f = figures[z][c];
            f.rate = rates[c];
            for (int r = 0; r < repetitions; ++r) {
                const auto at = static_cast<size_t>(r);
                double limit = rates[1][at];
                for (size_t l = firstLimit; l < firstVariant; ++l) {
                    limit = std::max(limit, rates[l][at]);
                }
                f.toLoop.push_back(rates[c][at] / rates[0][at]);
                f.toLimit.push_back(rates[c][at] / limit);
                f.toSse2Pass.push_back(rates[c][at] / rates[1][at]);
                f.toSaturating.push_back(rates[c][at] / rates[2][at]);
            }
            std::printf("%-24s %8lld %11.3f %7.2fx %8.0f%% %8.0f%% %7.2fx\n", cases[c].name.c_str(),
                        static_cast<long long>(sizes[z]), median(f.rate) / 1e9, median(f.toLoop),
                        100.0 * median(f.toLimit), 100.0 * median(f.toSse2Pass),
                        median(f.toSaturating));
        }
    }
    if (!markdown) {
        return 0;
    }

    const auto sizeIndex = [&](int64_t bytes) {
        return static_cast<size_t>(std::find(sizes.begin(), sizes.end(), bytes) - sizes.begin());
    };
    std::printf("\nFraction of the memory limit (the fastest of the %zu load/store passes that run "
                "here, in each repetition), gain 1.5 (0.9 where named), medians of %d:\n\n| case |",
                limits.size(), repetitions);
    for (const int64_t bytes : kLimitSizes) {
        std::printf(" %lld B |", static_cast<long long>(bytes));
    }
    std::printf("\n|---|");
    for (size_t i = 0; i < std::size(kLimitSizes); ++i) {
        std::printf("---:|");
    }
    std::printf("\n| limit, GB/s of buffer |");
    for (const int64_t bytes : kLimitSizes) {
        // The limit's own rate: the fastest pass's median.
        double best = 0;
        for (size_t l = firstLimit; l < firstVariant; ++l) {
            best = std::max(best, median(figures[sizeIndex(bytes)][l].rate));
        }
        std::printf(" %.0f |", 2 * best / 1e9);
    }
    std::printf("\n");
    for (size_t c = 1; c < cases.size(); ++c) {
        if (c == 2 || (c >= firstVariant && cases[c].name.find("/stereo") != std::string::npos)) {
            continue; // the saturating loop, and the stereo rows, which scale as the mono ones
        }
        std::printf("| %s |", cases[c].name.c_str());
        for (const int64_t bytes : kLimitSizes) {
            std::printf(" %.2f |", median(figures[sizeIndex(bytes)][c].toLimit));
        }
        std::printf("\n");
    }
    std::printf("\nRatio to the per-sample loop, gain 1.5, medians of %d:\n\n| case |",
                repetitions);
    for (const int64_t bytes : kShortSizes) {
        std::printf(" %lld B (%lld) |", static_cast<long long>(bytes),
                    static_cast<long long>(bytes / 2));
    }
    std::printf("\n|---|");
    for (size_t i = 0; i < std::size(kShortSizes); ++i) {
        std::printf("---:|");
    }
    std::printf("\n");
    for (size_t c = firstVariant; c < cases.size(); ++c) {
        if (cases[c].gain != tovrin_bench::kFastGain) {
            continue;
        }
        std::printf("| %s |", cases[c].name.c_str());
        for (const int64_t bytes : kShortSizes) {
            std::printf(" %.2fx |", median(figures[sizeIndex(bytes)][c].toLoop));
        }
        std::printf("\n");
    }
    return 0;
}

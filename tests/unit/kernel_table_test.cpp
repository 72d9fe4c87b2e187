// The kernel table, the choice of kernel on first use, the override that the
// tests, fuzz targets and benchmarks share, and the CPU tests behind them;
// and when each kernel reads the gain, seen load by load. (The arithmetic of
// every kernel is in gain_arithmetic_test.cpp.)
#include "cpu_features.h"
#include "kernel_choice.h"
#include "kernel_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

#if TOVRIN_X86 && defined(_WIN32)
#include <windows.h>
#elif TOVRIN_X86 && defined(__linux__)
#include <csignal>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tovrin::detail::activeKernel;
using tovrin::detail::bestKernel;
using tovrin::detail::ForcedKernel;
using tovrin::detail::Kernel;
using tovrin::detail::kernels;

// The rows name tests, so each name is a distinct identifier; the choice is
// told apart by function, so each function is distinct; and a row that may
// not run here says what it needs, for the skipped tests' reason.
TEST(KernelTable, RowsAreDistinctAndSayWhatTheyNeed) {
    std::set<std::string> names;
    std::set<tovrin::detail::ScaleFunction> functions;
    for (const Kernel &kernel : kernels()) {
        const std::string name = kernel.name;
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos)
            << name;
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_TRUE(functions.insert(kernel.scale).second) << name << " shares its function";
        if (!kernel.runsHere()) {
            EXPECT_NE(std::string(kernel.needs), "") << name << " does not say what it needs";
        }
    }
}

TEST(KernelChoice, FirstUseChoosesTheBestAvailable) {
    // Run first in its own process by CTest, so nothing has chosen yet: the
    // first callback makes the choice, and it is a row that runs here.
    std::vector<int16_t> buffer(64, 100);
    tovrin_DSP_setVolume(0.5F);
    tovrin_test::run(tovrin_test::monoCallback(), buffer);
    EXPECT_EQ(buffer, std::vector<int16_t>(64, 50));
    EXPECT_EQ(&activeKernel(), &bestKernel());
    EXPECT_TRUE(activeKernel().runsHere()) << activeKernel().name;
    std::printf("first use chose kernel %s\n", activeKernel().name);
    tovrin_DSP_setVolume(1.0F);
}

// The override forces exactly the rows that run here, changes nothing for
// the others, and gives the choice back when it ends, however it was left.
TEST(KernelChoice, ForcingAndRestoring) {
    for (const Kernel &kernel : kernels()) {
        const Kernel &before = activeKernel();
        {
            const ForcedKernel forced(&kernel);
            EXPECT_EQ(forced.forced(), kernel.runsHere()) << kernel.name;
            EXPECT_EQ(&activeKernel(), kernel.runsHere() ? &kernel : &before) << kernel.name;
        }
        EXPECT_EQ(&activeKernel(), &bestKernel()) << "after " << kernel.name;
        const ForcedKernel chosen(nullptr);
        EXPECT_TRUE(chosen.forced());
        EXPECT_EQ(&activeKernel(), &bestKernel());
    }
}

#if defined(__linux__) && TOVRIN_X86
// The library's own CPUID and XGETBV reading against the kernels': Linux
// lists avx2 among a CPU's flags only when it also saves the YMM state, and
// avx512f, avx512bw and avx512_vbmi2 only when it saves the ZMM and mask
// registers. And CPU detection chooses the widest row that those flags say
// runs.
TEST(KernelChoice, DetectionAgreesWithLinux) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("flags", 0), 0U) << "no flags line in /proc/cpuinfo";
    std::istringstream words(line);
    std::set<std::string> flags;
    for (std::string word; words >> word;) {
        flags.insert(word);
    }
    const bool avx2 = flags.count("avx2") != 0;
    const bool avx512 = avx2 && flags.count("avx512f") != 0 && flags.count("avx512bw") != 0;
    const bool vbmi2 = avx512 && flags.count("avx512_vbmi2") != 0;
    std::printf("/proc/cpuinfo lists avx2: %s; avx512f and avx512bw: %s; avx512_vbmi2: %s\n",
                avx2 ? "yes" : "no", avx512 ? "yes" : "no", vbmi2 ? "yes" : "no");
    EXPECT_EQ(tovrin::platform::hasAvx2(), avx2);
    EXPECT_EQ(tovrin::platform::hasAvx512(), avx512);
    EXPECT_EQ(tovrin::platform::hasAvx512Vbmi2(), vbmi2);
    const char *expected = vbmi2 ? "avx512vbmi2" : (avx512 ? "avx512" : (avx2 ? "avx2" : "sse2"));
    EXPECT_EQ(std::string(bestKernel().name), expected);
}
#endif

#if TOVRIN_X86
// The CPU tests on reports of CPUs that are not this one: each row needs its
// instruction sets reported and their register state saved by the OS; a CPU
// that reports AVX-512 or VBMI2 under an OS that saves only the YMM state
// (or none, without OSXSAVE) gets none of the rows that need more.
TEST(KernelChoice, CpuTestsNeedTheStateSaved) {
    using tovrin::platform::CpuReport;
    namespace p = tovrin::platform;
    constexpr uint32_t avx = p::kOsxsaveBit | p::kAvxBit;
    constexpr uint32_t all7 = p::kAvx2Bit | p::kAvx512fBit | p::kAvx512bwBit;
    struct Row {
        int line;
        CpuReport cpu;
        bool avx2, avx512, vbmi2;
    };
    const Row rows[] = {
        {__LINE__, {avx, all7, p::kAvx512Vbmi2Bit, p::kZmmState}, true, true, true},
        {__LINE__, {avx, all7, 0, p::kZmmState}, true, true, false},
        {__LINE__, {avx, all7, p::kAvx512Vbmi2Bit, p::kYmmState}, true, false, false},
        {__LINE__, {avx, all7, p::kAvx512Vbmi2Bit, p::kZmmState & ~0x80ULL}, true, false, false},
        {__LINE__, {avx, all7, p::kAvx512Vbmi2Bit, 0x2U}, false, false, false},
        {__LINE__, {p::kAvxBit, all7, p::kAvx512Vbmi2Bit, 0}, false, false, false},
        {__LINE__,
         {avx, p::kAvx2Bit | p::kAvx512fBit, p::kAvx512Vbmi2Bit, p::kZmmState},
         true,
         false,
         false},
        {__LINE__,
         {avx, p::kAvx512fBit | p::kAvx512bwBit, p::kAvx512Vbmi2Bit, p::kZmmState},
         false,
         false,
         false},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(p::runsAvx2(row.cpu), row.avx2) << "row at line " << row.line;
        EXPECT_EQ(p::runsAvx512(row.cpu), row.avx512) << "row at line " << row.line;
        EXPECT_EQ(p::runsAvx512Vbmi2(row.cpu), row.vbmi2) << "row at line " << row.line;
    }
}
#endif

#if TOVRIN_ARM32 && TOVRIN_KERNEL_NEON
// The NEON row on 32-bit ARM runs only where the kernel reports NEON, and
// CPU detection agrees with what this kernel reports.
TEST(KernelChoice, NeonNeedsTheKernelsReport) {
    EXPECT_TRUE(tovrin::platform::runsNeon(tovrin::platform::kHwcapNeon));
    EXPECT_TRUE(tovrin::platform::runsNeon(~0UL));
    EXPECT_FALSE(tovrin::platform::runsNeon(0));
    EXPECT_FALSE(tovrin::platform::runsNeon(~tovrin::platform::kHwcapNeon));
    const bool neon = tovrin::platform::hasNeon();
    std::printf("the kernel reports NEON: %s\n", neon ? "yes" : "no");
    EXPECT_EQ(std::string(bestKernel().name), neon ? "neon" : "portable");
}
#endif

// Every sample value at gains of each form the kernels compile apart (the
// AVX-512 kernels' narrow, wide and saturating shapes, the NEON kernel's),
// each at both signs and with the significand's low byte zero or not (a
// zero byte skips a multiply), and at the edges between the shapes: shifts
// of 16 and 15, and of 1 and 0 (gains just below 32768 and at it).
class KernelForms : public tovrin_test::KernelSuite {};

TEST_P(KernelForms, EverySampleValueAtEachFormOfTheGain) {
    const float magnitudes[] = {0.5F,
                                0.75F,
                                0.3F,
                                0.999999F,
                                0.00390625F,
                                1e-5F, // narrow
                                1.0F / 3,
                                1.0F + 1.0F / 128,
                                1.5F,
                                1.1F,
                                2.5F,
                                100.7F, // wide
                                16384.0F,
                                16383.99F,
                                32767.99F,
                                32768.0F,
                                40000.0F,
                                65535.99F, // wide, saturating
                                std::nextafter(1.0F, 0.0F),
                                1.0F + 1.0F / 65536,
                                3.0F / 65536};
    for (const float magnitude : magnitudes) {
        for (const float gain : {magnitude, -magnitude}) {
            tovrin_test::expectEveryValueMatchesReference(gain);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelForms, ::testing::ValuesIn(tovrin_test::kernelChoices()),
                         tovrin_test::kernelTestName);

#if TOVRIN_X86 && (defined(__linux__) || defined(_WIN32))
#define TOVRIN_TEST_GAIN_SCRIPT 1

// A gain whose every load is seen: it lives alone on a page that nothing may
// read, so that each load faults. The fault handler counts the load, stores
// the gain that the script gives it, opens the page and sets the trap flag;
// the load then reads that gain, and the trap after that one instruction
// closes the page again. A script is a list of phases, each a gain and how
// many loads it lasts; the last one lasts.
struct Phase {
    float gain;
    size_t loads;
};

class GainScript {
  public:
    explicit GainScript(std::vector<Phase> phases) : phases_(std::move(phases)) {
#if defined(_WIN32)
        page_ = VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        handler_ = AddVectoredExceptionHandler(1, &onException);
#else
        void *const page =
            mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        page_ = (page == MAP_FAILED) ? nullptr : page;
        struct sigaction action = {};
        action.sa_sigaction = &onSignal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &previousSegv_);
        sigaction(SIGTRAP, &action, &previousTrap_);
#endif
        gain_ = new (page_) tovrin::detail::Gain{tovrin_test::bitsOfFloat(phases_[0].gain)};
        active_ = this;
        close();
    }
    ~GainScript() {
        active_ = nullptr;
#if defined(_WIN32)
        RemoveVectoredExceptionHandler(handler_);
        VirtualFree(page_, 0, MEM_RELEASE);
#else
        sigaction(SIGSEGV, &previousSegv_, nullptr);
        sigaction(SIGTRAP, &previousTrap_, nullptr);
        munmap(page_, kPage);
#endif
    }
    GainScript(const GainScript &) = delete;
    GainScript &operator=(const GainScript &) = delete;
    GainScript(GainScript &&) = delete;
    GainScript &operator=(GainScript &&) = delete;

    const tovrin::detail::Gain &gain() const {
        return *gain_;
    }

    // Loads seen so far.
    size_t loads() const {
        return loads_;
    }

    // Whether loads are seen one by one here: one load, seen, and the page
    // closed again after it. Emulators may not deliver the trap.
    bool works() {
        const uint32_t bits = gain_->load(std::memory_order_relaxed);
        const bool seen = loads_ == 1 && traps_ == 1 && !stepping_ &&
                          bits == tovrin_test::bitsOfFloat(phases_[0].gain);
        loads_ = 0;
        traps_ = 0;
        return seen;
    }

  private:
    static constexpr size_t kPage = 65536; // a page or more on every target

    void open() {
#if defined(_WIN32)
        DWORD before = 0;
        VirtualProtect(page_, kPage, PAGE_READWRITE, &before);
#else
        mprotect(page_, kPage, PROT_READ | PROT_WRITE);
#endif
    }
    void close() {
#if defined(_WIN32)
        DWORD before = 0;
        VirtualProtect(page_, kPage, PAGE_NOACCESS, &before);
#else
        mprotect(page_, kPage, PROT_NONE);
#endif
    }

    bool holds(const void *address) const {
        const auto *byte = static_cast<const unsigned char *>(address);
        const auto *first = static_cast<const unsigned char *>(page_);
        return byte >= first && byte < first + kPage;
    }

    // The gain of the next load; called by the fault handler, so it
    // allocates nothing.
    float nextGain() const {
        size_t start = 0;
        for (const Phase &phase : phases_) {
            if (loads_ < start + phase.loads) {
                return phase.gain;
            }
            start += phase.loads;
        }
        return phases_.back().gain;
    }

    // A fault on the page: returns whether it was ours and the load may
    // proceed (with the trap flag set); a trap: whether it ended our step.
    bool onFault(const void *address) {
        if (!holds(address) || stepping_) {
            return false;
        }
        open();
        gain_->store(tovrin_test::bitsOfFloat(nextGain()), std::memory_order_relaxed);
        ++loads_;
        stepping_ = true;
        return true;
    }
    bool onTrap() {
        if (!stepping_) {
            return false;
        }
        close();
        stepping_ = false;
        ++traps_;
        return true;
    }

    static constexpr uint32_t kTrapFlag = 0x100U;

#if defined(_WIN32)
    static LONG CALLBACK onException(EXCEPTION_POINTERS *exception) {
        GainScript *const self = active_;
        const DWORD code = exception->ExceptionRecord->ExceptionCode;
        CONTEXT *const context = exception->ContextRecord;
        if (self != nullptr && code == EXCEPTION_ACCESS_VIOLATION &&
            self->onFault(reinterpret_cast<const void *>(
                exception->ExceptionRecord->ExceptionInformation[1]))) {
            context->EFlags |= kTrapFlag;
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        if (self != nullptr && code == EXCEPTION_SINGLE_STEP && self->onTrap()) {
            context->EFlags &= ~kTrapFlag;
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
    void *handler_ = nullptr;
#else
    static void onSignal(int signal, siginfo_t *info, void *context) {
        GainScript *const self = active_;
        auto &flags = static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EFL];
        if (self != nullptr && signal == SIGSEGV && self->onFault(info->si_addr)) {
            flags |= kTrapFlag;
            return;
        }
        if (self != nullptr && signal == SIGTRAP && self->onTrap()) {
            flags &= ~static_cast<greg_t>(kTrapFlag);
            return;
        }
        // Not ours: the default action, at once.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    struct sigaction previousSegv_ = {};
    struct sigaction previousTrap_ = {};
#endif

    static inline GainScript *active_ = nullptr;
    std::vector<Phase> phases_;
    void *page_ = nullptr;
    tovrin::detail::Gain *gain_ = nullptr;
    volatile size_t loads_ = 0;
    volatile size_t traps_ = 0;
    volatile bool stepping_ = false;
};
#endif

#if defined(TOVRIN_TEST_GAIN_SCRIPT)
class KernelGainReads : public tovrin_test::KernelSuite {};

// A gain that changes while a kernel scales one buffer, from 1.0 to another
// gain and back, at load counts from a table, each load seen. The samples
// are non-zero and small, so that each step of 16 samples shows which gain
// scaled it: all at 1.0 (untouched) or all at 3.0. The steps must go from
// one phase of the script to the next in order, never mixing two gains in
// one step; a step goes by a gain read for it, so each phase covers no more
// steps than it had loads (a kernel that read the gain less often than once
// per step, or kept a gain after the script moved on, would cover more); and
// a phase of 40 loads or more covers at least one step (one that missed the
// change would cover none). A failure names its row's line.
struct ScriptRow {
    int line;
    std::vector<Phase> phases;
};

TEST_P(KernelGainReads, GainChangesMidBuffer) {
    const tovrin::detail::Kernel &kernel = tovrin::detail::kernels().first[GetParam().id];
    constexpr float kOther = 3.0F;
    const ScriptRow rows[] = {
        {__LINE__, {{1.0F, 1}, {kOther, 40}, {1.0F, 1}}},
        {__LINE__, {{1.0F, 5}, {kOther, 40}, {1.0F, 1}}},
        {__LINE__, {{1.0F, 20}, {kOther, 60}, {1.0F, 1}}},
        {__LINE__, {{1.0F, 77}, {kOther, 1}}},
        {__LINE__, {{kOther, 13}, {1.0F, 1}}},
        {__LINE__, {{kOther, 50}, {1.0F, 9}, {kOther, 40}, {1.0F, 1}}},
    };
    constexpr size_t kSteps = 200;
    std::mt19937 random(5U);
    std::uniform_int_distribution<int> sample(1, 10000);
    const auto samples = [&](size_t count) {
        std::vector<int16_t> input(count);
        for (int16_t &s : input) {
            s = static_cast<int16_t>(sample(random) * (random() % 2 == 0 ? 1 : -1));
        }
        return input;
    };
    const auto scale = [&](std::vector<int16_t> &buffer, const tovrin::detail::Gain &gain) {
        kernel.scale(reinterpret_cast<unsigned char *>(buffer.data()), buffer.size(), gain);
    };

    // First a gain that stays, seen load by load: where the faults and traps
    // disturb the kernel's registers, the rest cannot be judged here (wine,
    // for one, restores no AVX-512 state after an exception). The kernel
    // itself is right without them.
    {
        const std::vector<int16_t> input = samples(kSteps * tovrin::detail::kStep);
        std::vector<int16_t> expected(input.size());
        for (size_t i = 0; i < input.size(); ++i) {
            expected[i] = tovrin_test::referenceScale(input[i], kOther);
        }
        std::vector<int16_t> unseen = input;
        const tovrin::detail::Gain plain{tovrin_test::bitsOfFloat(kOther)};
        scale(unseen, plain);
        ASSERT_EQ(unseen, expected);
        GainScript script({{kOther, 1}});
        if (!script.works()) {
            GTEST_SKIP() << "loads of a closed page are not seen one by one here";
        }
        std::vector<int16_t> seen = input;
        scale(seen, script.gain());
        if (seen != expected) {
            GTEST_SKIP() << "faults inside kernel " << kernel.name
                         << " do not leave its registers intact here";
        }
    }

    for (const ScriptRow &row : rows) {
        for (const size_t count :
             {kSteps * tovrin::detail::kStep, kSteps * tovrin::detail::kStep - 5}) {
            const ::testing::ScopedTrace trace(__FILE__, row.line,
                                               ::testing::Message() << count << " samples");
            const std::vector<int16_t> input = samples(count);
            std::vector<int16_t> buffer = input;
            GainScript script(row.phases);
            ASSERT_TRUE(script.works());
            scale(buffer, script.gain());
            const size_t loads = script.loads();

            // Which gain each step shows, and the phases' steps in order.
            std::vector<size_t> stepsOfPhase(row.phases.size(), 0);
            size_t phase = 0;
            for (size_t first = 0; first < count; first += tovrin::detail::kStep) {
                const size_t last = std::min(count, first + tovrin::detail::kStep);
                const bool scaled = buffer[first] != input[first];
                for (size_t i = first; i < last; ++i) {
                    ASSERT_EQ(buffer[i],
                              tovrin_test::referenceScale(input[i], scaled ? kOther : 1.0F))
                        << "sample " << i << " of a step that starts "
                        << (scaled ? "scaled" : "untouched");
                }
                while (phase < row.phases.size() && (row.phases[phase].gain == kOther) != scaled) {
                    ++phase;
                }
                ASSERT_LT(phase, row.phases.size())
                    << "the step at sample " << first << " is out of the script's order";
                ++stepsOfPhase[phase];
            }
            size_t loadsBefore = 0;
            for (size_t p = 0; p < row.phases.size(); ++p) {
                const bool lasts = p + 1 == row.phases.size();
                const size_t phaseLoads =
                    lasts ? loads - std::min(loads, loadsBefore) : row.phases[p].loads;
                EXPECT_LE(stepsOfPhase[p], phaseLoads)
                    << "phase " << p << " (" << loads << " loads)";
                if (phaseLoads >= 40) {
                    EXPECT_GE(stepsOfPhase[p], 1U) << "phase " << p;
                }
                loadsBefore += row.phases[p].loads;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelGainReads,
                         ::testing::ValuesIn(tovrin_test::kernelChoices()),
                         tovrin_test::kernelTestName);
#endif

} // namespace

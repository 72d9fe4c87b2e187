// The choice of kernel: made on first use from what CPUID and XGETBV report
// (no code runs when the library is loaded), cached in a relaxed atomic
// function pointer, and overridable by tests.
#include "kernels.h"

#include "platform.h"

#include <initializer_list>

namespace tovrin::detail {
namespace {

// The kernel compiled for each choice, or nullptr where this architecture
// has none.
ScaleFunction compiledKernel(Kernel kernel) {
    switch (kernel) {
    case Kernel::scalar:
        return &scaleScalar;
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    case Kernel::sse2:
        return &scaleSse2;
    case Kernel::avx2:
        return &scaleAvx2;
#endif
    default:
        return nullptr;
    }
}

bool supported(Kernel kernel) {
    switch (kernel) {
    case Kernel::sse2:
        return platform::cpuSupport().sse2;
    case Kernel::avx2:
        return platform::cpuSupport().avx2;
    default:
        return true;
    }
}

Kernel bestKernel() {
    for (const Kernel kernel : {Kernel::avx2, Kernel::sse2}) {
        if (kernelAvailable(kernel)) {
            return kernel;
        }
    }
    return Kernel::scalar;
}

// Null until first use. Several threads may detect at once; they all store
// the same pointer, and the code it points to is never written, so relaxed
// ordering is enough.
std::atomic<ScaleFunction> chosen{nullptr};
static_assert(std::atomic<ScaleFunction>::is_always_lock_free, "dispatch must be lock-free");

} // namespace

bool kernelAvailable(Kernel kernel) {
    if (kernel == Kernel::automatic) {
        return true;
    }
    return compiledKernel(kernel) != nullptr && supported(kernel);
}

bool forceKernel(Kernel kernel) {
    if (!kernelAvailable(kernel)) {
        return false;
    }
    chosen.store(compiledKernel(kernel == Kernel::automatic ? bestKernel() : kernel),
                 std::memory_order_relaxed);
    return true;
}

Kernel activeKernel() {
    const ScaleFunction active = activeScale();
    for (const Kernel kernel : {Kernel::scalar, Kernel::sse2, Kernel::avx2}) {
        if (compiledKernel(kernel) == active) {
            return kernel;
        }
    }
    return Kernel::scalar;
}

ScaleFunction activeScale() {
    ScaleFunction active = chosen.load(std::memory_order_relaxed);
    if (active == nullptr) {
        active = compiledKernel(bestKernel());
        chosen.store(active, std::memory_order_relaxed);
    }
    return active;
}

} // namespace tovrin::detail

// Private to the library: the kernel table (the kernels that scale 16-bit
// samples in place by the shared gain), the choice among its rows made on
// first use, and an override for tests, fuzz targets and benchmarks. Not
// installed; they reach it through the static library tovrin_internal, which
// alone holds the override and the functions that list the table
// (kernel_override.cpp): the shipped library has none of them. The
// arithmetic the kernels share is in gain_forms.h.
#ifndef TOVRIN_SRC_KERNEL_TABLE_H
#define TOVRIN_SRC_KERNEL_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tovrin::detail {

// The shared gain, as the bit pattern of a single-precision float. An atomic
// integer rather than std::atomic<float>: its load is always inlined, and it
// stays plain integer code in every kernel.
using Gain = std::atomic<uint32_t>;

// Scales `count` samples at `samples` (any byte alignment) in place, reading
// the gain once per step of at most kStep samples.
using ScaleFunction = void (*)(unsigned char *samples, size_t count, const Gain &gain);

// Samples scaled per gain load. A store to the gain from another thread has no
// ordering with the callback's loop, so even per-sample loads could all see
// the older value; one load per short step allows a subset of those outcomes,
// and a change still applies within kStep samples. Not a free parameter: the
// vector kernels' steps and the pieces of their last step are built for 16,
// and each of them says so with a static_assert.
constexpr size_t kStep = 16;

// One row of the kernel table: the kernel's name (in test names, fuzz and
// benchmark output), its function, its CPU test, which says whether this CPU
// and operating system can run it, and what that test asks for (the reason
// given where a test of this kernel is skipped).
struct Kernel {
    const char *name;
    ScaleFunction scale;
    bool (*runsHere)();
    const char *needs;
};

// The kernel table: every kernel this build has, worst to best, the portable
// one first. The callbacks use the best one that runs here.
struct KernelTable {
    const Kernel *first;
    size_t count;
    const Kernel *begin() const { return first; }
    const Kernel *end() const { return first + count; }
};
// The table's rows, for kernels() (kernel_override.cpp).
extern const KernelTable kernelTable;

// For tests and benchmarks only: the table.
KernelTable kernels();

// The kernel the callbacks call: chosen on first use, then cached.
ScaleFunction activeScale();

// The cache itself, which the callbacks call through: one relaxed load and
// an indirect jump per buffer. Until first use it holds a function that
// makes the choice (activeScale) and then scales through it; it is constant
// initialised, so no code runs when the library is loaded.
extern std::atomic<ScaleFunction> chosenScale;

// For tests and benchmarks only: the row of the kernel the callbacks use now.
const Kernel &activeKernel();

// The row that CPU detection chooses: the last one that runs here.
const Kernel &bestKernel();

// For tests and benchmarks only: makes the callbacks use `kernel` from now
// on. Returns false, and changes nothing, if it cannot run here.
bool forceKernel(const Kernel &kernel);

// For tests and benchmarks only: restores the choice of CPU detection.
void restoreKernel();

// The one way tests, fuzz targets and benchmarks run the callbacks on a kernel
// of their choice: while this lives the callbacks use `kernel` (null: CPU
// detection's choice), if this CPU runs it, and afterwards CPU detection's
// choice again. Whether they use it shows in `forced()`; where not, the
// row's `needs` says why.
class ForcedKernel {
  public:
    explicit ForcedKernel(const Kernel *kernel) {
        if (kernel == nullptr) {
            restoreKernel();
            active = true;
        } else {
            active = forceKernel(*kernel) && &activeKernel() == kernel;
        }
    }
    ~ForcedKernel() { restoreKernel(); }
    ForcedKernel(const ForcedKernel &) = delete;
    ForcedKernel &operator=(const ForcedKernel &) = delete;
    ForcedKernel(ForcedKernel &&) = delete;
    ForcedKernel &operator=(ForcedKernel &&) = delete;

    bool forced() const { return active; }

  private:
    bool active = false;
};

} // namespace tovrin::detail

#endif // TOVRIN_SRC_KERNEL_TABLE_H

// The memory limit of an in-place pass: loops that load and store every byte
// of the buffer, 128, 256 and 512 bits at a time, with nothing in between but
// a compiler barrier that keeps each vector (so that no compiler may drop the
// pass, as glibc's memmove of a buffer onto itself is dropped). The widest
// loop is not always the fastest at every size, so each figure of "the
// limit" is the fastest of those this CPU runs, taken in each repetition.
#ifndef TOVRIN_BENCH_MEMORY_LIMIT_H
#define TOVRIN_BENCH_MEMORY_LIMIT_H

#include "tovrin.h"

#include <cstdint>
#include <vector>

namespace tovrin_bench {

struct LimitPass {
    const char *name;    // "limit_128", "limit_256", "limit_512"
    tovrin_dsp_proc run; // called as the callbacks are
};

// The passes this CPU and operating system run (limit_128 everywhere on
// x86, where the library's baseline has SSE2; none elsewhere).
std::vector<LimitPass> limitPasses();

} // namespace tovrin_bench

#endif // TOVRIN_BENCH_MEMORY_LIMIT_H

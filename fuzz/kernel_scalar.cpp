/*
 * Selects the scalar kernel for kernel_fuzz.cpp to force at start-up.
 */
#include "kernel_fuzz.h"

// The header's extern gives this const external linkage.
const tovrin_fuzz::KernelChoice tovrin_fuzz::fuzzedKernel{tovrin::detail::Kernel::scalar, "scalar"};

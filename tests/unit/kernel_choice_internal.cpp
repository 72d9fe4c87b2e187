// Every row of the kernel table, through the override of kernel_table.h.
#include "kernel_choice.h"

#include "kernel_table.h"

#include <optional>

namespace tovrin_test {

namespace {

// Empty while the library's own choice holds; else it owns the one override in force, whose end
// gives the choice back.
std::optional<tovrin::detail::ForcedKernel> &forced() {
    static std::optional<tovrin::detail::ForcedKernel> current;
    return current;
}

} // namespace

std::vector<KernelChoice> kernelChoices() {
    std::vector<KernelChoice> all;
    const tovrin::detail::KernelTable table = tovrin::detail::kernels();
    for (size_t i = 0; i < table.count; ++i) {
        // The id is the row's index, which useKernel() uses unchecked to find the row again.
        all.push_back({table.first[i].name, static_cast<int>(i)});
    }
    return all;
}

std::string useKernel(const KernelChoice &choice) {
    const tovrin::detail::Kernel &kernel = tovrin::detail::kernels().first[choice.id];
    // Ended before the check below, so a kernel that cannot run here leaves the library's choice
    // in place, not the previous kernel.
    forced().reset();
    if (!kernel.runsHere()) {
        return kernel.needs;
    }
    forced().emplace(&kernel);
    EXPECT_TRUE(forced()->forced())
        << "kernel " << kernel.name << " runs here, but the callbacks do not use it";
    return {};
}

void useDefaultKernel() {
    forced().reset();
}

} // namespace tovrin_test

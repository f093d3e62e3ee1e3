// Run-time choice of the vector kernels.
#include "arKernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace velmora {
namespace {

// One process-wide atomic holds the choice, seeded on first use from the environment or the
// processor and replaced only through useKernels.
constexpr const char *kKernelsVariable = "VELMORA_KERNELS";

Kernels fastestKernels()
{
    return processorHas(Kernels::kAvx2) ? Kernels::kAvx2 : Kernels::kScalar;
}

// Any other value of the variable leaves the choice to the processor.
Kernels initialKernels()
{
    const char *asked = std::getenv(kKernelsVariable);
    if (asked != nullptr && std::strcmp(asked, "scalar") == 0) return Kernels::kScalar;
    return fastestKernels();
}

std::atomic<Kernels> &active()
{
    // A function-local static is initialised exactly once even when threads race here, and before
    // a first useKernels call stores its own choice.
    static std::atomic<Kernels> kernels{initialKernels()};
    return kernels;
}

}  // namespace

bool processorHas(Kernels kernels)
{
#if defined(__x86_64__) || defined(__i386__)
    if (kernels == Kernels::kAvx2) return __builtin_cpu_supports("avx2");
#else
    if (kernels == Kernels::kAvx2) return false;
#endif
    return true;
}

Kernels activeKernels()
{
    // Relaxed order is enough, as the value publishes no other data.
    return active().load(std::memory_order_relaxed);
}

bool useKernels(Kernels kernels)
{
    // Checked before the store, so active() never holds a path whose instructions this processor
    // lacks.
    if (!processorHas(kernels)) return false;
    active().store(kernels, std::memory_order_relaxed);
    return true;
}

}  // namespace velmora

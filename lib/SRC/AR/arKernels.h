// The instruction set of the vector kernels (identification sampling, the
// dark test, the pose's angle search): chosen once per process from what the
// processor has, so one build runs on every x86-64. Every path gives the same
// results bit for bit.
#pragma once

namespace velmora {

enum class Kernels { kScalar, kAvx2 };

// Whether this processor (and this build) can run the path.
bool processorHas(Kernels kernels);

// The path in use: the one VELMORA_KERNELS names ("scalar" or "avx2") when the
// processor has it, otherwise the fastest it has. Read once.
Kernels activeKernels();

// Makes every later detection use kernels, for tests and benchmarks that
// compare the paths; false, and nothing changed, when the processor lacks it.
bool useKernels(Kernels kernels);

inline bool usesAvx2() { return activeKernels() == Kernels::kAvx2; }

}  // namespace velmora

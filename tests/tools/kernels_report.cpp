// Prints the vector kernels this process runs on, "scalar" or "avx2": what
// VELMORA_KERNELS and the processor leave it.
#include <cstdio>

#include "arKernels.h"

int main()
{
    std::puts(velmora::activeKernels() == velmora::Kernels::kAvx2 ? "avx2" : "scalar");
    return 0;
}

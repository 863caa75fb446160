// The kernel instruction sets without the processor-option machinery: the
// vector kernels run wherever the processor has them.
#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen {

uint32_t EnabledKernelIsa() {
    __builtin_cpu_init();
    return KernelIsa_SSE2 | (__builtin_cpu_supports("avx2") ? KernelIsa_AVX2 : 0);
}

} // namespace larkeen

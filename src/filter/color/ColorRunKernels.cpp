#include "filter/color/ColorRunKernels.h"

#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen {

// Returns the AVX2 kernel when the mask allows it on x86-64, otherwise the plain C kernel.
TColorRowKernel ColorRowKernelFor(uint32_t isa) {
#if defined(__x86_64__)
    if (isa & KernelIsa_AVX2) return color_kernels::RunRow_AVX2;
#endif
    return color_kernels::RunRow_C;
}

uint32_t ColorKernelIsa() {
    return EnabledKernelIsa();
}

} // namespace larkeen

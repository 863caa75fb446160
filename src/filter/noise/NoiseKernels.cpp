/*
 * Chooses the row kernels for a mask of instruction sets: the portable ones by default, and on
 * x86-64 the SSE2 byte kernels and the AVX2 spatial row when their bits are set.
 */
#include "filter/noise/NoiseKernels.h"

#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen {

TNoiseKernels NoiseKernelsFor(uint32_t isa) {
    using namespace noise_kernels;
    TNoiseKernels k{AddScaled_C, AddDifference_C, SpatialRow_C};
#if defined(__x86_64__)
    if (isa & KernelIsa_SSE2) {
        k.AddScaled = AddScaled_SSE2;
        k.AddDifference = AddDifference_SSE2;
    }
    if (isa & KernelIsa_AVX2) k.SpatialRow = SpatialRow_AVX2;
#endif
    return k;
}

uint32_t NoiseKernelIsa() {
    return EnabledKernelIsa();
}

} // namespace larkeen

// The pure rules of the processor options: what cpuid's bits mean, how a
// request is resolved against what the processor offers, and which kernel
// instruction sets the enabled bits allow.
#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen {

uint32_t CPUFeaturesFromCpuid(uint32_t stdFeatures, uint32_t extFeatures, bool osSupportsSSE,
                              unsigned processorCount) {
    uint32_t bits = 0;
    if (stdFeatures & (1u << 23)) bits |= CPUFeature_MMX;
    if ((stdFeatures & (1u << 25)) || (extFeatures & (1u << 22))) bits |= CPUFeature_MMX2;
    if ((stdFeatures & (1u << 25)) && osSupportsSSE) bits |= CPUFeature_SSE;
    if (extFeatures & (1u << 31)) bits |= CPUFeature_3DNow;
    if (extFeatures & (1u << 30)) bits |= CPUFeature_3DNowExt;
    if (processorCount > 1) bits |= CPUFeature_MultiProcessor;
    return bits;
}

uint32_t ResolveCPUFeatureRequest(uint32_t requested, uint32_t available) {
    struct TRule {
        uint32_t Bit, Needs;
    };
    static constexpr TRule rules[] = {
        {CPUFeature_MMX, CPUFeature_MMX},
        {CPUFeature_MMX2, CPUFeature_MMX | CPUFeature_MMX2},
        {CPUFeature_SSE, CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE},
        {CPUFeature_3DNow, CPUFeature_MMX | CPUFeature_3DNow},
        {CPUFeature_3DNowExt, CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_3DNow | CPUFeature_3DNowExt},
        {CPUFeature_MultiProcessor, CPUFeature_MultiProcessor},
    };
    uint32_t enabled = requested & available;
    uint32_t result = 0;
    for (const TRule& r : rules) {
        // Prerequisites count when requested, as the options dialog shows them.
        if ((enabled & r.Bit) && (requested & r.Needs) == r.Needs) result |= r.Bit;
    }
    return result;
}

// The option bits keep their historical meaning, but on x86-64 every
// processor runs SSE2, so MMX and MMX2 (which need no operating-system state)
// select the SSE2 integer kernels too. Only the float arithmetic, which the
// SSE bit introduced, follows the SSE bit, so switching SSE off still changes
// the arithmetic the way users expect.
uint32_t KernelIsaFor(uint32_t enabled, bool avx2Usable) {
#if defined(__x86_64__)
    if (enabled & CPUFeature_SSE) return KernelIsa_SSE2 | KernelIsa_SSE | (avx2Usable ? KernelIsa_AVX2 : 0);
    if (enabled & (CPUFeature_MMX2 | CPUFeature_3DNow | CPUFeature_MMX)) return KernelIsa_SSE2;
#endif
    return 0;
}

} // namespace larkeen

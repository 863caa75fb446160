/*
 * Picks the psychoacoustic kernel table for an instruction-set mask, preferring AVX2 on x86-64
 * builds.
 */
#include "MPEGEncoder/audio/PsycKernels.h"

#include "MPEGEncoder/audio/PsycKernelLoops.h"
#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen::mpegaudio {

const TPsycKernels& PsycKernels_Generic() {
    return kLoopKernels;
}

const TPsycKernels& PsycKernelsFor(uint32_t isa) {
#if defined(__x86_64__)
    // On other targets the AVX2 bit is ignored.
    if (isa & KernelIsa_AVX2) return PsycKernels_AVX2();
#endif
    return PsycKernels_Generic();
}

} // namespace larkeen::mpegaudio

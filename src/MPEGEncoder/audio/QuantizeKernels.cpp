/*
 * Picks the quantiser kernel table for an instruction-set mask; each variant returns its own
 * build's copy of the same loops.
 */
#include "MPEGEncoder/audio/QuantizeKernels.h"

#include "MPEGEncoder/audio/QuantizeKernelLoops.h"
#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen::mpegaudio {

const TQuantizeKernels& QuantizeKernels_Generic() {
    return kLoopQuantizeKernels;
}

const TQuantizeKernels& QuantizeKernelsFor(uint32_t isa) {
#if defined(__x86_64__)
    if (isa & KernelIsa_AVX2) return QuantizeKernels_AVX2();
#endif
    return QuantizeKernels_Generic();
}

} // namespace larkeen::mpegaudio

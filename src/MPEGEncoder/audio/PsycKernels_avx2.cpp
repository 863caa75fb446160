// The psychoacoustic kernels built for AVX2; only called after a run-time
// check. The build keeps every multiply and add separate (no fused
// multiply-add) so the results equal the portable build's.
#include "MPEGEncoder/audio/PsycKernelLoops.h"

namespace larkeen::mpegaudio {

const TPsycKernels& PsycKernels_AVX2() {
    return kLoopKernels;
}

} // namespace larkeen::mpegaudio

// The quantiser loops built for AVX2; only called after a run-time check.
#include "MPEGEncoder/audio/QuantizeKernelLoops.h"

namespace larkeen::mpegaudio {

const TQuantizeKernels& QuantizeKernels_AVX2() {
    return kLoopQuantizeKernels;
}

} // namespace larkeen::mpegaudio

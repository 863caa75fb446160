// The filterbank built for AVX2/FMA; only called after a run-time check.
#include "MPEGEncoder/audio/FilterbankLoop.h"

namespace larkeen::mpegaudio {

void AnalysisFilterbank_AVX2Impl(TPolyphaseState& state, const float* samples, int runs, float (*out)[32],
                                 const float* window, const void* folded) {
    FilterbankRuns(state, samples, runs, out, window, *static_cast<const TFoldedMatrix*>(folded));
}

} // namespace larkeen::mpegaudio

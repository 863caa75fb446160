/*
 * Runs the polyphase analysis filterbank through one of two variants: the portable loop or the
 * AVX2 build. Both read the same folded matrixing matrix, which is built once from FilterMatrix().
 * AnalysisFilterbank looks up the variant again on every call.
 */
#include "MPEGEncoder/audio/Filterbank.h"

#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/audio/FilterbankLoop.h"
#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen::mpegaudio {

namespace {

const TFoldedMatrix& Folded() {
    static const TFoldedMatrix folded = [] {
        const TFilterMatrix& m = FilterMatrix();
        TFoldedMatrix f{};
        for (int n = 0; n < 32; ++n) {
            // Folded input n = 0..16 takes row n of MT, and n = 17..31 takes row n + 16 (33..47).
            // This matches WindowRun, which forms y[n] from z[n + 16] for n >= 17. For example, n
            // = 17 reads row 33.
            const int k = n <= 16 ? n : n + 16;
            for (int i = 0; i < 32; ++i) f.F[n][i] = m.MT[k][i];
        }
        return f;
    }();
    return folded;
}

} // namespace

// Defined in MPEGAudio_Filterbank_avx2.cpp with the same folded matrix.
void AnalysisFilterbank_AVX2Impl(TPolyphaseState& state, const float* samples, int runs, float (*out)[32],
                                 const float* window, const void* folded);

void AnalysisFilterbank_Generic(TPolyphaseState& state, const float* samples, int runs, float (*out)[32]) {
    FilterbankRuns(state, samples, runs, out, kAnalysisWindow, Folded());
}

void AnalysisFilterbank_AVX2(TPolyphaseState& state, const float* samples, int runs, float (*out)[32]) {
    AnalysisFilterbank_AVX2Impl(state, samples, runs, out, kAnalysisWindow, &Folded());
}

TFilterbankFunc AnalysisFilterbankFor(uint32_t isa) {
#if defined(__x86_64__)
    // The AVX2 variant exists only in x86-64 builds. Elsewhere the mask is ignored and the
    // portable loop runs.
    if (isa & KernelIsa_AVX2) return AnalysisFilterbank_AVX2;
#endif
    return AnalysisFilterbank_Generic;
}

void AnalysisFilterbank(TPolyphaseState& state, const float* samples, int runs, float (*out)[32]) {
    // EnabledKernelIsa() is queried on each call, so the choice follows the current processor
    // options.
    AnalysisFilterbankFor(EnabledKernelIsa())(state, samples, runs, out);
}

} // namespace larkeen::mpegaudio

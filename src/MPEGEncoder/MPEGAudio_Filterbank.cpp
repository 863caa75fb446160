/*
 * Runs the MPEG audio polyphase analysis filterbank over runs of samples. It uses an AVX2
 * implementation when the CPU reports both AVX2 and FMA, and the generic one otherwise. Both read
 * the same analysis window and the same folded matrix, built once from the filter matrix.
 */
#include "MPEGEncoder/MPEGAudio_Filterbank.h"

#include "MPEGEncoder/MPEGAudio_FilterbankImpl.h"
#include "MPEGEncoder/MPEGAudio_Tables.h"

namespace larkeen::mpegaudio {

namespace {

// Row n of F takes row n of MT for n up to 16 and row n+16 after that, so n=17 reads row 33 and
// n=31 reads row 47, while rows 17..32 are never read; the static is built on first call.
const TFoldedMatrix& Folded() {
    static const TFoldedMatrix folded = [] {
        const TFilterMatrix& m = FilterMatrix();
        TFoldedMatrix f{};
        for (int n = 0; n < 32; ++n) {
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

bool HaveFilterbankAVX2() {
    // Tested once and cached for later calls.
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
}

void AnalysisFilterbank(TPolyphaseState& state, const float* samples, int runs, float (*out)[32]) {
    if (HaveFilterbankAVX2())
        AnalysisFilterbank_AVX2(state, samples, runs, out);
    else
        AnalysisFilterbank_Generic(state, samples, runs, out);
}

} // namespace larkeen::mpegaudio

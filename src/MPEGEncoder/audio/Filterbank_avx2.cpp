// The filterbank built for AVX2/FMA; only called after a run-time check.
// Two runs are matrixed together: eight independent chains of fused
// multiply-adds instead of four, each summed in the portable order.
#include <immintrin.h>

#include "MPEGEncoder/audio/FilterbankLoop.h"

namespace larkeen::mpegaudio {

namespace {

// Matrixes two runs at once with eight 8-lane accumulators. Each lane adds F[n][i] y[n] for n =
// 0..31 in increasing order, one fused multiply-add per step. That is the order MatrixRun uses, so
// the results match it bit for bit.
void MatrixTwoRuns(const float* y0, const float* y1, const TFoldedMatrix& m, float* o0, float* o1) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (int n = 0; n < 32; ++n) {
        const float* f = m.F[n];
        // Aligned loads are valid here: each F row is 128 bytes inside a 64-byte-aligned struct,
        // so offsets 0, 8, 16 and 24 floats are all 32-byte aligned.
        const __m256 f0 = _mm256_load_ps(f), f1 = _mm256_load_ps(f + 8);
        const __m256 f2 = _mm256_load_ps(f + 16), f3 = _mm256_load_ps(f + 24);
        const __m256 u = _mm256_broadcast_ss(y0 + n), v = _mm256_broadcast_ss(y1 + n);
        a0 = _mm256_fmadd_ps(f0, u, a0);
        a1 = _mm256_fmadd_ps(f1, u, a1);
        a2 = _mm256_fmadd_ps(f2, u, a2);
        a3 = _mm256_fmadd_ps(f3, u, a3);
        b0 = _mm256_fmadd_ps(f0, v, b0);
        b1 = _mm256_fmadd_ps(f1, v, b1);
        b2 = _mm256_fmadd_ps(f2, v, b2);
        b3 = _mm256_fmadd_ps(f3, v, b3);
    }
    // The output rows are only known to be float-aligned, so unaligned stores are used.
    _mm256_storeu_ps(o0, a0);
    _mm256_storeu_ps(o0 + 8, a1);
    _mm256_storeu_ps(o0 + 16, a2);
    _mm256_storeu_ps(o0 + 24, a3);
    _mm256_storeu_ps(o1, b0);
    _mm256_storeu_ps(o1 + 8, b1);
    _mm256_storeu_ps(o1 + 16, b2);
    _mm256_storeu_ps(o1 + 24, b3);
}

} // namespace

void AnalysisFilterbank_AVX2Impl(TPolyphaseState& state, const float* samples, int runs, float (*out)[32],
                                 const float* window, const void* folded) {
    const TFoldedMatrix& m = *static_cast<const TFoldedMatrix*>(folded);
    int run = 0;
    // The two WindowRun calls must stay in order. Each one writes the FIFO and moves state.Offset,
    // so y1 depends on the state y0 left behind. Only the matrixing is shared between the pair.
    for (; run + 2 <= runs; run += 2) {
        alignas(64) float y0[32], y1[32];
        WindowRun(state, samples + 32 * run, window, y0);
        WindowRun(state, samples + 32 * (run + 1), window, y1);
        MatrixTwoRuns(y0, y1, m, out[run], out[run + 1]);
    }
    // At most one run is left, when runs is odd. If runs <= 0, neither loop executes.
    for (; run < runs; ++run) {
        alignas(64) float y[32];
        WindowRun(state, samples + 32 * run, window, y);
        MatrixRun(y, m, out[run]);
    }
}

} // namespace larkeen::mpegaudio

// The filterbank loop, compiled once per instruction set (plain and AVX2/FMA).
// Everything here has internal linkage so the two builds never mix; the loops
// are written for the auto-vectoriser (fixed trip counts, contiguous rows).
// Every multiply-add is a fused one, spelt out: the AVX2 build runs each as
// one instruction and the plain build through the library, so both give the
// same bits.
#pragma once

#include <cmath>

#include "MPEGEncoder/audio/Filterbank.h"

namespace larkeen::mpegaudio {
namespace {

// Matrixing folded over the symmetries of cos((2i+1)(16-k)pi/64):
// column k and 32-k are equal, columns 48+m and 48-m are opposite, 48 is 0.
// F[n][i] for the 32 folded inputs n.
struct TFoldedMatrix {
    alignas(64) float F[32][32];
};

// Takes the next 32 samples into the FIFO and gives the 32 folded inputs of
// the matrixing (window and fold of one run).
inline void WindowRun(TPolyphaseState& state, const float* in, const float* __restrict window,
                      float* __restrict y) {
    float* __restrict x = state.X;
    const int off = state.Offset;
    for (int t = 0; t < 32; ++t) {
        const float v = in[t] * (1.0f / 32768.0f);
        x[off + 31 - t] = v;
        x[off + 31 - t + 512] = v;
    }
    alignas(64) float z[64];
    for (int k = 0; k < 64; ++k) z[k] = window[k] * x[off + k];
    for (int j = 1; j < 8; ++j) {
        const float* __restrict c = window + 64 * j;
        const float* __restrict xs = x + off + 64 * j;
        for (int k = 0; k < 64; ++k) z[k] = std::fma(c[k], xs[k], z[k]);
    }
    y[0] = z[0] + z[32];
    for (int n = 1; n < 16; ++n) y[n] = z[n] + z[32 - n];
    y[16] = z[16];
    for (int n = 17; n < 32; ++n) y[n] = z[n + 16] - z[80 - n];
    state.Offset = (off - 32) & 511;
}

// S[i] = sum over n in order of F[n][i] y[n], each step one fused multiply-add.
inline void MatrixRun(const float* __restrict y, const TFoldedMatrix& m, float* __restrict o) {
    alignas(64) float s[32] = {};
    for (int n = 0; n < 32; ++n) {
        const float yn = y[n];
        const float* __restrict f = m.F[n];
        for (int i = 0; i < 32; ++i) s[i] = std::fma(f[i], yn, s[i]);
    }
    for (int i = 0; i < 32; ++i) o[i] = s[i];
}

inline void FilterbankRuns(TPolyphaseState& state, const float* samples, int runs, float (*out)[32],
                           const float* __restrict window, const TFoldedMatrix& m) {
    for (int run = 0; run < runs; ++run) {
        alignas(64) float y[32];
        WindowRun(state, samples + 32 * run, window, y);
        MatrixRun(y, m, out[run]);
    }
}

} // namespace
} // namespace larkeen::mpegaudio

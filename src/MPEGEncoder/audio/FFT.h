// Real 1024-point FFT for the psychoacoustic analysis: a 512-point complex
// transform of the even/odd samples followed by the real-input split.
#pragma once

#include <cstdint>

namespace larkeen::mpegaudio {

constexpr int kFftComplexSize = 512;

// Tables of the transform, built once.
struct TFFTTables {
    // Input sample pair (even index / 2) that lands at each position of the
    // bit-reversed order.
    uint16_t BitReverse[kFftComplexSize];
    // Twiddles of every stage laid out one after another: stage with half
    // size h uses exp(-2 pi i t / (2h)) for t = 0..h-1 at offset h - 1.
    alignas(32) float TwRe[kFftComplexSize];
    alignas(32) float TwIm[kFftComplexSize];
    // Split twiddles exp(-2 pi i k / 1024) for k = 0..512.
    alignas(32) float SplitRe[kFftComplexSize + 8];
    alignas(32) float SplitIm[kFftComplexSize + 8];

    TFFTTables();
};
const TFFTTables& FFTTables();

// X[k] = sum x[n] exp(-2 pi i k n / 1024) for k = 0..512 (unnormalised).
// in: 1024 values; re, im: 513 values each. Runs the variant the processor
// options allow; every variant gives the same bits.
void RealFFT1024(const float* in, float* re, float* im);

} // namespace larkeen::mpegaudio

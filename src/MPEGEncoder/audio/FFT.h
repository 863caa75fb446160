// Real 1024-point FFT for the psychoacoustic analysis: a 512-point complex
// transform of the even/odd samples followed by the real-input split.
#pragma once

namespace larkeen::mpegaudio {

// X[k] = sum x[n] exp(-2 pi i k n / 1024) for k = 0..512 (unnormalised).
// in: 1024 values; re, im: 513 values each. The tables are built once.
void RealFFT1024(const float* in, float* re, float* im);

} // namespace larkeen::mpegaudio

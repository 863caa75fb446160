/*
 * Builds the tables of the 1024-point real FFT once, on first use, and passes each transform to
 * the psychoacoustic kernel set picked for the enabled instruction sets. The kernels take the
 * tables through FFTTables().
 */
#include "MPEGEncoder/audio/FFT.h"

#include <cmath>

#include "MPEGEncoder/audio/PsycKernels.h"
#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen::mpegaudio {

namespace {
constexpr int kLog2N = 9;
} // namespace

TFFTTables::TFFTTables() {
    for (int i = 0; i < kFftComplexSize; ++i) {
        int r = 0;
        // Reverses the low 9 bits of i. For example, i = 1 gives 256 and i = 3 gives 384.
        for (int b = 0; b < kLog2N; ++b) r |= ((i >> b) & 1) << (kLog2N - 1 - b);
        BitReverse[i] = static_cast<uint16_t>(r);
    }
    const double pi = std::acos(-1.0);
    for (int h = 1; h < kFftComplexSize; h <<= 1)
        for (int t = 0; t < h; ++t) {
            TwRe[h - 1 + t] = static_cast<float>(std::cos(-pi * t / h));
            TwIm[h - 1 + t] = static_cast<float>(std::sin(-pi * t / h));
        }
    // Stage h fills offsets h-1 .. 2h-2, so the largest stage (h = 256) ends at 510. Slot 511
    // belongs to no stage and is zeroed.
    TwRe[kFftComplexSize - 1] = TwIm[kFftComplexSize - 1] = 0.0f;
    for (int k = 0; k < kFftComplexSize + 8; ++k) {
        // Only k = 0..512 gets a twiddle. Slots 513..519 are zero padding past the 513 outputs.
        SplitRe[k] = k <= kFftComplexSize ? static_cast<float>(std::cos(-2.0 * pi * k / 1024.0)) : 0.0f;
        SplitIm[k] = k <= kFftComplexSize ? static_cast<float>(std::sin(-2.0 * pi * k / 1024.0)) : 0.0f;
    }
}

const TFFTTables& FFTTables() {
    // A function-local static is built once, on the first call, and the language makes that
    // initialisation thread-safe.
    static const TFFTTables tables;
    return tables;
}

void RealFFT1024(const float* in, float* re, float* im) {
    PsycKernelsFor(EnabledKernelIsa()).RealFFT1024(in, re, im);
}

} // namespace larkeen::mpegaudio

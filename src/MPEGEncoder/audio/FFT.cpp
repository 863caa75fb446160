#include "MPEGEncoder/audio/FFT.h"

#include <cmath>
#include <cstdint>

namespace larkeen::mpegaudio {

namespace {

constexpr int kN = 512; // complex size
constexpr int kLog2N = 9;

struct TFFTTables {
    uint16_t BitReverse[kN];
    // Twiddles of every stage laid out one after another: stage with half
    // size h uses exp(-2 pi i t / (2h)) for t = 0..h-1 at offset h - 1.
    alignas(32) float TwRe[kN];
    alignas(32) float TwIm[kN];
    // Split twiddles exp(-2 pi i k / 1024) for k = 0..512.
    float SplitRe[kN + 1];
    float SplitIm[kN + 1];

    TFFTTables() {
        for (int i = 0; i < kN; ++i) {
            int r = 0;
            for (int b = 0; b < kLog2N; ++b) r |= ((i >> b) & 1) << (kLog2N - 1 - b);
            BitReverse[i] = static_cast<uint16_t>(r);
        }
        const double pi = std::acos(-1.0);
        for (int h = 1; h < kN; h <<= 1)
            for (int t = 0; t < h; ++t) {
                TwRe[h - 1 + t] = static_cast<float>(std::cos(-pi * t / h));
                TwIm[h - 1 + t] = static_cast<float>(std::sin(-pi * t / h));
            }
        for (int k = 0; k <= kN; ++k) {
            SplitRe[k] = static_cast<float>(std::cos(-2.0 * pi * k / 1024.0));
            SplitIm[k] = static_cast<float>(std::sin(-2.0 * pi * k / 1024.0));
        }
    }
};

const TFFTTables& Tables() {
    static const TFFTTables tables;
    return tables;
}

// In-place radix-2 decimation in time over bit-reversed input.
void ComplexFFT512(float* __restrict re, float* __restrict im, const TFFTTables& t) {
    // First two stages together (radix 4, twiddles 1 and -i).
    for (int i = 0; i < kN; i += 4) {
        const float ar = re[i] + re[i + 1], ai = im[i] + im[i + 1];
        const float br = re[i] - re[i + 1], bi = im[i] - im[i + 1];
        const float cr = re[i + 2] + re[i + 3], ci = im[i + 2] + im[i + 3];
        const float dr = re[i + 2] - re[i + 3], di = im[i + 2] - im[i + 3];
        re[i] = ar + cr;
        im[i] = ai + ci;
        re[i + 2] = ar - cr;
        im[i + 2] = ai - ci;
        // d * (-i) = (di, -dr)
        re[i + 1] = br + di;
        im[i + 1] = bi - dr;
        re[i + 3] = br - di;
        im[i + 3] = bi + dr;
    }
    for (int h = 4; h < kN; h <<= 1) {
        const float* __restrict wr = t.TwRe + h - 1;
        const float* __restrict wi = t.TwIm + h - 1;
        for (int base = 0; base < kN; base += 2 * h) {
            float* __restrict r0 = re + base;
            float* __restrict i0 = im + base;
            float* __restrict r1 = re + base + h;
            float* __restrict i1 = im + base + h;
            for (int k = 0; k < h; ++k) {
                const float xr = r1[k] * wr[k] - i1[k] * wi[k];
                const float xi = r1[k] * wi[k] + i1[k] * wr[k];
                r1[k] = r0[k] - xr;
                i1[k] = i0[k] - xi;
                r0[k] += xr;
                i0[k] += xi;
            }
        }
    }
}

} // namespace

void RealFFT1024(const float* in, float* re, float* im) {
    const TFFTTables& t = Tables();
    alignas(32) float zr[kN];
    alignas(32) float zi[kN];
    for (int n = 0; n < kN; ++n) {
        const int r = t.BitReverse[n];
        zr[r] = in[2 * n];
        zi[r] = in[2 * n + 1];
    }
    ComplexFFT512(zr, zi, t);
    for (int k = 0; k <= kN; ++k) {
        const int a = k & (kN - 1);
        const int b = (kN - k) & (kN - 1);
        // even part (Z[a] + conj Z[b]) / 2, odd part (Z[a] - conj Z[b]) / 2i
        const float er = 0.5f * (zr[a] + zr[b]);
        const float ei = 0.5f * (zi[a] - zi[b]);
        const float or_ = 0.5f * (zi[a] + zi[b]);
        const float oi = -0.5f * (zr[a] - zr[b]);
        re[k] = er + t.SplitRe[k] * or_ - t.SplitIm[k] * oi;
        im[k] = ei + t.SplitRe[k] * oi + t.SplitIm[k] * or_;
    }
}

} // namespace larkeen::mpegaudio

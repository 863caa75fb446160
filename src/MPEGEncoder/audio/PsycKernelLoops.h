// The psychoacoustic kernels, compiled once per instruction set (plain and
// AVX2). Everything here has internal linkage so the builds never mix. The
// loops are written for the auto-vectoriser: no branches inside (both sides
// of a choice are computed and one is selected), fixed trip counts.
#pragma once

#include <cmath>

#include "MPEGEncoder/audio/FFT.h"
#include "MPEGEncoder/audio/FastMath.h"
#include "MPEGEncoder/audio/PsycKernels.h"

namespace larkeen::mpegaudio {
namespace {

constexpr int kN = kFftComplexSize;

// In-place radix-2 decimation in time over bit-reversed input.
inline void ComplexFFT512(float* __restrict re, float* __restrict im, const TFFTTables& t) {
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

// One line of the real-input split: even part (Z[a] + conj Z[b]) / 2, odd
// part (Z[a] - conj Z[b]) / 2i, X[k] = even + W^k odd.
inline void SplitLine(const float* zr, const float* zi, const TFFTTables& t, int k, int a, int b, float* re,
                      float* im) {
    const float er = 0.5f * (zr[a] + zr[b]);
    const float ei = 0.5f * (zi[a] - zi[b]);
    const float or_ = 0.5f * (zi[a] + zi[b]);
    const float oi = -0.5f * (zr[a] - zr[b]);
    re[k] = er + t.SplitRe[k] * or_ - t.SplitIm[k] * oi;
    im[k] = ei + t.SplitRe[k] * oi + t.SplitIm[k] * or_;
}

void RealFFT1024Loop(const float* __restrict in, float* __restrict re, float* __restrict im) {
    const TFFTTables& t = FFTTables();
    alignas(32) float zr[kN];
    alignas(32) float zi[kN];
    // The bit reversal is its own inverse: position m takes sample pair BitReverse[m].
    for (int m = 0; m < kN; ++m) {
        const int n = t.BitReverse[m];
        zr[m] = in[2 * n];
        zi[m] = in[2 * n + 1];
    }
    ComplexFFT512(zr, zi, t);
    SplitLine(zr, zi, t, 0, 0, 0, re, im);
    for (int k = 1; k < kN; ++k) SplitLine(zr, zi, t, k, k, kN - k, re, im);
    SplitLine(zr, zi, t, kN, 0, 0, re, im);
}

void LineSpectrumLoop(const float* __restrict re, const float* __restrict im, float energyFloor,
                      float* __restrict e, float* __restrict r, float* __restrict cs, float* __restrict sn) {
    for (int j = 1; j < kN; ++j) {
        const float en = re[j] * re[j] + im[j] * im[j];
        const bool floor = en < energyFloor;
        const float ej = floor ? energyFloor : en;
        const float rj = std::sqrt(ej);
        // rj is at least the floor's root, so the reciprocal is always finite.
        const float inv = 1.0f / rj;
        const float c = re[j] * inv, s = im[j] * inv;
        e[j] = ej;
        r[j] = rj;
        cs[j] = floor ? 1.0f : c;
        sn[j] = floor ? 0.0f : s;
    }
}

void UnpredictabilityLoop(const float* __restrict r, const float* __restrict cs, const float* __restrict sn,
                          const float* __restrict r1, const float* __restrict c1, const float* __restrict s1,
                          float* __restrict r2, float* __restrict c2, float* __restrict s2,
                          float* __restrict c) {
    for (int j = 0; j <= kN; ++j) {
        const float rp = 2.0f * r1[j] - r2[j];
        // phase 2 phi1 - phi2 as a unit vector
        const float c2p = c1[j] * c1[j] - s1[j] * s1[j];
        const float s2p = 2.0f * c1[j] * s1[j];
        const float cp = c2p * c2[j] + s2p * s2[j];
        const float sp = s2p * c2[j] - c2p * s2[j];
        const float dx = r[j] * cs[j] - rp * cp;
        const float dy = r[j] * sn[j] - rp * sp;
        const float den = r[j] + std::fabs(rp);
        // Computed even when den is 0 (then selected away).
        const float q = std::sqrt(dx * dx + dy * dy) / den;
        c[j] = den != 0.0f ? q : 0.0f;
        r2[j] = r[j];
        c2[j] = cs[j];
        s2[j] = sn[j];
    }
}

void SpreadLoop(const float* __restrict spreadT, const int32_t* first, const int32_t* end, int maskers,
                const float* __restrict eb, const float* __restrict cb, float* __restrict ecb,
                float* __restrict ct) {
    for (int j = 0; j < kSpreadStride; ++j) ecb[j] = ct[j] = 0.0f;
    for (int k = 0; k < maskers; ++k) {
        const float e = eb[k], w = cb[k];
        const float* __restrict row = spreadT + kSpreadStride * k;
        // A zero factor adds +0 to a sum that is never -0: skipping it changes no bit.
        for (int j = first[k]; j < end[k]; ++j) {
            ecb[j] += row[j] * e;
            ct[j] += row[j] * w;
        }
    }
}

void PartitionThresholdsLoop(const float* __restrict ecb, const float* __restrict ct,
                             const TPartitionConstants& k, int count, float* __restrict nb,
                             float* __restrict snr) {
    for (int j = 0; j < count; ++j) {
        const float e = ecb[j];
        // Both sides of every choice are computed, then one is selected.
        const float q = ct[j] / (e != 0.0f ? e : 1.0f);
        const float ratio = e != 0.0f ? q : 0.0f;
        const float limited = ratio < 0.05f ? 0.05f : (ratio > 0.5f ? 0.5f : ratio);
        const float g = -Log10Fast(limited) - 0.301029996f;
        const float tmn = k.Tmn[j];
        const float s = ratio > 0.05f ? tmn * g + 5.5f * (1.0f - g) : tmn;
        const float power = s >= k.MinvalDb[j] ? Exp10Fast(s * -0.1f) : k.MinvalPower[j];
        nb[j] = e * power * k.Weight[j];
        snr[j] = k.Weight[j] != 0.0f ? s : 0.0f;
    }
}

// Sum of 16 values as a vector unit adds them: halves, quarters, eighths.
inline float Sum16(const float* x) {
    float a[8], b[4];
    for (int i = 0; i < 8; ++i) a[i] = x[i] + x[i + 8];
    for (int i = 0; i < 4; ++i) b[i] = a[i] + a[i + 4];
    return (b[0] + b[2]) + (b[1] + b[3]);
}

constexpr float kSubbandMinStart = 6.0802371e13f;

// 10 log10 of the 32 subbands' energy-to-threshold ratios.
inline void SMRFromRatios(const float* __restrict ratio, float* __restrict smr) {
    for (int sb = 0; sb < 32; ++sb) smr[sb] = 10.0f * Log10Fast(ratio[sb] > 1e-30f ? ratio[sb] : 1e-30f);
}

void SubbandSMRLoop(const float* __restrict e, const float* __restrict thr, float* __restrict smr) {
    alignas(32) float ratio[32];
    for (int sb = 0; sb < 32; ++sb) {
        const float* x = e + 16 * sb;
        const float* t = thr + 16 * sb;
        const float sumE = Sum16(x) + x[16];
        const float sumThr = Sum16(t) + t[16];
        float minThr = kSubbandMinStart;
        for (int i = 0; i <= 16; ++i) minThr = t[i] < minThr ? t[i] : minThr;
        ratio[sb] = sb <= 12 ? sumE / (17.0f * minThr) : sumE / sumThr;
    }
    SMRFromRatios(ratio, smr);
}

void WindowLoop(const float* __restrict x, const float* __restrict w, float* __restrict out) {
    for (int i = 0; i < 1024; ++i) out[i] = x[i] * w[i];
}

// One line of LineThresholds (d = the larger of level and absThr).
inline float LineThreshold(float lv, float at, float& previous, bool preEcho) {
    const float d = at > lv ? at : lv;
    float t = d;
    if (preEcho) {
        t = previous < d ? previous : d;
        const float low = 0.00316f * d;
        t = low > t ? low : t;
    }
    previous = 32.0f * d;
    return t;
}

void LineThresholdsLoop(const float* __restrict level, const int32_t* __restrict part,
                        const float* __restrict absThr, float* __restrict previous, float* __restrict thr,
                        bool preEcho) {
    if (preEcho)
        for (int j = 0; j <= kN; ++j) thr[j] = LineThreshold(level[part[j]], absThr[j], previous[j], true);
    else
        for (int j = 0; j <= kN; ++j) thr[j] = LineThreshold(level[part[j]], absThr[j], previous[j], false);
}

constexpr TPsycKernels kLoopKernels{RealFFT1024Loop, LineSpectrumLoop,        UnpredictabilityLoop,
                                    SpreadLoop,      PartitionThresholdsLoop, SubbandSMRLoop,
                                    WindowLoop,      LineThresholdsLoop};

} // namespace
} // namespace larkeen::mpegaudio

// The psychoacoustic kernels built for AVX2; only called after a run-time
// check. The build keeps every multiply and add separate (no fused
// multiply-add) and the FFT below does each butterfly's operations in the
// portable order, so the results equal the portable build's bit for bit.
#include <immintrin.h>

#include <algorithm>

#include "MPEGEncoder/audio/PsycKernelLoops.h"

namespace larkeen::mpegaudio {

namespace {

// Eight complex values from interleaved pairs in[2n .. 2n + 15]: real parts
// and imaginary parts in order n .. n + 7.
inline void LoadPairs(const float* in, __m256& re, __m256& im) {
    const __m256 a = _mm256_loadu_ps(in);                              // r0 i0 r1 i1 | r2 i2 r3 i3
    const __m256 b = _mm256_loadu_ps(in + 8);                          // r4 i4 r5 i5 | r6 i6 r7 i7
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); // r0 r1 r4 r5 | r2 r3 r6 r7
    const __m256 i = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Stores four rows of eight lanes as eight groups of four: lane l's group goes
// to dst + 4 * group[l].
inline void StoreGroups(float* dst, const uint16_t* group, __m256 v0, __m256 v1, __m256 v2, __m256 v3) {
    const __m256 t0 = _mm256_unpacklo_ps(v0, v1); // 00 10 01 11 | 40 50 41 51
    const __m256 t1 = _mm256_unpackhi_ps(v0, v1); // 02 12 03 13 | ...
    const __m256 t2 = _mm256_unpacklo_ps(v2, v3);
    const __m256 t3 = _mm256_unpackhi_ps(v2, v3);
    const __m256 g0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)); // lane 0 | lane 4
    const __m256 g1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)); // lane 1 | lane 5
    const __m256 g2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 g3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    _mm_store_ps(dst + 4 * group[0], _mm256_castps256_ps128(g0));
    _mm_store_ps(dst + 4 * group[1], _mm256_castps256_ps128(g1));
    _mm_store_ps(dst + 4 * group[2], _mm256_castps256_ps128(g2));
    _mm_store_ps(dst + 4 * group[3], _mm256_castps256_ps128(g3));
    _mm_store_ps(dst + 4 * group[4], _mm256_extractf128_ps(g0, 1));
    _mm_store_ps(dst + 4 * group[5], _mm256_extractf128_ps(g1, 1));
    _mm_store_ps(dst + 4 * group[6], _mm256_extractf128_ps(g2, 1));
    _mm_store_ps(dst + 4 * group[7], _mm256_extractf128_ps(g3, 1));
}

// The bit-reversed load and the first two stages (radix 4) of the portable
// transform. Group g (positions 4g .. 4g + 3) holds the pairs n, n + 256,
// n + 128 and n + 384 with n = g bit-reversed in 7 bits, so eight consecutive
// n are read as vectors and their groups written where they belong.
void FirstStages(const float* in, float* zr, float* zi, const TFFTTables& t) {
    for (int n = 0; n < 128; n += 8) {
        __m256 x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
        LoadPairs(in + 2 * n, x0r, x0i);
        LoadPairs(in + 2 * (n + 256), x1r, x1i);
        LoadPairs(in + 2 * (n + 128), x2r, x2i);
        LoadPairs(in + 2 * (n + 384), x3r, x3i);
        const __m256 ar = _mm256_add_ps(x0r, x1r), ai = _mm256_add_ps(x0i, x1i);
        const __m256 br = _mm256_sub_ps(x0r, x1r), bi = _mm256_sub_ps(x0i, x1i);
        const __m256 cr = _mm256_add_ps(x2r, x3r), ci = _mm256_add_ps(x2i, x3i);
        const __m256 dr = _mm256_sub_ps(x2r, x3r), di = _mm256_sub_ps(x2i, x3i);
        uint16_t group[8];
        for (int l = 0; l < 8; ++l) group[l] = static_cast<uint16_t>(t.BitReverse[4 * (n + l)]);
        StoreGroups(zr, group, _mm256_add_ps(ar, cr), _mm256_add_ps(br, di), _mm256_sub_ps(ar, cr),
                    _mm256_sub_ps(br, di));
        StoreGroups(zi, group, _mm256_add_ps(ai, ci), _mm256_sub_ps(bi, dr), _mm256_sub_ps(ai, ci),
                    _mm256_add_ps(bi, dr));
    }
}

// x = b * w; b' = a - x; a' = a + x, on eight lanes.
inline void Butterfly(__m256& ar, __m256& ai, __m256& br, __m256& bi, __m256 wr, __m256 wi) {
    const __m256 xr = _mm256_sub_ps(_mm256_mul_ps(br, wr), _mm256_mul_ps(bi, wi));
    const __m256 xi = _mm256_add_ps(_mm256_mul_ps(br, wi), _mm256_mul_ps(bi, wr));
    br = _mm256_sub_ps(ar, xr);
    bi = _mm256_sub_ps(ai, xi);
    ar = _mm256_add_ps(ar, xr);
    ai = _mm256_add_ps(ai, xi);
}

// The stage with half size 4: two blocks of eight per pair of vectors.
void Stage4(float* zr, float* zi, const TFFTTables& t) {
    const __m128 w4r = _mm_loadu_ps(t.TwRe + 3), w4i = _mm_loadu_ps(t.TwIm + 3); // at offset h - 1
    const __m256 wr = _mm256_set_m128(w4r, w4r), wi = _mm256_set_m128(w4i, w4i);
    for (int base = 0; base < kN; base += 16) {
        const __m256 v1r = _mm256_load_ps(zr + base), v2r = _mm256_load_ps(zr + base + 8);
        const __m256 v1i = _mm256_load_ps(zi + base), v2i = _mm256_load_ps(zi + base + 8);
        __m256 ar = _mm256_permute2f128_ps(v1r, v2r, 0x20), br = _mm256_permute2f128_ps(v1r, v2r, 0x31);
        __m256 ai = _mm256_permute2f128_ps(v1i, v2i, 0x20), bi = _mm256_permute2f128_ps(v1i, v2i, 0x31);
        Butterfly(ar, ai, br, bi, wr, wi);
        _mm256_store_ps(zr + base, _mm256_permute2f128_ps(ar, br, 0x20));
        _mm256_store_ps(zr + base + 8, _mm256_permute2f128_ps(ar, br, 0x31));
        _mm256_store_ps(zi + base, _mm256_permute2f128_ps(ai, bi, 0x20));
        _mm256_store_ps(zi + base + 8, _mm256_permute2f128_ps(ai, bi, 0x31));
    }
}

void LaterStages(float* zr, float* zi, const TFFTTables& t) {
    for (int h = 8; h < kN; h <<= 1) {
        const float* wrow = t.TwRe + h - 1;
        const float* wirow = t.TwIm + h - 1;
        for (int base = 0; base < kN; base += 2 * h)
            for (int k = 0; k < h; k += 8) {
                __m256 ar = _mm256_load_ps(zr + base + k), ai = _mm256_load_ps(zi + base + k);
                __m256 br = _mm256_load_ps(zr + base + h + k), bi = _mm256_load_ps(zi + base + h + k);
                Butterfly(ar, ai, br, bi, _mm256_loadu_ps(wrow + k), _mm256_loadu_ps(wirow + k));
                _mm256_store_ps(zr + base + k, ar);
                _mm256_store_ps(zi + base + k, ai);
                _mm256_store_ps(zr + base + h + k, br);
                _mm256_store_ps(zi + base + h + k, bi);
            }
    }
}

inline __m256 Reversed(const float* p) {
    return _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Lines k .. k + 7 of the split (a = k, b = 512 - k) for 1 <= k <= 505.
inline void SplitLines(const float* zr, const float* zi, const TFFTTables& t, int k, float* re, float* im) {
    const __m256 half = _mm256_set1_ps(0.5f), minusHalf = _mm256_set1_ps(-0.5f);
    const __m256 ar = _mm256_loadu_ps(zr + k), ai = _mm256_loadu_ps(zi + k);
    const __m256 br = Reversed(zr + kN - k - 7), bi = Reversed(zi + kN - k - 7);
    const __m256 er = _mm256_mul_ps(half, _mm256_add_ps(ar, br));
    const __m256 ei = _mm256_mul_ps(half, _mm256_sub_ps(ai, bi));
    const __m256 or_ = _mm256_mul_ps(half, _mm256_add_ps(ai, bi));
    const __m256 oi = _mm256_mul_ps(minusHalf, _mm256_sub_ps(ar, br));
    const __m256 sr = _mm256_loadu_ps(t.SplitRe + k), si = _mm256_loadu_ps(t.SplitIm + k);
    _mm256_storeu_ps(re + k, _mm256_sub_ps(_mm256_add_ps(er, _mm256_mul_ps(sr, or_)), _mm256_mul_ps(si, oi)));
    _mm256_storeu_ps(im + k, _mm256_add_ps(_mm256_add_ps(ei, _mm256_mul_ps(sr, oi)), _mm256_mul_ps(si, or_)));
}

void RealFFT1024_AVX2(const float* __restrict in, float* __restrict re, float* __restrict im) {
    const TFFTTables& t = FFTTables();
    alignas(32) float zr[kN];
    alignas(32) float zi[kN];
    FirstStages(in, zr, zi, t);
    Stage4(zr, zi, t);
    LaterStages(zr, zi, t);
    SplitLine(zr, zi, t, 0, 0, 0, re, im);
    int k = 1;
    for (; k + 8 <= kN; k += 8) SplitLines(zr, zi, t, k, re, im);
    for (; k < kN; ++k) SplitLine(zr, zi, t, k, k, kN - k, re, im);
    SplitLine(zr, zi, t, kN, 0, 0, re, im);
}

// Transposes eight rows of eight lanes: out[i] lane r = in[r] lane i.
inline void Transpose8(__m256 (&v)[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Sums of the 17 lines of subbands sb0 .. sb0 + 7, in the order of Sum16 plus
// the 17th line; with `minimum`, also the smallest of the 17.
inline __m256 SubbandSums(const float* x, int sb0, __m256* minimum) {
    __m256 a[8];
    alignas(32) float mins[8];
    for (int r = 0; r < 8; ++r) {
        const float* row = x + 16 * (sb0 + r);
        const __m256 lo = _mm256_loadu_ps(row), hi = _mm256_loadu_ps(row + 8);
        a[r] = _mm256_add_ps(lo, hi); // a[i] = x[i] + x[i + 8]
        if (minimum) {
            // A minimum does not depend on the order it is taken in.
            const __m256 rowMin = _mm256_min_ps(lo, hi);
            __m128 q = _mm_min_ps(_mm256_castps256_ps128(rowMin), _mm256_extractf128_ps(rowMin, 1));
            q = _mm_min_ps(q, _mm_movehl_ps(q, q));
            q = _mm_min_ss(q, _mm_shuffle_ps(q, q, 1));
            q = _mm_min_ss(q, _mm_load_ss(row + 16));
            mins[r] = std::min(kSubbandMinStart, _mm_cvtss_f32(q));
        }
    }
    Transpose8(a); // a[i] lane r = row r's x[i] + x[i + 8]
    const __m256 b0 = _mm256_add_ps(a[0], a[4]), b1 = _mm256_add_ps(a[1], a[5]);
    const __m256 b2 = _mm256_add_ps(a[2], a[6]), b3 = _mm256_add_ps(a[3], a[7]);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(b0, b2), _mm256_add_ps(b1, b3));
    const __m256 last = _mm256_set_ps(x[16 * (sb0 + 7) + 16], x[16 * (sb0 + 6) + 16], x[16 * (sb0 + 5) + 16],
                                      x[16 * (sb0 + 4) + 16], x[16 * (sb0 + 3) + 16], x[16 * (sb0 + 2) + 16],
                                      x[16 * (sb0 + 1) + 16], x[16 * sb0 + 16]);
    if (minimum) *minimum = _mm256_load_ps(mins);
    return _mm256_add_ps(sum, last);
}

void SubbandSMR_AVX2(const float* __restrict e, const float* __restrict thr, float* __restrict smr) {
    alignas(32) float ratio[32];
    const __m256 seventeen = _mm256_set1_ps(17.0f);
    for (int sb0 = 0; sb0 < 32; sb0 += 8) {
        __m256 minThr;
        const __m256 sumE = SubbandSums(e, sb0, nullptr);
        const __m256 sumThr = SubbandSums(thr, sb0, &minThr);
        const __m256 againstMin = _mm256_div_ps(sumE, _mm256_mul_ps(seventeen, minThr));
        const __m256 againstSum = _mm256_div_ps(sumE, sumThr);
        // Subbands 0..12 against the smallest threshold.
        const __m256i index =
            _mm256_add_epi32(_mm256_set1_epi32(sb0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 low = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(13), index));
        _mm256_store_ps(ratio + sb0, _mm256_blendv_ps(againstSum, againstMin, low));
    }
    SMRFromRatios(ratio, smr);
}

// LineThresholds with the partition levels gathered eight lines at a time.
void LineThresholds_AVX2(const float* __restrict level, const int32_t* __restrict part,
                         const float* __restrict absThr, float* __restrict previous, float* __restrict thr,
                         bool preEcho) {
    const __m256 low = _mm256_set1_ps(0.00316f), factor = _mm256_set1_ps(32.0f);
    int j = 0;
    for (; j + 8 <= kN + 1; j += 8) {
        const __m256 lv =
            _mm256_i32gather_ps(level, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(part + j)), 4);
        const __m256 d = _mm256_max_ps(_mm256_loadu_ps(absThr + j), lv); // at > lv ? at : lv
        const __m256 prev = _mm256_loadu_ps(previous + j);
        __m256 t = d;
        if (preEcho) {
            t = _mm256_min_ps(prev, d);                  // previous < d ? previous : d
            t = _mm256_max_ps(_mm256_mul_ps(low, d), t); // low > t ? low : t
        }
        _mm256_storeu_ps(thr + j, t);
        _mm256_storeu_ps(previous + j, _mm256_mul_ps(factor, d));
    }
    for (; j <= kN; ++j) thr[j] = LineThreshold(level[part[j]], absThr[j], previous[j], preEcho);
}

constexpr TPsycKernels kAVX2Kernels{RealFFT1024_AVX2, LineSpectrumLoop,        UnpredictabilityLoop,
                                    SpreadLoop,       PartitionThresholdsLoop, SubbandSMR_AVX2,
                                    WindowLoop,       LineThresholds_AVX2};

} // namespace

const TPsycKernels& PsycKernels_AVX2() {
    return kAVX2Kernels;
}

} // namespace larkeen::mpegaudio

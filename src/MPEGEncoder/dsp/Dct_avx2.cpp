// AVX2 integer transforms: the portable arithmetic on eight 32-bit lanes,
// one row (or column) per lane, operation for operation; 32-bit multiplies,
// additions and arithmetic shifts wrap and round exactly as the portable
// code's, so the results are identical.
#include "MPEGEncoder/dsp/Kernels_avx2.h"
#include "MPEGEncoder/dsp/Simd_avx2.h"

namespace larkeen::avx2 {

namespace {

inline __m256i Add(__m256i a, __m256i b) {
    return _mm256_add_epi32(a, b);
}
inline __m256i Sub(__m256i a, __m256i b) {
    return _mm256_sub_epi32(a, b);
}
inline __m256i Mul(__m256i a, int32_t k) {
    return _mm256_mullo_epi32(a, _mm256_set1_epi32(k));
}
// For lanes whose values fit 16 bits: the pair (a, b) in one lane, and
// a * ka + b * kb from such a pair (exact, as the 32-bit expression it replaces).
inline __m256i Pair(__m256i a, __m256i b) {
    return _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA);
}
inline __m256i Dot(__m256i ab, int16_t ka, int16_t kb) {
    return _mm256_madd_epi16(
        ab, _mm256_set1_epi32(int32_t(uint16_t(ka)) | int32_t(uint32_t(uint16_t(kb)) << 16)));
}

// 8x8 transpose of 32-bit lanes.
inline void Transpose8x8(__m256i r[8]) {
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

inline void LoadWidened(const int16_t* block, __m256i v[8]) {
    for (int i = 0; i < 8; ++i) v[i] = _mm256_cvtepi16_epi32(Load128(block + 8 * i));
}

// Saturates to 16 bits and stores the eight rows.
inline void StoreNarrowed(int16_t* block, const __m256i v[8]) {
    for (int i = 0; i < 8; i += 2)
        Store256(block + 8 * i,
                 _mm256_permute4x64_epi64(_mm256_packs_epi32(v[i], v[i + 1]), _MM_SHUFFLE(3, 1, 2, 0)));
}

// ---- forward: Loeffler-Ligtenberg-Moschytz, 13-bit constants ----

template <bool Second>
inline __m256i SumScale(__m256i v) {
    if constexpr (Second)
        return DivPow2<4>(v);
    else
        return _mm256_slli_epi32(v, 1);
}

// First pass: sums * 2, products / 2^12; second: sums / 16, products / 2^17.
template <bool Second>
inline void ForwardPass(__m256i v[8]) {
    constexpr int Shift = Second ? 17 : 12;
    const __m256i tmp0 = Add(v[0], v[7]), tmp7 = Sub(v[0], v[7]);
    const __m256i tmp1 = Add(v[1], v[6]), tmp6 = Sub(v[1], v[6]);
    const __m256i tmp2 = Add(v[2], v[5]), tmp5 = Sub(v[2], v[5]);
    const __m256i tmp3 = Add(v[3], v[4]), tmp4 = Sub(v[3], v[4]);
    const __m256i tmp10 = Add(tmp0, tmp3), tmp13 = Sub(tmp0, tmp3);
    const __m256i tmp11 = Add(tmp1, tmp2), tmp12 = Sub(tmp1, tmp2);

    v[0] = SumScale<Second>(Add(tmp10, tmp11));
    v[4] = SumScale<Second>(Sub(tmp10, tmp11));
    // The products regrouped per input (e.g. z1 + tmp13 * 6270 = tmp12 * 4433
    // + tmp13 * 10703); the differences fit 16 bits for inputs within -255..255.
    const __m256i even = Pair(tmp12, tmp13);
    v[2] = DivPow2<Shift>(Dot(even, 4433, 10703));
    v[6] = DivPow2<Shift>(Dot(even, -10704, 4433));
    const __m256i p45 = Pair(tmp4, tmp5), p67 = Pair(tmp6, tmp7);
    v[1] = DivPow2<Shift>(Add(Dot(p45, 2260, 6437), Dot(p67, 9633, 11363)));
    v[3] = DivPow2<Shift>(Add(Dot(p45, -6436, -11362), Dot(p67, -2259, 9633)));
    v[5] = DivPow2<Shift>(Add(Dot(p45, 9633, 2261), Dot(p67, -11362, 6437)));
    v[7] = DivPow2<Shift>(Add(Dot(p45, -11363, 9633), Dot(p67, -6436, 2260)));
}

// ---- inverse: Chen-Wang, 11-bit constants ----

constexpr int16_t W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// Row pass: inputs << 11, DC bias 128, results >> 8. Column pass: << 8, 8192,
// first-stage products (x + 4) >> 3, results >> 14. Results saturate to 16 bits.
template <bool Column>
inline void InversePass(__m256i v[8]) {
    constexpr int Up = Column ? 8 : 11;
    constexpr int Down = Column ? 14 : 8;
    auto reduce = [](__m256i x) {
        if constexpr (Column)
            return _mm256_srai_epi32(Add(x, _mm256_set1_epi32(4)), 3);
        else
            return x;
    };
    // The inputs are 16-bit, so the rotations are pmaddwd pairs: e.g. the
    // first-stage W7 * (x4 + x5) + (W1 - W7) * x4 is W1 * x4 + W7 * x5.
    const __m256i bias = _mm256_set1_epi32(Column ? 8192 : 128);
    const __m256i p04 = Pair(v[0], v[4]), p17 = Pair(v[1], v[7]), p53 = Pair(v[5], v[3]),
                  p26 = Pair(v[2], v[6]);
    // first stage
    __m256i x4 = reduce(Dot(p17, W1, W7));
    __m256i x5 = reduce(Dot(p17, W7, -W1));
    __m256i x6 = reduce(Dot(p53, W5, W3));
    __m256i x7 = reduce(Dot(p53, W3, -W5));
    // second stage
    __m256i x8 = Add(Dot(p04, 1 << Up, 1 << Up), bias);
    __m256i x0 = Add(Dot(p04, 1 << Up, -(1 << Up)), bias);
    __m256i x2 = reduce(Dot(p26, W6, -W2));
    __m256i x3 = reduce(Dot(p26, W2, W6));
    __m256i x1 = Add(x4, x6);
    x4 = Sub(x4, x6);
    x6 = Add(x5, x7);
    x5 = Sub(x5, x7);
    // third stage
    x7 = Add(x8, x3);
    x8 = Sub(x8, x3);
    x3 = Add(x0, x2);
    x0 = Sub(x0, x2);
    const __m256i round = _mm256_set1_epi32(128);
    x2 = _mm256_srai_epi32(Add(Mul(Add(x4, x5), 181), round), 8);
    x4 = _mm256_srai_epi32(Add(Mul(Sub(x4, x5), 181), round), 8);
    // fourth stage
    v[0] = _mm256_srai_epi32(Add(x7, x1), Down);
    v[1] = _mm256_srai_epi32(Add(x3, x2), Down);
    v[2] = _mm256_srai_epi32(Add(x0, x4), Down);
    v[3] = _mm256_srai_epi32(Add(x8, x6), Down);
    v[4] = _mm256_srai_epi32(Sub(x8, x6), Down);
    v[5] = _mm256_srai_epi32(Sub(x0, x4), Down);
    v[6] = _mm256_srai_epi32(Sub(x3, x2), Down);
    v[7] = _mm256_srai_epi32(Sub(x7, x1), Down);
    const __m256i lo = _mm256_set1_epi32(-32768), hi = _mm256_set1_epi32(32767);
    for (int i = 0; i < 8; ++i) v[i] = _mm256_min_epi32(_mm256_max_epi32(v[i], lo), hi);
}

} // namespace

void ForwardDCTInt(int16_t* block) {
    __m256i v[8];
    LoadWidened(block, v);
    Transpose8x8(v); // lanes: rows
    ForwardPass<false>(v);
    Transpose8x8(v); // lanes: horizontal frequencies
    ForwardPass<true>(v);
    Transpose8x8(v); // rows: horizontal frequency, lanes: vertical
    StoreNarrowed(block, v);
}

void InverseDCT(int16_t* block) {
    __m256i v[8];
    LoadWidened(block, v);
    Transpose8x8(v); // lanes: stored rows
    InversePass<false>(v);
    Transpose8x8(v); // lanes: pixel columns
    InversePass<true>(v);
    Transpose8x8(v); // rows of pixels
    StoreNarrowed(block, v);
}

} // namespace larkeen::avx2

// SSE2 integer transforms, bit-exact with the portable ones.
//
// Each 1-D pass runs over eight rows at once (one row per 16-bit lane, after
// a transpose). Every output of a pass is an integer linear combination of
// its inputs followed by one rounding shift, so the butterflies are regrouped
// into pmaddwd pairs with combined 16-bit constants: the sums before each
// shift are the same integers as in the portable code (modulo 2^32 for the
// inverse transform, whose portable arithmetic wraps), hence the same results.
#include "MPEGEncoder/dsp/Kernels_sse2.h"
#include "MPEGEncoder/dsp/Simd_sse2.h"

namespace larkeen::sse2 {

namespace {

inline __m128i Pair(int16_t a, int16_t b) {
    return _mm_set1_epi32(int32_t(uint16_t(a)) | int32_t(uint32_t(uint16_t(b)) << 16));
}

// Pairs (a, b) of the low (H = 0) or high (H = 1) four lanes, for pmaddwd.
template <int H>
inline __m128i Interleave(__m128i a, __m128i b) {
    return H ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}

// ---- forward ----

// LLM odd part and the rotated even part as pairs of 16-bit constants
// (13-bit fixed point, e.g. 10703 = 4433 + 6270).
struct TForwardConstants {
    __m128i E2 = Pair(4433, 10703), E6 = Pair(-10704, 4433);
    __m128i O1a = Pair(2260, 6437), O1b = Pair(9633, 11363);
    __m128i O3a = Pair(-6436, -11362), O3b = Pair(-2259, 9633);
    __m128i O5a = Pair(9633, 2261), O5b = Pair(-11362, 6437);
    __m128i O7a = Pair(-11363, 9633), O7b = Pair(-6436, 2260);
};

// out[k] of one pass for eight lanes; products divided by 2^Shift toward zero.
template <int Shift>
inline __m128i Rotate(__m128i ab, __m128i cd, __m128i kab, __m128i kcd, __m128i ab2, __m128i cd2) {
    const __m128i lo = DivPow2<Shift>(_mm_add_epi32(_mm_madd_epi16(ab, kab), _mm_madd_epi16(cd, kcd)));
    const __m128i hi = DivPow2<Shift>(_mm_add_epi32(_mm_madd_epi16(ab2, kab), _mm_madd_epi16(cd2, kcd)));
    return _mm_packs_epi32(lo, hi);
}
template <int Shift>
inline __m128i Rotate2(__m128i ab, __m128i k, __m128i ab2) {
    return _mm_packs_epi32(DivPow2<Shift>(_mm_madd_epi16(ab, k)), DivPow2<Shift>(_mm_madd_epi16(ab2, k)));
}

// One forward pass over v[0..7] (inputs in place, outputs in place).
// First pass: even sums times 2, products / 2^12. Second: sums / 16, products / 2^17.
template <bool Second>
inline void ForwardPass(__m128i v[8], const TForwardConstants& k) {
    constexpr int Shift = Second ? 17 : 12;
    const __m128i s07 = _mm_add_epi16(v[0], v[7]), d07 = _mm_sub_epi16(v[0], v[7]);
    const __m128i s16 = _mm_add_epi16(v[1], v[6]), d16 = _mm_sub_epi16(v[1], v[6]);
    const __m128i s25 = _mm_add_epi16(v[2], v[5]), d25 = _mm_sub_epi16(v[2], v[5]);
    const __m128i s34 = _mm_add_epi16(v[3], v[4]), d34 = _mm_sub_epi16(v[3], v[4]);
    const __m128i t10 = _mm_add_epi16(s07, s34), t13 = _mm_sub_epi16(s07, s34);
    const __m128i t11 = _mm_add_epi16(s16, s25), t12 = _mm_sub_epi16(s16, s25);

    __m128i sum = _mm_add_epi16(t10, t11), diff = _mm_sub_epi16(t10, t11);
    if constexpr (Second) {
        // Division by 16 toward zero (the sums fit 16 bits).
        sum = _mm_srai_epi16(_mm_add_epi16(sum, _mm_srli_epi16(_mm_srai_epi16(sum, 15), 12)), 4);
        diff = _mm_srai_epi16(_mm_add_epi16(diff, _mm_srli_epi16(_mm_srai_epi16(diff, 15), 12)), 4);
    } else {
        sum = _mm_add_epi16(sum, sum);
        diff = _mm_add_epi16(diff, diff);
    }

    const __m128i e0 = _mm_unpacklo_epi16(t12, t13), e1 = _mm_unpackhi_epi16(t12, t13);
    const __m128i p0 = _mm_unpacklo_epi16(d34, d25), p1 = _mm_unpackhi_epi16(d34, d25);
    const __m128i q0 = _mm_unpacklo_epi16(d16, d07), q1 = _mm_unpackhi_epi16(d16, d07);
    v[0] = sum;
    v[4] = diff;
    v[2] = Rotate2<Shift>(e0, k.E2, e1);
    v[6] = Rotate2<Shift>(e0, k.E6, e1);
    v[1] = Rotate<Shift>(p0, q0, k.O1a, k.O1b, p1, q1);
    v[3] = Rotate<Shift>(p0, q0, k.O3a, k.O3b, p1, q1);
    v[5] = Rotate<Shift>(p0, q0, k.O5a, k.O5b, p1, q1);
    v[7] = Rotate<Shift>(p0, q0, k.O7a, k.O7b, p1, q1);
}

// ---- inverse ----

constexpr int16_t W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// v * 181 modulo 2^32 (181 = 5 * 36 + 1).
inline __m128i Mul181(__m128i v) {
    const __m128i five = _mm_add_epi32(_mm_slli_epi32(v, 2), v);
    return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(five, 5), _mm_slli_epi32(five, 2)), v);
}

// One Chen-Wang pass over four lanes (H selects the low or high half of the
// sixteen-bit inputs). Column pass: inputs << 8, bias 8192, first-stage
// products (x + 4) >> 3, results >> 14; row pass: << 11, 128, none, >> 8.
template <bool Column, int H>
inline void InverseHalf(const __m128i in[8], __m128i out[8]) {
    constexpr int16_t Up = Column ? 256 : 2048;
    constexpr int Down = Column ? 14 : 8;
    const __m128i bias = _mm_set1_epi32(Column ? 8192 : 128);
    auto reduce = [](__m128i x) {
        if constexpr (Column)
            return _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(4)), 3);
        else
            return x;
    };
    const __m128i p04 = Interleave<H>(in[0], in[4]);
    const __m128i p17 = Interleave<H>(in[1], in[7]);
    const __m128i p53 = Interleave<H>(in[5], in[3]);
    const __m128i p26 = Interleave<H>(in[2], in[6]);

    const __m128i x4 = reduce(_mm_madd_epi16(p17, Pair(W1, W7)));
    const __m128i x5 = reduce(_mm_madd_epi16(p17, Pair(W7, -W1)));
    const __m128i x6 = reduce(_mm_madd_epi16(p53, Pair(W5, W3)));
    const __m128i x7 = reduce(_mm_madd_epi16(p53, Pair(W3, -W5)));
    const __m128i x8 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(Up, Up)), bias);
    const __m128i x0 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(Up, -Up)), bias);
    const __m128i x2 = reduce(_mm_madd_epi16(p26, Pair(W6, -W2)));
    const __m128i x3 = reduce(_mm_madd_epi16(p26, Pair(W2, W6)));

    const __m128i y1 = _mm_add_epi32(x4, x6), y4 = _mm_sub_epi32(x4, x6);
    const __m128i y6 = _mm_add_epi32(x5, x7), y5 = _mm_sub_epi32(x5, x7);
    const __m128i y7 = _mm_add_epi32(x8, x3), y8 = _mm_sub_epi32(x8, x3);
    const __m128i y3 = _mm_add_epi32(x0, x2), y0 = _mm_sub_epi32(x0, x2);
    const __m128i round = _mm_set1_epi32(128);
    const __m128i y2 = _mm_srai_epi32(_mm_add_epi32(Mul181(_mm_add_epi32(y4, y5)), round), 8);
    const __m128i z4 = _mm_srai_epi32(_mm_add_epi32(Mul181(_mm_sub_epi32(y4, y5)), round), 8);

    out[0] = _mm_srai_epi32(_mm_add_epi32(y7, y1), Down);
    out[1] = _mm_srai_epi32(_mm_add_epi32(y3, y2), Down);
    out[2] = _mm_srai_epi32(_mm_add_epi32(y0, z4), Down);
    out[3] = _mm_srai_epi32(_mm_add_epi32(y8, y6), Down);
    out[4] = _mm_srai_epi32(_mm_sub_epi32(y8, y6), Down);
    out[5] = _mm_srai_epi32(_mm_sub_epi32(y0, z4), Down);
    out[6] = _mm_srai_epi32(_mm_sub_epi32(y3, y2), Down);
    out[7] = _mm_srai_epi32(_mm_sub_epi32(y7, y1), Down);
}

template <bool Column>
inline void InversePass(__m128i v[8]) {
    // Each half is narrowed at once (outputs 2k and 2k + 1 share a register),
    // which keeps fewer registers live.
    __m128i out[8], lo[4], hi[4];
    InverseHalf<Column, 0>(v, out);
    for (int i = 0; i < 4; ++i) lo[i] = _mm_packs_epi32(out[2 * i], out[2 * i + 1]);
    InverseHalf<Column, 1>(v, out);
    for (int i = 0; i < 4; ++i) hi[i] = _mm_packs_epi32(out[2 * i], out[2 * i + 1]);
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = _mm_unpacklo_epi64(lo[i], hi[i]);
        v[2 * i + 1] = _mm_unpackhi_epi64(lo[i], hi[i]);
    }
}

} // namespace

void ForwardDCTInt(int16_t* block) {
    const TForwardConstants k;
    __m128i v[8];
    for (int i = 0; i < 8; ++i) v[i] = LoadWords(block + 8 * i);
    Transpose8x8(v); // lanes: rows
    ForwardPass<false>(v, k);
    Transpose8x8(v); // lanes: horizontal frequencies
    ForwardPass<true>(v, k);
    Transpose8x8(v); // rows: horizontal frequency, lanes: vertical
    for (int i = 0; i < 8; ++i) StoreWords(block + 8 * i, v[i]);
}

void InverseDCT(int16_t* block) {
    __m128i v[8];
    for (int i = 0; i < 8; ++i) v[i] = LoadWords(block + 8 * i);
    Transpose8x8(v); // lanes: stored rows
    InversePass<false>(v);
    Transpose8x8(v); // lanes: pixel columns
    InversePass<true>(v);
    Transpose8x8(v); // rows of pixels
    for (int i = 0; i < 8; ++i) StoreWords(block + 8 * i, v[i]);
}

} // namespace larkeen::sse2

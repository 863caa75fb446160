// AVX2 quantisation and inverse quantisation (same arithmetic as the SSE2
// kernels, see FuncSet_SSE2_Quant.cpp, on twice the lanes).
#include <cmath>

#include "MPEGEncoder/dsp/Kernels_avx2.h"
#include "MPEGEncoder/dsp/Simd_avx2.h"

namespace larkeen::avx2 {

namespace {

// trunc((scale * coef + sign(coef) * round) / div) for eight coefficients.
template <int Scale>
inline __m256i QuantizeLanes(__m256i coef, const int32_t* div, const int32_t* round) {
    // Scale is 16 for intra and 128 for non-intra. ORing the coefficient's sign bit onto the
    // non-negative round adds it with that sign, and cvtt truncates toward zero. With Scale 16,
    // round 50 and div 320, coef 100 gives 1650 / 320 -> 5, and -100 gives -5.
    const __m256 c = _mm256_mul_ps(_mm256_cvtepi32_ps(coef), _mm256_set1_ps(float(Scale)));
    const __m256 sign = _mm256_and_ps(c, _mm256_set1_ps(-0.0f));
    const __m256 r = _mm256_or_ps(_mm256_cvtepi32_ps(Load256(round)), sign);
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_add_ps(c, r), _mm256_cvtepi32_ps(Load256(div))));
}

// Quantises all 64 coefficients in place, eight per pass, and returns the sum of absolute levels.
template <int Scale>
int32_t Quantize(int16_t* block, const int32_t* div, const int32_t* round) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    __m128i total = zero;
    for (int j = 0; j < 64; j += 8) {
        const __m128i coef = Load128(block + j);
        const __m256i q = QuantizeLanes<Scale>(_mm256_cvtepi16_epi32(coef), div + j, round + j);
        // Packing back to 16 bits saturates levels beyond the int16 range.
        __m128i level = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        // Coefficients that are exactly zero get level 0, whatever the rounding term produced.
        level = _mm_andnot_si128(_mm_cmpeq_epi16(coef, zero), level);
        Store128(block + j, level);
        // Multiplying each level by its sign word (-1 or 1) and adding pairs accumulates absolute
        // levels in 32-bit lanes.
        total = _mm_add_epi32(total, _mm_madd_epi16(level, _mm_or_si128(_mm_srai_epi16(level, 15), one)));
    }
    // Two shuffled adds fold the four lanes so that lane 0 holds the total.
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 0, 3, 2)));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(total);
}

// Forms full 32-bit unsigned products of 16-bit lanes. AVX2 unpacks work within each 128-bit half,
// and the later _mm256_packs_epi32 interleaves the same way, so lane order comes back intact.
inline void MulWide(__m256i a, __m256i b, __m256i& lo, __m256i& hi) {
    const __m256i l = _mm256_mullo_epi16(a, b), h = _mm256_mulhi_epu16(a, b);
    lo = _mm256_unpacklo_epi16(l, h);
    hi = _mm256_unpackhi_epi16(l, h);
}

// Intra gives (|level| * mul) >> 4, so level 3 with mul 32 gives 6. Non-intra gives ((2|level| +
// 1) * mul) >> 5, computed as |level| * 2mul + mul, so 224 >> 5 = 7. Zero levels must be masked
// because the + mul term would leave a nonzero value.
template <bool Intra>
inline __m256i DequantMagnitude(__m256i level, __m256i sign, __m256i mul) {
    const __m256i a = _mm256_sub_epi16(_mm256_xor_si256(level, sign), sign);
    __m256i lo, hi;
    if constexpr (Intra) {
        MulWide(a, mul, lo, hi);
        return _mm256_packs_epi32(_mm256_srli_epi32(lo, 4), _mm256_srli_epi32(hi, 4));
    } else {
        MulWide(a, _mm256_add_epi16(mul, mul), lo, hi);
        const __m256i zero = _mm256_setzero_si256();
        lo = _mm256_add_epi32(lo, _mm256_unpacklo_epi16(mul, zero));
        hi = _mm256_add_epi32(hi, _mm256_unpackhi_epi16(mul, zero));
        const __m256i m = _mm256_packs_epi32(_mm256_srli_epi32(lo, 5), _mm256_srli_epi32(hi, 5));
        return _mm256_andnot_si256(_mm256_cmpeq_epi16(level, zero), m);
    }
}

// Blocks are usually written by 16-byte stores just before; 16-byte loads
// let those stores forward.
inline __m256i LoadBlockHalves(const int16_t* p) {
    // Lanes 0..7 come from p and 8..15 from p + 8, the order a single 32-byte load would give.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(p)), Load128(p + 8), 1);
}

template <bool Intra, bool Mpeg1>
void Dequant(int16_t* block, const int16_t* mul) {
    // The DC is saved first because the first store overwrites block[0].
    const int16_t dc = block[0];
    __m256i parity = _mm256_setzero_si256();
    for (int j = 0; j < 64; j += 16) {
        const __m256i level = LoadBlockHalves(block + j);
        const __m256i sign = _mm256_srai_epi16(level, 15);
        __m256i m = DequantMagnitude<Intra>(level, sign, Load256(mul + j));
        // MPEG-1 makes each nonzero magnitude odd toward zero: (m - 1) | 1 turns 6 into 5 and
        // keeps 7. A 0 becomes -1, which the max with 0 returns to 0.
        if constexpr (Mpeg1) {
            const __m256i odd =
                _mm256_or_si256(_mm256_sub_epi16(m, _mm256_set1_epi16(1)), _mm256_set1_epi16(1));
            m = _mm256_max_epi16(odd, _mm256_setzero_si256());
        }
        __m256i r = _mm256_sub_epi16(_mm256_xor_si256(m, sign), sign);
        // Reconstructed values are clamped to -2048..2047.
        r = _mm256_min_epi16(_mm256_max_epi16(r, _mm256_set1_epi16(-2048)), _mm256_set1_epi16(2047));
        // For intra blocks, lane 0 gets the saved DC back before the store and before the parity
        // fold.
        if (Intra && j == 0) r = _mm256_insert_epi16(r, dc, 0); // the DC stays
        Store256(block + j, r);
        // The low bit of the XOR of all words equals the parity of their sum.
        parity = _mm256_xor_si256(parity, r);
    }
    if constexpr (!Mpeg1) {
        __m128i p = _mm_xor_si128(_mm256_castsi256_si128(parity), _mm256_extracti128_si256(parity, 1));
        p = _mm_xor_si128(p, _mm_srli_si128(p, 8));
        p = _mm_xor_si128(p, _mm_srli_si128(p, 4));
        p = _mm_xor_si128(p, _mm_srli_si128(p, 2));
        // When the coefficient sum, DC included, is even, the low bit of the last coefficient is
        // flipped (MPEG-2 mismatch control).
        if ((_mm_cvtsi128_si32(p) & 1) == 0) block[63] = int16_t(block[63] ^ 1);
    }
}

// ---- float forms: the SSE2 float kernels' operations on eight lanes at a
// time, lane by lane the same single-precision steps, so they round alike ----

inline __m128i MakeOddWords(__m128i magnitude) {
    // This is the same odd-toward-zero rule as in Dequant, applied to eight 16-bit magnitudes.
    const __m128i odd = _mm_or_si128(_mm_sub_epi16(magnitude, _mm_set1_epi16(1)), _mm_set1_epi16(1));
    return _mm_max_epi16(odd, _mm_setzero_si128());
}

// Widens eight levels per pass to 32 bits, multiplies by the pre-divided float multipliers
// (IntraMulF is IntraMul / 16, NonIntraMulF is NonIntraMul / 32) and truncates toward zero.
template <bool Intra, bool Mpeg1>
void DequantFloat(int16_t* block, const float* mul) {
    const int16_t dc = block[0];
    __m128i parity = _mm_setzero_si128();
    for (int j = 0; j < 64; j += 8) {
        const __m128i level = Load128(block + j);
        __m256i v = _mm256_cvtepi16_epi32(level);
        if constexpr (!Intra) {
            // 2 * level + sign(level)
            const __m256i neg = _mm256_srai_epi32(v, 31), pos = _mm256_cmpgt_epi32(v, _mm256_setzero_si256());
            // neg - pos is -1 for negative, +1 for positive and 0 for zero levels. So -3 becomes
            // -7, 3 becomes 7, and 0 stays 0 without masking.
            v = _mm256_add_epi32(_mm256_add_epi32(v, v), _mm256_sub_epi32(neg, pos));
        }
        const __m256i p = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_loadu_ps(mul + j)));
        __m128i r = _mm_packs_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
        // Oddification works on magnitudes, so the sign is stripped before MakeOddWords and
        // restored after.
        if constexpr (Mpeg1) {
            const __m128i sign = _mm_srai_epi16(r, 15);
            const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(r, sign), sign);
            r = _mm_sub_epi16(_mm_xor_si128(MakeOddWords(magnitude), sign), sign);
        }
        r = _mm_min_epi16(_mm_max_epi16(r, _mm_set1_epi16(-2048)), _mm_set1_epi16(2047));
        if (Intra && j == 0) r = _mm_insert_epi16(r, dc, 0); // the DC stays
        Store128(block + j, r);
        parity = _mm_xor_si128(parity, r);
    }
    if constexpr (!Mpeg1) {
        parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 8));
        parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 4));
        parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 2));
        if ((_mm_cvtsi128_si32(parity) & 1) == 0) block[63] = int16_t(block[63] ^ 1);
    }
}

} // namespace

// For count blocks stored 64 coefficients apart, takes the largest magnitude at each position
// across the blocks and scales it by that position's reciprocal limit. It returns the ceiling of
// the largest product, and all-zero input gives 0. Block 0 is always read, so count must be at
// least 1.
int32_t MinQuantizerFloat(const int16_t* blocks, const float* limitRecip, int32_t count) {
    // ceil is monotonic: the ceiling of the largest product is the largest ceiling.
    __m256 best = _mm256_setzero_ps();
    for (int j = 0; j < 64; j += 16) {
        __m256i mx = Load256(blocks + j), mn = mx;
        for (int b = 1; b < count; ++b) {
            const __m256i v = Load256(blocks + 64 * b + j);
            mx = _mm256_max_epi16(mx, v);
            mn = _mm256_min_epi16(mn, v);
        }
        // Each 16-lane half of mx and mn is widened as two 8-lane groups to line up with the float
        // reciprocals.
        for (int h = 0; h < 2; ++h) {
            const __m128i up16 = h ? _mm256_extracti128_si256(mx, 1) : _mm256_castsi256_si128(mx);
            const __m128i down16 = h ? _mm256_extracti128_si256(mn, 1) : _mm256_castsi256_si128(mn);
            // max(up, -down) is exact in integers and converts exactly.
            const __m256i m =
                _mm256_max_epi32(_mm256_cvtepi16_epi32(up16),
                                 _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_cvtepi16_epi32(down16)));
            best = _mm256_max_ps(
                best, _mm256_mul_ps(_mm256_cvtepi32_ps(m), _mm256_loadu_ps(limitRecip + j + 8 * h)));
        }
    }
    // Horizontal maximum over the eight float lanes.
    __m128 b = _mm_max_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
    b = _mm_max_ps(b, _mm_movehl_ps(b, b));
    b = _mm_max_ss(b, _mm_shuffle_ps(b, b, 1));
    return int32_t(std::ceil(_mm_cvtss_f32(b)));
}

// Multiplies by a reciprocal instead of dividing. With IntraDivRecip = 16 / div and IntraRoundF =
// round / 16, (c + round / 16) * 16 / div equals the integer path's (16c + round) / div. The
// non-intra tables scale by 128 the same way.
int32_t QuantizeFloat(int16_t* block, const float* divRecip, const float* round) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    __m128i total = zero;
    for (int j = 0; j < 64; j += 8) {
        const __m128i coef = Load128(block + j);
        const __m256 c = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(coef));
        // coef - round for negative coefficients is coef + (-round).
        const __m256 r = _mm256_xor_ps(_mm256_loadu_ps(round + j), _mm256_and_ps(c, _mm256_set1_ps(-0.0f)));
        const __m256i q =
            _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(c, r), _mm256_loadu_ps(divRecip + j)));
        __m128i level = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        // Zero coefficients again yield level 0.
        level = _mm_andnot_si128(_mm_cmpeq_epi16(coef, zero), level);
        Store128(block + j, level);
        total = _mm_add_epi32(total, _mm_madd_epi16(level, _mm_or_si128(_mm_srai_epi16(level, 15), one)));
    }
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 0, 3, 2)));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(total);
}

void DequantIntra1Float(int16_t* block, const float* mul) {
    DequantFloat<true, true>(block, mul);
}

void DequantIntra2Float(int16_t* block, const float* mul) {
    DequantFloat<true, false>(block, mul);
}

void DequantNonIntra1Float(int16_t* block, const float* mul) {
    DequantFloat<false, true>(block, mul);
}

void DequantNonIntra2Float(int16_t* block, const float* mul) {
    DequantFloat<false, false>(block, mul);
}

// For a largest magnitude m, trunc((32m - 1) / limit) + 1 is the ceiling of 32m / limit. For
// example, m = 25 and limit 100 give 799 / 100 -> 7, plus 1 is 8.
int32_t MinQuantizer(const int16_t* blocks, const int32_t* limit, int32_t count) {
    // Starting at -1 lets all-zero input, where 32m - 1 = -1 gives a negative quotient, end below
    // zero.
    __m256 best = _mm256_set1_ps(-1.0f);
    for (int j = 0; j < 64; j += 16) {
        __m256i mx = Load256(blocks + j), mn = mx;
        for (int b = 1; b < count; ++b) {
            const __m256i v = Load256(blocks + 64 * b + j);
            mx = _mm256_max_epi16(mx, v);
            mn = _mm256_min_epi16(mn, v);
        }
        for (int h = 0; h < 2; ++h) {
            const __m128i up16 = h ? _mm256_extracti128_si256(mx, 1) : _mm256_castsi256_si128(mx);
            const __m128i down16 = h ? _mm256_extracti128_si256(mn, 1) : _mm256_castsi256_si128(mn);
            const __m256i m =
                _mm256_max_epi32(_mm256_cvtepi16_epi32(up16),
                                 _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_cvtepi16_epi32(down16)));
            const __m256 num =
                _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_slli_epi32(m, 5), _mm256_set1_epi32(1)));
            best = _mm256_max_ps(best, _mm256_div_ps(num, _mm256_cvtepi32_ps(Load256(limit + j + 8 * h))));
        }
    }
    __m128 b = _mm_max_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
    b = _mm_max_ps(b, _mm_movehl_ps(b, b));
    b = _mm_max_ss(b, _mm_shuffle_ps(b, b, 1));
    // A negative maximum means every magnitude was zero, so 0 is returned.
    return _mm_cvtss_f32(b) < 0 ? 0 : _mm_cvttss_si32(b) + 1;
}

// Scale 16 with IntraDiv = a * W and Scale 128 with NonIntraDiv = 8 * a * W both reduce to 16c /
// (aW).
int32_t QuantizeIntra(int16_t* block, const int32_t* div, const int32_t* round) {
    return Quantize<16>(block, div, round);
}

int32_t QuantizeNonIntra(int16_t* block, const int32_t* div, const int32_t* round) {
    return Quantize<128>(block, div, round);
}

// Suffix 1 applies MPEG-1 oddification, and suffix 2 applies MPEG-2 mismatch control.
void DequantIntra1(int16_t* block, const int16_t* mul) {
    Dequant<true, true>(block, mul);
}

void DequantIntra2(int16_t* block, const int16_t* mul) {
    Dequant<true, false>(block, mul);
}

void DequantNonIntra1(int16_t* block, const int16_t* mul) {
    Dequant<false, true>(block, mul);
}

void DequantNonIntra2(int16_t* block, const int16_t* mul) {
    Dequant<false, false>(block, mul);
}

} // namespace larkeen::avx2

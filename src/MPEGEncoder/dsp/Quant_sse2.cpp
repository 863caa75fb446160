// SSE2 quantisation and inverse quantisation.
//
// The quantisers divide in single precision: numerator and divisor are
// integers below 2^24, so both convert exactly, the quotient is correctly
// rounded and it cannot round up across an integer (that would need a
// numerator of 2^24 or more). Truncating it gives the integer quotient.
#include <cmath>

#include "MPEGEncoder/dsp/Kernels_sse2.h"
#include "MPEGEncoder/dsp/Simd_sse2.h"

namespace larkeen::sse2 {

namespace {

inline __m128i LoadInts(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// trunc((scale * coef + sign(coef) * round) / div) for four signed coefficients.
template <int Scale>
inline __m128i QuantizeLanes(__m128i coef, const int32_t* div, const int32_t* round) {
    const __m128 c = _mm_mul_ps(_mm_cvtepi32_ps(coef), _mm_set1_ps(float(Scale)));
    const __m128 sign = _mm_and_ps(c, _mm_set1_ps(-0.0f));
    const __m128 r = _mm_or_ps(_mm_cvtepi32_ps(LoadInts(round)), sign);
    return _mm_cvttps_epi32(_mm_div_ps(_mm_add_ps(c, r), _mm_cvtepi32_ps(LoadInts(div))));
}

template <int Scale>
int32_t Quantize(int16_t* block, const int32_t* div, const int32_t* round) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    __m128i total = zero;
    for (int j = 0; j < 64; j += 8) {
        const __m128i coef = LoadWords(block + j);
        __m128i level = _mm_packs_epi32(QuantizeLanes<Scale>(WidenLo(coef), div + j, round + j),
                                        QuantizeLanes<Scale>(WidenHi(coef), div + j + 4, round + j + 4));
        level = _mm_andnot_si128(_mm_cmpeq_epi16(coef, zero), level);
        StoreWords(block + j, level);
        // |level| summed in pairs; 32 bits hold |-32768| too.
        total = _mm_add_epi32(total, _mm_madd_epi16(level, _mm_or_si128(_mm_srai_epi16(level, 15), one)));
    }
    return SumLanes32(total);
}

// |value| of 16-bit lanes as unsigned (0..32768), given their sign masks.
inline __m128i AbsWords(__m128i v, __m128i sign) {
    return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
}

// Unsigned 16 x 16 -> 32-bit products of the low and high four lanes.
inline void MulWide(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
    const __m128i l = _mm_mullo_epi16(a, b), h = _mm_mulhi_epu16(a, b);
    lo = _mm_unpacklo_epi16(l, h);
    hi = _mm_unpackhi_epi16(l, h);
}

// An even nonzero magnitude moves one step toward zero.
inline __m128i MakeOddWords(__m128i magnitude) {
    const __m128i odd = _mm_or_si128(_mm_sub_epi16(magnitude, _mm_set1_epi16(1)), _mm_set1_epi16(1));
    return _mm_max_epi16(odd, _mm_setzero_si128());
}

// Applies the sign and saturates to -2048..2047.
inline __m128i SignedCoef(__m128i magnitude, __m128i sign) {
    const __m128i v = _mm_sub_epi16(_mm_xor_si128(magnitude, sign), sign);
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-2048)), _mm_set1_epi16(2047));
}

// Magnitudes |level| * mul >> 4 (intra) or ((2|level| + 1) * mul) >> 5
// (non-intra, zero for level 0), saturated to 32767, which saturates to the
// same coefficient as the exact value.
template <bool Intra>
inline __m128i DequantMagnitude(__m128i level, __m128i sign, __m128i mul) {
    const __m128i a = AbsWords(level, sign);
    __m128i lo, hi;
    if constexpr (Intra) {
        MulWide(a, mul, lo, hi);
        return _mm_packs_epi32(_mm_srli_epi32(lo, 4), _mm_srli_epi32(hi, 4));
    } else {
        MulWide(a, _mm_add_epi16(mul, mul), lo, hi);
        const __m128i zero = _mm_setzero_si128();
        lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(mul, zero));
        hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(mul, zero));
        const __m128i m = _mm_packs_epi32(_mm_srli_epi32(lo, 5), _mm_srli_epi32(hi, 5));
        return _mm_andnot_si128(_mm_cmpeq_epi16(level, zero), m);
    }
}

template <bool Intra, bool Mpeg1>
void Dequant(int16_t* block, const int16_t* mul) {
    __m128i parity = _mm_setzero_si128();
    for (int j = 0; j < 64; j += 8) {
        const __m128i level = LoadWords(block + j);
        const __m128i sign = _mm_srai_epi16(level, 15);
        __m128i m = DequantMagnitude<Intra>(level, sign, LoadWords(mul + j));
        if constexpr (Mpeg1) m = MakeOddWords(m);
        __m128i r = SignedCoef(m, sign);
        if (Intra && j == 0) r = _mm_insert_epi16(r, block[0], 0); // the DC stays
        StoreWords(block + j, r);
        parity = _mm_xor_si128(parity, r);
    }
    if constexpr (!Mpeg1) {
        // Mismatch control: the sum's parity is the parity of the lowest bits.
        parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 8));
        parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 4));
        parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 2));
        if ((_mm_cvtsi128_si32(parity) & 1) == 0) block[63] = int16_t(block[63] ^ 1);
    }
}

// ---- float forms: the portable float kernels' single-precision operations
// lane by lane, so they round identically ----

inline __m128 LoadFloats(const float* p) {
    return _mm_loadu_ps(p);
}

inline __m128 SignBit(__m128 v) {
    return _mm_and_ps(v, _mm_set1_ps(-0.0f));
}

// Sign-extended 16-bit lanes as float (low or high four).
inline __m128 FloatLanes(__m128i v, int h) {
    return _mm_cvtepi32_ps(h ? WidenHi(v) : WidenLo(v));
}

template <bool Intra, bool Mpeg1>
void DequantFloat(int16_t* block, const float* mul) {
    __m128i parity = _mm_setzero_si128();
    for (int j = 0; j < 64; j += 8) {
        const __m128i level = LoadWords(block + j);
        __m128i p[2];
        for (int h = 0; h < 2; ++h) {
            __m128i v = h ? WidenHi(level) : WidenLo(level);
            if constexpr (!Intra) {
                // 2 * level + sign(level)
                const __m128i neg = _mm_srai_epi32(v, 31), pos = _mm_cmpgt_epi32(v, _mm_setzero_si128());
                v = _mm_add_epi32(_mm_add_epi32(v, v), _mm_sub_epi32(neg, pos));
            }
            p[h] = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(v), LoadFloats(mul + j + 4 * h)));
        }
        __m128i r = _mm_packs_epi32(p[0], p[1]);
        const __m128i sign = _mm_srai_epi16(r, 15);
        if constexpr (Mpeg1) r = _mm_sub_epi16(_mm_xor_si128(MakeOddWords(AbsWords(r, sign)), sign), sign);
        r = _mm_min_epi16(_mm_max_epi16(r, _mm_set1_epi16(-2048)), _mm_set1_epi16(2047));
        if (Intra && j == 0) r = _mm_insert_epi16(r, block[0], 0); // the DC stays
        StoreWords(block + j, r);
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

int32_t MinQuantizer(const int16_t* blocks, const int32_t* limit, int32_t count) {
    // max over positions of ceil(32 m / L) = trunc((32 m - 1) / L) + 1 for m > 0;
    // positions with m = 0 give a negative quotient and drop out of the maximum.
    __m128 best = _mm_set1_ps(-1.0f);
    for (int j = 0; j < 64; j += 8) {
        __m128i mx = LoadWords(blocks + j), mn = mx;
        for (int b = 1; b < count; ++b) {
            const __m128i v = LoadWords(blocks + 64 * b + j);
            mx = _mm_max_epi16(mx, v);
            mn = _mm_min_epi16(mn, v);
        }
        for (int h = 0; h < 2; ++h) {
            const __m128 up = _mm_cvtepi32_ps(h ? WidenHi(mx) : WidenLo(mx));
            const __m128 down = _mm_cvtepi32_ps(h ? WidenHi(mn) : WidenLo(mn));
            const __m128 m = _mm_max_ps(up, _mm_sub_ps(_mm_setzero_ps(), down));
            const __m128 num = _mm_sub_ps(_mm_mul_ps(m, _mm_set1_ps(32.0f)), _mm_set1_ps(1.0f));
            best = _mm_max_ps(best, _mm_div_ps(num, _mm_cvtepi32_ps(LoadInts(limit + j + 4 * h))));
        }
    }
    best = _mm_max_ps(best, _mm_movehl_ps(best, best));
    best = _mm_max_ss(best, _mm_shuffle_ps(best, best, 1));
    const float q = _mm_cvtss_f32(best);
    return q < 0 ? 0 : _mm_cvttss_si32(best) + 1;
}

int32_t QuantizeIntra(int16_t* block, const int32_t* div, const int32_t* round) {
    return Quantize<16>(block, div, round);
}

int32_t QuantizeNonIntra(int16_t* block, const int32_t* div, const int32_t* round) {
    return Quantize<128>(block, div, round);
}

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

int32_t MinQuantizerFloat(const int16_t* blocks, const float* limitRecip, int32_t count) {
    // ceil is monotonic: the ceiling of the largest product is the largest ceiling.
    __m128 best = _mm_setzero_ps();
    for (int j = 0; j < 64; j += 8) {
        __m128i mx = LoadWords(blocks + j), mn = mx;
        for (int b = 1; b < count; ++b) {
            const __m128i v = LoadWords(blocks + 64 * b + j);
            mx = _mm_max_epi16(mx, v);
            mn = _mm_min_epi16(mn, v);
        }
        for (int h = 0; h < 2; ++h) {
            const __m128 m = _mm_max_ps(FloatLanes(mx, h), _mm_sub_ps(_mm_setzero_ps(), FloatLanes(mn, h)));
            best = _mm_max_ps(best, _mm_mul_ps(m, LoadFloats(limitRecip + j + 4 * h)));
        }
    }
    best = _mm_max_ps(best, _mm_movehl_ps(best, best));
    best = _mm_max_ss(best, _mm_shuffle_ps(best, best, 1));
    return int32_t(std::ceil(_mm_cvtss_f32(best)));
}

int32_t QuantizeFloat(int16_t* block, const float* divRecip, const float* round) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    __m128i total = zero;
    for (int j = 0; j < 64; j += 8) {
        const __m128i coef = LoadWords(block + j);
        __m128i q[2];
        for (int h = 0; h < 2; ++h) {
            const __m128 c = FloatLanes(coef, h);
            // coef - round for negative coefficients is coef + (-round).
            const __m128 r = _mm_xor_ps(LoadFloats(round + j + 4 * h), SignBit(c));
            q[h] = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(c, r), LoadFloats(divRecip + j + 4 * h)));
        }
        __m128i level = _mm_andnot_si128(_mm_cmpeq_epi16(coef, zero), _mm_packs_epi32(q[0], q[1]));
        StoreWords(block + j, level);
        total = _mm_add_epi32(total, _mm_madd_epi16(level, _mm_or_si128(_mm_srai_epi16(level, 15), one)));
    }
    return SumLanes32(total);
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

} // namespace larkeen::sse2

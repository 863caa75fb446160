// Small SSE2 building blocks shared by the SSE2 kernel files. Everything has
// internal linkage so that files compiled for other instruction sets can
// include it without mixing code generated for different targets.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace larkeen::sse2 {
namespace {

inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline void Store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void Store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
// Two 8-byte rows in one register (first row in the low half).
inline __m128i Load8x2(const uint8_t* p, ptrdiff_t stride) {
    return _mm_unpacklo_epi64(Load8(p), Load8(p + stride));
}
inline void Store8x2(uint8_t* p, ptrdiff_t stride, __m128i v) {
    Store8(p, v);
    Store8(p + stride, _mm_unpackhi_epi64(v, v));
}
inline __m128i LoadWords(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreWords(int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Sum of the four 32-bit lanes / of the two 64-bit lanes.
inline int32_t SumLanes32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}
inline int32_t SumLanes64(__m128i v) {
    return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v)));
}

// (a + b + c + d + 2) >> 2 from two pavgb levels: the rounding of the first
// level is undone where it would round up twice. A row's state is its
// horizontal average and which pairs had an odd sum.
struct THalfRow {
    __m128i Avg, Odd;
};
inline THalfRow HalfRow(__m128i left, __m128i right) {
    return {_mm_avg_epu8(left, right), _mm_xor_si128(left, right)};
}
inline __m128i QuarterAverage(const THalfRow& top, const THalfRow& bottom) {
    const __m128i rounded = _mm_avg_epu8(top.Avg, bottom.Avg);
    const __m128i twice =
        _mm_and_si128(_mm_or_si128(top.Odd, bottom.Odd), _mm_xor_si128(top.Avg, bottom.Avg));
    return _mm_sub_epi8(rounded, _mm_and_si128(twice, _mm_set1_epi8(1)));
}

// Sign-extends the low / high four 16-bit lanes to 32 bits.
inline __m128i WidenLo(__m128i v) {
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}
inline __m128i WidenHi(__m128i v) {
    return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

// Division toward zero by 2^n of signed 32-bit lanes.
template <int N>
inline __m128i DivPow2(__m128i v) {
    const __m128i bias = _mm_srli_epi32(_mm_srai_epi32(v, 31), 32 - N);
    return _mm_srai_epi32(_mm_add_epi32(v, bias), N);
}

// 8x8 transpose of 16-bit lanes, rows in r[0..7].
inline void Transpose8x8(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

} // namespace
} // namespace larkeen::sse2

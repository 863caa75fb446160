// AVX2 building blocks for the *_avx2.cpp kernel files only (internal linkage:
// nothing here may end up in code built for the baseline).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace larkeen::avx2 {
namespace {

inline __m128i Load128(const void* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m256i Load256(const void* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store128(void* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline void Store256(void* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// Two 16-byte rows: the first in the low half.
inline __m256i LoadRows(const uint8_t* p, ptrdiff_t stride) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(p)), Load128(p + stride), 1);
}
inline void StoreRows(uint8_t* p, ptrdiff_t stride, __m256i v) {
    Store128(p, _mm256_castsi256_si128(v));
    Store128(p + stride, _mm256_extracti128_si256(v, 1));
}

inline int32_t SumLanes32(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}
inline int32_t SumLanes64(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si32(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s)));
}

// (a + b + c + d + 2) >> 2 from two pavgb levels (see FuncSet_SSE2_Simd.h).
struct THalfRows {
    __m256i Avg, Odd;
};
struct THalfRow {
    __m128i Avg, Odd;
};
inline THalfRows HalfRows(__m256i left, __m256i right) {
    return {_mm256_avg_epu8(left, right), _mm256_xor_si256(left, right)};
}
inline __m256i QuarterAverage(const THalfRows& top, const THalfRows& bottom) {
    const __m256i rounded = _mm256_avg_epu8(top.Avg, bottom.Avg);
    const __m256i twice =
        _mm256_and_si256(_mm256_or_si256(top.Odd, bottom.Odd), _mm256_xor_si256(top.Avg, bottom.Avg));
    return _mm256_sub_epi8(rounded, _mm256_and_si256(twice, _mm256_set1_epi8(1)));
}
inline THalfRow HalfRows(__m128i left, __m128i right) {
    return {_mm_avg_epu8(left, right), _mm_xor_si128(left, right)};
}
inline __m128i QuarterAverage(const THalfRow& top, const THalfRow& bottom) {
    const __m128i rounded = _mm_avg_epu8(top.Avg, bottom.Avg);
    const __m128i twice =
        _mm_and_si128(_mm_or_si128(top.Odd, bottom.Odd), _mm_xor_si128(top.Avg, bottom.Avg));
    return _mm_sub_epi8(rounded, _mm_and_si128(twice, _mm_set1_epi8(1)));
}

// Division toward zero by 2^n of signed 32-bit lanes.
template <int N>
inline __m256i DivPow2(__m256i v) {
    const __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(v, 31), 32 - N);
    return _mm256_srai_epi32(_mm256_add_epi32(v, bias), N);
}

} // namespace
} // namespace larkeen::avx2

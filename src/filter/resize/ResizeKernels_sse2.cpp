// SSE2 tap sums (the x86-64 baseline). Loads never reach past the last source
// pixel of a row or the last byte of a row, and stores never past the
// destination pixel being written.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>

#include "filter/resize/ResizeKernels.h"

namespace larkeen::resize_kernels {

namespace {

// Two neighbouring pixels as 16-bit (b0 b1 g0 g1 r0 r1 x x); madd with a tap
// pair then gives (b, g, r, x) sums.
inline __m128i PixelPair(const uint8_t* p, const uint8_t* rowEnd) {
    __m128i v;
    if (rowEnd - p >= 8) {
        v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else {
        uint8_t tmp[8] = {};
        std::memcpy(tmp, p, 6);
        v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tmp));
    }
    const __m128i w = _mm_unpacklo_epi8(v, _mm_setzero_si128());
    return _mm_unpacklo_epi16(w, _mm_srli_si128(w, 6));
}

// One pixel as (b 0 g 0 r 0 0 0).
inline __m128i SinglePixel(const uint8_t* p) {
    const __m128i v = _mm_cvtsi32_si128(int(p[0]) | int(p[1]) << 8 | int(p[2]) << 16);
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), _mm_setzero_si128());
}

inline void StorePixel(uint8_t* dst, __m128i sums) {
    const __m128i v = _mm_srai_epi32(sums, 14);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
    const uint32_t bgr = uint32_t(_mm_cvtsi128_si32(bytes));
    dst[0] = uint8_t(bgr);
    dst[1] = uint8_t(bgr >> 8);
    dst[2] = uint8_t(bgr >> 16);
}

// 16 bytes from rows p, p + pitch, ... weighted by the tap pairs.
inline __m128i VerticalChunk(const uint8_t* p, ptrdiff_t pitch, const int32_t* pairs, int32_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    int32_t k = 0;
    for (; k + 1 < count; k += 2, p += 2 * pitch) {
        const __m128i t = _mm_set1_epi32(pairs[k / 2]);
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pitch));
        const __m128i lo = _mm_unpacklo_epi8(r0, r1), hi = _mm_unpackhi_epi8(r0, r1);
        a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), t));
        a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), t));
        a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), t));
        a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), t));
    }
    if (k < count) {
        const __m128i t = _mm_set1_epi32(pairs[k / 2]); // high tap is 0
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lo = _mm_unpacklo_epi8(r0, zero), hi = _mm_unpackhi_epi8(r0, zero);
        a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(lo, zero), t));
        a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(lo, zero), t));
        a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(hi, zero), t));
        a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(hi, zero), t));
    }
    // An arithmetic shift floors where the rule truncates; both clamp to 0 below zero.
    const __m128i w0 = _mm_packs_epi32(_mm_srai_epi32(a0, 14), _mm_srai_epi32(a1, 14));
    const __m128i w1 = _mm_packs_epi32(_mm_srai_epi32(a2, 14), _mm_srai_epi32(a3, 14));
    return _mm_packus_epi16(w0, w1);
}

} // namespace

void HorizontalRow_SSE2(uint8_t* dst, const uint8_t* src, int32_t srcWidth, const TTaps& list) {
    if (!list.Narrow) return HorizontalRow_Scalar(dst, src, srcWidth, list);
    const uint8_t* rowEnd = src + ptrdiff_t(srcWidth) * 3;
    for (int32_t i = 0; i < list.Count; ++i) {
        const auto& e = list.Entries[i];
        const int32_t* pairs = list.Pairs + e.PairOffset;
        const uint8_t* p = src + ptrdiff_t(e.First) * 3;
        __m128i sums = _mm_setzero_si128();
        int32_t k = 0;
        for (; k + 1 < e.Count; k += 2, p += 6)
            sums = _mm_add_epi32(sums, _mm_madd_epi16(PixelPair(p, rowEnd), _mm_set1_epi32(pairs[k / 2])));
        if (k < e.Count)
            sums = _mm_add_epi32(sums, _mm_madd_epi16(SinglePixel(p), _mm_set1_epi32(pairs[k / 2])));
        StorePixel(dst, sums);
        dst += 3;
    }
}

void VerticalRow_SSE2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int32_t rowBytes, const TTaps& list,
                      const TResizeContributorList::TEntry& entry) {
    if (!list.Narrow || rowBytes < 16) return VerticalRow_Scalar(dst, src, pitch, rowBytes, list, entry);
    const int32_t* pairs = list.Pairs + entry.PairOffset;
    for (int32_t x = 0;; x += 16) {
        // The last chunk is moved back to end at the row's end; the bytes it
        // repeats come out the same.
        if (x > rowBytes - 16) x = rowBytes - 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                         VerticalChunk(src + x, pitch, pairs, entry.Count));
        if (x == rowBytes - 16) break;
    }
}

} // namespace larkeen::resize_kernels
#endif

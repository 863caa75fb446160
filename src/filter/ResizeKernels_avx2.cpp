// AVX2 tap sums, chosen at run time. Same bounds as the SSE2 kernels: no load
// past the last source pixel of a row or the last byte of a row, no store past
// the pixel being written.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#include "filter/ResizeKernels.h"

namespace larkeen::resize_kernels {

namespace {

// Pixels 0,1 of a group of four in the low lane and 2,3 in the high lane,
// each lane as 16-bit (b0 b1 g0 g1 r0 r1 x x).
inline __m256i PixelQuad(const uint8_t* p, const uint8_t* rowEnd) {
    // All four pixels take 12 bytes, but the vector load reads 16.
    __m128i v;
    if (rowEnd - p >= 16) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        // Near the row end only the 12 pixel bytes are copied and the rest stays zero, so nothing
        // past rowEnd is read.
        uint8_t tmp[16] = {};
        std::memcpy(tmp, p, 12);
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tmp));
    }
    // The high lane gets the same bytes moved down by 6, which puts pixels 2 and 3 at its start.
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(v), _mm_srli_si128(v, 6), 1);
    const __m256i w = _mm256_unpacklo_epi8(both, _mm256_setzero_si256());
    // Each channel of one pixel sits next to the same channel of the following pixel, so one madd
    // against a weight pair sums two taps.
    return _mm256_unpacklo_epi16(w, _mm256_srli_si256(w, 6));
}

// Handles two pixels the same way with an 8-byte load, copying only 6 bytes near the row end.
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

inline __m128i SinglePixel(const uint8_t* p) {
    // Reads exactly three bytes, so a final tap never reaches past the pixel.
    const __m128i v = _mm_cvtsi32_si128(int(p[0]) | int(p[1]) << 8 | int(p[2]) << 16);
    // Each channel gets a zero partner, so the madd uses only the low weight of the pair.
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), _mm_setzero_si128());
}

// Produces 32 output bytes from count rows starting at p. Bytes of two consecutive rows are
// interleaved so that each madd applies both weights of a pair; an odd last row is paired with
// zeros.
inline __m256i VerticalChunk(const uint8_t* p, ptrdiff_t pitch, const int32_t* pairs, int32_t count) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    int32_t k = 0;
    for (; k + 1 < count; k += 2, p += 2 * pitch) {
        // Every lane gets the same two weights for rows k and k+1.
        const __m256i t = _mm256_set1_epi32(pairs[k / 2]);
        const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pitch));
        const __m256i lo = _mm256_unpacklo_epi8(r0, r1), hi = _mm256_unpackhi_epi8(r0, r1);
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), t));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), t));
        a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), t));
        a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), t));
    }
    if (k < count) {
        const __m256i t = _mm256_set1_epi32(pairs[k / 2]);
        const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i lo = _mm256_unpacklo_epi8(r0, zero), hi = _mm256_unpackhi_epi8(r0, zero);
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(lo, zero), t));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(lo, zero), t));
        a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(hi, zero), t));
        a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(hi, zero), t));
    }
    // The unpacks and packs work per 128-bit lane in the same order, so the
    // bytes come back in place.
    const __m256i w0 = _mm256_packs_epi32(_mm256_srai_epi32(a0, 14), _mm256_srai_epi32(a1, 14));
    const __m256i w1 = _mm256_packs_epi32(_mm256_srai_epi32(a2, 14), _mm256_srai_epi32(a3, 14));
    return _mm256_packus_epi16(w0, w1);
}

} // namespace

void HorizontalRow_AVX2(uint8_t* dst, const uint8_t* src, int32_t srcWidth,
                        const TResizeContributorList& list) {
    // Lists that are not Narrow take the scalar path.
    if (!list.Narrow) return HorizontalRow_Scalar(dst, src, srcWidth, list);
    const uint8_t* rowEnd = src + ptrdiff_t(srcWidth) * 3;
    for (const auto& e : list.Entries) {
        const int32_t* pairs = list.Pairs.data() + e.PairOffset;
        const uint8_t* p = src + ptrdiff_t(e.First) * 3;
        __m256i wide = _mm256_setzero_si256();
        int32_t k = 0;
        // Each step takes four taps: the weights for taps k and k+1 go in the low lane and those
        // for k+2 and k+3 in the high lane.
        for (; k + 3 < e.Count; k += 4, p += 12) {
            const __m256i t =
                _mm256_inserti128_si256(_mm256_set1_epi32(pairs[k / 2]), _mm_set1_epi32(pairs[k / 2 + 1]), 1);
            wide = _mm256_add_epi32(wide, _mm256_madd_epi16(PixelQuad(p, rowEnd), t));
        }
        // Both lanes hold partial sums per channel and are added into one.
        __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        // The tail of one to three taps uses pairs first, then a single pixel.
        if (k + 1 < e.Count) {
            sums = _mm_add_epi32(sums, _mm_madd_epi16(PixelPair(p, rowEnd), _mm_set1_epi32(pairs[k / 2])));
            k += 2;
            p += 6;
        }
        if (k < e.Count)
            sums = _mm_add_epi32(sums, _mm_madd_epi16(SinglePixel(p), _mm_set1_epi32(pairs[k / 2])));
        const __m128i v = _mm_srai_epi32(sums, 14);
        // The low three bytes are the channels in source order.
        const uint32_t bgr = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), v)));
        dst[0] = uint8_t(bgr);
        dst[1] = uint8_t(bgr >> 8);
        dst[2] = uint8_t(bgr >> 16);
        dst += 3;
    }
}

void VerticalRow_AVX2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int32_t rowBytes,
                      const TResizeContributorList& list, const TResizeContributorList::TEntry& entry) {
    // Rows under 32 bytes cannot hold one full chunk, so they go to SSE2, as do lists that are not
    // Narrow.
    if (!list.Narrow || rowBytes < 32) return VerticalRow_SSE2(dst, src, pitch, rowBytes, list, entry);
    const int32_t* pairs = list.Pairs.data() + entry.PairOffset;
    for (int32_t x = 0;; x += 32) {
        // The last chunk is pulled back to end exactly at the row end and overlaps the previous
        // one. For example, rowBytes 70 gives x = 0, 32, then 38.
        if (x > rowBytes - 32) x = rowBytes - 32;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                            VerticalChunk(src + x, pitch, pairs, entry.Count));
        if (x == rowBytes - 32) break;
    }
}

} // namespace larkeen::resize_kernels
#endif

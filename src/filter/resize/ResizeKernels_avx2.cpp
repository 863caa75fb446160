// AVX2 tap sums, chosen at run time. Same bounds as the SSE2 kernels: no load
// past the last source pixel of a row or the last byte of a row, no store past
// the pixel being written.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#include "filter/resize/ResizeKernels.h"

namespace larkeen::resize_kernels {

namespace {

// Four pixels of a row arranged for one madd with a broadcast pair of tap
// pairs: low lane (b0 b1 b2 b3 g0 g1 g2 g3), high lane (r0 r1 r2 r3 0 0 0 0),
// as 16-bit. Only the `pixels` still belonging to the entry are read from
// near the row's end.
inline __m256i PixelQuad(const uint8_t* p, const uint8_t* rowEnd, int32_t pixels) {
    __m128i v;
    if (rowEnd - p >= 16) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        uint8_t tmp[16] = {};
        std::memcpy(tmp, p, size_t(pixels < 4 ? pixels : 4) * 3);
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tmp));
    }
    const __m256i order = _mm256_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 1, -1, 4, -1, 7, -1, 10, -1, //
                                           2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(v), order);
}

inline __m256i VerticalChunk(const uint8_t* p, ptrdiff_t pitch, const int32_t* pairs, int32_t count) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    int32_t k = 0;
    for (; k + 1 < count; k += 2, p += 2 * pitch) {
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

void HorizontalRow_AVX2(uint8_t* dst, const uint8_t* src, int32_t srcWidth, const TTaps& list) {
    if (!list.Narrow) return HorizontalRow_Scalar(dst, src, srcWidth, list);
    const uint8_t* rowEnd = src + ptrdiff_t(srcWidth) * 3;
    // 32-bit sums of one pixel: low lane (b01 b23 g01 g23), high lane (r01 r23 0 0).
    auto sumsOf = [&](const TResizeContributorList::TEntry& e) {
        const int32_t* quads = list.Pairs + e.PairOffset;
        const uint8_t* p = src + ptrdiff_t(e.First) * 3;
        __m256i sums = _mm256_setzero_si256();
        for (int32_t k = 0; k < e.Count; k += 4, p += 12, quads += 2) {
            int64_t taps;
            std::memcpy(&taps, quads, sizeof taps);
            sums = _mm256_add_epi32(
                sums, _mm256_madd_epi16(PixelQuad(p, rowEnd, e.Count - k), _mm256_set1_epi64x(taps)));
        }
        return sums;
    };
    const auto* e = list.Entries;
    const int32_t n = list.Count;
    int32_t i = 0;
    // Four pixels at a time share the reduction and are stored as 12 bytes.
    const __m128i interleave = _mm_setr_epi8(0, 1, 8, 2, 3, 10, 4, 5, 12, 6, 7, 14, -1, -1, -1, -1);
    for (; i + 4 <= n; i += 4, dst += 12) {
        const __m256i ab = _mm256_srai_epi32(_mm256_hadd_epi32(sumsOf(e[i]), sumsOf(e[i + 1])), 14);
        const __m256i cd = _mm256_srai_epi32(_mm256_hadd_epi32(sumsOf(e[i + 2]), sumsOf(e[i + 3])), 14);
        // Low lane (b g of each pixel), high lane (r 0 of each pixel).
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(ab, cd), _mm256_setzero_si256());
        const __m128i both = _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0 | 2 << 2));
        const __m128i bgr = _mm_shuffle_epi8(both, interleave);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bgr);
        const uint32_t last = uint32_t(_mm_extract_epi32(bgr, 2));
        std::memcpy(dst + 8, &last, 4);
    }
    for (; i < n; ++i, dst += 3) {
        const __m256i h = _mm256_hadd_epi32(sumsOf(e[i]), sumsOf(e[i]));
        const __m128i bgr = _mm_unpacklo_epi64(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
        const __m128i v = _mm_srai_epi32(bgr, 14);
        const uint32_t packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), v)));
        dst[0] = uint8_t(packed);
        dst[1] = uint8_t(packed >> 8);
        dst[2] = uint8_t(packed >> 16);
    }
}

void VerticalRow_AVX2(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, int32_t rowBytes, const TTaps& list,
                      const TResizeContributorList::TEntry& entry) {
    if (!list.Narrow || rowBytes < 32) return VerticalRow_SSE2(dst, src, pitch, rowBytes, list, entry);
    const int32_t* pairs = list.Pairs + entry.PairOffset;
    for (int32_t x = 0;; x += 32) {
        if (x > rowBytes - 32) x = rowBytes - 32;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                            VerticalChunk(src + x, pitch, pairs, entry.Count));
        if (x == rowBytes - 32) break;
    }
}

} // namespace larkeen::resize_kernels
#endif

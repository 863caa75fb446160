// SSE2 block load/store kernels.
#include <algorithm>
#include <cmath>

#include "MPEGEncoder/dsp/Kernels_sse2.h"
#include "MPEGEncoder/dsp/Simd_sse2.h"

namespace larkeen::sse2 {

// Each row's eight bytes are widened to words by interleaving with zero.
void LoadBlock(int16_t* block, const uint8_t* pixels, ptrdiff_t stride) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, pixels += stride)
        StoreWords(block + 8 * y, _mm_unpacklo_epi8(Load8(pixels), zero));
}

void DiffBlock(int16_t* block, const uint8_t* pixels, ptrdiff_t pixelStride, const uint8_t* pred,
               ptrdiff_t predStride) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, pixels += pixelStride, pred += predStride) {
        // Widening both rows to words before subtracting keeps negative differences exact.
        const __m128i d =
            _mm_sub_epi16(_mm_unpacklo_epi8(Load8(pixels), zero), _mm_unpacklo_epi8(Load8(pred), zero));
        StoreWords(block + 8 * y, d);
    }
}

void StoreBlock(uint8_t* pixels, ptrdiff_t stride, const int16_t* block) {
    // packus saturates the signed words to 0..255, matching ClampByte in the portable StoreBlock;
    // each pass packs two rows of eight words.
    for (int y = 0; y < 8; y += 2, pixels += 2 * stride, block += 16)
        Store8x2(pixels, stride, _mm_packus_epi16(LoadWords(block), LoadWords(block + 8)));
}

void FillBlock(uint8_t* pixels, ptrdiff_t stride, int32_t value) {
    // char(value) keeps the low byte, as the portable fill does.
    const __m128i v = _mm_set1_epi8(char(value));
    for (int y = 0; y < 8; ++y, pixels += stride) Store8(pixels, v);
}

void AddBlock(uint8_t* pixels, ptrdiff_t stride, const int16_t* block) {
    // A saturating 16-bit sum keeps its sign, so packus clamps it as the exact sum.
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; y += 2, pixels += 2 * stride, block += 16) {
        const __m128i p = Load8x2(pixels, stride);
        const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero), LoadWords(block));
        const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), LoadWords(block + 8));
        Store8x2(pixels, stride, _mm_packus_epi16(lo, hi));
    }
}

void AddConstBlock(uint8_t* pixels, ptrdiff_t stride, int32_t value) {
    // Only one of up and down is nonzero: a positive value is added with unsigned saturation, so
    // above 255 every pixel becomes 255, and a negative one is subtracted, e.g. -300 gives down =
    // 255 and clears every pixel, as ClampByte(p - 300) would.
    const __m128i up = _mm_set1_epi8(char(std::clamp(value, 0, 255)));
    const __m128i down = _mm_set1_epi8(char(value < -255 ? 255 : value < 0 ? -value : 0));
    for (int y = 0; y < 8; y += 2, pixels += 2 * stride)
        Store8x2(pixels, stride, _mm_subs_epu8(_mm_adds_epu8(Load8x2(pixels, stride), up), down));
}

namespace {

// D = sum |a - b| and E = sum a^2 of the 8x8 blocks at a and a + 8 (the
// second only when Two).
template <bool Two>
inline void BlockErrors(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, int64_t d[2], int64_t e[2]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sad = zero, sq0 = zero, sq1 = zero;
    for (int y = 0; y < 8; ++y, a += stride, b += stride) {
        const __m128i va = Two ? Load16(a) : Load8(a), vb = Two ? Load16(b) : Load8(b);
        // _mm_sad_epu8 yields two 64-bit sums, one per eight-byte half, so with Two the low half
        // is the left block and the high half the right.
        sad = _mm_add_epi64(sad, _mm_sad_epu8(va, vb));
        const __m128i lo = _mm_unpacklo_epi8(va, zero), hi = _mm_unpackhi_epi8(va, zero);
        // madd squares the words and adds neighbouring pairs; each 32-bit lane grows by at most 2
        // * 65025 per row, so eight rows stay far below overflow.
        sq0 = _mm_add_epi32(sq0, _mm_madd_epi16(lo, lo));
        if constexpr (Two) sq1 = _mm_add_epi32(sq1, _mm_madd_epi16(hi, hi));
    }
    // Each block's D is at most 16320, so the low 32 bits of its 64-bit half hold it whole.
    d[0] = _mm_cvtsi128_si32(sad);
    d[1] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(sad, sad));
    e[0] = SumLanes32(sq0);
    e[1] = SumLanes32(sq1);
}

} // namespace

// Block errors by SIMD, accumulated in raster block order exactly as the
// portable kernel does.
double PictureDifference(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, int32_t width,
                         int32_t height) {
    long double total = 0;
    auto add = [&total](int64_t d, int64_t e) {
        const long double dd = (long double)(d + 1);
        total += dd * dd / (long double)(e + 2);
    };
    for (int32_t by = 0; by + 8 <= height; by += 8) {
        int32_t bx = 0;
        int64_t d[2], e[2];
        // Each 16-byte load covers two neighbouring blocks; adding the left one first keeps the
        // long double sum's rounding identical.
        for (; bx + 16 <= width; bx += 16) {
            BlockErrors<true>(a + by * stride + bx, b + by * stride + bx, stride, d, e);
            add(d[0], e[0]);
            add(d[1], e[1]);
        }
        // A trailing 8..15 columns leaves one more whole block; fewer than 8 are skipped as in the
        // portable kernel.
        if (bx + 8 <= width) {
            BlockErrors<false>(a + by * stride + bx, b + by * stride + bx, stride, d, e);
            add(d[0], e[0]);
        }
    }
    return double(std::sqrt(total));
}

} // namespace larkeen::sse2

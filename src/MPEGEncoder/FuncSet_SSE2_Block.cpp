// SSE2 block load/store kernels.
#include <algorithm>

#include "MPEGEncoder/FuncSet_SSE2.h"
#include "MPEGEncoder/FuncSet_SSE2_Simd.h"

namespace larkeen::sse2 {

// Widens each of the 8 rows of 8 pixels to 16-bit words by interleaving with zero, then writes
// them as 64 contiguous words, row after row.
void LoadBlock(int16_t* block, const uint8_t* pixels, ptrdiff_t stride) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, pixels += stride)
        StoreWords(block + 8 * y, _mm_unpacklo_epi8(Load8(pixels), zero));
}

// Each word is pixel minus prediction, so it lies in -255..255 and never overflows 16 bits.
void DiffBlock(int16_t* block, const uint8_t* pixels, ptrdiff_t pixelStride, const uint8_t* pred,
               ptrdiff_t predStride) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, pixels += pixelStride, pred += predStride) {
        const __m128i d =
            _mm_sub_epi16(_mm_unpacklo_epi8(Load8(pixels), zero), _mm_unpacklo_epi8(Load8(pred), zero));
        StoreWords(block + 8 * y, d);
    }
}

// Handles two rows per pass; packus saturates each word to 0..255, so -5 becomes 0 and 300 becomes
// 255.
void StoreBlock(uint8_t* pixels, ptrdiff_t stride, const int16_t* block) {
    for (int y = 0; y < 8; y += 2, pixels += 2 * stride, block += 16)
        Store8x2(pixels, stride, _mm_packus_epi16(LoadWords(block), LoadWords(block + 8)));
}

// The char cast keeps only the low byte of value, so 256 fills with 0.
void FillBlock(uint8_t* pixels, ptrdiff_t stride, int32_t value) {
    const __m128i v = _mm_set1_epi8(char(value));
    for (int y = 0; y < 8; ++y, pixels += stride) Store8(pixels, v);
}

// Adds an 8x8 residual into the pixels in place, loading two rows of 8 pixels into one register
// per pass.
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

// Unsigned byte arithmetic cannot add a negative amount, so the positive part is a saturating add
// and the negative part a saturating subtract, with one of them always zero: 40 gives up 40 and
// down 0, and -300 gives up 0 and down 255, which sets every pixel to 0.
void AddConstBlock(uint8_t* pixels, ptrdiff_t stride, int32_t value) {
    const __m128i up = _mm_set1_epi8(char(std::clamp(value, 0, 255)));
    const __m128i down = _mm_set1_epi8(char(value < -255 ? 255 : value < 0 ? -value : 0));
    for (int y = 0; y < 8; y += 2, pixels += 2 * stride)
        Store8x2(pixels, stride, _mm_subs_epu8(_mm_adds_epu8(Load8x2(pixels, stride), up), down));
}

} // namespace larkeen::sse2

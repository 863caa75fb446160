// AVX2 matching and prediction kernels: two 16-byte rows per register.
#include "MPEGEncoder/dsp/Kernels_avx2.h"
#include "MPEGEncoder/dsp/SadBatch.h"
#include "MPEGEncoder/dsp/Simd_avx2.h"

namespace larkeen::avx2 {

namespace {

// Rows y + 1 and y + 2 from the pairs (y, y + 1) and (y + 2, y + 3).
inline __m256i Between(__m256i pair, __m256i next) {
    // Control 0x21 takes the high lane of pair (row y + 1) as the low lane and the low lane of
    // next (row y + 2) as the high lane.
    return _mm256_permute2x128_si256(pair, next, 0x21);
}

// The horizontally interpolated source rows (Phase 2) or the rows
// interpolated both ways (Phase 3): pair(y, sample) for rows y and y + 1, then
// single(y, sample) for an odd last row. Only rows 0..rows are read (Phase 3
// needs the row below the last one).
template <int Phase, typename Pair, typename Single>
inline void ForEachSample(const uint8_t* src, ptrdiff_t stride, int32_t rows, Pair pair, Single single) {
    // Only the interpolating phases use this path; the full-pel and vertical forms are handled
    // elsewhere.
    static_assert(Phase == 2 || Phase == 3);
    int32_t y = 0;
    // Each 256-bit load holds rows y and y + 1, so one pavgb of the row with the row shifted one
    // byte yields two rows of horizontal averages, rounded up.
    if constexpr (Phase == 2) {
        for (; y + 2 <= rows; y += 2) {
            const uint8_t* p = src + y * stride;
            pair(y, _mm256_avg_epu8(LoadRows(p, stride), LoadRows(p + 1, stride)));
        }
        // An odd row count leaves one row, which is done with 128-bit loads so no row past it is
        // read.
        if (y < rows) single(y, _mm_avg_epu8(Load128(src + y * stride), Load128(src + y * stride + 1)));
    } else {
        // Keeps the horizontal intermediates for rows y and y + 1 so each row pair is loaded only
        // once across iterations.
        THalfRows top = HalfRows(LoadRows(src, stride), LoadRows(src + 1, stride));
        for (; y + 2 <= rows; y += 2) {
            const uint8_t* p = src + (y + 2) * stride;
            // When y + 2 equals rows, only row rows exists below the block, so it is broadcast to
            // both lanes instead of reading row rows + 1; for rows = 16, this happens at y = 14.
            const THalfRows next = y + 2 < rows ? HalfRows(LoadRows(p, stride), LoadRows(p + 1, stride))
                                                : HalfRows(_mm256_broadcastsi128_si256(Load128(p)),
                                                           _mm256_broadcastsi128_si256(Load128(p + 1)));
            // Combines rows (y, y + 1) with rows (y + 1, y + 2), so each output row mixes its own
            // row and the one below it.
            pair(y, QuarterAverage(top, {Between(top.Avg, next.Avg), Between(top.Odd, next.Odd)}));
            top = next;
        }
        // For an odd count such as 5, the loop stops at y = 4 with top holding rows 4 and 5, which
        // are split into 128-bit halves for the last row.
        if (y < rows) {
            const THalfRow a{_mm256_castsi256_si128(top.Avg), _mm256_castsi256_si128(top.Odd)};
            const THalfRow b{_mm256_extracti128_si256(top.Avg, 1), _mm256_extracti128_si256(top.Odd, 1)};
            single(y, QuarterAverage(a, b));
        }
    }
}

} // namespace

// Clears the upper register halves so that SSE code that runs afterwards does not pay the
// AVX-to-SSE transition cost.
void EndSimd() {
    _mm256_zeroupper();
}

template <int Rows, int Phase>
int32_t Sad16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
    __m256i acc = _mm256_setzero_si256();
    ForEachSample<Phase>(
        ref, stride, Rows,
        [&](int32_t y, __m256i sample) {
            // psadbw leaves one partial sum in each 64-bit lane, and the lanes are added up once
            // at the end.
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(LoadRows(cur + y * stride, stride), sample));
        },
        [](int32_t, __m128i) {});
    return SumLanes64(acc);
}

// The full-pel 16-row form needs no interpolation, so it compares two rows per register directly.
template <>
int32_t Sad16<16, 0>(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; y += 2, cur += 2 * stride, ref += 2 * stride)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(LoadRows(cur, stride), LoadRows(ref, stride)));
    return SumLanes64(acc);
}

namespace {
// Compares one current block against four references, so each current row pair is loaded once for
// all four.
template <int Rows>
void Sad16xNx4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads) {
    const uint8_t *r0 = refs[0], *r1 = refs[1], *r2 = refs[2], *r3 = refs[3];
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (int y = 0; y < Rows; y += 2) {
        const ptrdiff_t o = y * stride;
        const __m256i c = LoadRows(cur + o, stride);
        // 32-bit adds are enough because each sum fits in the low half of its 64-bit lane; 16 rows
        // of 16 bytes total at most 65280.
        a0 = _mm256_add_epi32(a0, _mm256_sad_epu8(c, LoadRows(r0 + o, stride)));
        a1 = _mm256_add_epi32(a1, _mm256_sad_epu8(c, LoadRows(r1 + o, stride)));
        a2 = _mm256_add_epi32(a2, _mm256_sad_epu8(c, LoadRows(r2 + o, stride)));
        a3 = _mm256_add_epi32(a3, _mm256_sad_epu8(c, LoadRows(r3 + o, stride)));
    }
    // Per 128-bit half, each sum in the 32-bit lanes 0 and 2 of its register.
    const __m256i s01 = _mm256_add_epi32(_mm256_unpacklo_epi64(a0, a1), _mm256_unpackhi_epi64(a0, a1));
    const __m256i s23 = _mm256_add_epi32(_mm256_unpacklo_epi64(a2, a3), _mm256_unpackhi_epi64(a2, a3));
    // The shuffle moves 32-bit lanes 0 and 2 to lanes 0 and 1, and the unpack then orders the sums
    // as a0, a1, a2, a3 in each 128-bit half.
    const __m256i s = _mm256_unpacklo_epi64(_mm256_shuffle_epi32(s01, _MM_SHUFFLE(3, 1, 2, 0)),
                                            _mm256_shuffle_epi32(s23, _MM_SHUFFLE(3, 1, 2, 0)));
    // Adding the two halves gives the four totals, stored to sads[0..3].
    Store128(sads, _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
}
} // namespace

void Sad16x16x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads) {
    Sad16xNx4<16>(cur, refs, stride, sads);
}

void Sad16x8x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads) {
    Sad16xNx4<8>(cur, refs, stride, sads);
}

template int32_t Sad16<16, 2>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<16, 3>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<8, 2>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<8, 3>(const uint8_t*, const uint8_t*, ptrdiff_t);

// Each 48-byte row is split into a 32-byte load and a 16-byte remainder; the remainders of two
// rows share one register.
int32_t Sad48x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; y += 2, cur += 2 * stride, ref += 2 * stride) {
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load256(cur), Load256(ref)));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load256(cur + stride), Load256(ref + stride)));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(LoadRows(cur + 32, stride), LoadRows(ref + 32, stride)));
    }
    return SumLanes64(acc);
}

// Each packed step of 32 bytes is two 16-byte rows, matching LoadRows of two strided rows of cur.
int32_t Sad16x16Packed(const uint8_t* cur, const uint8_t* packed, ptrdiff_t stride) {
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; y += 2, cur += 2 * stride, packed += 32)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(LoadRows(cur, stride), Load256(packed)));
    return SumLanes64(acc);
}

int32_t Ssd16x16Packed(const uint8_t* cur, const uint8_t* packed, ptrdiff_t stride) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero;
    for (int y = 0; y < 16; y += 2, cur += 2 * stride, packed += 32) {
        const __m256i a = LoadRows(cur, stride), b = Load256(packed);
        // OR-ing the two saturating differences gives |a - b| per byte, because one of them is
        // always zero.
        const __m256i d = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
        // Widening to 16 bits with zero lets pmaddwd square each difference and add pairs into
        // 32-bit lanes.
        const __m256i lo = _mm256_unpacklo_epi8(d, zero), hi = _mm256_unpackhi_epi8(d, zero);
        acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
    }
    // The total is at most 256 * 255^2 = 16646400, so it fits int32_t.
    return SumLanes32(acc);
}

// rows is a run-time count, so an odd count reaches the 128-bit callback.
template <int Phase, bool Into>
void Predict16(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int32_t rows) {
    ForEachSample<Phase>(
        src, srcStride, rows,
        [&](int32_t y, __m256i sample) {
            uint8_t* d = dst + y * dstStride;
            // With Into, the new sample is averaged into what dst already holds, rounding up, like
            // the portable (dst + p + 1) >> 1.
            if constexpr (Into) sample = _mm256_avg_epu8(LoadRows(d, dstStride), sample);
            StoreRows(d, dstStride, sample);
        },
        [&](int32_t y, __m128i sample) {
            uint8_t* d = dst + y * dstStride;
            if constexpr (Into) sample = _mm_avg_epu8(Load128(d), sample);
            Store128(d, sample);
        });
}

template void Predict16<2, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
template void Predict16<3, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
template void Predict16<2, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
template void Predict16<3, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);

// Eight 32-byte steps cover the 256 bytes; pavgb rounds up, like (a + b + 1) >> 1.
void AverageBlocks(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < 256; i += 32) Store256(dst + i, _mm256_avg_epu8(Load256(a + i), Load256(b + i)));
}

} // namespace larkeen::avx2

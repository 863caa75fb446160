// SSE2 matching, prediction and block-statistics kernels.
#include "MPEGEncoder/dsp/Kernels_sse2.h"
#include "MPEGEncoder/dsp/SadBatch.h"
#include "MPEGEncoder/dsp/Simd_sse2.h"

namespace larkeen::sse2 {

namespace {

// Chooses the load at compile time: a Width of 16 loads a full register, and any other Width takes
// the 8-byte Load8 path used by the 8-wide kernels.
template <int Width>
inline __m128i LoadRow(const uint8_t* p) {
    if constexpr (Width == 16)
        return Load16(p);
    else
        return Load8(p);
}

// Mirrors LoadRow, so an 8-wide prediction is written through Store8 rather than the 16-byte
// store.
template <int Width>
inline void StoreRow(uint8_t* p, __m128i v) {
    if constexpr (Width == 16)
        Store16(p, v);
    else
        Store8(p, v);
}

// Calls body(y, sample) for each of `rows` rows with the source row at the
// given half-pel phase; the vertical phases carry the previous row along.
template <int Width, int Phase, typename Body>
inline void ForEachSampleRow(const uint8_t* src, ptrdiff_t stride, int32_t rows, Body body) {
    // Phase 0 passes each source row through unchanged. The other branches interpolate with
    // _mm_avg_epu8, which rounds halves up: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
    if constexpr (Phase == 0) {
        for (int32_t y = 0; y < rows; ++y, src += stride) body(y, LoadRow<Width>(src));
    } else if constexpr (Phase == 2) {
        // Horizontal half-pel: the load at src + 1 reads one byte past the block's width, so the
        // source must have a column beyond the block.
        for (int32_t y = 0; y < rows; ++y, src += stride)
            body(y, _mm_avg_epu8(LoadRow<Width>(src), LoadRow<Width>(src + 1)));
    } else if constexpr (Phase == 1) {
        // Vertical half-pel needs rows + 1 source rows. The first is loaded before the loop, and
        // each pass advances src first, so output row y averages source rows y and y + 1. The
        // bottom row is reused as the next top, so every row is loaded once.
        __m128i top = LoadRow<Width>(src);
        for (int32_t y = 0; y < rows; ++y) {
            src += stride;
            const __m128i bottom = LoadRow<Width>(src);
            body(y, _mm_avg_epu8(top, bottom));
            top = bottom;
        }
    } else {
        // Every Phase other than 0, 1 and 2 lands here (3 in the instantiations). Each source row
        // and its right neighbour form a THalfRow, QuarterAverage combines two consecutive ones,
        // and this also reads rows + 1 source rows.
        THalfRow top = HalfRow(LoadRow<Width>(src), LoadRow<Width>(src + 1));
        for (int32_t y = 0; y < rows; ++y) {
            src += stride;
            const THalfRow bottom = HalfRow(LoadRow<Width>(src), LoadRow<Width>(src + 1));
            body(y, QuarterAverage(top, bottom));
            top = bottom;
        }
    }
}

// Returns the sum of a minus the sum of b, then the sum of squared differences, over an 8x8 block.
// A nonzero BStride replaces the runtime bStride with a constant, and 0 keeps the argument.
template <ptrdiff_t BStride>
TBlockStats DiffStats8x8(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride) {
    if constexpr (BStride != 0) bStride = BStride;
    const __m128i zero = _mm_setzero_si128();
    __m128i sumA = zero, sumB = zero, sq = zero;
    // Load8x2 gathers two 8-byte rows into one register, so four passes cover the eight rows.
    for (int y = 0; y < 8; y += 2, a += 2 * aStride, b += 2 * bStride) {
        const __m128i va = Load8x2(a, aStride), vb = Load8x2(b, bStride);
        // _mm_sad_epu8 against zero sums the bytes of each 8-byte half into its 64-bit lane. The
        // difference of the two totals equals the sum of the pixel differences.
        sumA = _mm_add_epi64(sumA, _mm_sad_epu8(va, zero));
        sumB = _mm_add_epi64(sumB, _mm_sad_epu8(vb, zero));
        // Bytes are widened to 16 bits before subtracting, so differences from -255 to 255 keep
        // their sign. madd squares them and adds pairs, and a whole block is at most 64 * 255 *
        // 255 = 4161600.
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    return {SumLanes64(sumA) - SumLanes64(sumB), SumLanes32(sq)};
}

} // namespace

// Sum of absolute differences between a 16-wide, Rows-high block at cur and the reference sampled
// at Phase. Both use one stride, and the total is at most 16 * 16 * 255 = 65280.
template <int Rows, int Phase>
int32_t Sad16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
    __m128i acc = _mm_setzero_si128();
    // ForEachSampleRow advances only the reference pointer, so the current row is addressed from
    // its index y.
    ForEachSampleRow<16, Phase>(ref, stride, Rows, [&](int32_t y, __m128i sample) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur + y * stride), sample));
    });
    return SumLanes64(acc);
}

// Only these eight combinations, 16 or 8 rows at phases 0 to 3, are emitted for callers in other
// translation units.
template int32_t Sad16<16, 0>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<16, 1>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<16, 2>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<16, 3>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<8, 0>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<8, 1>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<8, 2>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad16<8, 3>(const uint8_t*, const uint8_t*, ptrdiff_t);

namespace {
// Takes the SAD of one current block against four reference positions in one pass, sharing each
// current-row load. All five pointers use the same stride, and sads receives four results.
template <int Rows>
void Sad16xNx4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads) {
    const uint8_t *r0 = refs[0], *r1 = refs[1], *r2 = refs[2], *r3 = refs[3];
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    for (int y = 0; y < Rows; ++y) {
        const ptrdiff_t o = y * stride;
        const __m128i c = Load16(cur + o);
        // Each _mm_sad_epu8 result lies below 2^16 in the low half of a 64-bit lane with zeros
        // above, so 32-bit adds suffice and keep lanes 1 and 3 zero.
        a0 = _mm_add_epi32(a0, _mm_sad_epu8(c, Load16(r0 + o)));
        a1 = _mm_add_epi32(a1, _mm_sad_epu8(c, Load16(r1 + o)));
        a2 = _mm_add_epi32(a2, _mm_sad_epu8(c, Load16(r2 + o)));
        a3 = _mm_add_epi32(a3, _mm_sad_epu8(c, Load16(r3 + o)));
    }
    // Each sum lies in the low 32-bit lanes 0 and 2 of its register.
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi64(a0, a1), _mm_unpackhi_epi64(a0, a1));
    // After these adds, lane 0 holds one reference's total and lane 2 the next: s01 = {SAD0, 0,
    // SAD1, 0}, s23 = {SAD2, 0, SAD3, 0}.
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi64(a2, a3), _mm_unpackhi_epi64(a2, a3));
    // _MM_SHUFFLE(3, 1, 2, 0) moves lane 2 into lane 1, giving {SAD0, SAD1, 0, 0} and {SAD2, SAD3,
    // 0, 0}. Joining their low halves orders the results like refs.
    const __m128i s = _mm_unpacklo_epi64(_mm_shuffle_epi32(s01, _MM_SHUFFLE(3, 1, 2, 0)),
                                         _mm_shuffle_epi32(s23, _MM_SHUFFLE(3, 1, 2, 0)));
    // A single unaligned 16-byte store writes sads[0] to sads[3].
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sads), s);
}
} // namespace

void Sad16x16x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads) {
    Sad16xNx4<16>(cur, refs, stride, sads);
}

void Sad16x8x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads) {
    Sad16xNx4<8>(cur, refs, stride, sads);
}

// Three 16-byte columns per row cover the 48-byte width, and the total is at most 48 * 16 * 255 =
// 195840.
int32_t Sad48x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, cur += stride, ref += stride) {
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur), Load16(ref)));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur + 16), Load16(ref + 16)));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur + 32), Load16(ref + 32)));
    }
    return SumLanes64(acc);
}

// The reference is read at a fixed 16-byte pitch, the layout PackMacroblock writes, while cur
// keeps its stride.
int32_t Sad16x16Packed(const uint8_t* cur, const uint8_t* packed, ptrdiff_t stride) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, cur += stride, packed += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur), Load16(packed)));
    return SumLanes64(acc);
}

namespace {

// Strides for 16-bit samples are in bytes, so the row offset is applied to a byte pointer.
inline const uint8_t* RowOf(const uint16_t* p, ptrdiff_t strideBytes, int y) {
    return reinterpret_cast<const uint8_t*>(p) + y * strideBytes;
}

// _mm_madd_epi16 squares the 16-bit differences and adds neighbouring pairs into 32-bit lanes.
// Each difference must fit a signed 16-bit lane.
inline __m128i SquaredDiff16(__m128i a, __m128i b) {
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_madd_epi16(d, d);
}

} // namespace

// A 4-sample row of 16-bit values is 8 bytes, so Load8x2 packs two rows per register and two
// passes cover the block.
int32_t Ssd16bit4x4(const uint16_t* a, const uint16_t* b, ptrdiff_t strideBytes) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 4; y += 2) {
        const __m128i va = Load8x2(RowOf(a, strideBytes, y), strideBytes);
        const __m128i vb = Load8x2(RowOf(b, strideBytes, y), strideBytes);
        acc = _mm_add_epi32(acc, SquaredDiff16(va, vb));
    }
    return SumLanes32(acc);
}

int32_t Ssd16bit8x8(const uint16_t* a, const uint16_t* b, ptrdiff_t strideBytes) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y)
        acc = _mm_add_epi32(
            acc, SquaredDiff16(Load16(RowOf(a, strideBytes, y)), Load16(RowOf(b, strideBytes, y))));
    return SumLanes32(acc);
}

// A 12-sample row is 24 bytes. The first 16 bytes of rows y and y + 1 are loaded one row at a
// time, and the last 8 bytes of both are paired by Load8x2 at byte offset 16.
int32_t Ssd16bit12x4(const uint16_t* a, const uint16_t* b, ptrdiff_t strideBytes) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 4; y += 2) {
        const uint8_t* ra = RowOf(a, strideBytes, y);
        const uint8_t* rb = RowOf(b, strideBytes, y);
        acc = _mm_add_epi32(acc, SquaredDiff16(Load16(ra), Load16(rb)));
        acc = _mm_add_epi32(acc, SquaredDiff16(Load16(ra + strideBytes), Load16(rb + strideBytes)));
        acc = _mm_add_epi32(acc, SquaredDiff16(Load8x2(ra + 16, strideBytes), Load8x2(rb + 16, strideBytes)));
    }
    return SumLanes32(acc);
}

// The four 4-byte rows are packed into 16 bytes. _mm_sad_epu8 against zero gives one partial sum
// per 8-byte half, and SumLanes64 adds them; the total is at most 16 * 255 = 4080.
int32_t Sum4x4(const uint8_t* pixels, ptrdiff_t stride) {
    const __m128i rows01 = _mm_unpacklo_epi32(Load4(pixels), Load4(pixels + stride));
    const __m128i rows23 = _mm_unpacklo_epi32(Load4(pixels + 2 * stride), Load4(pixels + 3 * stride));
    return SumLanes64(_mm_sad_epu8(_mm_unpacklo_epi64(rows01, rows23), _mm_setzero_si128()));
}

// Both rows sit in the low 8 bytes, so the low 64-bit lane of the SAD already holds the whole sum
// and only its low 32 bits are read.
int32_t Sum4x2(const uint8_t* pixels, ptrdiff_t stride) {
    const __m128i rows = _mm_unpacklo_epi32(Load4(pixels), Load4(pixels + stride));
    return _mm_cvtsi128_si32(_mm_sad_epu8(rows, _mm_setzero_si128()));
}

// Adds up each of the three bytes of the 4x4 three-byte pixels into sums[0..2]. Each sum is at
// most 16 * 255 = 4080, which fits 16 bits.
void SumRGB4x4(uint16_t* sums, const uint8_t* pixels, ptrdiff_t stride) {
    // Column sums of the 12 bytes of each row, as 16-bit lanes 0..7 and 8..11.
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = zero, hi = zero;
    for (int y = 0; y < 4; ++y, pixels += stride) {
        // Load8 takes row bytes 0..7 and Load4 bytes 8..11, both widened to 16 bits so four rows
        // add without overflow.
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(Load8(pixels), zero));
        hi = _mm_add_epi16(hi, _mm_unpacklo_epi8(Load4(pixels + 8), zero));
    }
    // Byte c of pixel x is column 3x + c: lanes c, c+3, c+6 of lo and c+1 of hi
    // (the last column of hi, 8, belongs to byte 2).
    __m128i s = _mm_add_epi16(lo, _mm_srli_si128(lo, 6));
    // Shifting by six lanes adds lo lanes 6 and 7 to channels 0 and 1. Channel 2's column 8 lies
    // past lo, so its lane receives a shifted-in zero here.
    s = _mm_add_epi16(s, _mm_srli_si128(lo, 12));
    // hi moved down one lane adds columns 9, 10 and 11 to channels 0, 1 and 2.
    s = _mm_add_epi16(s, _mm_srli_si128(hi, 2));
    // hi moved up two lanes puts column 8 onto lane 2 for channel 2, while lanes 0 and 1 receive
    // zeros.
    s = _mm_add_epi16(s, _mm_slli_si128(hi, 4));
    // Only lanes 0 to 2 are channel sums; the higher lanes hold partial mixtures and are dropped.
    sums[0] = uint16_t(_mm_extract_epi16(s, 0));
    sums[1] = uint16_t(_mm_extract_epi16(s, 1));
    sums[2] = uint16_t(_mm_extract_epi16(s, 2));
}

// Writes a Width x rows prediction sampled from src at the given phase into dst. With Into set,
// the sample is averaged, rounding up, with what dst already holds, so dst must be filled first.
template <int Width, int Phase, bool Into>
void Predict(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int32_t rows) {
    ForEachSampleRow<Width, Phase>(src, srcStride, rows, [&](int32_t y, __m128i sample) {
        uint8_t* d = dst + y * dstStride;
        if constexpr (Into) sample = _mm_avg_epu8(LoadRow<Width>(d), sample);
        StoreRow<Width>(d, sample);
    });
}

// Emits all four phases, with and without Into, for one width; the two uses below give sixteen
// instantiations.
#define LARKEEN_PREDICT(W)                                                                                   \
    template void Predict<W, 0, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);             \
    template void Predict<W, 1, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);             \
    template void Predict<W, 2, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);             \
    template void Predict<W, 3, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);             \
    template void Predict<W, 0, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);              \
    template void Predict<W, 1, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);              \
    template void Predict<W, 2, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);              \
    template void Predict<W, 3, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
LARKEEN_PREDICT(16)
LARKEEN_PREDICT(8)
#undef LARKEEN_PREDICT

void PackMacroblock(uint8_t* packed, const uint8_t* src, ptrdiff_t stride) {
    // Copies a 16x16 block into 256 contiguous bytes at a 16-byte pitch, the layout read by
    // Sad16x16Packed, AverageBlocks and DiffStatsPacked16.
    for (int y = 0; y < 16; ++y, src += stride) Store16(packed + 16 * y, Load16(src));
}

void PackField(uint8_t* packed, const uint8_t* src, ptrdiff_t stride) {
    // Rows land 32 bytes apart, so bytes 16..31 of each 32-byte row keep whatever they held.
    // DiffStatsPacked32 reads at this pitch.
    for (int y = 0; y < 8; ++y, src += stride) Store16(packed + 32 * y, Load16(src));
}

void AverageBlocks(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    // Averages two contiguous 256-byte blocks byte by byte, rounding halves up.
    for (int i = 0; i < 256; i += 16) Store16(dst + i, _mm_avg_epu8(Load16(a + i), Load16(b + i)));
}

// Returns the pixel sum and the sum of squared pixels of an 8x8 block. The square sum is at most
// 64 * 255 * 255 = 4161600.
TBlockStats BlockVariance(const uint8_t* pixels, ptrdiff_t stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, sq = zero;
    for (int y = 0; y < 8; y += 2, pixels += 2 * stride) {
        const __m128i v = Load8x2(pixels, stride);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    return {SumLanes64(sum), SumLanes32(sq)};
}

TBlockStats DiffStats(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
    return DiffStats8x8<0>(a, stride, b, stride);
}

// b is a packed block at pitch 16. The template constant overrides the passed 16, so the row step
// is fixed at compile time.
TBlockStats DiffStatsPacked16(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
    return DiffStats8x8<16>(a, stride, b, 16);
}

// Same for a block at pitch 32, as PackField writes.
TBlockStats DiffStatsPacked32(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
    return DiffStats8x8<32>(a, stride, b, 32);
}

} // namespace larkeen::sse2

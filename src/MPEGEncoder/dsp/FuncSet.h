// The video encoder's arithmetic kernels as a table of function pointers, one
// table per processor variant. The table is chosen once from the processor's
// features and the user's processor options; encoders copy it at creation so
// every kernel call is one indirect jump.
//
// Shared conventions of the kernels:
// - Samples are bytes. A plane is a start address plus a stride in bytes
//   (ptrdiff_t, may be odd, never negative); blocks inside it use that stride.
// - A "packed" block is 16x16 bytes with stride 16 (256 bytes, 16-byte aligned).
//   Field work interleaves two 16x8 fields in it (each field has stride 32).
// - A coefficient block is 64 int16_t, 16-byte aligned (allocate with
//   alignas(32) so 256-bit loads are aligned too). Coefficients are held
//   transposed: vertical frequency u and horizontal frequency v live at 8*v + u.
//   Pixel-domain blocks (LoadBlock, DiffBlock, the inverse DCT's output) are
//   in natural order, 8*y + x.
//   All per-coefficient rows (divisors, rounding, multipliers, limits) use the
//   same order and are 64 entries, 32-byte aligned.
// - Coefficients handed to the transforms and quantisers lie in -2048..2047
//   unless a kernel states otherwise; the DCT input is -255..255.
// - No kernel allocates, and none checks bounds beyond its stated contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen {

// (sum, sum of squares) of an 8x8 block or block difference.
struct TBlockStats {
    int32_t Sum;
    int32_t SumSq;
};

// Three planes of a picture for the colour conversions. Cb and Cr share one
// stride. For reading kernels the planes are only read.
struct TYUVPlanes {
    uint8_t* Y;
    uint8_t* Cb;
    uint8_t* Cr;
    ptrdiff_t YStride;
    ptrdiff_t CStride;
};

struct TColorTables; // MPEGEncoder_Color.h

// Matching: sum of |cur - ref| over the block; cur and ref share the stride.
// The half-pel forms interpolate the reference with rounding up:
// V (r[x,y] + r[x,y+1] + 1) >> 1, H (r[x,y] + r[x+1,y] + 1) >> 1,
// HV (four neighbours + 2) >> 2; they read one extra row and/or column.
using TSadFunc = int32_t (*)(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
// Sum of squared differences of 16-bit samples (sums of pixel groups, values
// 0..4095 so differences fit 16 bits); the stride is in bytes, even.
using TSsd16Func = int32_t (*)(const uint16_t* a, const uint16_t* b, ptrdiff_t strideBytes);
// Sum over a pixel group.
using TSumFunc = int32_t (*)(const uint8_t* pixels, ptrdiff_t stride);
// sums[c] = sum of byte c of the 16 pixels of a 4x4 group of 3-byte pixels,
// in the pixels' own byte order.
using TSumRGBFunc = void (*)(uint16_t* sums, const uint8_t* pixels, ptrdiff_t stride);
// Prediction building: `rows` rows (>= 1) of 16 or 8 bytes; dst and src do not
// overlap. Half-pel forms round as the matching kernels; the "Into" forms
// compute dst = (dst + p + 1) >> 1 with p the (interpolated) source sample.
// With dstStride 16 they also build packed predictions at any half-pel phase.
using TPredFunc = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                           int32_t rows);
// Packing: PackMacroblock copies 16 rows of 16 bytes to packed[16*k];
// PackField copies 8 rows of 16 bytes to packed[32*k] (call it with the field's
// stride, once with packed and once with packed + 16).
using TPackFunc = void (*)(uint8_t* packed, const uint8_t* src, ptrdiff_t stride);
// dst = (a + b + 1) >> 1 over two packed blocks; dst may equal a or b.
using TAverageBlocksFunc = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b);
using TBlockVarianceFunc = TBlockStats (*)(const uint8_t* pixels, ptrdiff_t stride);
// Statistics of the 8x8 difference a - b; DiffStats reads b with a's stride,
// the packed forms read b with stride 16 or 32.
using TDiffStatsFunc = TBlockStats (*)(const uint8_t* a, const uint8_t* b, ptrdiff_t stride);
// Largest over positions j of ceil(32 * max|coef_j| / limit[j]) across `count`
// consecutive blocks (count 1..12); limits are >= 1.
using TMinQuantizerFunc = int32_t (*)(const int16_t* blocks, const int32_t* limit, int32_t count);
// Float form: ceil(max|coef_j| * limitRecip[j]) with limitRecip = 32 / limit (0 allowed).
using TMinQuantizerFloatFunc = int32_t (*)(const int16_t* blocks, const float* limitRecip, int32_t count);
// Overwrites the block with its levels and returns the sum of |level|.
// Integer form: level = (s*coef + round) / div toward zero, with the sign of
// coef on the rounding, s = 16 for intra tables and 128 for non-intra tables
// (QuantizeIntra / QuantizeNonIntra). div 1..2^18, round 0..div/2.
using TQuantizeFunc = int32_t (*)(int16_t* block, const int32_t* div, const int32_t* round);
// Float form: level = trunc((coef + sign(coef) * round[j]) * divRecip[j]).
using TQuantizeFloatFunc = int32_t (*)(int16_t* block, const float* divRecip, const float* round);
// Inverse quantisation in place with one multiplier row (0..28560); results
// saturate to -2048..2047. Intra forms leave the DC (index 0) unchanged.
using TDequantFunc = void (*)(int16_t* block, const int16_t* mul);
using TDequantFloatFunc = void (*)(int16_t* block, const float* mul);
// Non-intra reconstruction of one level (-2048..2047) with multiplier mul.
using TDequantCoefFunc = int32_t (*)(int32_t level, int32_t mul);
// block = pixels (0..255).
using TLoadBlockFunc = void (*)(int16_t* block, const uint8_t* pixels, ptrdiff_t stride);
// block = pixels - prediction (-255..255).
using TDiffBlockFunc = void (*)(int16_t* block, const uint8_t* pixels, ptrdiff_t pixelStride,
                                const uint8_t* pred, ptrdiff_t predStride);
// pixels = clamp(block) / clamp(pixels + block), clamp to 0..255; any int16 value.
using TStoreBlockFunc = void (*)(uint8_t* pixels, ptrdiff_t stride, const int16_t* block);
// FillBlock: value 0..255. AddConstBlock: pixels = clamp(pixels + value), value -255..255.
using TFillBlockFunc = void (*)(uint8_t* pixels, ptrdiff_t stride, int32_t value);
// In-place 8x8 transforms (see FuncSet_Normal_Dct.cpp for the exact arithmetic).
using TTransformFunc = void (*)(int16_t* block);
// (value * 8 + 32) >> 6.
using TInverseDCTDCFunc = int32_t (*)(int32_t value);
// Distortion between two luma planes (see PictureDifference in the Normal set).
using TPictureDifferenceFunc = double (*)(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, int32_t width,
                                          int32_t height);
// Whole-image conversion between a packed image (RGB24 = B,G,R; RGB32 =
// B,G,R,X; UYVY; YUY2; row 0 at the top) and planar 4:2:0 or 4:2:2.
// width is a multiple of 2, height a multiple of 2 (4 for interlaced 4:2:0).
// interlaced pairs 4:2:0 chroma rows by field. tables may be null for the
// packed-YUV conversions, which do no arithmetic beyond averaging.
using TToYUVFunc = void (*)(const TYUVPlanes& dst, const uint8_t* src, ptrdiff_t srcStride, int32_t width,
                            int32_t height, bool interlaced, const TColorTables* tables);
using TFromYUVFunc = void (*)(uint8_t* dst, ptrdiff_t dstStride, const TYUVPlanes& src, int32_t width,
                              int32_t height, bool interlaced, const TColorTables* tables);

// Slot order is fixed (83 slots). Entries that only some variants provide
// (the float quantisation family) are null elsewhere; callers test them and
// fall back to the integer sibling.
struct TMPEGEncoderFuncSet {
    void (*EndSimd)(); // 0: end of a run of SIMD code (vzeroupper where it matters)

    TSadFunc Sad16x16; // 1-4
    TSadFunc Sad16x16HalfV;
    TSadFunc Sad16x16HalfH;
    TSadFunc Sad16x16HalfHV;
    TSadFunc Sad16x8; // 5-8
    TSadFunc Sad16x8HalfV;
    TSadFunc Sad16x8HalfH;
    TSadFunc Sad16x8HalfHV;
    TSadFunc Sad48x16;       // 9: 48 bytes x 16 rows
    TSadFunc Sad16x16Packed; // 10: ref is a packed block (its stride 16)

    TSsd16Func Ssd16bit4x4;  // 11
    TSsd16Func Ssd16bit8x8;  // 12
    TSsd16Func Ssd16bit12x4; // 13: 12 samples x 4 rows
    TSadFunc Ssd16x16Packed; // 14: sum of (cur - packed)^2 over 16x16 bytes

    TSumFunc Sum4x4;       // 15
    TSumFunc Sum4x2;       // 16: 4 wide, 2 rows
    TSumRGBFunc SumRGB4x4; // 17

    TPredFunc Copy16; // 18-21
    TPredFunc AvgV16;
    TPredFunc AvgH16;
    TPredFunc AvgHV16;
    TPredFunc Copy8; // 22-25
    TPredFunc AvgV8;
    TPredFunc AvgH8;
    TPredFunc AvgHV8;
    TPredFunc AvgInto16; // 26-29
    TPredFunc AvgIntoV16;
    TPredFunc AvgIntoH16;
    TPredFunc AvgIntoHV16;
    TPredFunc AvgInto8; // 30-33
    TPredFunc AvgIntoV8;
    TPredFunc AvgIntoH8;
    TPredFunc AvgIntoHV8;

    TPackFunc PackMacroblock;         // 34
    TPackFunc PackField;              // 35
    TAverageBlocksFunc AverageBlocks; // 36

    TBlockVarianceFunc BlockVariance; // 37
    TDiffStatsFunc DiffStats;         // 38
    TDiffStatsFunc DiffStatsPacked16; // 39
    TDiffStatsFunc DiffStatsPacked32; // 40

    TMinQuantizerFunc MinQuantizer;           // 41
    TMinQuantizerFloatFunc MinQuantizerFloat; // 42: float set only
    TQuantizeFunc QuantizeIntra;              // 43
    TQuantizeFunc QuantizeNonIntra;           // 44
    TQuantizeFloatFunc QuantizeFloat;         // 45: float set only

    // 46-53. Intra1: r = trunc(level*mul/16), even nonzero r moves one step
    // toward zero. Intra2: no oddification, then mismatch control (sum of all
    // 64 even -> flip the lowest bit of index 63). NonIntra: r = trunc((2*level
    // + sign(level))*mul/32), MPEG-1 oddified, MPEG-2 mismatch controlled.
    // Float forms take mul/16 (intra) or mul/32 (non-intra); float set only.
    TDequantFunc DequantIntra1;
    TDequantFloatFunc DequantIntra1Float;
    TDequantFunc DequantIntra2;
    TDequantFloatFunc DequantIntra2Float;
    TDequantFunc DequantNonIntra1;
    TDequantFloatFunc DequantNonIntra1Float;
    TDequantFunc DequantNonIntra2;
    TDequantFloatFunc DequantNonIntra2Float;
    TDequantCoefFunc DequantCoef1; // 54
    TDequantCoefFunc DequantCoef2; // 55

    TLoadBlockFunc LoadBlock;     // 56
    TDiffBlockFunc DiffBlock;     // 57
    TStoreBlockFunc StoreBlock;   // 58
    TFillBlockFunc FillBlock;     // 59
    TStoreBlockFunc AddBlock;     // 60
    TFillBlockFunc AddConstBlock; // 61

    TTransformFunc ForwardDCTInt;   // 62: bit-exact in every variant
    TTransformFunc ForwardDCTFloat; // 63: within float tolerance only
    TTransformFunc InverseDCT;      // 64: bit-exact in every variant
    TInverseDCTDCFunc InverseDCTDC; // 65

    TPictureDifferenceFunc PictureDifference; // 66

    TToYUVFunc RGB24ToYUV420; // 67-70
    TToYUVFunc RGB24ToYUV422;
    TFromYUVFunc YUV420ToRGB24;
    TFromYUVFunc YUV422ToRGB24;
    TToYUVFunc RGB32ToYUV420; // 71-74
    TToYUVFunc RGB32ToYUV422;
    TFromYUVFunc YUV420ToRGB32;
    TFromYUVFunc YUV422ToRGB32;
    TToYUVFunc UYVYToYUV420; // 75-78
    TToYUVFunc UYVYToYUV422;
    TFromYUVFunc YUV420ToUYVY;
    TFromYUVFunc YUV422ToUYVY;
    TToYUVFunc YUY2ToYUV420; // 79-82
    TToYUVFunc YUY2ToYUV422;
    TFromYUVFunc YUV420ToYUY2;
    TFromYUVFunc YUV422ToYUY2;
};

constexpr int MPEGEncoderFuncSetSlotCount = 83;
static_assert(sizeof(TMPEGEncoderFuncSet) == MPEGEncoderFuncSetSlotCount * sizeof(void*));

// A copy of the table for the enabled option bits.
TMPEGEncoderFuncSet GetMPEGEncoderFuncSet();
// The table for given enabled option bits (no global state touched).
TMPEGEncoderFuncSet MPEGEncoderFuncSetFor(uint32_t enabled);
// The table for a mask of kernel instruction sets (see CPUFeatures.h): the
// widest variant the mask allows, without the float quantisation slots when
// the mask has no KernelIsa_SSE.
TMPEGEncoderFuncSet MPEGEncoderFuncSetForIsa(uint32_t isa);
// Name of the variant a mask selects ("Normal", "SSE2", "AVX2").
const char* FuncSetVariantName(uint32_t isa);
// Name of the variant the enabled option bits select.
const char* ChooseFuncSetVariant(uint32_t enabled, bool avx2Usable);

// Specific variants for tests and benchmarks. Normal is the portable
// reference; SSE2 and AVX2 are only to be called when the processor has them.
TMPEGEncoderFuncSet GetFuncSet_Normal();
TMPEGEncoderFuncSet GetFuncSet_SSE2();
TMPEGEncoderFuncSet GetFuncSet_AVX2();
// Fills the float quantisation slots (42, 45, 47, 49, 51, 53) with portable
// single-precision code: the reference for their SIMD forms.
void AddScalarFloatQuantOps(TMPEGEncoderFuncSet& set);
// Clears the same slots (a set chosen without the SSE bit has none).
void RemoveFloatQuantOps(TMPEGEncoderFuncSet& set);

struct TFuncSetVariant {
    std::string Name;
    TMPEGEncoderFuncSet Set;
    uint32_t Isa = 0; // the mask that selects it, for the other kernel families
};
// Every variant this machine can run, Normal first.
std::vector<TFuncSetVariant> AvailableFuncSetVariants();

} // namespace larkeen

// The SSE2 kernels one by one (x86-64 baseline), for the SSE2 table, the AVX2
// table that keeps some of them, and direct tests.
#pragma once

#include "MPEGEncoder/dsp/FuncSet.h"

namespace larkeen::sse2 {

// Phase: 0 full-pel, 1 vertical half, 2 horizontal half, 3 both.
template <int Rows, int Phase>
int32_t Sad16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
// Compares a 48-byte-wide, 16-row full-pel area of cur and ref, which share one stride.
int32_t Sad48x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
// The reference is packed with no stride; in the portable form it is 16 rows of 16 bytes back to
// back, the layout PackMacroblock writes.
int32_t Sad16x16Packed(const uint8_t* cur, const uint8_t* packed, ptrdiff_t stride);
// strideBytes is added to a byte pointer, so a row of uint16_t samples steps by this many bytes,
// not elements; a and b share it.
int32_t Ssd16bit4x4(const uint16_t* a, const uint16_t* b, ptrdiff_t strideBytes);
// Covers an 8x8 block of 16-bit samples.
int32_t Ssd16bit8x8(const uint16_t* a, const uint16_t* b, ptrdiff_t strideBytes);
// Covers 12 samples wide by 4 rows.
int32_t Ssd16bit12x4(const uint16_t* a, const uint16_t* b, ptrdiff_t strideBytes);
// Sums a 4x4 byte block; at most 16 * 255 = 4080.
int32_t Sum4x4(const uint8_t* pixels, ptrdiff_t stride);
// Sums two rows of four bytes; at most 2040.
int32_t Sum4x2(const uint8_t* pixels, ptrdiff_t stride);
// Writes three sums to sums[0..2], one for each byte of 3-byte pixels over a 4x4 area; each sum is
// at most 4080, so it fits uint16_t.
void SumRGB4x4(uint16_t* sums, const uint8_t* pixels, ptrdiff_t stride);

// rows is a run-time count; phases 1 and 3 read one row below the last one, and phases 2 and 3
// read one byte past Width.
template <int Width, int Phase, bool Into>
void Predict(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int32_t rows);
// Copies a 16x16 area into 256 contiguous bytes.
void PackMacroblock(uint8_t* packed, const uint8_t* src, ptrdiff_t stride);
// Copies 8 rows of 16 bytes with packed rows 32 bytes apart, leaving the 16 bytes between them
// unwritten.
void PackField(uint8_t* packed, const uint8_t* src, ptrdiff_t stride);
// Averages two 256-byte buffers, rounding up.
void AverageBlocks(uint8_t* dst, const uint8_t* a, const uint8_t* b);
// Returns the sum and sum of squares of an 8x8 block; for example, all pixels 10 give {640, 6400}.
TBlockStats BlockVariance(const uint8_t* pixels, ptrdiff_t stride);
// Sum and sum of squares of a - b over 8x8; the Packed16/32 forms step b by 16 or 32 bytes per row
// instead of stride.
TBlockStats DiffStats(const uint8_t* a, const uint8_t* b, ptrdiff_t stride);
TBlockStats DiffStatsPacked16(const uint8_t* a, const uint8_t* b, ptrdiff_t stride);
TBlockStats DiffStatsPacked32(const uint8_t* a, const uint8_t* b, ptrdiff_t stride);

void LoadBlock(int16_t* block, const uint8_t* pixels, ptrdiff_t stride);
// Takes separate strides, so the prediction can come from a buffer laid out differently from the
// pixels.
void DiffBlock(int16_t* block, const uint8_t* pixels, ptrdiff_t pixelStride, const uint8_t* pred,
               ptrdiff_t predStride);
void StoreBlock(uint8_t* pixels, ptrdiff_t stride, const int16_t* block);
void FillBlock(uint8_t* pixels, ptrdiff_t stride, int32_t value);
void AddBlock(uint8_t* pixels, ptrdiff_t stride, const int16_t* block);
void AddConstBlock(uint8_t* pixels, ptrdiff_t stride, int32_t value);
// Takes both pictures with one stride and a width and height, and returns a double.
double PictureDifference(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, int32_t width, int32_t height);

int32_t MinQuantizer(const int16_t* blocks, const int32_t* limit, int32_t count);
int32_t QuantizeIntra(int16_t* block, const int32_t* div, const int32_t* round);
int32_t QuantizeNonIntra(int16_t* block, const int32_t* div, const int32_t* round);
void DequantIntra1(int16_t* block, const int16_t* mul);
void DequantIntra2(int16_t* block, const int16_t* mul);
void DequantNonIntra1(int16_t* block, const int16_t* mul);
void DequantNonIntra2(int16_t* block, const int16_t* mul);
// Each float kernel mirrors the integer kernel above with float tables in place of the int32 or
// int16 ones.
int32_t MinQuantizerFloat(const int16_t* blocks, const float* limitRecip, int32_t count);
int32_t QuantizeFloat(int16_t* block, const float* divRecip, const float* round);
void DequantIntra1Float(int16_t* block, const float* mul);
void DequantIntra2Float(int16_t* block, const float* mul);
void DequantNonIntra1Float(int16_t* block, const float* mul);
void DequantNonIntra2Float(int16_t* block, const float* mul);

void ForwardDCTInt(int16_t* block);
void InverseDCT(int16_t* block);

// Bytes per pixel 3 or 4; chroma rows 1 (4:2:2) or 2 (4:2:0) per chroma row.
template <int Bpp, int ChromaRows>
void RGBToYUV(const TYUVPlanes& dst, const uint8_t* src, ptrdiff_t srcStride, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables);
// Same bytes-per-pixel and chroma-row meaning as RGBToYUV, in the other direction.
template <int Bpp, int ChromaRows>
void YUVToRGB(uint8_t* dst, ptrdiff_t dstStride, const TYUVPlanes& src, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables);
// YOffset: byte of the first luma sample in a pixel pair (0 YUY2, 1 UYVY).
template <int YOffset, int ChromaRows>
void PackedToYUV(const TYUVPlanes& dst, const uint8_t* src, ptrdiff_t srcStride, int32_t width,
                 int32_t height, bool interlaced, const TColorTables* tables);
// The reverse of PackedToYUV, with the same YOffset and ChromaRows meaning.
template <int YOffset, int ChromaRows>
void YUVToPacked(uint8_t* dst, ptrdiff_t dstStride, const TYUVPlanes& src, int32_t width, int32_t height,
                 bool interlaced, const TColorTables* tables);

} // namespace larkeen::sse2

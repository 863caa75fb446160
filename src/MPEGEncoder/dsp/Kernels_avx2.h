// The AVX2 kernels (only to be called when the processor and system support
// AVX2). The AVX2 table takes the SSE2 table and replaces these entries.
#pragma once

#include "MPEGEncoder/dsp/FuncSet.h"

namespace larkeen::avx2 {

void EndSimd();

// Phase: 0 full-pel (16 rows only), 2 horizontal half, 3 both (the other
// phases keep their SSE2 kernels).
template <int Rows, int Phase>
int32_t Sad16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
int32_t Sad48x16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
int32_t Sad16x16Packed(const uint8_t* cur, const uint8_t* packed, ptrdiff_t stride);
int32_t Ssd16x16Packed(const uint8_t* cur, const uint8_t* packed, ptrdiff_t stride);
template <int Phase, bool Into>
void Predict16(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int32_t rows);
void AverageBlocks(uint8_t* dst, const uint8_t* a, const uint8_t* b);

int32_t MinQuantizer(const int16_t* blocks, const int32_t* limit, int32_t count);
int32_t QuantizeIntra(int16_t* block, const int32_t* div, const int32_t* round);
int32_t QuantizeNonIntra(int16_t* block, const int32_t* div, const int32_t* round);
void DequantIntra1(int16_t* block, const int16_t* mul);
void DequantIntra2(int16_t* block, const int16_t* mul);
void DequantNonIntra1(int16_t* block, const int16_t* mul);
void DequantNonIntra2(int16_t* block, const int16_t* mul);
// The float family: the SSE2 float kernels' results exactly.
int32_t MinQuantizerFloat(const int16_t* blocks, const float* limitRecip, int32_t count);
int32_t QuantizeFloat(int16_t* block, const float* divRecip, const float* round);
void DequantIntra1Float(int16_t* block, const float* mul);
void DequantIntra2Float(int16_t* block, const float* mul);
void DequantNonIntra1Float(int16_t* block, const float* mul);
void DequantNonIntra2Float(int16_t* block, const float* mul);

void ForwardDCTInt(int16_t* block);
void InverseDCT(int16_t* block);

template <int Bpp, int ChromaRows>
void RGBToYUV(const TYUVPlanes& dst, const uint8_t* src, ptrdiff_t srcStride, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables);
template <int Bpp, int ChromaRows>
void YUVToRGB(uint8_t* dst, ptrdiff_t dstStride, const TYUVPlanes& src, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables);

} // namespace larkeen::avx2

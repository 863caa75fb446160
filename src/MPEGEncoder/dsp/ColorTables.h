// Fixed-point lookup tables for the RGB <-> YCbCr conversions. Each table
// holds 16.16 values (products truncated toward zero) so that one pixel costs
// three lookups and two additions per component.
#pragma once

#include <cstdint>

namespace larkeen {

struct TColorTables {
    // Forward: Y = (YR[R] + YG[G] + YB[B]) >> 16; the B tables carry the
    // offset (16 or 0, 128 for chroma) and the rounding half.
    alignas(32) int32_t YR[256];
    alignas(32) int32_t YG[256];
    alignas(32) int32_t YB[256];
    alignas(32) int32_t CbR[256];
    alignas(32) int32_t CbG[256];
    alignas(32) int32_t CbB[256];
    alignas(32) int32_t CrR[256];
    alignas(32) int32_t CrG[256];
    alignas(32) int32_t CrB[256];
    // Inverse: R = (Yi[Y] + RCr[Cr]) >> 16, G = (Yi[Y] + GCb[Cb] + GCr[Cr]) >> 16,
    // B = (Yi[Y] + BCb[Cb]) >> 16, each clamped to 0..255.
    alignas(32) int32_t Yi[256];
    alignas(32) int32_t RCr[256];
    alignas(32) int32_t GCb[256];
    alignas(32) int32_t GCr[256];
    alignas(32) int32_t BCb[256];
};

// The coefficient set a table is built from.
struct TColorCoefficients {
    double Offset; // luma offset: 16 for studio range, else 0
    double YR, YG, YB;
    double CbR, CbG, CbB;
    double CrR, CrG, CrB;
    double RCr, GCb, GCr, BCb;
    double YScale; // luma expansion on the way back
};

void BuildColorTables(TColorTables& tables, const TColorCoefficients& k);

// Full range (the `YUVBasicYCbCr` flag of an image source).
const TColorTables& ColorTables_FullRange();
// Studio range, 16..235 luma.
const TColorTables& ColorTables_StudioRange();
// Analogue YUV weights, used by the AVI reader's own decoding.
const TColorTables& ColorTables_AnalogueYUV();

} // namespace larkeen

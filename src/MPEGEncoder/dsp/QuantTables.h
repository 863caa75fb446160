// Quantiser tables for all 31 quantiser_scale_codes, built when encoding
// starts so that quantising a coefficient costs one division. Rows are in the
// kernels' transposed coefficient order (index 8*v + u).
#pragma once

#include <cstdint>

namespace larkeen {

constexpr int QuantizerScaleCodeCount = 31;

struct TQuantizerSettings {
    bool MPEG2 = false;
    int32_t DCPrecision = 0; // 0..3 meaning 8..11 bits
    // Matrices row by row in natural order; 0 entries count as 255.
    uint8_t IntraMatrix[64] = {};
    uint8_t NonIntraMatrix[64] = {};
    // 1.0 normally; smaller values round more levels down (0..1).
    double IntraRounding = 1.0;
    double NonIntraRounding = 1.0;
};

// Index [code] with code 1..31; row 0 is unused.
struct TQuantizerTables {
    int32_t Step[32];                     // quantiser step a(code)
    alignas(32) int32_t IntraDiv[32][64]; // a*W_i, DC 16 * (8 >> DC precision)
    alignas(32) int32_t IntraRound[32][64];
    alignas(32) int16_t IntraMul[32][64];    // a*W_i, 0 at DC
    alignas(32) int32_t NonIntraDiv[32][64]; // 8*a*W_n
    alignas(32) int32_t NonIntraRound[64];   // the same for every code
    // Non-intra rounding that never lands below the level of the nearest
    // reconstruction (a quarter step up), for the trellis to start from.
    alignas(32) int32_t NonIntraRoundNearest[32][64];
    alignas(32) int16_t NonIntraMul[32][64]; // a*W_n
    alignas(32) int32_t IntraLimit[64];      // Lmax*W_i, DC never limits
    alignas(32) int32_t NonIntraLimit[64];   // Lmax*W_n
    // Companions of the float kernels.
    alignas(32) float IntraDivRecip[32][64];    // 16 / IntraDiv
    alignas(32) float IntraRoundF[32][64];      // IntraRound / 16
    alignas(32) float IntraMulF[32][64];        // IntraMul / 16
    alignas(32) float NonIntraDivRecip[32][64]; // 128 / NonIntraDiv
    alignas(32) float NonIntraRoundF[64];       // NonIntraRound / 128
    alignas(32) float NonIntraRoundNearestF[32][64];
    alignas(32) float NonIntraMulF[32][64];   // NonIntraMul / 32
    alignas(32) float IntraLimitRecip[64];    // 32 / IntraLimit, 0 at DC
    alignas(32) float NonIntraLimitRecip[64]; // 32 / NonIntraLimit
};

// MPEG-1: linear 2*code; MPEG-2: the non-linear scale (q_scale_type 1).
int32_t QuantizerStep(int32_t code, bool mpeg2);
// The natural-order index of the coefficient stored at kernel index i.
inline int32_t NaturalIndexOf(int32_t i) {
    return ((i & 7) << 3) | (i >> 3);
}

void BuildQuantizerTables(TQuantizerTables& tables, const TQuantizerSettings& settings);

} // namespace larkeen

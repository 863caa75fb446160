// Closed forms of the colour lookup tables for the SIMD conversions.
//
// Every table of TColorTables holds truncated products trunc(d * k * 65536)
// plus a constant, with d = i - origin. Such a table equals
//   Bias + d * Mul + sgn(d) * Sign * ((|d| * Frac) >> 16)
// for suitable integers, which vector code evaluates with 16-bit multiplies
// (pmaddwd for d * Mul, pmulhuw for the fraction). The forms are fitted to the
// given tables and checked against all 256 entries, so the vector kernels give
// the lookups' results exactly; tables without such a form are left to the
// portable kernels.
#pragma once

#include <cstdint>

#include "MPEGEncoder/dsp/ColorTables.h"

namespace larkeen {

struct TColorTableFormula {
    int32_t Origin = 0;
    int32_t Bias = 0;
    int32_t Mul = 0;
    int32_t Sign = 1; // +1 or -1
    uint32_t Frac = 0;
    // Mul = MulLo + 65536 * MulHi with MulLo in int16 range.
    int16_t MulLo() const { return int16_t(Mul - 65536 * MulHi()); }
    int16_t MulHi() const { return int16_t((Mul + 32768) >> 16); }
};

// Finds the form of table[0..255] around origin; false if there is none.
bool FitColorTable(const int32_t* table, int32_t origin, TColorTableFormula& formula);

// One output of the RGB -> YCbCr direction, (t_R[R] + t_G[G] + t_B[B]) >> 16,
// rewritten per channel c in pixel byte order (0 blue, 1 green, 2 red):
//   ((Const + sum x_c * MulLo_c + sum (((x_c * Frac_c) >> 16) ^ SignMask_c)) >> 16)
//   + sum x_c * MulHi_c
struct TColorSumFormula {
    int32_t Const;
    int16_t MulLo[3], MulHi[3], SignMask[3];
    uint16_t Frac[3];
    bool HasHi;
};

struct TForwardColorFormulas {
    TColorSumFormula Y, Cb, Cr;
};

// One inverse table with origin, Bias, Mul split and Frac as 16-bit pieces:
// value = Bias + d * MulLo + (d * MulHi) << 16 + sgn(d) * Sign * ((|d| * Frac) >> 16).
struct TColorTermFormula {
    int32_t Bias;
    int16_t Origin, MulLo, MulHi, SignMask;
    uint16_t Frac;
};

struct TInverseColorFormulas {
    TColorTermFormula Y, RCr, GCb, GCr, BCb;
};

bool FitForwardColorFormulas(const TColorTables& tables, TForwardColorFormulas& formulas);
bool FitInverseColorFormulas(const TColorTables& tables, TInverseColorFormulas& formulas);

} // namespace larkeen

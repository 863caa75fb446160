#include "MPEGEncoder/dsp/ColorFormula.h"

#include <cstdlib>

namespace larkeen {

namespace {

inline int64_t SignOf(int64_t v) {
    return (v > 0) - (v < 0);
}

// Largest |MulHi| the kernels accept: d * MulHi must fit 16 bits for |d| <= 255.
constexpr int32_t MaxMulHi = 127;

bool Matches(const int32_t* table, const TColorTableFormula& f) {
    for (int32_t i = 0; i < 256; ++i) {
        const int64_t d = i - f.Origin;
        const int64_t frac = (std::llabs(d) * f.Frac) >> 16;
        if (int64_t(table[i]) != f.Bias + d * f.Mul + SignOf(d) * f.Sign * frac) return false;
    }
    return true;
}

} // namespace

bool FitColorTable(const int32_t* table, int32_t origin, TColorTableFormula& formula) {
    if (origin < 0 || origin > 255) return false;
    TColorTableFormula f;
    f.Origin = origin;
    f.Bias = table[origin];
    // The sign of the slope from the entry farthest from the origin that differs.
    int32_t far = -1;
    for (int32_t i = 0; i < 256; ++i)
        if (table[i] != f.Bias && (far < 0 || std::abs(i - origin) > std::abs(far - origin))) far = i;
    if (far >= 0) {
        f.Sign = (int64_t(table[far]) - f.Bias > 0) == (far > origin) ? 1 : -1;
        // The smallest fixed-point slope F (16 fraction bits) with
        // floor(|d| * F / 65536) >= w for every entry; the check below shows
        // whether it also stays below w + 1.
        int64_t slope = 0;
        for (int32_t i = 0; i < 256; ++i) {
            const int64_t d = i - origin;
            if (d == 0) continue;
            const int64_t w = f.Sign * SignOf(d) * (int64_t(table[i]) - f.Bias);
            if (w < 0) return false;
            const int64_t ad = std::llabs(d);
            const int64_t need = (w * 65536 + ad - 1) / ad;
            if (need > slope) slope = need;
        }
        if ((slope >> 16) > int64_t(MaxMulHi) * 65536) return false;
        f.Mul = int32_t(f.Sign * (slope >> 16));
        f.Frac = uint32_t(slope & 0xFFFF);
    }
    if (!Matches(table, f) || std::abs(f.MulHi()) > MaxMulHi) return false;
    formula = f;
    return true;
}

namespace {

bool FitSum(const int32_t* tableB, const int32_t* tableG, const int32_t* tableR, TColorSumFormula& sum) {
    const int32_t* tables[3] = {tableB, tableG, tableR};
    int64_t constant = 0;
    sum.HasHi = false;
    for (int c = 0; c < 3; ++c) {
        TColorTableFormula f;
        if (!FitColorTable(tables[c], 0, f)) return false;
        // sign * e = (e ^ mask) + 1 for a negative sign.
        constant += int64_t(f.Bias) + (f.Sign < 0 ? 1 : 0);
        sum.MulLo[c] = f.MulLo();
        sum.MulHi[c] = f.MulHi();
        sum.SignMask[c] = int16_t(f.Sign < 0 ? -1 : 0);
        sum.Frac[c] = uint16_t(f.Frac);
        sum.HasHi = sum.HasHi || sum.MulHi[c] != 0;
    }
    // Headroom for 3 * 255 * 32768 plus the fractions in 32 bits.
    if (constant < -(int64_t(1) << 30) || constant > (int64_t(1) << 30)) return false;
    sum.Const = int32_t(constant);
    return true;
}

bool FitTerm(const int32_t* table, int32_t origin, TColorTermFormula& term) {
    TColorTableFormula f;
    if (!FitColorTable(table, origin, f)) return false;
    if (f.Bias < -(int32_t(1) << 28) || f.Bias > (int32_t(1) << 28)) return false;
    term.Bias = f.Bias;
    term.Origin = int16_t(origin);
    term.MulLo = f.MulLo();
    term.MulHi = f.MulHi();
    term.SignMask = int16_t(f.Sign < 0 ? -1 : 0);
    term.Frac = uint16_t(f.Frac);
    return true;
}

} // namespace

bool FitForwardColorFormulas(const TColorTables& t, TForwardColorFormulas& formulas) {
    return FitSum(t.YB, t.YG, t.YR, formulas.Y) && FitSum(t.CbB, t.CbG, t.CbR, formulas.Cb) &&
           FitSum(t.CrB, t.CrG, t.CrR, formulas.Cr);
}

bool FitInverseColorFormulas(const TColorTables& t, TInverseColorFormulas& formulas) {
    // The luma table's origin is the level that maps to 0 (the black level).
    int32_t yOrigin = -1;
    for (int32_t i = 0; i < 256 && yOrigin < 0; ++i)
        if (t.Yi[i] == 0) yOrigin = i;
    return FitTerm(t.Yi, yOrigin, formulas.Y) && FitTerm(t.RCr, 128, formulas.RCr) &&
           FitTerm(t.GCb, 128, formulas.GCb) && FitTerm(t.GCr, 128, formulas.GCr) &&
           FitTerm(t.BCb, 128, formulas.BCb);
}

} // namespace larkeen

/*
 * Turns quantiser settings into per-code lookup tables: step sizes, divisors, rounding offsets,
 * reconstruction multipliers and level limits, each in integer and pre-scaled float form. Weights
 * come from the natural-order matrices at the kernels' transposed positions. Row 0 of each
 * per-code table is filled with neutral values, and rows 1 to 31 use the step QuantizerStep gives
 * for the chosen standard.
 */
#include "MPEGEncoder/dsp/QuantTables.h"

#include <algorithm>

namespace larkeen {

namespace {

constexpr int32_t NonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                        24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// Just below one half, so that a remainder of exactly half rounds down.
constexpr double HalfRound = 0.4999999;
constexpr int32_t DCNeverLimits = 10000000;

} // namespace

int32_t QuantizerStep(int32_t code, bool mpeg2) {
    // Codes outside 1..31 are clamped, so 0 acts as 1. Code 10 gives 20 for MPEG-1 and 12 from the
    // non-linear table.
    code = std::clamp(code, 1, QuantizerScaleCodeCount);
    return mpeg2 ? NonLinearScale[code] : 2 * code;
}

void BuildQuantizerTables(TQuantizerTables& t, const TQuantizerSettings& s) {
    int32_t wi[64], wn[64];
    for (int i = 0; i < 64; ++i) {
        const int32_t n = NaturalIndexOf(i);
        wi[i] = s.IntraMatrix[n] ? s.IntraMatrix[n] : 255;
        wn[i] = s.NonIntraMatrix[n] ? s.NonIntraMatrix[n] : 255;
    }
    wi[0] = 8;
    const double fi = std::clamp(s.IntraRounding, 0.0, 1.0);
    const double fn = std::clamp(s.NonIntraRounding, 0.0, 1.0);
    // DC precision 0 gives 16 * 8 = 128 and precision 3 gives 16 * 1 = 16. The DC divisor does not
    // depend on the code.
    const int32_t dcDiv = 16 * (8 >> std::clamp(s.DCPrecision, 0, 3));
    const int32_t lmax = s.MPEG2 ? 2047 : 255;

    for (int j = 0; j < 64; ++j) {
        // The rounding is scaled by 4: with full rounding and weight 16, int(1 * 0.4999999 * 64) =
        // 31.
        t.NonIntraRound[j] = int32_t(fn * HalfRound * (4 * wn[j]));
        t.NonIntraRoundF[j] = float(t.NonIntraRound[j]) / 128.0f;
        t.IntraLimit[j] = j == 0 ? DCNeverLimits : lmax * wi[j];
        t.NonIntraLimit[j] = lmax * wn[j];
        t.IntraLimitRecip[j] = j == 0 ? 0.0f : 32.0f / float(t.IntraLimit[j]);
        t.NonIntraLimitRecip[j] = 32.0f / float(t.NonIntraLimit[j]);
    }
    // Row 0 is not a valid code, and it gets divisors of 1 and zero multipliers and reciprocals so
    // it holds defined values.
    t.Step[0] = 0;
    for (int j = 0; j < 64; ++j) {
        t.IntraDiv[0][j] = t.NonIntraDiv[0][j] = 1;
        t.IntraRound[0][j] = t.IntraMul[0][j] = t.NonIntraMul[0][j] = 0;
        t.IntraDivRecip[0][j] = t.IntraRoundF[0][j] = t.IntraMulF[0][j] = 0.0f;
        t.NonIntraDivRecip[0][j] = t.NonIntraMulF[0][j] = 0.0f;
        t.NonIntraRoundNearest[0][j] = 0;
        t.NonIntraRoundNearestF[0][j] = 0.0f;
    }
    for (int c = 1; c <= QuantizerScaleCodeCount; ++c) {
        const int32_t a = QuantizerStep(c, s.MPEG2);
        t.Step[c] = a;
        for (int j = 0; j < 64; ++j) {
            const int32_t di = j == 0 ? dcDiv : a * wi[j];
            t.IntraDiv[c][j] = di;
            t.IntraRound[c][j] = j == 0 ? int32_t(HalfRound * di) : int32_t(fi * HalfRound * di);
            t.IntraMul[c][j] = int16_t(j == 0 ? 0 : a * wi[j]);
            t.NonIntraDiv[c][j] = 8 * a * wn[j];
            t.NonIntraMul[c][j] = int16_t(a * wn[j]);
            // This is a quarter of the non-intra divisor. For step 2 and weight 16, NonIntraDiv is
            // 8 * 2 * 16 = 256, and this gives 64.
            t.NonIntraRoundNearest[c][j] = t.NonIntraDiv[c][j] / 4;
            t.NonIntraRoundNearestF[c][j] = float(t.NonIntraRoundNearest[c][j]) / 128.0f;

            t.IntraDivRecip[c][j] = 16.0f / float(di);
            t.IntraRoundF[c][j] = float(t.IntraRound[c][j]) / 16.0f;
            t.IntraMulF[c][j] = float(t.IntraMul[c][j]) / 16.0f;
            t.NonIntraDivRecip[c][j] = 128.0f / float(t.NonIntraDiv[c][j]);
            t.NonIntraMulF[c][j] = float(t.NonIntraMul[c][j]) / 32.0f;
        }
    }
}

} // namespace larkeen

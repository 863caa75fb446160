/*
 * Builds the 16.16 lookup tables from a coefficient set and hands out three fixed sets, each built
 * once on first use. The forward luma and chroma tables carry their offset and rounding half only
 * in the blue table, so the three-lookup sum adds them exactly once. The inverse tables measure
 * chroma from 128 and luma from the luma offset.
 */
#include "MPEGEncoder/dsp/ColorTables.h"

namespace larkeen {

namespace {

constexpr double One = 65536.0;
constexpr int32_t Half = 32768;

// i * k in 16.16, truncated toward zero.
inline int32_t Fixed(double i, double k) {
    // The conversion truncates toward zero, not downward. For example, i = 1 with k = -0.168736
    // gives -11058.28, which becomes -11058.
    return int32_t(i * k * One);
}

constexpr TColorCoefficients FullRange = {0,         0.299,    0.587,    0.114,     -0.168736,
                                          -0.331264, 0.5,      0.5,      -0.418688, -0.081312,
                                          1.4022,    -0.34414, -0.71414, 1.772,     1.0};
constexpr TColorCoefficients StudioRange = {16,        0.255785,  0.50216,  0.097523,  -0.147644,
                                            -0.289856, 0.4375,    0.4375,   -0.366352, -0.071148,
                                            1.602514,  -0.393303, -0.81616, 2.025143,  1.16895};
constexpr TColorCoefficients AnalogueYUV = {0,      0.299, 0.587, 0.114,  -0.147, -0.289, 0.436, 0.615,
                                            -0.515, -0.1,  1.14,  -0.396, -0.581, 2.029,  1.0};

struct TBuiltTables {
    TColorTables Tables;
    explicit TBuiltTables(const TColorCoefficients& k) { BuildColorTables(Tables, k); }
};

} // namespace

void BuildColorTables(TColorTables& t, const TColorCoefficients& k) {
    const int32_t yOffset = int32_t(k.Offset * One);
    const int32_t cOffset = 128 * 65536;
    for (int i = 0; i < 256; ++i) {
        t.YR[i] = Fixed(i, k.YR);
        t.YG[i] = Fixed(i, k.YG);
        // Adding 32768 before the caller's >> 16 turns truncation into rounding to nearest.
        t.YB[i] = Fixed(i, k.YB) + yOffset + Half;
        t.CbR[i] = Fixed(i, k.CbR);
        t.CbG[i] = Fixed(i, k.CbG);
        t.CbB[i] = Fixed(i, k.CbB) + cOffset + Half;
        t.CrR[i] = Fixed(i, k.CrR);
        t.CrG[i] = Fixed(i, k.CrG);
        t.CrB[i] = Fixed(i, k.CrB) + cOffset + Half;

        const double c = i - 128;
        // With the studio offset of 16, Yi[16] is 0. That entry is the zero that
        // FitInverseColorFormulas looks for as the luma origin.
        t.Yi[i] = Fixed(i - k.Offset, k.YScale);
        t.RCr[i] = Fixed(c, k.RCr) + Half;
        // No half here, because GCr already carries the single rounding half of the green sum.
        t.GCb[i] = Fixed(c, k.GCb);
        t.GCr[i] = Fixed(c, k.GCr) + Half;
        t.BCb[i] = Fixed(c, k.BCb) + Half;
    }
}

const TColorTables& ColorTables_FullRange() {
    // A function-local static, so the table is built on the first call only.
    static const TBuiltTables tables(FullRange);
    return tables.Tables;
}

const TColorTables& ColorTables_StudioRange() {
    static const TBuiltTables tables(StudioRange);
    return tables.Tables;
}

const TColorTables& ColorTables_AnalogueYUV() {
    static const TBuiltTables tables(AnalogueYUV);
    return tables.Tables;
}

} // namespace larkeen

/*
 * Turns one colour-correction entry as the user set it into the primitive entries a program runs.
 * Invalid entries and entries that change nothing are dropped. ExpandColorCorrectionEntry checks
 * the space and method, then either passes the entry on or builds replacement entries with Make.
 * Every result goes through Append, which drops identities and resets unused parameters. Equality
 * treats NaN parameters as equal.
 */
#include "filter/color/ColorEntry.h"

#include <cmath>

namespace larkeen {

namespace {

// Below this distance from the identity value an entry does nothing.
constexpr long double kIdentityTolerance = 0.001L;

bool SameValue(long double a, long double b) {
    // Plain == would make an entry holding NaN differ from itself.
    return a == b || (std::isnan(a) && std::isnan(b));
}

TVideoFilter_ColorCorrectionEntry Make(uint8_t space, uint8_t method, long double p1, long double p2,
                                       long double p3) {
    TVideoFilter_ColorCorrectionEntry e;
    e.Enabled = 1;
    e.ColorSpace = space;
    e.Method = method;
    // The two extra parameters start neutral for three-parameter spaces.
    e.Params = {p1, p2, p3, 1, 1};
    return e;
}

void Append(TVideoFilter_ColorCorrectionEntry e, TVideoFilter_ColorCorrectionList& program) {
    if (IsIdentityEntry(e)) return;
    // The parameters beyond the space's count mean nothing: keep them neutral.
    for (int32_t i = ColorSpaceParamCount(e.ColorSpace); i < 5; ++i) e.Params[i] = 1;
    program.push_back(e);
}

} // namespace

bool operator==(const TVideoFilter_ColorCorrectionEntry& a, const TVideoFilter_ColorCorrectionEntry& b) {
    if (a.Enabled != b.Enabled || a.ColorSpace != b.ColorSpace || a.Method != b.Method) return false;
    for (size_t i = 0; i < a.Params.size(); ++i)
        if (!SameValue(a.Params[i], b.Params[i])) return false;
    return true;
}

int32_t ColorSpaceParamCount(uint8_t colorSpace) {
    switch (colorSpace) {
    case VideoFilter_ColorCorrection_ColorSpace_RGB:
    case VideoFilter_ColorCorrection_ColorSpace_YUV:
        return 3;
    case VideoFilter_ColorCorrection_ColorSpace_CMYK:
        return 4;
    default:
        return 5;
    }
}

bool IsIdentityEntry(const TVideoFilter_ColorCorrectionEntry& e) {
    const bool filter = e.ColorSpace == VideoFilter_ColorCorrection_ColorSpace_Filter;
    for (int32_t i = 0; i < ColorSpaceParamCount(e.ColorSpace); ++i) {
        // Image-processing parameters are neutral at 0; all others are neutral at 1.
        const long double d = filter ? e.Params[i] : e.Params[i] - 1;
        if (!(std::fabs(d) <= kIdentityTolerance)) return false; // NaN is no identity
    }
    return true;
}

void ExpandColorCorrectionEntry(const TVideoFilter_ColorCorrectionEntry& entry,
                                TVideoFilter_ColorCorrectionList& program) {
    if (!entry.Enabled) return;
    // Codes past the last known space or method are dropped.
    if (entry.ColorSpace > VideoFilter_ColorCorrection_ColorSpace_Filter ||
        entry.Method > VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D)
        return;
    const bool easySpace = entry.ColorSpace == VideoFilter_ColorCorrection_ColorSpace_Easy;
    const bool easyMethod = entry.Method == VideoFilter_ColorCorrection_Method_Easy;
    // Basic settings must be both the space and the method, or neither.
    if (easySpace != easyMethod) return;

    constexpr uint8_t kRGB = VideoFilter_ColorCorrection_ColorSpace_RGB;
    constexpr uint8_t kYUV = VideoFilter_ColorCorrection_ColorSpace_YUV;
    const auto& p = entry.Params;
    switch (entry.Method) {
    case VideoFilter_ColorCorrection_Method_Chroma:
        // Luma gain stays 1 while U and V both take the chroma value.
        Append(Make(kYUV, VideoFilter_ColorCorrection_Method_Contrast, 1, p[0], p[0]), program);
        return;
    case VideoFilter_ColorCorrection_Method_Hue: {
        auto e = entry;
        e.ColorSpace = kYUV;
        Append(e, program);
        return;
    }
    case VideoFilter_ColorCorrection_Method_DescaleCCIR601: {
        // For example, p[0] = 2 lowers brightness by 16/255.
        Append(Make(kYUV, VideoFilter_ColorCorrection_Method_Brightness, 1 - (p[0] - 1) * 16 / 255, 1, 1),
               program);
        // p[1] = 1 gives a chroma gain of 255/256; p[1] = 2 gives 255/224.
        const long double chroma = 255 / ((2 - p[1]) * 32 + 224);
        // p[0] = 1 gives a luma gain of 255/255 = 1; p[0] = 2 gives 255/219.
        Append(Make(kYUV, VideoFilter_ColorCorrection_Method_Contrast_0, 255 / ((2 - p[0]) * 36 + 219),
                    chroma, chroma),
               program);
        return;
    }
    case VideoFilter_ColorCorrection_Method_Easy:
        // Brightness, contrast and gamma each apply equally to R, G and B, in that order.
        Append(Make(kRGB, VideoFilter_ColorCorrection_Method_Brightness, p[0], p[0], p[0]), program);
        Append(Make(kRGB, VideoFilter_ColorCorrection_Method_Contrast, p[1], p[1], p[1]), program);
        Append(Make(kRGB, VideoFilter_ColorCorrection_Method_Gamma, p[2], p[2], p[2]), program);
        // Red scales V, blue scales U.
        Append(Make(kYUV, VideoFilter_ColorCorrection_Method_Contrast, 1, p[4], p[3]), program);
        return;
    default:
        // All other methods pass through unchanged, apart from the identity check.
        Append(entry, program);
        return;
    }
}

} // namespace larkeen

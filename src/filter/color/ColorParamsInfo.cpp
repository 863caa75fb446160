/*
 * Holds the fixed catalogue behind the colour-correction dialogs: names, which methods each space
 * allows, and each parameter's label and range. Every table is indexed directly by the space or
 * method code, so row order has to follow those codes. GetParamsInfo takes its labels from the
 * method row when that row has its own parameters, and otherwise from the space row. Ranges always
 * come from the method row.
 */
#include "filter/color/ColorParamsInfo.h"

#include "filter/engine/FilterTypes.h"

namespace larkeen {

namespace {

// Indexed by space code.
constexpr std::string_view kSpaceNames[] = {"RGB", "YUV", "CMYK", "Basic settings", "Image processing"};
// Indexed by method code.
constexpr std::string_view kMethodNames[] = {"Brightness",
                                             "Contrast (grey-based)",
                                             "Gamma correction",
                                             "Chroma",
                                             "Color",
                                             "Black point",
                                             "Contrast (black-based)",
                                             "Contrast (white-based)",
                                             "YCbCr (49-1)",
                                             "Basic settings",
                                             "Ghost reduction - Edge",
                                             "Ghost reduction - Brightness",
                                             "Edge enhancement",
                                             "Noise reduction",
                                             "Temporal noise reduction"};

struct TSpaceParams {
    // The number of parameters a method without its own parameters uses in this space.
    int32_t Count;
    std::array<std::string_view, 5> Labels;
};
constexpr TSpaceParams kSpaceParams[] = {
    {3, {"R", "G", "B"}},
    {3, {"Y", "U", "V"}},
    {4, {"C", "M", "Y", "K"}},
    {5, {"Brightness", "Contrast (grey-based)", "Gamma", "Red", "Blue"}},
    {0, {}},
};

struct TMethodParams {
    int32_t Count; // 0: the colour space's
    std::array<std::string_view, 5> Labels;
    // Used for both kinds of label, including labels borrowed from the space.
    std::array<std::array<int32_t, 2>, 5> Ranges;
};
constexpr std::array<int32_t, 2> kSigned255{-255, 255};
// One row per method code. Black point is the only shared-label method limited to 0..255.
constexpr TMethodParams kMethodParams[] = {
    {0, {}, {kSigned255, kSigned255, kSigned255, kSigned255, kSigned255}},
    {0, {}, {kSigned255, kSigned255, kSigned255, kSigned255, kSigned255}},
    {0, {}, {kSigned255, kSigned255, kSigned255, kSigned255, kSigned255}},
    {1, {"Chroma"}, {kSigned255}},
    {1, {"Color"}, {kSigned255}},
    {0, {}, {{{0, 255}, {0, 255}, {0, 255}, {0, 255}, {0, 255}}}},
    {0, {}, {kSigned255, kSigned255, kSigned255, kSigned255, kSigned255}},
    {0, {}, {kSigned255, kSigned255, kSigned255, kSigned255, kSigned255}},
    {2, {"Cross-color reduction", "Jitter reduction"}, {{{0, 255}, {0, 255}}}},
    {0, {}, {kSigned255, kSigned255, kSigned255, kSigned255, kSigned255}},
    {2, {"Position", "Intensity"}, {{{-1000, 1000}, {-127, 127}}}},
    {2, {"Position", "Intensity"}, {{{-1000, 1000}, {-127, 127}}}},
    {3, {"Horizontal direction", "Vertical direction", "Field unit"}, {{{-127, 127}, {-127, 127}, {0, 1}}}},
    {2, {"Strength", "Range"}, {{{0, 100}, {1, 4}}}},
    {2, {"Strength", "Afterimage removal"}, {{{0, 100}, {0, 1}}}},
};

} // namespace

std::string_view ColorSpaceName(uint8_t colorSpace) {
    // An unknown code gives an empty view, not an error.
    return colorSpace < std::size(kSpaceNames) ? kSpaceNames[colorSpace] : std::string_view{};
}

std::string_view ColorMethodName(uint8_t method) {
    return method < std::size(kMethodNames) ? kMethodNames[method] : std::string_view{};
}

bool IsValidColorMethod(uint8_t colorSpace, uint8_t method) {
    switch (method) {
    case VideoFilter_ColorCorrection_Method_Brightness:
    case VideoFilter_ColorCorrection_Method_Contrast:
    case VideoFilter_ColorCorrection_Method_Gamma:
    case VideoFilter_ColorCorrection_Method_Contrast_0:
    case VideoFilter_ColorCorrection_Method_Contrast_1:
        // Allowed in every space whose code is at most CMYK.
        return colorSpace <= VideoFilter_ColorCorrection_ColorSpace_CMYK;
    case VideoFilter_ColorCorrection_Method_Chroma:
    case VideoFilter_ColorCorrection_Method_Hue:
    case VideoFilter_ColorCorrection_Method_DescaleCCIR601:
        return colorSpace == VideoFilter_ColorCorrection_ColorSpace_YUV;
    case VideoFilter_ColorCorrection_Method_DarkDown:
        return colorSpace == VideoFilter_ColorCorrection_ColorSpace_RGB;
    case VideoFilter_ColorCorrection_Method_Easy:
        return colorSpace == VideoFilter_ColorCorrection_ColorSpace_Easy;
    default:
        // Every other known method belongs only to the image-processing space.
        return method < std::size(kMethodNames) &&
               colorSpace == VideoFilter_ColorCorrection_ColorSpace_Filter;
    }
}

TVideoFilter_ColorCorrection_ParamsInfo GetParamsInfo(uint8_t colorSpace, uint8_t method) {
    TVideoFilter_ColorCorrection_ParamsInfo info;
    // Unknown codes leave Count at 0.
    if (colorSpace >= std::size(kSpaceParams) || method >= std::size(kMethodParams)) return info;
    const TMethodParams& m = kMethodParams[method];
    const TSpaceParams& s = kSpaceParams[colorSpace];
    // For example, Chroma in YUV gives one "Chroma" parameter at −255..255. Black point in RGB
    // gives R, G, B at 0..255. Basic settings gives the five space labels.
    info.Count = m.Count > 0 ? m.Count : s.Count;
    for (int32_t i = 0; i < info.Count; ++i)
        info.Params[i] = {m.Count > 0 ? m.Labels[i] : s.Labels[i], m.Ranges[i][0], m.Ranges[i][1]};
    return info;
}

} // namespace larkeen

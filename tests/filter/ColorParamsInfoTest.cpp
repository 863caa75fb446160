/*
 * Tests GetParamsInfo, which describes the editable parameters of a colour-space and method pair:
 * how many there are, their labels and their slider limits. Each case checks the count, the first
 * label and its range, and the last label. An unknown space or method gives no parameters. It also
 * checks one method's display name and that IsValidColorMethod rejects hue in RGB and the Easy
 * method outside its own space.
 */
#include "filter/color/ColorParamsInfo.h"

#include <gtest/gtest.h>

#include "filter/engine/FilterTypes.h"

namespace larkeen {
namespace {

TEST(ColorParamsInfo, MethodsOwnParametersOrTheSpaces) {
    struct TCase {
        uint8_t Space, Method;
        int32_t Count;
        const char* FirstLabel;
        int32_t Min, Max;
        const char* LastLabel;
    };
    // The space sets the count for plain colour methods: RGB has 3 and CMYK has 4. Hue, descale,
    // Easy and the filter methods fix their own counts. DarkDown starts at 0, while brightness
    // starts at −255.
    const TCase cases[] = {
        {VideoFilter_ColorCorrection_ColorSpace_RGB, VideoFilter_ColorCorrection_Method_Brightness, 3, "R",
         -255, 255, "B"},
        {VideoFilter_ColorCorrection_ColorSpace_CMYK, VideoFilter_ColorCorrection_Method_Gamma, 4, "C", -255,
         255, "K"},
        {VideoFilter_ColorCorrection_ColorSpace_YUV, VideoFilter_ColorCorrection_Method_Hue, 1, "Color", -255,
         255, "Color"},
        {VideoFilter_ColorCorrection_ColorSpace_RGB, VideoFilter_ColorCorrection_Method_DarkDown, 3, "R", 0,
         255, "B"},
        {VideoFilter_ColorCorrection_ColorSpace_YUV, VideoFilter_ColorCorrection_Method_DescaleCCIR601, 2,
         "Cross-color reduction", 0, 255, "Jitter reduction"},
        {VideoFilter_ColorCorrection_ColorSpace_Easy, VideoFilter_ColorCorrection_Method_Easy, 5,
         "Brightness", -255, 255, "Blue"},
        {VideoFilter_ColorCorrection_ColorSpace_Filter,
         VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum, 2, "Position", -1000, 1000,
         "Intensity"},
        {VideoFilter_ColorCorrection_ColorSpace_Filter, VideoFilter_ColorCorrection_Method_Filter_EdgePower,
         3, "Horizontal direction", -127, 127, "Field unit"},
        {VideoFilter_ColorCorrection_ColorSpace_Filter,
         VideoFilter_ColorCorrection_Method_Filter_NoiseReduction, 2, "Strength", 0, 100, "Range"},
    };
    for (const auto& c : cases) {
        // The trace names both space and method, so a failing case can be read.
        SCOPED_TRACE(std::string(ColorSpaceName(c.Space)) + " " + std::string(ColorMethodName(c.Method)));
        const auto info = GetParamsInfo(c.Space, c.Method);
        ASSERT_EQ(info.Count, c.Count);
        EXPECT_EQ(info.Params[0].Label, c.FirstLabel);
        EXPECT_EQ(info.Params[0].Min, c.Min);
        EXPECT_EQ(info.Params[0].Max, c.Max);
        // The ASSERT_EQ above stops a case with a wrong count before this index could fall outside
        // Params.
        EXPECT_EQ(info.Params[c.Count - 1].Label, c.LastLabel);
    }
    // Space 9 is unknown, and method 15 is unknown for space 0.
    EXPECT_EQ(GetParamsInfo(9, 0).Count, 0);
    EXPECT_EQ(GetParamsInfo(0, 15).Count, 0);
    EXPECT_EQ(ColorMethodName(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D),
              "Temporal noise reduction");
    EXPECT_TRUE(IsValidColorMethod(VideoFilter_ColorCorrection_ColorSpace_YUV,
                                   VideoFilter_ColorCorrection_Method_Hue));
    EXPECT_FALSE(IsValidColorMethod(VideoFilter_ColorCorrection_ColorSpace_RGB,
                                    VideoFilter_ColorCorrection_Method_Hue));
    EXPECT_FALSE(IsValidColorMethod(VideoFilter_ColorCorrection_ColorSpace_RGB,
                                    VideoFilter_ColorCorrection_Method_Easy));
}

} // namespace
} // namespace larkeen

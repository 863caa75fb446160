// The kinds of video filter a job's source settings choose: deinterlace types,
// ghost-reduction methods and the colour-correction steps. Ordinals and value
// names are part of the project file format: never reorder.
#pragma once

#include <cstdint>

namespace larkeen {

// 1..10 work on one frame; 11..16 make a picture of every field (twice the rate).
enum TVideoFilter_DeinterlaceType : uint8_t {
    VideoFilter_Deinterlace_None,
    VideoFilter_Deinterlace_TopField,
    VideoFilter_Deinterlace_TopFieldEx,
    VideoFilter_Deinterlace_TopFieldEx_Anime,
    VideoFilter_Deinterlace_TopFieldEx_Anime2,
    VideoFilter_Deinterlace_BottomField,
    VideoFilter_Deinterlace_BottomFieldEx,
    VideoFilter_Deinterlace_BottomFieldEx_Anime,
    VideoFilter_Deinterlace_BottomFieldEx_Anime2,
    VideoFilter_Deinterlace_Double,
    VideoFilter_Deinterlace_DoubleEx,
    VideoFilter_Deinterlace_Field_Double,
    VideoFilter_Deinterlace_Field_DoubleEx,
    VideoFilter_Deinterlace_Field_TopBottomField,
    VideoFilter_Deinterlace_Field_TopBottomFieldEx,
    VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime,
    VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2,
};
constexpr int kVideoFilter_DeinterlaceTypeCount = 17;

enum TVideoFilter_GhostReduction_Method : uint8_t {
    VideoFilter_GhostReduction_Method_Edge,
    VideoFilter_GhostReduction_Method_Lum,
};

enum TVideoFilter_ColorCorrection_ColorSpace : uint8_t {
    VideoFilter_ColorCorrection_ColorSpace_RGB,
    VideoFilter_ColorCorrection_ColorSpace_YUV,
    VideoFilter_ColorCorrection_ColorSpace_CMYK,
    VideoFilter_ColorCorrection_ColorSpace_Easy,
    VideoFilter_ColorCorrection_ColorSpace_Filter,
};

enum TVideoFilter_ColorCorrection_Method : uint8_t {
    VideoFilter_ColorCorrection_Method_Brightness,
    VideoFilter_ColorCorrection_Method_Contrast,
    VideoFilter_ColorCorrection_Method_Gamma,
    VideoFilter_ColorCorrection_Method_Chroma,
    VideoFilter_ColorCorrection_Method_Hue,
    VideoFilter_ColorCorrection_Method_DarkDown,
    VideoFilter_ColorCorrection_Method_Contrast_0,
    VideoFilter_ColorCorrection_Method_Contrast_1,
    VideoFilter_ColorCorrection_Method_DescaleCCIR601,
    VideoFilter_ColorCorrection_Method_Easy,
    VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge,
    VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum,
    VideoFilter_ColorCorrection_Method_Filter_EdgePower,
    VideoFilter_ColorCorrection_Method_Filter_NoiseReduction,
    VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D,
};

} // namespace larkeen

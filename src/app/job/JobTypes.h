// Enumerations of the encode job's source and output settings. Ordinals and
// value names are part of the project file format: never reorder.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/persist/EnumTypeInfo.h"
#include "filter/engine/FilterTypes.h"

namespace larkeen {

// Stored in one byte. Its stored name is the entry at the same ordinal in
// kMPEGEncodeJob_OutputFileType_Names, so adding a value means appending to both at the end.
// GetOutputFileName and GetOutputDescription switch over every value.
enum TMPEGEncodeJob_OutputFileType : uint8_t {
    MPEGEncodeJob_OutputFileType_MPEG,
    MPEGEncodeJob_OutputFileType_AVI,
    MPEGEncodeJob_OutputFileType_WAVE,
    MPEGEncodeJob_OutputFileType_Graphic, // a numbered picture sequence
};

// The picture format written for the Graphic output type; GetOutputDescription checks only for
// PPM, so every other value is described as BMP.
enum TMPEGEncodeJob_OutputGraphicConfig_OutputType : uint8_t {
    MPEGEncodeJob_OutputGraphicConfig_OutputType_BMP,
    MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM,
};

// How ArrangeFrame sizes the clipped rectangle. Center keeps its size. Center_KeepAspectRatio
// rescales it by pixel shape. ForceImageSize takes the custom width and height. FullScreen
// stretches to the frame. KeepAspectRatio fits the rectangle inside the frame. KeepAspectRatio2
// takes its factor from the whole picture. KeepAspectRatio3 covers the frame. The ordinals also
// index the captions in DisplayText.
enum TMPEGEncodeJob_Source_Video_ImageArrangeType : uint8_t {
    MPEGVideoConfig_ImageArrangeType_Center,
    MPEGVideoConfig_ImageArrangeType_Center_KeepAspectRatio,
    MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize,
    MPEGVideoConfig_ImageArrangeType_FullScreen,
    MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio,
    MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio2,
    MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio3,
};

// Picture coding types, stored by the names at the same ordinals below.
enum TMPEGVideoEncoder_PictType : uint8_t {
    MPEGVideoEncoder_PictType_I,
    MPEGVideoEncoder_PictType_P,
    MPEGVideoEncoder_PictType_B,
};

// ---- Value names as stored in files ----------------------------------------

inline constexpr std::string_view kMPEGEncodeJob_OutputFileType_Names[] = {
    "MPEGEncodeJob_OutputFileType_MPEG",
    "MPEGEncodeJob_OutputFileType_AVI",
    "MPEGEncodeJob_OutputFileType_WAVE",
    "MPEGEncodeJob_OutputFileType_Graphic",
};
// One name per enumerator, at the enumerator's ordinal; the position, not the text, ties a name to
// its value.
inline constexpr std::string_view kMPEGEncodeJob_OutputGraphicConfig_OutputType_Names[] = {
    "MPEGEncodeJob_OutputGraphicConfig_OutputType_BMP",
    "MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM",
};
// Seven names for the seven arrangement types, in enumerator order.
inline constexpr std::string_view kMPEGEncodeJob_Source_Video_ImageArrangeType_Names[] = {
    "MPEGVideoConfig_ImageArrangeType_Center",
    "MPEGVideoConfig_ImageArrangeType_Center_KeepAspectRatio",
    "MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize",
    "MPEGVideoConfig_ImageArrangeType_FullScreen",
    "MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio",
    "MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio2",
    "MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio3",
};
// Seventeen names. The stored names keep the TopField, BottomField and Double wording, while the
// captions in DisplayText say even, odd and blend at the same positions.
inline constexpr std::string_view kVideoFilter_DeinterlaceType_Names[] = {
    "VideoFilter_Deinterlace_None",
    "VideoFilter_Deinterlace_TopField",
    "VideoFilter_Deinterlace_TopFieldEx",
    "VideoFilter_Deinterlace_TopFieldEx_Anime",
    "VideoFilter_Deinterlace_TopFieldEx_Anime2",
    "VideoFilter_Deinterlace_BottomField",
    "VideoFilter_Deinterlace_BottomFieldEx",
    "VideoFilter_Deinterlace_BottomFieldEx_Anime",
    "VideoFilter_Deinterlace_BottomFieldEx_Anime2",
    "VideoFilter_Deinterlace_Double",
    "VideoFilter_Deinterlace_DoubleEx",
    "VideoFilter_Deinterlace_Field_Double",
    "VideoFilter_Deinterlace_Field_DoubleEx",
    "VideoFilter_Deinterlace_Field_TopBottomField",
    "VideoFilter_Deinterlace_Field_TopBottomFieldEx",
    "VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime",
    "VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2",
};
// Two ghost-reduction methods, edge and luminance, in ordinal order.
inline constexpr std::string_view kVideoFilter_GhostReduction_Method_Names[] = {
    "VideoFilter_GhostReduction_Method_Edge",
    "VideoFilter_GhostReduction_Method_Lum",
};
// Five space names, while the custom colour dialog's "Mode:" offers kCustomColorSpaceCount (4) of
// them.
inline constexpr std::string_view kVideoFilter_ColorCorrection_ColorSpace_Names[] = {
    "VideoFilter_ColorCorrection_ColorSpace_RGB",    "VideoFilter_ColorCorrection_ColorSpace_YUV",
    "VideoFilter_ColorCorrection_ColorSpace_CMYK",   "VideoFilter_ColorCorrection_ColorSpace_Easy",
    "VideoFilter_ColorCorrection_ColorSpace_Filter",
};
// Fifteen method names. The first ten (Brightness to Easy) match kCustomColorMethodCount, and the
// five Filter_ names follow them.
inline constexpr std::string_view kVideoFilter_ColorCorrection_Method_Names[] = {
    "VideoFilter_ColorCorrection_Method_Brightness",
    "VideoFilter_ColorCorrection_Method_Contrast",
    "VideoFilter_ColorCorrection_Method_Gamma",
    "VideoFilter_ColorCorrection_Method_Chroma",
    "VideoFilter_ColorCorrection_Method_Hue",
    "VideoFilter_ColorCorrection_Method_DarkDown",
    "VideoFilter_ColorCorrection_Method_Contrast_0",
    "VideoFilter_ColorCorrection_Method_Contrast_1",
    "VideoFilter_ColorCorrection_Method_DescaleCCIR601",
    "VideoFilter_ColorCorrection_Method_Easy",
    "VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge",
    "VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum",
    "VideoFilter_ColorCorrection_Method_Filter_EdgePower",
    "VideoFilter_ColorCorrection_Method_Filter_NoiseReduction",
    "VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D",
};
// One name for each of the three picture types.
inline constexpr std::string_view kMPEGVideoEncoder_PictType_Names[] = {
    "MPEGVideoEncoder_PictType_I",
    "MPEGVideoEncoder_PictType_P",
    "MPEGVideoEncoder_PictType_B",
};

// Each specialization pairs an enumeration with its stored type name and its names table in a
// TEnumTypeInfo, so the type's name list is found from the type alone.
template <>
struct TEnumTraits<TMPEGEncodeJob_OutputFileType> {
    static constexpr TEnumTypeInfo Info{"TMPEGEncodeJob_OutputFileType", kMPEGEncodeJob_OutputFileType_Names};
};
template <>
struct TEnumTraits<TMPEGEncodeJob_OutputGraphicConfig_OutputType> {
    static constexpr TEnumTypeInfo Info{"TMPEGEncodeJob_OutputGraphicConfig_OutputType",
                                        kMPEGEncodeJob_OutputGraphicConfig_OutputType_Names};
};
template <>
struct TEnumTraits<TMPEGEncodeJob_Source_Video_ImageArrangeType> {
    static constexpr TEnumTypeInfo Info{"TMPEGEncodeJob_Source_Video_ImageArrangeType",
                                        kMPEGEncodeJob_Source_Video_ImageArrangeType_Names};
};
template <>
struct TEnumTraits<TVideoFilter_DeinterlaceType> {
    static constexpr TEnumTypeInfo Info{"TVideoFilter_DeinterlaceType", kVideoFilter_DeinterlaceType_Names};
};
template <>
struct TEnumTraits<TVideoFilter_GhostReduction_Method> {
    static constexpr TEnumTypeInfo Info{"TVideoFilter_GhostReduction_Method",
                                        kVideoFilter_GhostReduction_Method_Names};
};
template <>
struct TEnumTraits<TVideoFilter_ColorCorrection_ColorSpace> {
    static constexpr TEnumTypeInfo Info{"TVideoFilter_ColorCorrection_ColorSpace",
                                        kVideoFilter_ColorCorrection_ColorSpace_Names};
};
template <>
struct TEnumTraits<TVideoFilter_ColorCorrection_Method> {
    static constexpr TEnumTypeInfo Info{"TVideoFilter_ColorCorrection_Method",
                                        kVideoFilter_ColorCorrection_Method_Names};
};
template <>
struct TEnumTraits<TMPEGVideoEncoder_PictType> {
    static constexpr TEnumTypeInfo Info{"TMPEGVideoEncoder_PictType", kMPEGVideoEncoder_PictType_Names};
};

// ---- Texts shown to the user ---------------------------------------------------

// "Center", "Center (preserve aspect ratio)", ... "Cover frame (preserve aspect ratio)".
std::string_view DisplayText(TMPEGEncodeJob_Source_Video_ImageArrangeType value);
// "None", "Even field", ... "Even/odd field (2x fps, animation adaptive2)".
std::string_view DisplayText(TVideoFilter_DeinterlaceType value);

} // namespace larkeen

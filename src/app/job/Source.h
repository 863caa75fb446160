// The settings of one source of an encode job: the video file with every
// video filter setting, and the audio file with its effect. Values only; the
// readers and filters interpret them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/config/MPEGConfigTypes.h"
#include "app/job/JobTypes.h"
#include "app/persist/PersistentValue.h"

namespace larkeen {

// A part of a source in seconds; EndTime below StartTime means "to the end".
class TMPEGEncodeJob_Source_Range : public TPersistentValue<TMPEGEncodeJob_Source_Range> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Range"; }
    const TPropList& Properties() const override;

    bool Enabled = false;
    double StartTime = 0;
    double EndTime = -1;
};

class TMPEGEncodeJob_Source_Video_ImageArrange
    : public TPersistentValue<TMPEGEncodeJob_Source_Video_ImageArrange> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Video_ImageArrange"; }
    const TPropList& Properties() const override;

    TMPEGEncodeJob_Source_Video_ImageArrangeType ArrangeType =
        MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio;
    int Width = 0; // custom size of Center_ForceImageSize
    int Height = 0;
};

// Crop (pixels) per side; a masked side is painted black instead of cropped.
class TMPEGEncodeJob_Source_Video_Clipping : public TPersistentValue<TMPEGEncodeJob_Source_Video_Clipping> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Video_Clipping"; }
    const TPropList& Properties() const override;

    bool Enabled = false;
    int Left = 0;
    int Right = 0;
    int Top = 0;
    int Bottom = 0;
    bool LeftMask = false;
    bool RightMask = false;
    bool TopMask = false;
    bool BottomMask = false;
};

// One entry of the inverse-telecine list: the field position a picture is
// taken from and the deinterlace type applied to it.
struct TMPEGEncodeJob_Source_Video_DeinterlaceExItem {
    int32_t FramePosition = 0;
    uint8_t Mode = VideoFilter_Deinterlace_None; // TVideoFilter_DeinterlaceType
    uint8_t Flags = 0;                           // DeinterlaceEx_Flag_*
    friend bool operator==(const TMPEGEncodeJob_Source_Video_DeinterlaceExItem&,
                           const TMPEGEncodeJob_Source_Video_DeinterlaceExItem&) = default;
};
// Show the nearest earlier entry without this flag instead.
constexpr uint8_t DeinterlaceEx_Flag_Repeat = 1;

// The inverse-telecine list, streamed as the binary property "List": entry
// size (6), count, then per entry the position, the stored mode code and the
// flags. Mode codes are stored through a translation table of their own.
class TMPEGEncodeJob_Source_Video_DeinterlaceEx
    : public TPersistentValue<TMPEGEncodeJob_Source_Video_DeinterlaceEx> {
public:
    using TItem = TMPEGEncodeJob_Source_Video_DeinterlaceExItem;

    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Video_DeinterlaceEx"; }
    void DefineProperties(TFiler& filer) override;

    int Count() const { return static_cast<int>(items_.size()); }
    // Indexes outside 0..Count-1 raise EListError "List index is out of bounds (%d)".
    const TItem& Items(int index) const;
    TItem& Items(int index);
    void Add(const TItem& item);
    void Clear() { items_.clear(); }
    const std::vector<TItem>& List() const { return items_; }

    // The file form of the list, and reading it back (EReadError when malformed).
    std::vector<uint8_t> SaveList() const;
    void LoadList(std::span<const uint8_t> data);

private:
    std::vector<TItem> items_; // capacity grows in steps of 1024 entries
};

// The stored mode code of an in-memory deinterlace type and back; codes above
// 16 read as type 0, types without a code are stored as 0.
uint8_t DeinterlaceExModeToCode(uint8_t mode);
uint8_t DeinterlaceExCodeToMode(uint8_t code);

class TMPEGEncodeJob_Source_Video_GhostReductionItem
    : public TPersistentValue<TMPEGEncodeJob_Source_Video_GhostReductionItem, TCollectionItem> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Video_GhostReductionItem"; }
    const TPropList& Properties() const override;

    bool Enabled = true;
    TVideoFilter_GhostReduction_Method Method = VideoFilter_GhostReduction_Method_Edge;
    int Offset = 0;
    int Scale = 0;
    int UniqueID = 0;
};

class TMPEGEncodeJob_Source_Video_ColorCorrection_Custom
    : public TPersistentValue<TMPEGEncodeJob_Source_Video_ColorCorrection_Custom, TCollectionItem> {
public:
    std::string_view ClassName() const override {
        return "TMPEGEncodeJob_Source_Video_ColorCorrection_Custom";
    }
    const TPropList& Properties() const override;

    // Param1..Param5 by index 0..4; another index reads 0 and is not written.
    int Param(int index) const;
    void SetParam(int index, int value);

    bool Enabled = true;
    TVideoFilter_ColorCorrection_ColorSpace ColorSpace = VideoFilter_ColorCorrection_ColorSpace_RGB;
    TVideoFilter_ColorCorrection_Method Method = VideoFilter_ColorCorrection_Method_Brightness;
    bool SynchronizeValue = false;
    int Param1 = 0;
    int Param2 = 0;
    int Param3 = 0;
    int Param4 = 0;
    int Param5 = 0;
};

class TMPEGEncodeJob_Source_Video_ColorCorrection
    : public TPersistentValue<TMPEGEncodeJob_Source_Video_ColorCorrection> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Video_ColorCorrection"; }
    const TPropList& Properties() const override;

    bool Enabled = false; // the basic settings below
    int Brightness = 0;
    int Contrast = 0;
    int Gamma = 0;
    int RedContrast = 0;
    int BlueContrast = 0;
    bool EnableCustom = false; // the list of custom steps
    TCollectionOf<TMPEGEncodeJob_Source_Video_ColorCorrection_Custom> Customs;
};

// One output frame's picture-type, bit-rate, quality and matrix overrides.
class TMPEGEncodeJob_Source_Video_ForceIPictItem
    : public TPersistentValue<TMPEGEncodeJob_Source_Video_ForceIPictItem, TCollectionItem> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Video_ForceIPictItem"; }
    const TPropList& Properties() const override;
    // The two matrices, only while ForceQuantizeMatrix is set.
    void DefineProperties(TFiler& filer) override;

    int FrameNumber = 0;
    bool ForcePictType = true;
    TMPEGVideoEncoder_PictType PictType = MPEGVideoEncoder_PictType_I;
    int BitRate = 0; // from this frame on; 0 = none
    TMPEGVideoEncoder_RateControlMode BitRateType = MPEGVideoEncoder_RateControlMode_CBR;
    bool IPStillImage = false;
    double FrameQuality = 0;
    bool ForceQuantizeMatrix = false;
    TQuantizeMatrix QuantizeMatrix_Intra{};
    TQuantizeMatrix QuantizeMatrix_NonIntra{};

private:
    bool BitRateTypeStored() const { return BitRate > 0; }
};

class TMPEGEncodeJob_Source_Video : public TPersistentValue<TMPEGEncodeJob_Source_Video> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Video"; }
    const TPropList& Properties() const override;

    std::string SourceFileName; // "mux://" + file for an MPEG file read through the demultiplexer
    TMPEGEncodeJob_Source_Range SourceRange;
    bool InterlaceImage = false;
    bool TopFieldFirst = false;
    uint32_t AspectRatio = 1; // source aspect code (see SourceAspectForSize)
    TMPEGEncodeJob_Source_Video_ImageArrange ImageArrange;
    bool EnableNoiseReduction = false;
    int NoiseReduction = 20;
    int NoiseReductionRange = 1;
    int NoiseReduction3D = 20;
    bool NoiseReduction3DHiCQ = false;
    bool EnableEdgePower = false;
    int EdgePowerX = 0;
    int EdgePowerY = 0;
    bool EdgePowerField = false;
    bool EnableDeinterlace = false;
    TVideoFilter_DeinterlaceType Deinterlace = VideoFilter_Deinterlace_None;
    bool EnableDeinterlaceEx = false; // inverse telecine
    TMPEGEncodeJob_Source_Video_DeinterlaceEx DeinterlaceEx;
    int DeinterlaceEx_FrameRate1 = 4;
    int DeinterlaceEx_FrameRate2 = 5;
    TMPEGEncodeJob_Source_Video_Clipping Clipping;
    bool EnableGhostReduction = false;
    TCollectionOf<TMPEGEncodeJob_Source_Video_GhostReductionItem> GhostReduction;
    TMPEGEncodeJob_Source_Video_ColorCorrection ColorCorrection;
    bool EnableForceIPict = false;
    TCollectionOf<TMPEGEncodeJob_Source_Video_ForceIPictItem> ForceIPict;
    bool AutoForceIPict = true; // I pictures at detected scene changes
    bool Enable32Pulldown = false;
    bool NoConvertFrameRate = false;
};

class TMPEGEncodeJob_Source_Audio_Effect : public TPersistentValue<TMPEGEncodeJob_Source_Audio_Effect> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Audio_Effect"; }
    const TPropList& Properties() const override;

    bool Enabled = false;
    bool EnableVolume = false;
    double Volume = 1.0;
    bool EnableFadeIn = false;
    int FadeInTime = 500; // ms
    bool EnableFadeOut = false;
    int FadeOutTime = 500; // ms
};

class TMPEGEncodeJob_Source_Audio : public TPersistentValue<TMPEGEncodeJob_Source_Audio> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source_Audio"; }
    const TPropList& Properties() const override;

    std::string SourceFileName; // "mux://" + file for an MPEG file read through the demultiplexer
    TMPEGEncodeJob_Source_Range SourceRange;
    TMPEGEncodeJob_Source_Audio_Effect Effect;
};

class TMPEGEncodeJob_Source : public TPersistentValue<TMPEGEncodeJob_Source, TCollectionItem> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_Source"; }
    const TPropList& Properties() const override;

    TMPEGEncodeJob_Source_Video Video;
    TMPEGEncodeJob_Source_Audio Audio;
};

class TMPEGEncodeJob_SourceList : public TCollectionOf<TMPEGEncodeJob_Source> {
public:
    std::string_view ClassName() const override { return "TMPEGEncodeJob_SourceList"; }
};

} // namespace larkeen

// TVideoFilter: the per-frame video filters of a job on one 24-bit image.
// Ghost reduction, noise reduction, temporal noise reduction, edge
// enhancement and colour correction run as one program of the colour
// machine; then the deinterlace filter; then the scene-change measures used
// for automatic I pictures. Configured once per job (or dialog) and reused for
// every frame; the machine program is rebuilt only after a setter reported a
// change. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "filter/engine/ColorCorrectionMachine.h"
#include "filter/engine/FilterTypes.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

struct TVideoFilter_GhostReductionEntry {
    uint8_t Enabled = 1;
    uint8_t Method = VideoFilter_GhostReduction_Method_Edge; // TVideoFilter_GhostReduction_Method
    int32_t Offset = 0;
    int32_t Scale = 0;
    friend bool operator==(const TVideoFilter_GhostReductionEntry&,
                           const TVideoFilter_GhostReductionEntry&) = default;
};
using TVideoFilter_GhostReductionList = std::vector<TVideoFilter_GhostReductionEntry>;

// One call of Apply: what is filtered, and the measures that come back.
struct TVideoFilter_Request {
    int64_t FrameNumber = 0;         // in: recognises consecutive frames
    uint8_t DeinterlaceOverride = 0; // in: a type used instead of Deinterlace; 0 = Deinterlace
    bool NeedsPrevious = false;      // out of GetNeighbourNeeds
    bool NeedsNext = false;          // out of GetNeighbourNeeds
    const TDIB* Previous = nullptr;  // in: frame FrameNumber - 1, when available
    const TDIB* Next = nullptr;      // in: frame FrameNumber + 1, when available
    int32_t MeasureToPrevious = -1;  // out: scene measure towards the previous frame, -1 = not measured
    int32_t MeasureToNext = -1;      // out: the same towards the next frame
    int32_t BlockArea = 0;           // out: pixels per measuring block
};

// True for the types that look at the previous and next frames.
bool IsAdaptiveDeinterlaceType(uint8_t type);
// True for the types that make a picture of every field (11..16).
bool IsFieldDeinterlaceType(uint8_t type);
// The same filter for a bottom-field-first source: top and bottom field types swap.
uint8_t DeinterlaceTypeForFieldOrder(uint8_t type, bool topFieldFirst);

class TVideoFilter {
public:
    // Per-frame deinterlace of image with type 1..10, already matched to the
    // source's field order; previous and next may be null.
    using TDeinterlaceHook = std::function<void(uint8_t type, TDIB& image, const TDIB* previous,
                                                const TDIB* next, bool topFieldFirst)>;
    // Scene measure between image and a neighbour of the same size; sets the
    // pixels per measuring block.
    using TSceneMeasureHook =
        std::function<int32_t(const TDIB& image, const TDIB& neighbour, int32_t& blockArea)>;

    // A fresh machine of the default kind.
    TVideoFilter();
    explicit TVideoFilter(std::unique_ptr<TColorCorrectionMachine> machine);
    ~TVideoFilter();
    TVideoFilter(const TVideoFilter&) = delete;
    TVideoFilter& operator=(const TVideoFilter&) = delete;

    // Called by the machine during long runs.
    TColorCorrectionMachine_ProgressEvent OnProgress;

    // Plain settings: they take effect at the next Apply without a rebuild.
    uint8_t Deinterlace = VideoFilter_Deinterlace_None; // TVideoFilter_DeinterlaceType
    bool InterlaceImage = false;                        // the current picture is interlaced
    bool TopFieldFirst = false;
    bool AutoForceIPict = false; // measure scene changes

    // Each setter marks the program for a rebuild only when the value changes.
    void EnablePreviewMode(bool value);
    void SetColorCorrectionEnabled(bool value);
    void SetColorCorrectionList(const TVideoFilter_ColorCorrectionList& list);
    void SetGhostReductionEnabled(bool value);
    void SetGhostReductionList(const TVideoFilter_GhostReductionList& list);
    void SetNoiseReduction(int32_t value);
    void SetNoiseReductionRange(int32_t value);
    void SetNoiseReduction3D(int32_t value);
    void SetNoiseReduction3DHiCQ(bool value);
    void SetEdgePowerX(int32_t value);
    void SetEdgePowerY(int32_t value);
    void SetEdgePowerField(bool value);

    bool PreviewMode() const { return previewMode_; }
    bool ColorCorrectionEnabled() const { return colorCorrectionEnabled_; }
    const TVideoFilter_ColorCorrectionList& ColorCorrectionList() const { return colorCorrectionList_; }
    bool GhostReductionEnabled() const { return ghostReductionEnabled_; }
    const TVideoFilter_GhostReductionList& GhostReductionList() const { return ghostReductionList_; }
    int32_t NoiseReduction() const { return noiseReduction_; }
    int32_t NoiseReductionRange() const { return noiseReductionRange_; }
    int32_t NoiseReduction3D() const { return noiseReduction3D_; }
    bool NoiseReduction3DHiCQ() const { return noiseReduction3DHiCQ_; }
    int32_t EdgePowerX() const { return edgePowerX_; }
    int32_t EdgePowerY() const { return edgePowerY_; }
    bool EdgePowerField() const { return edgePowerField_; }

    // The settings changed since the machine program was last built.
    bool Dirty() const { return dirty_; }

    // Fills request.NeedsPrevious and NeedsNext for the request's own
    // deinterlace type (DeinterlaceOverride, taken as is: fill it in first).
    void GetNeighbourNeeds(TVideoFilter_Request& request) const;
    // The same for Deinterlace.
    bool NeedsPrevious() const;
    bool NeedsNext() const;

    // Filters image in place and fills the request's measures. Neighbour
    // images of another size than image are not used.
    void Apply(TDIB& image, TVideoFilter_Request& request);

    TColorCorrectionMachine& Machine() { return *machine_; }
    const TColorCorrectionMachine& Machine() const { return *machine_; }

    // The deinterlace filters and the scene measure (the built-in ones unless
    // replaced); without a hook the deinterlace leaves the picture alone and
    // no measure is taken.
    void SetDeinterlaceHook(TDeinterlaceHook hook) { deinterlace_ = std::move(hook); }
    void SetSceneMeasureHook(TSceneMeasureHook hook) { sceneMeasure_ = std::move(hook); }

private:
    void RebuildProgram();
    int32_t Measure(const TDIB& image, const TDIB& neighbour, int32_t& blockArea) const;

    std::unique_ptr<TColorCorrectionMachine> machine_;
    bool previewMode_ = false;
    bool colorCorrectionEnabled_ = false;
    bool dirty_ = true;
    TVideoFilter_ColorCorrectionList colorCorrectionList_;
    bool ghostReductionEnabled_ = false;
    TVideoFilter_GhostReductionList ghostReductionList_;
    int32_t noiseReduction_ = 0;
    int32_t noiseReductionRange_ = 0;
    int32_t noiseReduction3D_ = 0;
    bool noiseReduction3DHiCQ_ = false;
    int32_t edgePowerX_ = 0;
    int32_t edgePowerY_ = 0;
    bool edgePowerField_ = false;
    // The previous call's request (without its images); frame -1 = none.
    TVideoFilter_Request last_{.FrameNumber = -1};
    TDeinterlaceHook deinterlace_;
    TSceneMeasureHook sceneMeasure_;
};

} // namespace larkeen

/*
 * Holds a job's filter settings and applies them to one frame at a time. Each setter marks the
 * settings dirty only on a real change. The next Apply then rebuilds the machine's program in a
 * fixed order: ghost entries, spatial then temporal noise reduction, edge power, then the colour
 * list. Apply runs that program, deinterlaces with single-frame types, and, when AutoForceIPict is
 * set, measures the scene change against the neighbours, reusing the previous call's measure for
 * the pair they share.
 */
#include "filter/engine/VideoFilter.h"

#include <array>

#include "filter/deinterlace/Deinterlace.h"
#include "filter/scene/SceneMeasure.h"

namespace larkeen {

namespace {

constexpr uint8_t kMethodHue = VideoFilter_ColorCorrection_Method_Hue;
// Methods up to Easy are colour methods, whose parameters ColourStep converts; the methods after
// it are image-processing steps.
constexpr uint8_t kLastColourMethod = VideoFilter_ColorCorrection_Method_Easy;

TVideoFilter_ColorCorrectionEntry FilterStep(uint8_t method, long double p1, long double p2,
                                             long double p3 = 0) {
    TVideoFilter_ColorCorrectionEntry e;
    e.Enabled = 1;
    e.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_Filter;
    e.Method = method;
    e.Params = {p1, p2, p3, 0, 0};
    return e;
}

// The dialogs' values are offsets from the identity; the machine works with gains.
TVideoFilter_ColorCorrectionEntry ColourStep(const TVideoFilter_ColorCorrectionEntry& entry) {
    TVideoFilter_ColorCorrectionEntry e = entry;
    if (e.Method <= kLastColourMethod) {
        const long double scale = e.Method == kMethodHue ? 1024.0L : 255.0L;
        // Example: a brightness offset of 51 becomes 51 / 255 + 1 = 1.2, and a hue offset of 512
        // becomes 512 / 1024 + 1 = 1.5; unused parameters of 0 become 1.
        for (long double& p : e.Params) p = p / scale + 1;
    }
    return e;
}

bool SameSize(const TDIB& a, const TDIB& b) {
    return a.Width() == b.Width() && a.Height() == b.Height();
}

// Sets dirty only when the value changes, so setting the same value again does not force a
// rebuild.
template <typename T>
void Store(T& field, const T& value, bool& dirty) {
    if (field == value) return;
    field = value;
    dirty = true;
}

} // namespace

// These are the types that make GetNeighbourNeeds ask for the previous and next frames.
bool IsAdaptiveDeinterlaceType(uint8_t type) {
    switch (type) {
    case VideoFilter_Deinterlace_TopFieldEx:
    case VideoFilter_Deinterlace_TopFieldEx_Anime:
    case VideoFilter_Deinterlace_TopFieldEx_Anime2:
    case VideoFilter_Deinterlace_BottomFieldEx:
    case VideoFilter_Deinterlace_BottomFieldEx_Anime:
    case VideoFilter_Deinterlace_BottomFieldEx_Anime2:
    case VideoFilter_Deinterlace_DoubleEx:
    case VideoFilter_Deinterlace_Field_DoubleEx:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2:
        return true;
    default:
        return false;
    }
}

// Ordinals 11..16, the types that make a picture of every field.
bool IsFieldDeinterlaceType(uint8_t type) {
    return type >= VideoFilter_Deinterlace_Field_Double &&
           type <= VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2;
}

// Bottom-field-first swaps the single-field types 1..4 with 5..8: TopFieldEx (2) becomes
// BottomFieldEx (6) and back again; every other type is returned unchanged.
uint8_t DeinterlaceTypeForFieldOrder(uint8_t type, bool topFieldFirst) {
    if (topFieldFirst) return type;
    if (type >= VideoFilter_Deinterlace_TopField && type <= VideoFilter_Deinterlace_TopFieldEx_Anime2)
        return type + 4;
    if (type >= VideoFilter_Deinterlace_BottomField && type <= VideoFilter_Deinterlace_BottomFieldEx_Anime2)
        return type - 4;
    return type;
}

TVideoFilter::TVideoFilter() : TVideoFilter(std::make_unique<TColorCorrectionMachine>()) {}

TVideoFilter::TVideoFilter(std::unique_ptr<TColorCorrectionMachine> machine) : machine_(std::move(machine)) {
    // A null machine passed in is replaced, so machine_ is never null.
    if (!machine_) machine_ = std::make_unique<TColorCorrectionMachine>();
    // The kernel table follows the processor options at the time of the call.
    deinterlace_ = [](uint8_t type, TDIB& image, const TDIB* previous, const TDIB* next, bool topFieldFirst) {
        DeinterlaceFrame(type, image, previous, next, topFieldFirst, FieldRowKernels());
    };
    sceneMeasure_ = [](const TDIB& image, const TDIB& neighbour, int32_t& blockArea) {
        return SceneMeasure(image, neighbour, blockArea, FieldRowKernels());
    };
}

TVideoFilter::~TVideoFilter() = default;

void TVideoFilter::EnablePreviewMode(bool value) {
    Store(previewMode_, value, dirty_);
}
void TVideoFilter::SetColorCorrectionEnabled(bool value) {
    Store(colorCorrectionEnabled_, value, dirty_);
}
void TVideoFilter::SetColorCorrectionList(const TVideoFilter_ColorCorrectionList& list) {
    Store(colorCorrectionList_, list, dirty_);
}
void TVideoFilter::SetGhostReductionEnabled(bool value) {
    Store(ghostReductionEnabled_, value, dirty_);
}
void TVideoFilter::SetGhostReductionList(const TVideoFilter_GhostReductionList& list) {
    Store(ghostReductionList_, list, dirty_);
}
void TVideoFilter::SetNoiseReduction(int32_t value) {
    Store(noiseReduction_, value, dirty_);
}
void TVideoFilter::SetNoiseReductionRange(int32_t value) {
    Store(noiseReductionRange_, value, dirty_);
}
void TVideoFilter::SetNoiseReduction3D(int32_t value) {
    Store(noiseReduction3D_, value, dirty_);
}
void TVideoFilter::SetNoiseReduction3DHiCQ(bool value) {
    Store(noiseReduction3DHiCQ_, value, dirty_);
}
void TVideoFilter::SetEdgePowerX(int32_t value) {
    Store(edgePowerX_, value, dirty_);
}
void TVideoFilter::SetEdgePowerY(int32_t value) {
    Store(edgePowerY_, value, dirty_);
}
void TVideoFilter::SetEdgePowerField(bool value) {
    Store(edgePowerField_, value, dirty_);
}

void TVideoFilter::GetNeighbourNeeds(TVideoFilter_Request& request) const {
    // Reads DeinterlaceOverride from the request; NeedsPrevious and NeedsNext fill it with
    // Deinterlace. Previous and next are always needed together.
    const bool needs =
        AutoForceIPict || noiseReduction3D_ > 0 || IsAdaptiveDeinterlaceType(request.DeinterlaceOverride);
    request.NeedsPrevious = needs;
    request.NeedsNext = needs;
}

bool TVideoFilter::NeedsPrevious() const {
    TVideoFilter_Request request;
    request.DeinterlaceOverride = Deinterlace;
    GetNeighbourNeeds(request);
    return request.NeedsPrevious;
}

bool TVideoFilter::NeedsNext() const {
    TVideoFilter_Request request;
    request.DeinterlaceOverride = Deinterlace;
    GetNeighbourNeeds(request);
    return request.NeedsNext;
}

void TVideoFilter::RebuildProgram() {
    dirty_ = false;
    // PreviewMode has to be set before Compile, which reads it.
    machine_->PreviewMode = previewMode_;
    // Clear drops the program but keeps the machine's tables and temporal caches, so unchanged
    // entries can reuse them.
    machine_->Clear();
    if (ghostReductionEnabled_)
        for (const auto& g : ghostReductionList_) {
            if (!g.Enabled) continue;
            if (g.Method == VideoFilter_GhostReduction_Method_Edge)
                machine_->AddStep(FilterStep(VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge,
                                             g.Offset, g.Scale));
            else if (g.Method == VideoFilter_GhostReduction_Method_Lum)
                machine_->AddStep(FilterStep(VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum,
                                             g.Offset, g.Scale));
        }
    if (noiseReduction_ > 0)
        machine_->AddStep(FilterStep(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction,
                                     noiseReduction_, noiseReductionRange_));
    if (noiseReduction3D_ > 0)
        machine_->AddStep(FilterStep(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D,
                                     noiseReduction3D_, noiseReduction3DHiCQ_ ? 1 : 0));
    // Always handed over: the machine drops a filter step whose parameters are all 0.
    machine_->AddStep(FilterStep(VideoFilter_ColorCorrection_Method_Filter_EdgePower, edgePowerX_,
                                 edgePowerY_, edgePowerField_ ? 1 : 0));
    // Colour entries come after every filter step, so they run on the filtered picture.
    if (colorCorrectionEnabled_)
        for (const auto& c : colorCorrectionList_) machine_->AddStep(ColourStep(c));
    machine_->Compile();
    // Measures taken with the old settings do not match the new pictures.
    last_ = TVideoFilter_Request{.FrameNumber = -1};
}

int32_t TVideoFilter::Measure(const TDIB& image, const TDIB& neighbour, int32_t& blockArea) const {
    // -1 marks no measure, the same value Apply uses for a missing neighbour.
    if (!sceneMeasure_) return -1;
    return sceneMeasure_(image, neighbour, blockArea);
}

void TVideoFilter::Apply(TDIB& image, TVideoFilter_Request& request) {
    // Every TDIB is 24-bit; a neighbour of another size cannot be compared pixel by pixel.
    const TDIB* previous =
        request.Previous && SameSize(*request.Previous, image) ? request.Previous : nullptr;
    const TDIB* next = request.Next && SameSize(*request.Next, image) ? request.Next : nullptr;

    // Rebuilding here applies all setter changes since the last frame at once.
    if (dirty_) RebuildProgram();
    if (machine_->HasProgram())
        machine_->Run(image, OnProgress, previous, InterlaceImage, static_cast<uint32_t>(request.FrameNumber),
                      next);

    // An override of 0 means the filter's own Deinterlace type is used.
    const uint8_t type = DeinterlaceTypeForFieldOrder(
        request.DeinterlaceOverride != 0 ? request.DeinterlaceOverride : Deinterlace, TopFieldFirst);
    // Only types 1..10 are passed to deinterlace_ here; None and the field types 11..16 leave the
    // picture as the program produced it.
    if (type >= VideoFilter_Deinterlace_TopField && type <= VideoFilter_Deinterlace_DoubleEx && deinterlace_)
        deinterlace_(type, image, previous, next, TopFieldFirst);

    request.MeasureToPrevious = -1;
    request.MeasureToNext = -1;
    request.BlockArea = 0;
    if (!AutoForceIPict) {
        // Invalidated so a later call with measuring switched back on does not reuse a stale pair.
        last_.FrameNumber = -1;
        return;
    }
    if (previous) {
        // The previous call measured this pair already, from the other side.
        if (last_.FrameNumber >= 0 && last_.FrameNumber + 1 == request.FrameNumber &&
            last_.MeasureToNext >= 0) {
            request.MeasureToPrevious = last_.MeasureToNext;
            request.BlockArea = last_.BlockArea;
        } else {
            request.MeasureToPrevious = Measure(image, *previous, request.BlockArea);
        }
    }
    // When both neighbours are measured, BlockArea ends up holding the value from this measure
    // against next.
    if (next) request.MeasureToNext = Measure(image, *next, request.BlockArea);
    last_ = request;
    // last_ keeps only numbers and holds no pointer to the caller's frames.
    last_.Previous = nullptr;
    last_.Next = nullptr;
}

} // namespace larkeen

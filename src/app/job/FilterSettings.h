// The rules behind the filter settings dialogs, kept apart from the windows:
// which settings each dialog edits and switches on when it is confirmed, the
// video settings a dialog's preview filters with, the ranges of the controls,
// the ghost-layer list, the custom colour list, the histogram and the
// pattern history of the inverse-telecine editor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/job/MPEGEncodeJob.h"
#include "filter/engine/VideoFilter.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// The filter dialogs, in the order of the window's own list.
enum class TFilterSettingsKind {
    SourceRange,
    InverseTelecine,
    GhostReduction,
    NoiseReduction,
    EdgeEnhancement,
    BasicColorCorrection,
    CustomColorCorrection,
    Deinterlace,
    Crop,
    AudioEffects,
    ForcedPictureTypes,
};

// The ranges of the controls.
struct TIntRange {
    int Min, Max;
    int Clamp(int v) const { return v < Min ? Min : v > Max ? Max : v; }
};
constexpr TIntRange kNoiseStrengthRange{0, 100};    // "Spatial:", "Temporal:" (0 = off)
constexpr TIntRange kNoiseRangeRange{1, 4};         // "Range:"
constexpr TIntRange kEdgePowerRange{-127, 127};     // "Horizontal:", "Vertical:"
constexpr TIntRange kGhostOffsetRange{-1000, 1000}; // "Position:"
constexpr TIntRange kGhostScaleRange{-128, 127};    // "Intensity:"
constexpr TIntRange kBasicColorRange{-255, 255};    // brightness, contrast, gamma, red, blue
constexpr TIntRange kSceneSensitivityRange{0, 150}; // "Scene change sensitivity:" in %
constexpr TIntRange kFadeTimeRange{0, 600000};      // fade-in and fade-out in ms
constexpr TIntRange kClipRange{0, 4096};            // pixels cut from one side
constexpr TIntRange kCustomSizeRange{0, 4096};      // "Center (custom size)" width and height

// Writes what confirming the dialog means beyond its own settings: the
// dialog's filter is switched on (deinterlacing only for a type other than
// "None"); the source range sets both sources' ranges and switches inverse
// telecine off; the forced-picture list switches automatic scene detection off.
void SwitchFilterOn(TMPEGEncodeJob_Source& source, TFilterSettingsKind kind);

// The video settings a preview filters with: the dialog's own filter as
// edited (switched on), every other filter of the source switched off, so
// the preview shows that filter alone.
TMPEGEncodeJob_Source_Video PreviewSettings(const TMPEGEncodeJob_Source_Video& video,
                                            TFilterSettingsKind kind);

// The source's filter settings as the encode applies them (ghost, noise,
// edge, colour, deinterlace types 1..10). autoForceIPict: measure scene changes.
void ConfigureVideoFilter(TVideoFilter& filter, const TMPEGEncodeJob_Source_Video& video,
                          bool autoForceIPict);

// ---- Ghost layers -------------------------------------------------------------------

// "Layer %d" with UniqueID + 1.
std::string GhostLayerCaption(const TMPEGEncodeJob_Source_Video_GhostReductionItem& item);
// A new entry with the smallest non-negative UniqueID no other entry uses,
// enabled, offset and scale 0; returns its index.
int AddGhostLayer(TCollectionOf<TMPEGEncodeJob_Source_Video_GhostReductionItem>& layers);
// The entries as the filter takes them.
TVideoFilter_GhostReductionList
GhostFilterList(const TCollectionOf<TMPEGEncodeJob_Source_Video_GhostReductionItem>& layers);

// ---- Custom colour correction -------------------------------------------------------

// The spaces "Mode:" offers (RGB, YUV, CMYK, "Basic settings") and the
// methods "Filter:" offers (0..9).
constexpr int kCustomColorSpaceCount = 4;
constexpr int kCustomColorMethodCount = 10;
// The colour space's name, a blank and the method's name; only the method's
// name for "Basic settings" and "Image processing".
std::string CustomColorCaption(const TMPEGEncodeJob_Source_Video_ColorCorrection_Custom& item);
// After the space changed to an invalid pair: the first method valid in it.
void FixMethodForSpace(TMPEGEncodeJob_Source_Video_ColorCorrection_Custom& item);
// After the method changed to an invalid pair: the first space it is valid in.
void FixSpaceForMethod(TMPEGEncodeJob_Source_Video_ColorCorrection_Custom& item);
// Parameter i set to value (clamped to its range); with SynchronizeValue the
// entry's other parameters take the same value (each clamped to its range).
void SetCustomColorParam(TMPEGEncodeJob_Source_Video_ColorCorrection_Custom& item, int index, int value);

// ---- Histogram ----------------------------------------------------------------------

struct THistogram {
    std::array<uint32_t, 256> Luma{}, Red{}, Green{}, Blue{};
    int64_t Pixels = 0;
};
// Luma as (76 R + 150 G + 29 B) >> 8.
THistogram ComputeHistogram(const TDIB& image);
// The count a full-height bar stands for: the largest count of the chart
// ("Automatically"), or pixels ÷ ((t + 5) × 10) for the track bar t (-4..5, "Manual").
int64_t HistogramScale(const std::array<uint32_t, 256>& counts, bool automatic, int64_t pixels, int trackBar);
// min(chartHeight, count × chartHeight ÷ scale); 0 for a scale of 0.
int HistogramBarHeight(uint32_t count, int64_t scale, int chartHeight);

// ---- Inverse-telecine editor --------------------------------------------------------

// The last pattern strings, newest first, at most five, without repeats.
constexpr size_t kPatternHistorySize = 5;
void RememberPattern(std::vector<std::string>& history, const std::string& pattern);
// The target ratios offered: 2/5, 1/2, 4/5, 1/1, 2/1.
struct TFrameRateRatio {
    int32_t Numerator, Denominator;
};
constexpr std::array<TFrameRateRatio, 5> kTelecineRatios{{{2, 5}, {1, 2}, {4, 5}, {1, 1}, {2, 1}}};
// "%s fps" with the resulting rate (three decimals at most, trailing zeros dropped).
std::string TelecineRatioText(long double sourceRate, const TFrameRateRatio& ratio);

// ---- Source range -------------------------------------------------------------------

// The seconds of frame n at the rate (0 without a rate), and the frame of t seconds.
double FrameToSeconds(int64_t frame, long double rate);
int64_t SecondsToFrame(double seconds, long double rate);

} // namespace larkeen

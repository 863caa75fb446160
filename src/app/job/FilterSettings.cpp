/*
 * Holds the job-side work of the filter settings dialogs. It switches a filter on when its dialog
 * is confirmed, and builds preview settings that show a single filter. It translates job video
 * settings into a TVideoFilter, and edits ghost-reduction layers and custom colour entries. It
 * also computes histograms, keeps the telecine pattern history, and converts between frames and
 * seconds. For previews, PreviewSettings narrows the settings and the preview's Render passes them
 * to ConfigureVideoFilter.
 */
#include "app/job/FilterSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "filter/color/ColorParamsInfo.h"

namespace larkeen {

void SwitchFilterOn(TMPEGEncodeJob_Source& source, TFilterSettingsKind kind) {
    auto& v = source.Video;
    switch (kind) {
    case TFilterSettingsKind::SourceRange:
        v.SourceRange.Enabled = true;
        source.Audio.SourceRange.Enabled = true;
        // Confirming the source range also ends inverse telecine, the same rule AfterFilterDialog
        // applies.
        v.EnableDeinterlaceEx = false;
        break;
    case TFilterSettingsKind::InverseTelecine:
        v.EnableDeinterlaceEx = true;
        break;
    case TFilterSettingsKind::GhostReduction:
        v.EnableGhostReduction = true;
        break;
    case TFilterSettingsKind::NoiseReduction:
        v.EnableNoiseReduction = true;
        break;
    case TFilterSettingsKind::EdgeEnhancement:
        v.EnableEdgePower = true;
        break;
    case TFilterSettingsKind::BasicColorCorrection:
        v.ColorCorrection.Enabled = true;
        v.ColorCorrection.EnableCustom = false; // the two exclude each other
        break;
    case TFilterSettingsKind::CustomColorCorrection:
        v.ColorCorrection.EnableCustom = true;
        v.ColorCorrection.Enabled = false;
        break;
    case TFilterSettingsKind::Deinterlace:
        // A confirmed deinterlace dialog switches the filter on only when a mode other than None
        // was chosen.
        v.EnableDeinterlace = v.Deinterlace != VideoFilter_Deinterlace_None;
        break;
    case TFilterSettingsKind::Crop:
        v.Clipping.Enabled = true;
        break;
    case TFilterSettingsKind::AudioEffects:
        source.Audio.Effect.Enabled = true;
        break;
    case TFilterSettingsKind::ForcedPictureTypes:
        v.EnableForceIPict = true;
        v.AutoForceIPict = false; // the two exclude each other
        break;
    }
}

// The result is a copy in which every filter switch is cleared except the one for kind. Pulldown
// and forced pictures are always off, so the preview shows the one filter alone.
TMPEGEncodeJob_Source_Video PreviewSettings(const TMPEGEncodeJob_Source_Video& video,
                                            TFilterSettingsKind kind) {
    TMPEGEncodeJob_Source_Video v;
    v.Assign(video);
    v.EnableGhostReduction = kind == TFilterSettingsKind::GhostReduction;
    v.EnableNoiseReduction = kind == TFilterSettingsKind::NoiseReduction;
    v.EnableEdgePower = kind == TFilterSettingsKind::EdgeEnhancement;
    v.ColorCorrection.Enabled = kind == TFilterSettingsKind::BasicColorCorrection;
    v.ColorCorrection.EnableCustom = kind == TFilterSettingsKind::CustomColorCorrection;
    v.EnableDeinterlace =
        kind == TFilterSettingsKind::Deinterlace && v.Deinterlace != VideoFilter_Deinterlace_None;
    v.EnableDeinterlaceEx = kind == TFilterSettingsKind::InverseTelecine;
    v.Clipping.Enabled = kind == TFilterSettingsKind::Crop;
    v.Enable32Pulldown = false;
    v.EnableForceIPict = false;
    v.AutoForceIPict = false;
    return v;
}

// Switched-off noise reduction and edge enhancement get zero strengths rather than being skipped.
// A reused filter, such as the preview's, therefore drops strengths from earlier settings.
void ConfigureVideoFilter(TVideoFilter& filter, const TMPEGEncodeJob_Source_Video& v, bool autoForceIPict) {
    if (v.EnableNoiseReduction) {
        filter.SetNoiseReduction(v.NoiseReduction);
        filter.SetNoiseReductionRange(v.NoiseReductionRange);
        filter.SetNoiseReduction3D(v.NoiseReduction3D);
        filter.SetNoiseReduction3DHiCQ(v.NoiseReduction3DHiCQ);
    } else {
        filter.SetNoiseReduction(0);
        filter.SetNoiseReduction3D(0);
    }
    if (v.EnableEdgePower) {
        filter.SetEdgePowerX(v.EdgePowerX);
        filter.SetEdgePowerY(v.EdgePowerY);
        filter.SetEdgePowerField(v.EdgePowerField);
    } else {
        filter.SetEdgePowerX(0);
        filter.SetEdgePowerY(0);
    }
    // Field types are performed by the field reader, before filtering.
    filter.Deinterlace = v.EnableDeinterlace && !IsFieldDeinterlaceType(v.Deinterlace)
                             ? v.Deinterlace
                             : VideoFilter_Deinterlace_None;
    filter.InterlaceImage = v.InterlaceImage;
    filter.TopFieldFirst = v.TopFieldFirst;
    filter.AutoForceIPict = autoForceIPict;

    const auto& cc = v.ColorCorrection;
    // Colour correction runs when either the basic or the custom form is on. At most one of them
    // reaches the list, and basic takes precedence.
    filter.SetColorCorrectionEnabled(cc.Enabled || cc.EnableCustom);
    TVideoFilter_ColorCorrectionList colours;
    if (cc.Enabled) {
        TVideoFilter_ColorCorrectionEntry e;
        e.Enabled = 1;
        e.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_Easy;
        e.Method = VideoFilter_ColorCorrection_Method_Easy;
        // The basic form becomes one Easy entry with five parameters in this order: brightness,
        // contrast, gamma, red contrast, blue contrast.
        e.Params = {static_cast<long double>(cc.Brightness), static_cast<long double>(cc.Contrast),
                    static_cast<long double>(cc.Gamma), static_cast<long double>(cc.RedContrast),
                    static_cast<long double>(cc.BlueContrast)};
        colours.push_back(e);
    } else if (cc.EnableCustom) {
        // Disabled custom entries are still passed, with Enabled 0, so the list keeps its order
        // and length.
        for (int i = 0; i < cc.Customs.Count(); ++i) {
            const auto& c = cc.Customs[i];
            TVideoFilter_ColorCorrectionEntry e;
            e.Enabled = c.Enabled ? 1 : 0;
            e.ColorSpace = c.ColorSpace;
            e.Method = c.Method;
            for (int p = 0; p < 5; ++p) e.Params[size_t(p)] = c.Param(p);
            colours.push_back(e);
        }
    }
    filter.SetColorCorrectionList(colours);
    filter.SetGhostReductionEnabled(v.EnableGhostReduction);
    filter.SetGhostReductionList(GhostFilterList(v.GhostReduction));
}

// ---- Ghost layers -------------------------------------------------------------------

std::string GhostLayerCaption(const TMPEGEncodeJob_Source_Video_GhostReductionItem& item) {
    // Widened before adding 1 so the largest int cannot overflow. Example: UniqueID 0 shows as
    // "Layer 1".
    return "Layer " + std::to_string(int64_t{item.UniqueID} + 1);
}

int AddGhostLayer(TCollectionOf<TMPEGEncodeJob_Source_Video_GhostReductionItem>& layers) {
    std::set<int> used;
    for (int i = 0; i < layers.Count(); ++i) used.insert(layers[i].UniqueID);
    // Takes the lowest id not in use. Example: layers with ids 0 and 2 give the new layer id 1.
    int id = 0;
    while (used.count(id)) ++id;
    auto& item = layers.Add();
    item.UniqueID = id;
    item.Enabled = true;
    item.Offset = 0;
    item.Scale = 0;
    // The new layer is always last, so its index is Count() - 1.
    return layers.Count() - 1;
}

TVideoFilter_GhostReductionList
GhostFilterList(const TCollectionOf<TMPEGEncodeJob_Source_Video_GhostReductionItem>& layers) {
    TVideoFilter_GhostReductionList list;
    for (int i = 0; i < layers.Count(); ++i) {
        const auto& g = layers[i];
        // One entry per layer in layer order, including disabled ones.
        list.push_back({static_cast<uint8_t>(g.Enabled ? 1 : 0), g.Method, g.Offset, g.Scale});
    }
    return list;
}

// ---- Custom colour correction -------------------------------------------------------

std::string CustomColorCaption(const TMPEGEncodeJob_Source_Video_ColorCorrection_Custom& item) {
    const std::string method(ColorMethodName(item.Method));
    // The Easy and Filter spaces show only the method; every other space is named before it.
    if (item.ColorSpace == VideoFilter_ColorCorrection_ColorSpace_Easy ||
        item.ColorSpace == VideoFilter_ColorCorrection_ColorSpace_Filter)
        return method;
    return std::string(ColorSpaceName(item.ColorSpace)) + " " + method;
}

void FixMethodForSpace(TMPEGEncodeJob_Source_Video_ColorCorrection_Custom& item) {
    if (IsValidColorMethod(item.ColorSpace, item.Method)) return;
    // Takes the lowest-numbered method valid for the space. If none is valid, the item stays
    // unchanged.
    for (int m = 0; m < kCustomColorMethodCount; ++m)
        if (IsValidColorMethod(item.ColorSpace, uint8_t(m))) {
            item.Method = static_cast<TVideoFilter_ColorCorrection_Method>(m);
            return;
        }
}

void FixSpaceForMethod(TMPEGEncodeJob_Source_Video_ColorCorrection_Custom& item) {
    if (IsValidColorMethod(item.ColorSpace, item.Method)) return;
    // Takes the lowest-numbered space that accepts the method. If none does, the item stays
    // unchanged.
    for (int s = 0; s < kCustomColorSpaceCount; ++s)
        if (IsValidColorMethod(uint8_t(s), item.Method)) {
            item.ColorSpace = static_cast<TVideoFilter_ColorCorrection_ColorSpace>(s);
            return;
        }
}

void SetCustomColorParam(TMPEGEncodeJob_Source_Video_ColorCorrection_Custom& item, int index, int value) {
    const auto info = GetParamsInfo(item.ColorSpace, item.Method);
    // An index beyond the parameter count of the current space and method is ignored.
    if (index < 0 || index >= info.Count) return;
    const auto clamp = [&](int i) {
        return std::clamp(value, info.Params[size_t(i)].Min, info.Params[size_t(i)].Max);
    };
    // With SynchronizeValue, every parameter takes the value, each clamped to its own range.
    // Example: 300 against a range of −100..100 becomes 100.
    if (item.SynchronizeValue)
        for (int i = 0; i < info.Count; ++i) item.SetParam(i, clamp(i));
    else
        item.SetParam(index, clamp(index));
}

// ---- Histogram ----------------------------------------------------------------------

THistogram ComputeHistogram(const TDIB& image) {
    THistogram h;
    for (int32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* p = image.ScanLine(y);
        for (int32_t x = 0; x < image.Width(); ++x, p += 3) {
            // Pixels are read as three bytes in blue, green, red order, so the image must be 24
            // bits per pixel.
            const int b = p[0], g = p[1], r = p[2];
            ++h.Blue[size_t(b)];
            ++h.Green[size_t(g)];
            ++h.Red[size_t(r)];
            // The weights sum to 255, so white gives 65025 >> 8 = 254. The min guard keeps the
            // index at most 255.
            ++h.Luma[size_t(std::min(255, (76 * r + 150 * g + 29 * b) >> 8))];
        }
    }
    h.Pixels = int64_t{image.Width()} * image.Height();
    return h;
}

int64_t HistogramScale(const std::array<uint32_t, 256>& counts, bool automatic, int64_t pixels,
                       int trackBar) {
    // In automatic mode the tallest bar fills the chart. Otherwise the clamped track bar gives a
    // divisor from 10 to 100. Example: position 0 with 720×480 = 345600 pixels gives 345600 / 50 =
    // 6912.
    if (automatic) return *std::max_element(counts.begin(), counts.end());
    const int t = std::clamp(trackBar, -4, 5);
    return pixels / ((t + 5) * 10);
}

int HistogramBarHeight(uint32_t count, int64_t scale, int chartHeight) {
    // A scale of zero or less, as for an empty image, draws no bars. Counts above the scale are
    // cut at the chart height.
    if (scale <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(chartHeight, int64_t{count} * chartHeight / scale));
}

// ---- Inverse-telecine editor --------------------------------------------------------

void RememberPattern(std::vector<std::string>& history, const std::string& pattern) {
    if (pattern.empty()) return;
    // A repeated pattern moves to the front instead of appearing twice.
    std::erase(history, pattern);
    history.insert(history.begin(), pattern);
    if (history.size() > kPatternHistorySize) history.resize(kPatternHistorySize);
}

std::string TelecineRatioText(long double sourceRate, const TFrameRateRatio& ratio) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", double(sourceRate * ratio.Numerator / ratio.Denominator));
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s + " fps";
}

// ---- Source range -------------------------------------------------------------------

double FrameToSeconds(int64_t frame, long double rate) {
    // A rate of zero or less gives 0 seconds instead of dividing by it.
    return rate > 0 ? double(frame / rate) : 0.0;
}

int64_t SecondsToFrame(double seconds, long double rate) {
    // Rounds to the nearest frame. Example: 1.5 s at 29.97 fps is 44.955, which becomes frame 45.
    return rate > 0 ? static_cast<int64_t>(std::llround(double(seconds * rate))) : 0;
}

} // namespace larkeen

// The rules behind the filter dialogs: what OK switches on, what a preview
// filters with, the ghost-layer numbering, the custom colour list, the
// histogram and its scales, the pattern history and the ratio texts.
#include <gtest/gtest.h>

#include <functional>

#include "app/job/FilterSettings.h"

namespace larkeen {
namespace {

TEST(FilterSettings, OkSwitchesTheDialogsFilterOn) {
    struct Case {
        TFilterSettingsKind Kind;
        std::function<bool(const TMPEGEncodeJob_Source&)> On;
    };
    const Case cases[] = {
        {TFilterSettingsKind::GhostReduction, [](auto& s) { return s.Video.EnableGhostReduction; }},
        {TFilterSettingsKind::NoiseReduction, [](auto& s) { return s.Video.EnableNoiseReduction; }},
        {TFilterSettingsKind::EdgeEnhancement, [](auto& s) { return s.Video.EnableEdgePower; }},
        {TFilterSettingsKind::Crop, [](auto& s) { return s.Video.Clipping.Enabled; }},
        {TFilterSettingsKind::InverseTelecine, [](auto& s) { return s.Video.EnableDeinterlaceEx; }},
        {TFilterSettingsKind::AudioEffects, [](auto& s) { return s.Audio.Effect.Enabled; }},
        {TFilterSettingsKind::BasicColorCorrection,
         [](auto& s) { return s.Video.ColorCorrection.Enabled && !s.Video.ColorCorrection.EnableCustom; }},
        {TFilterSettingsKind::CustomColorCorrection,
         [](auto& s) { return s.Video.ColorCorrection.EnableCustom && !s.Video.ColorCorrection.Enabled; }},
        {TFilterSettingsKind::ForcedPictureTypes,
         [](auto& s) { return s.Video.EnableForceIPict && !s.Video.AutoForceIPict; }},
        {TFilterSettingsKind::SourceRange,
         [](auto& s) {
             return s.Video.SourceRange.Enabled && s.Audio.SourceRange.Enabled &&
                    !s.Video.EnableDeinterlaceEx;
         }},
    };
    // Each source starts with both colour corrections on, so the basic and custom cases prove that
    // one switched on turns the other off. SourceRange also starts with inverse telecine on, to
    // show that OK turns it off.
    for (const Case& c : cases) {
        TMPEGEncodeJob_Source source;
        source.Video.ColorCorrection.Enabled = true;
        source.Video.ColorCorrection.EnableCustom = true;
        if (c.Kind == TFilterSettingsKind::SourceRange) source.Video.EnableDeinterlaceEx = true;
        SwitchFilterOn(source, c.Kind);
        EXPECT_TRUE(c.On(source)) << int(c.Kind);
    }
    // Deinterlacing is on exactly for a type other than "None".
    TMPEGEncodeJob_Source source;
    source.Video.EnableDeinterlace = true;
    // The default deinterlace type turns EnableDeinterlace off even though it was on before the
    // call.
    SwitchFilterOn(source, TFilterSettingsKind::Deinterlace);
    EXPECT_FALSE(source.Video.EnableDeinterlace);
    source.Video.Deinterlace = VideoFilter_Deinterlace_Double;
    SwitchFilterOn(source, TFilterSettingsKind::Deinterlace);
    EXPECT_TRUE(source.Video.EnableDeinterlace);
}

TEST(FilterSettings, PreviewSettingsKeepOnlyTheDialogsFilter) {
    TMPEGEncodeJob_Source_Video v;
    v.EnableNoiseReduction = v.EnableEdgePower = v.EnableGhostReduction = true;
    v.ColorCorrection.Enabled = v.EnableDeinterlace = v.EnableDeinterlaceEx = v.Clipping.Enabled = true;
    v.Deinterlace = VideoFilter_Deinterlace_TopField;
    v.AutoForceIPict = v.EnableForceIPict = v.Enable32Pulldown = true;
    // Every filter is on in v, so a flag still set in the result can only come from the dialog's
    // kind.
    const auto edge = PreviewSettings(v, TFilterSettingsKind::EdgeEnhancement);
    EXPECT_TRUE(edge.EnableEdgePower);
    EXPECT_FALSE(edge.EnableNoiseReduction || edge.EnableGhostReduction || edge.ColorCorrection.Enabled ||
                 edge.EnableDeinterlace || edge.EnableDeinterlaceEx || edge.Clipping.Enabled ||
                 edge.AutoForceIPict || edge.Enable32Pulldown);
    // Switched on even when the job has it off: the dialog shows what it edits.
    v.EnableNoiseReduction = false;
    EXPECT_TRUE(PreviewSettings(v, TFilterSettingsKind::NoiseReduction).EnableNoiseReduction);
    v.Deinterlace = VideoFilter_Deinterlace_None;
    // The deinterlace preview follows the type: with None it stays off even for the deinterlace
    // dialog.
    EXPECT_FALSE(PreviewSettings(v, TFilterSettingsKind::Deinterlace).EnableDeinterlace);
}

// AddGhostLayer returns the new layer's index and gives it the smallest UniqueID no other layer
// uses.
TEST(FilterSettings, GhostLayersTakeTheSmallestFreeID) {
    TCollectionOf<TMPEGEncodeJob_Source_Video_GhostReductionItem> layers;
    EXPECT_EQ(AddGhostLayer(layers), 0);
    EXPECT_EQ(AddGhostLayer(layers), 1);
    EXPECT_EQ(AddGhostLayer(layers), 2);
    EXPECT_EQ(GhostLayerCaption(layers[2]), "Layer 3");
    layers.Delete(0);
    // Deleting the layer with ID 0 frees that ID, so the next layer reuses it; it is added enabled
    // and with offset 0.
    const int i = AddGhostLayer(layers);
    EXPECT_EQ(layers[i].UniqueID, 0);
    EXPECT_TRUE(layers[i].Enabled);
    EXPECT_EQ(layers[i].Offset, 0);
    // The filter list has one entry per remaining layer: two old ones and the new one.
    EXPECT_EQ(GhostFilterList(layers).size(), 3u);
}

TEST(FilterSettings, CustomColourPairsCaptionsAndSynchronisedValues) {
    TMPEGEncodeJob_Source_Video_ColorCorrection_Custom c;
    EXPECT_EQ(CustomColorCaption(c), "RGB Brightness");
    c.Method = VideoFilter_ColorCorrection_Method_Chroma; // only in YUV
    // Chroma exists only in YUV, so fixing the space for that method moves it to YUV.
    FixSpaceForMethod(c);
    EXPECT_EQ(c.ColorSpace, VideoFilter_ColorCorrection_ColorSpace_YUV);
    c.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_RGB; // Chroma is not offered there
    // Going back to RGB, where Chroma is not offered, resets the method to Brightness; the Easy
    // space has only the Easy method.
    FixMethodForSpace(c);
    EXPECT_EQ(c.Method, VideoFilter_ColorCorrection_Method_Brightness);
    c.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_Easy;
    FixMethodForSpace(c);
    EXPECT_EQ(c.Method, VideoFilter_ColorCorrection_Method_Easy);
    EXPECT_EQ(CustomColorCaption(c), "Basic settings");

    TMPEGEncodeJob_Source_Video_ColorCorrection_Custom s;
    // The index is 0-based, so 1 sets Param2; out-of-range values are clamped, and Param1 is
    // untouched while not synchronised.
    SetCustomColorParam(s, 1, 300); // clamped to 255
    EXPECT_EQ(s.Param2, 255);
    EXPECT_EQ(s.Param1, 0);
    s.SynchronizeValue = true;
    // With SynchronizeValue set, one value goes to every parameter of the space: Param1 to Param3
    // for RGB, while Param4 stays 0.
    SetCustomColorParam(s, 0, -40);
    EXPECT_EQ(s.Param1, -40);
    EXPECT_EQ(s.Param2, -40);
    EXPECT_EQ(s.Param3, -40);
    EXPECT_EQ(s.Param4, 0); // RGB has three parameters
    s.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_RGB;
    s.Method = VideoFilter_ColorCorrection_Method_DarkDown; // 0..255
    // DarkDown's range is 0..255, so -10 is clamped to 0, and synchronising writes the 0 into
    // Param1 as well.
    SetCustomColorParam(s, 2, -10);
    EXPECT_EQ(s.Param1, 0);
}

TEST(FilterSettings, HistogramCountsAndScales) {
    TDIB image(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Each pixel takes three bytes in blue, green, red order, as the writes below show.
            uint8_t* p = image.ScanLine(y) + x * 3;
            p[0] = 10;                                      // blue
            p[1] = 20;                                      // green
            p[2] = static_cast<uint8_t>(x == 0 ? 255 : 30); // red
        }
    const THistogram h = ComputeHistogram(image);
    EXPECT_EQ(h.Pixels, 8);
    EXPECT_EQ(h.Blue[10], 8u);
    EXPECT_EQ(h.Green[20], 8u);
    EXPECT_EQ(h.Red[255], 2u);
    EXPECT_EQ(h.Red[30], 6u);
    // Luma is (76R + 150G + 29B) >> 8: 5570 >> 8 = 21 for the six pixels with red 30, and 22670 >>
    // 8 = 88 for the two with red 255.
    EXPECT_EQ(h.Luma[(76 * 30 + 150 * 20 + 29 * 10) >> 8], 6u);
    // In automatic mode the scale is the highest bin, here 6 in Red[30]. Otherwise it is the given
    // total divided by a value set by the track bar: 50 at 0, 10 at −4, and 100 once a position
    // above 5 is clamped to 5.
    EXPECT_EQ(HistogramScale(h.Red, true, h.Pixels, 0), 6);
    EXPECT_EQ(HistogramScale(h.Red, false, 6000, 0), 6000 / 50);
    EXPECT_EQ(HistogramScale(h.Red, false, 6000, -4), 6000 / 10);
    EXPECT_EQ(HistogramScale(h.Red, false, 6000, 9), 6000 / 100); // track bar clamped to 5
    // The height is count / scale of the full height: 3 of 6 gives 64 of 128. A count above the
    // scale stops at the full height, and a zero scale gives 0.
    EXPECT_EQ(HistogramBarHeight(3, 6, 128), 64);
    EXPECT_EQ(HistogramBarHeight(12, 6, 128), 128);
    EXPECT_EQ(HistogramBarHeight(12, 0, 128), 0);
}

TEST(FilterSettings, PatternHistoryRatiosAndTimes) {
    std::vector<std::string> history;
    // Newest first, at most five: after "1" to "6" the list is 6, 5, 4, 3, 2 with "1" dropped. The
    // repeated "3" moves to the front instead of being added twice, and the empty pattern is not
    // remembered.
    for (const char* p : {"1", "2", "3", "4", "5", "6", "3", ""}) RememberPattern(history, p);
    EXPECT_EQ(history, (std::vector<std::string>{"3", "6", "5", "4", "2"}));
    EXPECT_EQ(TelecineRatioText(30000.0L / 1001, kTelecineRatios[2]), "23.976 fps");
    EXPECT_EQ(TelecineRatioText(30, kTelecineRatios[4]), "60 fps");
    // One second at 29.97 fps is 29.97 frames, rounded to 30; a zero rate gives frame 0.
    EXPECT_EQ(SecondsToFrame(1.0, 30000.0L / 1001), 30);
    EXPECT_DOUBLE_EQ(FrameToSeconds(25, 25), 1.0);
    EXPECT_EQ(SecondsToFrame(1.0, 0), 0);
}

} // namespace
} // namespace larkeen

/*
 * Tests the rules that tie the filter list's rows to a job. Switching a row can clear conflicting
 * filters and move the output frame-rate code; captions and dialog flags follow the settings;
 * FilteredFrameRate gives the rate after telecine or pulldown. Each case builds a job from a flat
 * TState, applies one change, and compares the state read back as a Describe string, so a mismatch
 * prints every compared field on one line.
 */
#include "app/job/FilterListRules.h"

#include <gtest/gtest.h>

#include "MPEGEncoder/video/FrameRateCodes.h"

using namespace larkeen;

namespace {

// The NTSC video and film rates, exactly, as passed for the source clip's rate.
constexpr double kNTSC = 30000.0 / 1001.0;
constexpr double kFilm = 24000.0 / 1001.0;

// A job's filter state in the terms of the rows; each case starts from it.
struct TState {
    // Telecine maps to the job's EnableDeinterlaceEx and Pulldown to Enable32Pulldown, as MakeJob
    // and StateOf show.
    bool Telecine = false, Pulldown = false, Deinterlace = false;
    TVideoFilter_DeinterlaceType Mode = VideoFilter_Deinterlace_None;
    bool Basic = false, Custom = false;
    // A frame-rate code, not a rate; 4 equals k29_97 below.
    int FrameRate = 4;
    bool FrameRateLocked = false;
};

// Starts from a default job and overwrites only the fields TState holds, so the other filters keep
// their defaults in every case.
TMPEGEncodeJob MakeJob(const TState& s) {
    TMPEGEncodeJob job;
    auto& v = job.Source().Video;
    v.EnableDeinterlaceEx = s.Telecine;
    v.Enable32Pulldown = s.Pulldown;
    v.EnableDeinterlace = s.Deinterlace;
    v.Deinterlace = s.Mode;
    v.ColorCorrection.Enabled = s.Basic;
    v.ColorCorrection.EnableCustom = s.Custom;
    job.MPEG.Video.FrameRate = s.FrameRate;
    job.MPEG.Video.FrameRate_ReadOnly = s.FrameRateLocked;
    return job;
}

// The values are listed in TState's member order, because the braced initialiser fills the fields
// by position.
TState StateOf(const TMPEGEncodeJob& job) {
    const auto& v = job.Source().Video;
    return {v.EnableDeinterlaceEx,     v.Enable32Pulldown,
            v.EnableDeinterlace,       v.Deinterlace,
            v.ColorCorrection.Enabled, v.ColorCorrection.EnableCustom,
            job.MPEG.Video.FrameRate,  job.MPEG.Video.FrameRate_ReadOnly};
}

// FrameRateLocked is left out, so a lock is checked only through the frame rate it keeps.
std::string Describe(const TState& s) {
    return "telecine " + std::to_string(s.Telecine) + " pulldown " + std::to_string(s.Pulldown) +
           " deinterlace " + std::to_string(s.Deinterlace) + "/" + std::to_string(s.Mode) + " basic " +
           std::to_string(s.Basic) + " custom " + std::to_string(s.Custom) + " rate " +
           std::to_string(s.FrameRate);
}

constexpr auto kFieldMode = VideoFilter_Deinterlace_Field_TopBottomField; // "Even/odd field (2x fps)"
constexpr auto kFrameMode = VideoFilter_Deinterlace_TopField;             // one picture per frame
// Frame-rate codes for the rates their names give, as used in the cases' before and after states.
const int k59_94 = 7, k29_97 = 4, k23_976 = 1, k30 = 5, k25 = 3, k50 = 6;

} // namespace

TEST(FilterListRules, InterplayTable) {
    struct Case {
        const char* what;
        TState before;
        TFilterRow row;
        bool on;
        // The source clip's rate; 0 is an unknown rate, which leaves the frame-rate code
        // unchanged.
        double sourceFps;
        TState after;
    } cases[] = {
        {"telecine on clears a 2x deinterlace and moves 29.97 to 23.976",
         {false, false, true, kFieldMode, false, false, k59_94},
         TFilterRow::InverseTelecine,
         true,
         kNTSC,
         {true, false, false, kFieldMode, false, false, k23_976}},
        {"telecine on keeps a one-picture deinterlace",
         {false, false, true, kFrameMode, false, false, k29_97},
         TFilterRow::InverseTelecine,
         true,
         kNTSC,
         {true, false, true, kFrameMode, false, false, k23_976}},
        {"telecine off goes back to the source rate",
         {true, false, false, VideoFilter_Deinterlace_None, false, false, k23_976},
         TFilterRow::InverseTelecine,
         false,
         kNTSC,
         {false, false, false, VideoFilter_Deinterlace_None, false, false, k29_97}},
        {"a locked frame rate stays",
         {false, false, false, VideoFilter_Deinterlace_None, false, false, k29_97, true},
         TFilterRow::InverseTelecine,
         true,
         kNTSC,
         {true, false, false, VideoFilter_Deinterlace_None, false, false, k29_97, true}},
        {"an unknown source rate leaves the frame rate",
         {false, false, false, VideoFilter_Deinterlace_None, false, false, k25},
         TFilterRow::InverseTelecine,
         true,
         0,
         {true, false, false, VideoFilter_Deinterlace_None, false, false, k25}},
        {"pulldown on clears a 2x deinterlace and moves 23.976 to 29.97",
         {false, false, true, kFieldMode, false, false, k23_976},
         TFilterRow::Pulldown32,
         true,
         kFilm,
         {false, true, false, kFieldMode, false, false, k29_97}},
        {"pulldown on 24 fps gives 30",
         {false, false, false, VideoFilter_Deinterlace_None, false, false, 2},
         TFilterRow::Pulldown32,
         true,
         24,
         {false, true, false, VideoFilter_Deinterlace_None, false, false, k30}},
        {"2x deinterlace on clears telecine and pulldown and doubles the rate",
         {true, true, false, kFieldMode, false, false, k29_97},
         TFilterRow::Deinterlace,
         true,
         kNTSC,
         {false, false, true, kFieldMode, false, false, k59_94}},
        {"2x deinterlace of 25 fps gives 50",
         {false, false, false, kFieldMode, false, false, k25},
         TFilterRow::Deinterlace,
         true,
         25,
         {false, false, true, kFieldMode, false, false, k50}},
        {"one-picture deinterlace keeps telecine and pulldown",
         {true, true, false, kFrameMode, false, false, k29_97},
         TFilterRow::Deinterlace,
         true,
         kNTSC,
         {true, true, true, kFrameMode, false, false, k29_97}},
        {"deinterlace off returns to the source rate",
         {false, false, true, kFieldMode, false, false, k59_94},
         TFilterRow::Deinterlace,
         false,
         kNTSC,
         {false, false, false, kFieldMode, false, false, k29_97}},
        {"basic colour correction on clears the custom one",
         {false, false, false, VideoFilter_Deinterlace_None, false, true, k29_97},
         TFilterRow::BasicColorCorrection,
         true,
         kNTSC,
         {false, false, false, VideoFilter_Deinterlace_None, true, false, k29_97}},
        {"custom colour correction on clears the basic one",
         {false, false, false, VideoFilter_Deinterlace_None, true, false, k29_97},
         TFilterRow::CustomColorCorrection,
         true,
         kNTSC,
         {false, false, false, VideoFilter_Deinterlace_None, false, true, k29_97}},
        {"basic off leaves custom off",
         {false, false, false, VideoFilter_Deinterlace_None, true, false, k29_97},
         TFilterRow::BasicColorCorrection,
         false,
         kNTSC,
         {false, false, false, VideoFilter_Deinterlace_None, false, false, k29_97}},
        {"other rows move nothing",
         {true, false, true, kFieldMode, true, false, k25},
         TFilterRow::NoiseReduction,
         true,
         kNTSC,
         {true, false, true, kFieldMode, true, false, k25}},
    };
    // A row that clears deinterlacing turns only EnableDeinterlace off; the mode stays, as the
    // cases expect kFieldMode after telecine or pulldown.
    for (const Case& c : cases) {
        TMPEGEncodeJob job = MakeJob(c.before);
        SetFilterRowEnabled(job, c.row, c.on, c.sourceFps);
        EXPECT_EQ(Describe(StateOf(job)), Describe(c.after)) << c.what;
        // The switched row must also read back as the requested value, so a rule that clears a
        // conflicting filter must never clear this row's own.
        EXPECT_EQ(FilterRowEnabled(job, c.row), c.on) << c.what;
    }
}

TEST(FilterListRules, EveryRowSwitchesItsOwnFlag) {
    // Every row starts off on a default job and must toggle on and off, and it needs a non-empty
    // caption and description.
    for (TFilterRow row : kFilterRows) {
        TMPEGEncodeJob job;
        ASSERT_FALSE(FilterRowEnabled(job, row)) << static_cast<int>(row);
        // A source rate of 0 keeps the frame-rate rules from moving anything, so only the row's
        // own flag is tested.
        SetFilterRowEnabled(job, row, true, 0);
        EXPECT_TRUE(FilterRowEnabled(job, row)) << static_cast<int>(row);
        SetFilterRowEnabled(job, row, false, 0);
        EXPECT_FALSE(FilterRowEnabled(job, row)) << static_cast<int>(row);
        EXPECT_FALSE(FilterRowCaption(job, row).empty());
        EXPECT_FALSE(FilterRowDescription(row).empty());
    }
    // The source range switches video and audio together.
    TMPEGEncodeJob job;
    // SourceRange sets both the video and the audio switch, and reads as on while either of them
    // is set.
    SetFilterRowEnabled(job, TFilterRow::SourceRange, true, 0);
    EXPECT_TRUE(job.Source().Video.SourceRange.Enabled);
    EXPECT_TRUE(job.Source().Audio.SourceRange.Enabled);
    job.Source().Video.SourceRange.Enabled = false;
    EXPECT_TRUE(FilterRowEnabled(job, TFilterRow::SourceRange)); // either counts
}

TEST(FilterListRules, CaptionsFollowTheSettings) {
    TMPEGEncodeJob job;
    EXPECT_EQ(FilterRowCaption(job, TFilterRow::InverseTelecine), "Inverse telecine (not configured)");
    // One entry in DeinterlaceEx is enough to drop the "(not configured)" suffix from the caption.
    job.Source().Video.DeinterlaceEx.Add({0, 0, 0});
    EXPECT_EQ(FilterRowCaption(job, TFilterRow::InverseTelecine), "Inverse telecine");
    // The deinterlace caption names the current mode in brackets, using the same text the mode has
    // in the deinterlace dialog.
    EXPECT_EQ(FilterRowCaption(job, TFilterRow::Deinterlace), "Deinterlace (None)");
    job.Source().Video.Deinterlace = kFieldMode;
    EXPECT_EQ(FilterRowCaption(job, TFilterRow::Deinterlace), "Deinterlace (Even/odd field (2x fps))");
    // Pulldown32 and NoConvertFrameRate have no settings dialog, while AudioEffects has one.
    EXPECT_FALSE(FilterRowHasDialog(TFilterRow::Pulldown32));
    EXPECT_FALSE(FilterRowHasDialog(TFilterRow::NoConvertFrameRate));
    EXPECT_TRUE(FilterRowHasDialog(TFilterRow::AudioEffects));
}

TEST(FilterListRules, SourceRangeDialogSwitchesInverseTelecineOff) {
    TMPEGEncodeJob job = MakeJob({true, false, false, VideoFilter_Deinterlace_None, false, false, k23_976});
    job.Source().Video.SourceRange.Enabled = true;
    // Closing the source range dialog turns inverse telecine off and applies the telecine-off
    // rule, so the rate returns from 23.976 to the 29.97 source.
    AfterFilterDialog(job, TFilterRow::SourceRange, kNTSC);
    EXPECT_FALSE(job.Source().Video.EnableDeinterlaceEx);
    EXPECT_EQ(job.MPEG.Video.FrameRate, k29_97);
    // The deinterlace dialog choosing a 2x mode applies its rule.
    job = MakeJob({true, true, true, kFieldMode, false, false, k29_97});
    // A 2x mode chosen in the deinterlace dialog clears telecine and pulldown and doubles 29.97 to
    // the 59.94 code, as switching the row on would.
    AfterFilterDialog(job, TFilterRow::Deinterlace, kNTSC);
    EXPECT_FALSE(job.Source().Video.EnableDeinterlaceEx);
    EXPECT_FALSE(job.Source().Video.Enable32Pulldown);
    EXPECT_EQ(job.MPEG.Video.FrameRate, k59_94);
}

TEST(FilterListRules, FilteredFrameRate) {
    TMPEGEncodeJob_Source_Video v;
    EXPECT_DOUBLE_EQ(FilteredFrameRate(v, 25), 25);
    v.EnableDeinterlaceEx = true;
    // With the default telecine ratio fields, 30 fps comes out as 24.
    EXPECT_DOUBLE_EQ(FilteredFrameRate(v, 30), 24);
    v.DeinterlaceEx_FrameRate1 = 0; // an unusable ratio leaves the rate
    EXPECT_DOUBLE_EQ(FilteredFrameRate(v, 30), 30);
    v.EnableDeinterlaceEx = false;
    v.Enable32Pulldown = true;
    EXPECT_DOUBLE_EQ(FilteredFrameRate(v, 24), 30);
    // A zero source rate stays zero even with pulldown on.
    EXPECT_DOUBLE_EQ(FilteredFrameRate(v, 0), 0);
}

/*
 * Serves the settings dialog's filter list without its window. It gives each row's fixed caption
 * and hint, and reads or writes each row's switch in the job's video and audio source. It also
 * applies the rules that tie filters together. SetFilterRowEnabled writes the switch first and
 * only then calls ApplyFilterInterplay, so the rules see the new state. AfterFilterDialog runs the
 * same rules after a dialog is confirmed. Rules that touch inverse telecine, 3:2 pulldown or
 * deinterlace end in FollowFrameRate. FollowFrameRate recomputes the filtered rate with
 * FilteredFrameRate and lets ChooseFrameRate pick the MPEG rate.
 */
#include "app/job/FilterListRules.h"

#include "app/job/JobTypes.h"
#include "app/job/SourceChoice.h"
#include "filter/engine/VideoFilter.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// 3:2 pulldown makes five pictures of every four, so 24 fps becomes 24 × 1.25 = 30 fps.
constexpr double kPulldownRateFactor = 1.25;
// A double-rate deinterlace makes one picture per field, and a frame has two fields.
constexpr double kFieldRateFactor = 2;

// Leaves FrameRate unchanged in three cases: it is locked, the filtered rate is not positive (the
// negated test also catches NaN), or ChooseFrameRate offers nothing. Example: a 29.97 source with
// inverse telecine at 4/5 gives 23.976, and that is the rate handed to ChooseFrameRate.
void FollowFrameRate(TMPEGEncodeJob& job, double sourceFrameRate) {
    if (job.MPEG.Video.FrameRate_ReadOnly) return;
    const double rate = FilteredFrameRate(job.Source().Video, sourceFrameRate);
    if (!(rate > 0)) return;
    if (const std::optional<int> offered = ChooseFrameRate(rate)) job.MPEG.Video.FrameRate = *offered;
}

// Only the switch is cleared. The chosen Deinterlace mode stays, so switching the filter back on
// restores it.
void SwitchDeinterlaceOff(TMPEGEncodeJob_Source_Video& video) {
    video.EnableDeinterlace = false;
}

} // namespace

// Only inverse telecine and deinterlace captions depend on the job; the other rows have fixed
// text.
std::string FilterRowCaption(const TMPEGEncodeJob& job, TFilterRow row) {
    const TMPEGEncodeJob_Source_Video& video = job.Source().Video;
    switch (row) {
    case TFilterRow::SourceRange:
        return "Source frame range";
    case TFilterRow::InverseTelecine:
        return video.DeinterlaceEx.Count() == 0 ? "Inverse telecine (not configured)" : "Inverse telecine";
    case TFilterRow::GhostReduction:
        return "Ghost reduction";
    case TFilterRow::NoiseReduction:
        return "Noise reduction";
    case TFilterRow::EdgeEnhancement:
        return "Edge enhancement";
    case TFilterRow::BasicColorCorrection:
        return "Basic color correction";
    case TFilterRow::CustomColorCorrection:
        return "Custom color correction";
    case TFilterRow::Deinterlace:
        // The mode's display name is copied into a std::string so that c_str() stays valid for the
        // %s of Format.
        return Format("Deinterlace (%s)", std::string(DisplayText(video.Deinterlace)).c_str());
    case TFilterRow::Crop:
        return "Crop video";
    case TFilterRow::Pulldown32:
        return "3:2 pulldown";
    case TFilterRow::NoConvertFrameRate:
        return "Do not change frame rate";
    case TFilterRow::AudioEffects:
        return "Audio effects";
    }
    // Reached only for a value outside the enumerators, for example an integer cast to TFilterRow.
    return std::string();
}

// Each hint is a string literal, so the returned view stays valid for as long as the program runs.
std::string_view FilterRowDescription(TFilterRow row) {
    switch (row) {
    case TFilterRow::SourceRange:
        return "Sets a range of source frames to be used for encoding.";
    case TFilterRow::InverseTelecine:
        return "Converts 30fps, 60-field video (640x480, 720x480, etc.) to 24fps video.";
    case TFilterRow::GhostReduction:
        return "Reduces ghosting artifacts.";
    case TFilterRow::NoiseReduction:
        return "Reduces noise.";
    case TFilterRow::EdgeEnhancement:
        return "Sharpens/softens source video.";
    case TFilterRow::BasicColorCorrection:
    case TFilterRow::CustomColorCorrection:
        return "Adjusts color.";
    case TFilterRow::Deinterlace:
        return "Removes interlacing artifacts (horizontal lines).";
    case TFilterRow::Crop:
        return "Crops the video frames, optionally adding black borders.";
    case TFilterRow::Pulldown32:
        return "Converts 24 fps video to 30fps, 60-field video.";
    case TFilterRow::NoConvertFrameRate:
        return "Prevents the frame rate from being changed.  Note that if the source and MPEG frame rates do "
               "not agree, the audio and video will desynchronize.";
    case TFilterRow::AudioEffects:
        return "Performs audio normalization, etc.";
    }
    return {};
}

bool FilterRowHasDialog(TFilterRow row) {
    return row != TFilterRow::Pulldown32 && row != TFilterRow::NoConvertFrameRate;
}

bool FilterRowEnabled(const TMPEGEncodeJob& job, TFilterRow row) {
    const TMPEGEncodeJob_Source_Video& video = job.Source().Video;
    const TMPEGEncodeJob_Source_Audio& audio = job.Source().Audio;
    switch (row) {
    case TFilterRow::SourceRange:
        // The row counts as on when either the video or the audio range is on, even if only one of
        // them was set elsewhere.
        return video.SourceRange.Enabled || audio.SourceRange.Enabled;
    case TFilterRow::InverseTelecine:
        return video.EnableDeinterlaceEx;
    case TFilterRow::GhostReduction:
        return video.EnableGhostReduction;
    case TFilterRow::NoiseReduction:
        return video.EnableNoiseReduction;
    case TFilterRow::EdgeEnhancement:
        return video.EnableEdgePower;
    case TFilterRow::BasicColorCorrection:
        return video.ColorCorrection.Enabled;
    case TFilterRow::CustomColorCorrection:
        return video.ColorCorrection.EnableCustom;
    case TFilterRow::Deinterlace:
        return video.EnableDeinterlace;
    case TFilterRow::Crop:
        return video.Clipping.Enabled;
    case TFilterRow::Pulldown32:
        return video.Enable32Pulldown;
    case TFilterRow::NoConvertFrameRate:
        return video.NoConvertFrameRate;
    case TFilterRow::AudioEffects:
        return audio.Effect.Enabled;
    }
    return false;
}

void SetFilterRowEnabled(TMPEGEncodeJob& job, TFilterRow row, bool enabled, double sourceFrameRate) {
    TMPEGEncodeJob_Source_Video& video = job.Source().Video;
    TMPEGEncodeJob_Source_Audio& audio = job.Source().Audio;
    switch (row) {
    case TFilterRow::SourceRange:
        // Both ranges are written together, so a row switched here never leaves them different.
        video.SourceRange.Enabled = audio.SourceRange.Enabled = enabled;
        break;
    case TFilterRow::InverseTelecine:
        video.EnableDeinterlaceEx = enabled;
        break;
    case TFilterRow::GhostReduction:
        video.EnableGhostReduction = enabled;
        break;
    case TFilterRow::NoiseReduction:
        video.EnableNoiseReduction = enabled;
        break;
    case TFilterRow::EdgeEnhancement:
        video.EnableEdgePower = enabled;
        break;
    case TFilterRow::BasicColorCorrection:
        video.ColorCorrection.Enabled = enabled;
        break;
    case TFilterRow::CustomColorCorrection:
        video.ColorCorrection.EnableCustom = enabled;
        break;
    case TFilterRow::Deinterlace:
        video.EnableDeinterlace = enabled;
        break;
    case TFilterRow::Crop:
        video.Clipping.Enabled = enabled;
        break;
    case TFilterRow::Pulldown32:
        video.Enable32Pulldown = enabled;
        break;
    case TFilterRow::NoConvertFrameRate:
        video.NoConvertFrameRate = enabled;
        break;
    case TFilterRow::AudioEffects:
        audio.Effect.Enabled = enabled;
        break;
    }
    // Runs even when the switch did not change, so a row's rules and the frame rate are re-applied
    // on every call.
    ApplyFilterInterplay(job, row, sourceFrameRate);
}

bool UsesDoubleRateDeinterlace(const TMPEGEncodeJob_Source_Video& video) {
    return video.EnableDeinterlace && IsFieldDeinterlaceType(video.Deinterlace);
}

double FilteredFrameRate(const TMPEGEncodeJob_Source_Video& video, double sourceFrameRate) {
    // A source rate that is zero, negative or NaN gives 0, which FollowFrameRate treats as nothing
    // to follow.
    if (!(sourceFrameRate > 0)) return 0;
    double rate = sourceFrameRate;
    if (video.EnableDeinterlaceEx) {
        // The ratio is used only when both parts are positive; otherwise the rate stays at the
        // source rate. Example: 29.97 × 4 / 5 = 23.976.
        if (video.DeinterlaceEx_FrameRate1 > 0 && video.DeinterlaceEx_FrameRate2 > 0)
            rate = rate * video.DeinterlaceEx_FrameRate1 / video.DeinterlaceEx_FrameRate2;
    } else if (UsesDoubleRateDeinterlace(video)) {
        rate *= kFieldRateFactor;
    }
    // Applied after either branch. Example: 23.976 after inverse telecine becomes 29.97 with
    // pulldown.
    if (video.Enable32Pulldown) rate *= kPulldownRateFactor;
    return rate;
}

void ApplyFilterInterplay(TMPEGEncodeJob& job, TFilterRow changed, double sourceFrameRate) {
    TMPEGEncodeJob_Source_Video& video = job.Source().Video;
    switch (changed) {
    case TFilterRow::InverseTelecine:
        // Only when inverse telecine is now on; switching it off leaves the deinterlace as it is.
        if (video.EnableDeinterlaceEx && UsesDoubleRateDeinterlace(video)) SwitchDeinterlaceOff(video);
        FollowFrameRate(job, sourceFrameRate);
        break;
    case TFilterRow::Pulldown32:
        // Unlike the telecine rule, this does not test whether pulldown is now on. Any change of
        // the pulldown switch ends a double-rate deinterlace.
        if (UsesDoubleRateDeinterlace(video)) SwitchDeinterlaceOff(video);
        FollowFrameRate(job, sourceFrameRate);
        break;
    case TFilterRow::Deinterlace:
        // Only a double-rate mode that is switched on clears the other two. A frame-based mode
        // leaves them as they are.
        if (UsesDoubleRateDeinterlace(video)) {
            video.EnableDeinterlaceEx = false;
            video.Enable32Pulldown = false;
        }
        FollowFrameRate(job, sourceFrameRate);
        break;
    case TFilterRow::BasicColorCorrection:
        if (video.ColorCorrection.Enabled) video.ColorCorrection.EnableCustom = false;
        break;
    case TFilterRow::CustomColorCorrection:
        if (video.ColorCorrection.EnableCustom) video.ColorCorrection.Enabled = false;
        break;
    // The other rows move neither other filters nor the frame rate.
    default:
        break;
    }
}

void AfterFilterDialog(TMPEGEncodeJob& job, TFilterRow row, double sourceFrameRate) {
    // Runs the inverse-telecine rule after clearing its switch, so the frame rate falls back to
    // the rate without telecine before the source range row's own rules apply.
    if (row == TFilterRow::SourceRange && job.Source().Video.EnableDeinterlaceEx) {
        job.Source().Video.EnableDeinterlaceEx = false;
        ApplyFilterInterplay(job, TFilterRow::InverseTelecine, sourceFrameRate);
    }
    ApplyFilterInterplay(job, row, sourceFrameRate);
}

} // namespace larkeen

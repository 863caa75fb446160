// The filter list of the MPEG settings dialog without its window: the twelve
// rows with their captions, hints and switches, and the rules by which
// switching one filter moves others and the frame rate.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/job/MPEGEncodeJob.h"

namespace larkeen {

// In list order.
enum class TFilterRow {
    SourceRange,
    InverseTelecine,
    GhostReduction,
    NoiseReduction,
    EdgeEnhancement,
    BasicColorCorrection,
    CustomColorCorrection,
    Deinterlace,
    Crop,
    Pulldown32,
    NoConvertFrameRate,
    AudioEffects,
};
constexpr int kFilterRowCount = 12;
constexpr std::array<TFilterRow, kFilterRowCount> kFilterRows{
    TFilterRow::SourceRange,
    TFilterRow::InverseTelecine,
    TFilterRow::GhostReduction,
    TFilterRow::NoiseReduction,
    TFilterRow::EdgeEnhancement,
    TFilterRow::BasicColorCorrection,
    TFilterRow::CustomColorCorrection,
    TFilterRow::Deinterlace,
    TFilterRow::Crop,
    TFilterRow::Pulldown32,
    TFilterRow::NoConvertFrameRate,
    TFilterRow::AudioEffects,
};

// The row's text; "Inverse telecine (not configured)" while its list is empty
// and "Deinterlace (%s)" with the mode's name.
std::string FilterRowCaption(const TMPEGEncodeJob& job, TFilterRow row);
// The hint shown over the row.
std::string_view FilterRowDescription(TFilterRow row);
// Whether the row's filter has a settings dialog (all but 3:2 pulldown and
// "Do not change frame rate").
bool FilterRowHasDialog(TFilterRow row);

bool FilterRowEnabled(const TMPEGEncodeJob& job, TFilterRow row);
// Switches the row's filter (the source range of video and audio together),
// then applies the interplay rules for the row.
void SetFilterRowEnabled(TMPEGEncodeJob& job, TFilterRow row, bool enabled, double sourceFrameRate);

// Deinterlacing that makes a picture of every field (twice the frame rate).
bool UsesDoubleRateDeinterlace(const TMPEGEncodeJob_Source_Video& video);
// The rate of the pictures the filters hand on for a source at sourceFrameRate:
// after inverse telecine (FrameRate1/FrameRate2), else a double-rate
// deinterlace (x2), then 3:2 pulldown (x1.25).
double FilteredFrameRate(const TMPEGEncodeJob_Source_Video& video, double sourceFrameRate);

// What follows from a change of the row's filter (its switch, or its settings
// dialog confirmed):
// - inverse telecine: the frame rate follows; when it is now on, a
//   double-rate deinterlace is switched off;
// - 3:2 pulldown: a double-rate deinterlace is switched off; the rate follows;
// - deinterlace: in a double-rate mode, inverse telecine and 3:2 pulldown are
//   switched off; the rate follows;
// - basic colour correction on switches the custom one off, and the other way round.
// "The rate follows": unless FrameRate is locked, it becomes the offered rate
// for the filtered rate, when that is above 0.
void ApplyFilterInterplay(TMPEGEncodeJob& job, TFilterRow changed, double sourceFrameRate);

// After a row's settings dialog was confirmed: the source range dialog also
// switches inverse telecine off (with its rule); then the row's rules apply.
void AfterFilterDialog(TMPEGEncodeJob& job, TFilterRow row, double sourceFrameRate);

} // namespace larkeen

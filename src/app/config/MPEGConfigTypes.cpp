/*
 * Captions for the configuration enumerations. Each DisplayText passes the enum value straight to
 * Pick as an index into a table of texts, so every table must list its texts in enumeration order.
 */
#include "app/config/MPEGConfigTypes.h"

#include <span>

namespace larkeen {

namespace {

std::string_view Pick(std::span<const std::string_view> texts, int index) {
    // A negative or too-large index, such as 7 for the seven-entry rate-control table, gives an
    // empty view instead of reading past the table.
    if (index < 0 || index >= static_cast<int>(texts.size())) return {};
    // The views point at string literals, so they stay valid for the whole program.
    return texts[static_cast<size_t>(index)];
}

constexpr std::string_view kOutputStreamTypeTexts[] = {
    "Video only", "Audio only", "System (Video only)", "System (Audio only)", "System (Video+Audio)",
};
// There are only two video stream types, so an index of 2 or more has no caption.
constexpr std::string_view kVideoStreamTypeTexts[] = {"MPEG-1", "MPEG-2"};
constexpr std::string_view kRateControlModeTexts[] = {
    "Constant bitrate (CBR)", "2-pass variable bitrate (VBR)", "Manual VBR (MVBR)",
    "Automatic VBR (CQ_VBR)", "Constant image quality (CQ)",   "Real-time CBR (RT_CBR)",
    "Real-time CQ (RT_CQ)",
};
constexpr std::string_view kMotionSearchSpeedTexts[] = {
    "Lowest quality (fastest)", "Low quality (fast)",          "Normal",
    "High quality (slow)",      "Highest quality (very slow)",
};
constexpr std::string_view kRateModelTexts[] = {"Standard", "Adaptive"};
constexpr std::string_view kAudioStreamTypeTexts[] = {
    "MPEG-1 Audio Layer I",
    "MPEG-1 Audio Layer II",
    "MPEG-1 Audio Layer III",
};
// The elementary-stream type is never offered, so it has no caption.
constexpr std::string_view kSystemStreamTypeTexts[] = {
    "",
    "MPEG-1 System (Auto)",
    "MPEG-1 System (VBR)",
    "MPEG-1 Video-CD",
    "MPEG-1 Video-CD (non-standard)",
    "MPEG-2 Program (VBR)",
    "MPEG-2 Super Video CD (VBR)",
};
// Indexed by an int from 0 to 5; any other value returns empty.
constexpr std::string_view kVideoFormatTexts[] = {"Component", "PAL", "NTSC", "SECAM", "MACC", "Unspecified"};

} // namespace

std::string_view DisplayText(TMPEGConfig_OutputStreamType value) {
    return Pick(kOutputStreamTypeTexts, value);
}
std::string_view DisplayText(TMPEGVideoEncoder_StreamType value) {
    return Pick(kVideoStreamTypeTexts, value);
}
std::string_view DisplayText(TMPEGVideoEncoder_RateControlMode value) {
    return Pick(kRateControlModeTexts, value);
}
std::string_view DisplayText(TMPEGVideoEncoder_MotionSearchSpeed value) {
    return Pick(kMotionSearchSpeedTexts, value);
}
std::string_view DisplayText(TMPEGVideoEncoder_RateModel value) {
    return Pick(kRateModelTexts, value);
}
std::string_view DisplayText(TMPEGAudioEncoder_StreamType value) {
    return Pick(kAudioStreamTypeTexts, value);
}
// Value 0, the elementary stream, yields the empty first entry, the same result as an out-of-range
// value.
std::string_view DisplayText(TMPEGSystemEncoder_StreamType value) {
    return Pick(kSystemStreamTypeTexts, value);
}
std::string_view VideoFormatText(int videoFormat) {
    return Pick(kVideoFormatTexts, videoFormat);
}

} // namespace larkeen

// The encode configuration's enumerations as files store them: value names,
// type information for the persistence layer and the texts shown to the user.
// The enumerations themselves belong to the encoders (MPEGEncoderTypes.h).
#pragma once

#include <string_view>

#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "app/persist/EnumTypeInfo.h"

namespace larkeen {

// ---- Value names as stored in files --------------------------------------

inline constexpr std::string_view kMPEGConfig_OutputStreamType_Names[] = {
    "MPEG_OutputStreamType_VideoOnly",         "MPEG_OutputStreamType_AudioOnly",
    "MPEG_OutputStreamType_System_VideoOnly",  "MPEG_OutputStreamType_System_AudioOnly",
    "MPEG_OutputStreamType_System_VideoAudio",
};
// Each list follows its enumeration's value order, as the caption tables do. Files store these
// texts, so changing a spelling leaves older files holding a value name this list no longer
// contains.
inline constexpr std::string_view kMPEGVideoEncoder_StreamType_Names[] = {
    "MPEGVideoEncoder_StreamType_MPEG1",
    "MPEGVideoEncoder_StreamType_MPEG2",
};
// Seven modes, the same count and order as the rate-control caption table.
inline constexpr std::string_view kMPEGVideoEncoder_RateControlMode_Names[] = {
    "MPEGVideoEncoder_RateControlMode_CBR",         "MPEGVideoEncoder_RateControlMode_VBR_2PASS",
    "MPEGVideoEncoder_RateControlMode_VBR_Manual",  "MPEGVideoEncoder_RateControlMode_VBR_Auto",
    "MPEGVideoEncoder_RateControlMode_CQ",          "MPEGVideoEncoder_RateControlMode_Realtime_CBR",
    "MPEGVideoEncoder_RateControlMode_Realtime_CQ",
};
// The stored names differ from the captions: Fast is shown as "Lowest quality (fastest)" and
// HighCQ as "Highest quality (very slow)".
inline constexpr std::string_view kMPEGVideoEncoder_MotionSearchSpeed_Names[] = {
    "MPEGVideoEncoder_MotionSearchSpeed_Fast",   "MPEGVideoEncoder_MotionSearchSpeed_FastWide",
    "MPEGVideoEncoder_MotionSearchSpeed_Normal", "MPEGVideoEncoder_MotionSearchSpeed_Slow",
    "MPEGVideoEncoder_MotionSearchSpeed_HighCQ",
};
// Standard is the value the loader sets before reading, and the one the video property table gives
// as its default, so a file that holds no RateModel reads as Standard.
inline constexpr std::string_view kMPEGVideoEncoder_RateModel_Names[] = {
    "MPEGVideoEncoder_RateModel_Standard",
    "MPEGVideoEncoder_RateModel_Adaptive",
};
// Three layers; the audio defaults select Layer 2.
inline constexpr std::string_view kMPEGAudioEncoder_StreamType_Names[] = {
    "MPEGAudioEncoder_StreamType_MPEG1_Layer1",
    "MPEGAudioEncoder_StreamType_MPEG1_Layer2",
    "MPEGAudioEncoder_StreamType_MPEG1_Layer3",
};
// Unlike the caption table, the elementary-stream type has a stored name here. It can therefore be
// saved and read even though it is never shown.
inline constexpr std::string_view kMPEGSystemEncoder_StreamType_Names[] = {
    "MPEGSystemEncoder_StreamType_ElementaryStream",
    "MPEGSystemEncoder_StreamType_MPEG1",
    "MPEGSystemEncoder_StreamType_MPEG1_VBR",
    "MPEGSystemEncoder_StreamType_MPEG1_VideoCD",
    "MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal",
    "MPEGSystemEncoder_StreamType_MPEG2_Program",
    "MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR",
};

// Each specialization pairs an enumeration with the type name and value names that the persistence
// layer uses for it. The Prop::Enum fields of the config classes are of these types.
template <>
struct TEnumTraits<TMPEGConfig_OutputStreamType> {
    // The type-name string repeats the C++ type name exactly.
    static constexpr TEnumTypeInfo Info{"TMPEGConfig_OutputStreamType", kMPEGConfig_OutputStreamType_Names};
};
template <>
struct TEnumTraits<TMPEGVideoEncoder_StreamType> {
    static constexpr TEnumTypeInfo Info{"TMPEGVideoEncoder_StreamType", kMPEGVideoEncoder_StreamType_Names};
};
template <>
struct TEnumTraits<TMPEGVideoEncoder_RateControlMode> {
    static constexpr TEnumTypeInfo Info{"TMPEGVideoEncoder_RateControlMode",
                                        kMPEGVideoEncoder_RateControlMode_Names};
};
template <>
struct TEnumTraits<TMPEGVideoEncoder_MotionSearchSpeed> {
    static constexpr TEnumTypeInfo Info{"TMPEGVideoEncoder_MotionSearchSpeed",
                                        kMPEGVideoEncoder_MotionSearchSpeed_Names};
};
template <>
struct TEnumTraits<TMPEGVideoEncoder_RateModel> {
    static constexpr TEnumTypeInfo Info{"TMPEGVideoEncoder_RateModel", kMPEGVideoEncoder_RateModel_Names};
};
template <>
struct TEnumTraits<TMPEGAudioEncoder_StreamType> {
    static constexpr TEnumTypeInfo Info{"TMPEGAudioEncoder_StreamType", kMPEGAudioEncoder_StreamType_Names};
};
// Covers the StreamType Prop::Enum of the system settings.
template <>
struct TEnumTraits<TMPEGSystemEncoder_StreamType> {
    static constexpr TEnumTypeInfo Info{"TMPEGSystemEncoder_StreamType", kMPEGSystemEncoder_StreamType_Names};
};

// ---- Texts shown to the user (empty for values never shown) ---------------

std::string_view DisplayText(TMPEGConfig_OutputStreamType value);
// Each overload returns an empty view for values outside its table.
std::string_view DisplayText(TMPEGVideoEncoder_StreamType value);
std::string_view DisplayText(TMPEGVideoEncoder_RateControlMode value);
std::string_view DisplayText(TMPEGVideoEncoder_MotionSearchSpeed value);
std::string_view DisplayText(TMPEGVideoEncoder_RateModel value);
std::string_view DisplayText(TMPEGAudioEncoder_StreamType value);
// Also empty for the elementary-stream type, which has no caption.
std::string_view DisplayText(TMPEGSystemEncoder_StreamType value);
// "Component", "PAL", "NTSC", "SECAM", "MACC", "Unspecified".
std::string_view VideoFormatText(int videoFormat);

} // namespace larkeen

// What follows from the video stream type: the aspect-ratio table it offers,
// how aspect and video format carry over when the type changes, and which
// system-stream types go with it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "app/config/MPEGConfigTypes.h"

namespace larkeen {

class TMPEGConfig;

struct TAspectRatioEntry {
    int Code;
    std::string_view Text;
};

// MPEG-1 pel aspect codes 1, 12, 8, 6, 3; MPEG-2 display aspect codes 1..4; in list order.
std::span<const TAspectRatioEntry> AspectRatioTable(TMPEGVideoEncoder_StreamType streamType);
// Empty when the table lacks the code.
std::string_view AspectRatioText(TMPEGVideoEncoder_StreamType streamType, int code);

struct TAspectSetting {
    int AspectRatio;
    int VideoFormat;
    friend bool operator==(const TAspectSetting&, const TAspectSetting&) = default;
};

// Carries an aspect code over to the table of newType. To MPEG-2: 3, 6 -> 3 and
// 8, 12 -> 2, with PAL for 3 and 8 and NTSC for 6 and 12. To MPEG-1: 2 -> 8 and
// 3 -> 3 for 625-line formats (PAL, SECAM, MAC), 2 -> 12 and 3 -> 6 otherwise.
// A code the new table lacks becomes 1 (1:1).
TAspectSetting AdaptAspectToStreamType(TMPEGVideoEncoder_StreamType newType, int aspectRatio,
                                       int videoFormat);

// MPEG-1 video goes with the MPEG-1 system types (MPEG1 .. MPEG1_VideoCD_Illegal),
// MPEG-2 video with MPEG2_Program and MPEG2_SuperVideoCD_VBR.
bool SystemTypeFitsVideo(TMPEGSystemEncoder_StreamType systemType, TMPEGVideoEncoder_StreamType videoType);
// systemType when it fits or when a stream type is locked; else the first fitting
// type (MPEG1 for MPEG-1 video, MPEG2_Program for MPEG-2).
TMPEGSystemEncoder_StreamType FitSystemStreamType(TMPEGVideoEncoder_StreamType videoType,
                                                  TMPEGSystemEncoder_StreamType systemType, bool locked);
// The video type a system type implies; none for the elementary-stream type.
std::optional<TMPEGVideoEncoder_StreamType> VideoTypeForSystemType(TMPEGSystemEncoder_StreamType systemType);

// The settings dialog's video stream-type change: sets the type, carries aspect
// and video format over (each unless locked) and fits the system type unless the
// video or system stream type is locked. Nothing happens when the type is unchanged.
void ChangeVideoStreamType(TMPEGConfig& config, TMPEGVideoEncoder_StreamType newType);

} // namespace larkeen

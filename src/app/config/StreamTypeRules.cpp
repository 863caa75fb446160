/*
 * Ties the video stream type to its aspect-ratio codes and to the system stream types. Two fixed
 * tables hold each type's aspect choices. AdaptAspectToStreamType and FitSystemStreamType carry
 * existing settings over to a new type. ChangeVideoStreamType applies both to a TMPEGConfig and
 * respects its _ReadOnly locks. SystemTypeFitsVideo is the one compatibility test behind the
 * fitting and the reverse lookup.
 */
#include "app/config/StreamTypeRules.h"

#include "app/config/MPEGConfig.h"

namespace larkeen {

namespace {

constexpr TAspectRatioEntry kMPEG1Aspects[] = {
    {1, "1:1 (VGA)"},           {12, "4:3 525 line (NTSC)"},
    {8, "4:3 625 line (PAL)"},  {6, "16:9 525 line (NTSC)"},
    {3, "16:9 625 line (PAL)"},
};

constexpr TAspectRatioEntry kMPEG2Aspects[] = {
    {1, "1:1 (VGA)"},
    {2, "4:3 Display"},
    {3, "16:9 Display"},
    {4, "2.11:1 Display"},
};

// Only these three formats count as 625-line; every other format, NTSC included, takes the
// 525-line codes.
bool Is625Line(int videoFormat) {
    return videoFormat == MPEGVideoFormat_PAL || videoFormat == MPEGVideoFormat_SECAM ||
           videoFormat == MPEGVideoFormat_MAC;
}

bool InTable(TMPEGVideoEncoder_StreamType streamType, int code) {
    for (const auto& e : AspectRatioTable(streamType))
        if (e.Code == code) return true;
    return false;
}

} // namespace

std::span<const TAspectRatioEntry> AspectRatioTable(TMPEGVideoEncoder_StreamType streamType) {
    switch (streamType) {
    case MPEGVideoEncoder_StreamType_MPEG1:
        return kMPEG1Aspects;
    case MPEGVideoEncoder_StreamType_MPEG2:
        return kMPEG2Aspects;
    }
    // A type outside the switch gets an empty table, so AspectRatioText and InTable find nothing
    // for it.
    return {};
}

std::string_view AspectRatioText(TMPEGVideoEncoder_StreamType streamType, int code) {
    for (const auto& e : AspectRatioTable(streamType))
        if (e.Code == code) return e.Text;
    return {};
}

TAspectSetting AdaptAspectToStreamType(TMPEGVideoEncoder_StreamType newType, int aspectRatio,
                                       int videoFormat) {
    TAspectSetting s{aspectRatio, videoFormat};
    if (newType == MPEGVideoEncoder_StreamType_MPEG2) {
        // Codes not listed here, such as 1 or an MPEG-2 code already, keep both aspect and format.
        switch (aspectRatio) {
        case 3:
            s = {3, MPEGVideoFormat_PAL};
            break;
        case 6:
            s = {3, MPEGVideoFormat_NTSC};
            break;
        case 8:
            s = {2, MPEGVideoFormat_PAL};
            break;
        case 12:
            s = {2, MPEGVideoFormat_NTSC};
            break;
        }
    } else if (newType == MPEGVideoEncoder_StreamType_MPEG1) {
        // For example, code 2 with SECAM becomes 8, and with NTSC it becomes 12. The format itself
        // is never changed in this direction.
        bool line625 = Is625Line(videoFormat);
        if (aspectRatio == 2) s.AspectRatio = line625 ? 8 : 12;
        if (aspectRatio == 3) s.AspectRatio = line625 ? 3 : 6;
    } else {
        // Another type returns untouched before the table check, because its empty table would
        // otherwise force every code to 1.
        return s;
    }
    // For example, MPEG-2's 4 (2.11:1) has no MPEG-1 entry, so going to MPEG-1 it becomes 1.
    if (!InTable(newType, s.AspectRatio)) s.AspectRatio = 1;
    return s;
}

bool SystemTypeFitsVideo(TMPEGSystemEncoder_StreamType systemType, TMPEGVideoEncoder_StreamType videoType) {
    switch (videoType) {
    case MPEGVideoEncoder_StreamType_MPEG1:
        // This range test relies on the MPEG-1 system types lying together in the enum, from MPEG1
        // to MPEG1_VideoCD_Illegal.
        return systemType >= MPEGSystemEncoder_StreamType_MPEG1 &&
               systemType <= MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal;
    case MPEGVideoEncoder_StreamType_MPEG2:
        return systemType == MPEGSystemEncoder_StreamType_MPEG2_Program ||
               systemType == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
    }
    return false;
}

TMPEGSystemEncoder_StreamType FitSystemStreamType(TMPEGVideoEncoder_StreamType videoType,
                                                  TMPEGSystemEncoder_StreamType systemType, bool locked) {
    // A lock keeps the system type even when it does not fit the video.
    if (locked || SystemTypeFitsVideo(systemType, videoType)) return systemType;
    switch (videoType) {
    case MPEGVideoEncoder_StreamType_MPEG1:
        return MPEGSystemEncoder_StreamType_MPEG1;
    case MPEGVideoEncoder_StreamType_MPEG2:
        return MPEGSystemEncoder_StreamType_MPEG2_Program;
    }
    // For a video type outside the switch, the system type stays as it was.
    return systemType;
}

std::optional<TMPEGVideoEncoder_StreamType> VideoTypeForSystemType(TMPEGSystemEncoder_StreamType systemType) {
    // MPEG-1 is tested first. A type that fits neither video type gives none.
    if (SystemTypeFitsVideo(systemType, MPEGVideoEncoder_StreamType_MPEG1))
        return MPEGVideoEncoder_StreamType_MPEG1;
    if (SystemTypeFitsVideo(systemType, MPEGVideoEncoder_StreamType_MPEG2))
        return MPEGVideoEncoder_StreamType_MPEG2;
    return std::nullopt;
}

void ChangeVideoStreamType(TMPEGConfig& config, TMPEGVideoEncoder_StreamType newType) {
    TMPEGVideoConfig& video = config.Video;
    // Choosing the current type again leaves aspect, format and system type untouched.
    if (video.StreamType == newType) return;
    video.StreamType = newType;
    // The carry-over is computed even when fields are locked, and each result lands only where its
    // lock is off. So a locked aspect can end up paired with an adapted format.
    TAspectSetting aspect = AdaptAspectToStreamType(newType, video.AspectRatio, video.VideoFormat);
    if (!video.AspectRatio_ReadOnly) video.AspectRatio = aspect.AspectRatio;
    if (!video.VideoFormat_ReadOnly) video.VideoFormat = aspect.VideoFormat;
    config.System.StreamType = FitSystemStreamType(
        newType, config.System.StreamType, video.StreamType_ReadOnly || config.System.StreamType_ReadOnly);
}

} // namespace larkeen

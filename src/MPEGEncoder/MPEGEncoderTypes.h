// The vocabulary the encoders share with the encode configuration: the stream
// types, rate-control modes and search speeds, the video_format values, what an
// output stream type carries, and the quantiser matrices. Ordinals are part of
// the file format and of the network records: never reorder.
#pragma once

#include <array>
#include <cstdint>

namespace larkeen {

enum TMPEGConfig_OutputStreamType : uint8_t {
    MPEG_OutputStreamType_VideoOnly,
    MPEG_OutputStreamType_AudioOnly,
    MPEG_OutputStreamType_System_VideoOnly,
    MPEG_OutputStreamType_System_AudioOnly,
    MPEG_OutputStreamType_System_VideoAudio,
};

enum TMPEGVideoEncoder_StreamType : uint8_t {
    MPEGVideoEncoder_StreamType_MPEG1,
    MPEGVideoEncoder_StreamType_MPEG2,
};

enum TMPEGVideoEncoder_RateControlMode : uint8_t {
    MPEGVideoEncoder_RateControlMode_CBR,
    MPEGVideoEncoder_RateControlMode_VBR_2PASS,
    MPEGVideoEncoder_RateControlMode_VBR_Manual,
    MPEGVideoEncoder_RateControlMode_VBR_Auto,
    MPEGVideoEncoder_RateControlMode_CQ,
    MPEGVideoEncoder_RateControlMode_Realtime_CBR,
    MPEGVideoEncoder_RateControlMode_Realtime_CQ,
};

// The two real-time modes code each picture as it comes, without lookahead.
constexpr bool IsRealTimeMode(TMPEGVideoEncoder_RateControlMode m) {
    return m == MPEGVideoEncoder_RateControlMode_Realtime_CBR ||
           m == MPEGVideoEncoder_RateControlMode_Realtime_CQ;
}

// The constant-quality modes, whose pictures log their size rather than their quantiser.
constexpr bool IsQualityMode(TMPEGVideoEncoder_RateControlMode m) {
    return m == MPEGVideoEncoder_RateControlMode_CQ || m == MPEGVideoEncoder_RateControlMode_Realtime_CQ;
}

// How the video encoder shares bits among pictures and macroblocks. Standard is
// the original model; Adaptive follows each picture type's measured complexity
// and adds the predictive motion search and the rate-distortion tools.
enum TMPEGVideoEncoder_RateModel : uint8_t {
    MPEGVideoEncoder_RateModel_Standard,
    MPEGVideoEncoder_RateModel_Adaptive,
};

enum TMPEGVideoEncoder_MotionSearchSpeed : uint8_t {
    MPEGVideoEncoder_MotionSearchSpeed_Fast,
    MPEGVideoEncoder_MotionSearchSpeed_FastWide,
    MPEGVideoEncoder_MotionSearchSpeed_Normal,
    MPEGVideoEncoder_MotionSearchSpeed_Slow,
    MPEGVideoEncoder_MotionSearchSpeed_HighCQ,
};

enum TMPEGAudioEncoder_StreamType : uint8_t {
    MPEGAudioEncoder_StreamType_MPEG1_Layer1,
    MPEGAudioEncoder_StreamType_MPEG1_Layer2,
    MPEGAudioEncoder_StreamType_MPEG1_Layer3,
};

enum TMPEGSystemEncoder_StreamType : uint8_t {
    MPEGSystemEncoder_StreamType_ElementaryStream,
    MPEGSystemEncoder_StreamType_MPEG1,
    MPEGSystemEncoder_StreamType_MPEG1_VBR,
    MPEGSystemEncoder_StreamType_MPEG1_VideoCD,
    MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal,
    MPEGSystemEncoder_StreamType_MPEG2_Program,
    MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR,
};

// video_format of the MPEG-2 sequence display extension (`VideoFormat`).
constexpr int MPEGVideoFormat_Component = 0;
constexpr int MPEGVideoFormat_PAL = 1;
constexpr int MPEGVideoFormat_NTSC = 2;
constexpr int MPEGVideoFormat_SECAM = 3;
constexpr int MPEGVideoFormat_MAC = 4;
constexpr int MPEGVideoFormat_Unspecified = 5;

// ---- Output stream type ----------------------------------------------------

constexpr bool OutputStreamHasVideo(TMPEGConfig_OutputStreamType t) {
    return t == MPEG_OutputStreamType_VideoOnly || t == MPEG_OutputStreamType_System_VideoOnly ||
           t == MPEG_OutputStreamType_System_VideoAudio;
}
constexpr bool OutputStreamHasAudio(TMPEGConfig_OutputStreamType t) {
    return t == MPEG_OutputStreamType_AudioOnly || t == MPEG_OutputStreamType_System_AudioOnly ||
           t == MPEG_OutputStreamType_System_VideoAudio;
}
constexpr bool OutputStreamIsSystem(TMPEGConfig_OutputStreamType t) {
    return t == MPEG_OutputStreamType_System_VideoOnly || t == MPEG_OutputStreamType_System_AudioOnly ||
           t == MPEG_OutputStreamType_System_VideoAudio;
}

// ---- Quantiser matrices ------------------------------------------------------

// 64 coefficients in raster order (row by row), one byte each.
using TQuantizeMatrix = std::array<uint8_t, 64>;

// The default intra quantiser matrix of ISO/IEC 11172-2 and 13818-2.
inline constexpr TQuantizeMatrix DefaultIntraQuantizeMatrix = {
    8,  16, 19, 22, 26, 27, 29, 34, //
    16, 16, 22, 24, 27, 29, 34, 37, //
    19, 22, 26, 27, 29, 34, 34, 38, //
    22, 22, 26, 27, 29, 34, 37, 40, //
    22, 26, 27, 29, 32, 35, 40, 48, //
    26, 27, 29, 32, 35, 40, 48, 58, //
    26, 27, 29, 34, 38, 46, 56, 69, //
    27, 29, 35, 38, 46, 56, 69, 83, //
};

// Our default non-intra matrix: a gentle slope rather than the standard's flat 16.
inline constexpr TQuantizeMatrix DefaultNonIntraQuantizeMatrix = {
    16, 17, 18, 19, 20, 21, 22, 23, //
    17, 18, 19, 20, 21, 22, 23, 24, //
    18, 19, 20, 21, 22, 23, 24, 25, //
    19, 20, 21, 22, 23, 24, 26, 27, //
    20, 21, 22, 23, 25, 26, 27, 28, //
    21, 22, 23, 24, 26, 27, 28, 30, //
    22, 23, 24, 26, 27, 28, 30, 31, //
    23, 24, 25, 27, 28, 30, 31, 33, //
};

} // namespace larkeen

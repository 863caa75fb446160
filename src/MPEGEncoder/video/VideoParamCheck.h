// Normalising and checking the video encoder's parameters, the stream-wide
// values derived from them, and the MPEG-2 profile and level table.
#pragma once

#include <cstdint>
#include <string>

#include "MPEGEncoder/video/VideoEncoderParams.h"

namespace larkeen {

constexpr int32_t MPEGProfile_High = 1;
constexpr int32_t MPEGProfile_Spatial = 2;
constexpr int32_t MPEGProfile_SNR = 3;
constexpr int32_t MPEGProfile_Main = 4;
constexpr int32_t MPEGProfile_Simple = 5;
constexpr int32_t MPEGProfile_422 = 133;

constexpr int32_t MPEGLevel_High = 4;
constexpr int32_t MPEGLevel_High1440 = 6;
constexpr int32_t MPEGLevel_Main = 8;
constexpr int32_t MPEGLevel_Low = 10;

struct TMPEGProfileLevelInfo {
    bool Defined = false; // a combination the standard defines
    std::string Name;     // "Main Profile & Main Level (MP@ML)", "#7 Profile & Low Level"
    std::string ProfileName;
    std::string LevelName;

    // Per profile.
    bool AllowsBPictures = true;
    bool AllowsNon420 = false;  // 4:2:2 chroma
    bool Allows11BitDC = false; // intra DC precision 3

    // Per level; all 0 for a level outside the table.
    int32_t MaxFCodeH = 0;
    int32_t MaxFCodeV = 0;
    int32_t MaxWidth = 0;
    int32_t MaxHeight = 0;
    int64_t MaxSampleRate = 0;         // luminance samples per second
    int32_t MaxBitRateMbps = 0;        // Mbit/s
    int32_t MaxVBVKB = 0;              // KB of 1024 bytes
    bool AllowsHighFrameRates = false; // frame rates above 30
};

TMPEGProfileLevelInfo LookupProfileLevel(int32_t profile, int32_t level);

// What the checks derive for the syntax writer and the rate control.
struct TMPEGVideoStreamValues {
    int32_t FrameRateCode = 0;      // frame_rate_code of the parameters
    int32_t CodedFrameRateCode = 0; // written into the headers (4 or 5 with 3:2 pulldown)
    int32_t FrameRateDivisor = 1;
    long double FrameRate = 0;      // the material's rate: the code's rate / divisor
    long double CodedFrameRate = 0; // the rate of CodedFrameRateCode

    int64_t NominalBitRate = 0; // R, written into the headers
    int64_t MinBitRate = 0;     // Rmin
    bool Padding = false;
    int64_t SectionBitRate = 0; // initial rate section
    double SectionQuality = 0;
    bool AnalysisNeeded = false; // 2-pass VBR

    int32_t VBVBufferSize = 0; // bytes
    bool VBVBufferSizeAuto = false;

    int32_t ProfileAndLevelIndication = 0;
    bool ConstrainedParameters = false; // MPEG-1 constrained_parameters_flag
};

// Normalises `params` in place and checks them; the first violated rule raises
// EMPEGVideoEncoderError with its message.
TMPEGVideoStreamValues CheckParams(TMPEGVideoEncoderParams& params);

} // namespace larkeen

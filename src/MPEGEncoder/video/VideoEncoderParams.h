// The video encoder's parameter record. The encoder keeps its own copy; the
// network client sends it to the server as a fixed 536-byte little-endian
// record, so the byte layout below must not change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "MPEGEncoder/MPEGEncoderTypes.h"

namespace larkeen {

class TMPEGConfig;

constexpr size_t VideoEncoderParamsSize = 536;
constexpr size_t VideoEncoderParamsCommentMax = 255;

// Defaults are those of a default configuration.
struct TMPEGVideoEncoderParams {
    bool UseEncodePipeline = false;  // @0   code on the encode pipeline thread
    int32_t AnalysisThreadCount = 0; // @4   analysis pipeline threads, 0 = none
    std::string Comment;             // @8   user data: length byte + up to 255 characters

    TMPEGVideoEncoder_StreamType StreamType = MPEGVideoEncoder_StreamType_MPEG1; // @264
    int32_t Width = 352;                                                         // @268
    int32_t Height = 240;                                                        // @272
    int32_t YUVFormat = 1;                                                       // @276 chroma format 1, 2, 3
    int32_t DC_prec = 0;                                                         // @280 0..3 = 8..11 bits
    bool Interlace = false;                                                      // @284
    bool PullDown32 = false;                                                     // @285
    bool TopFieldFirst = false;                                                  // @286
    TMPEGVideoEncoder_RateModel RateModel = MPEGVideoEncoder_RateModel_Standard; // @287 (0 in older records)
    int32_t FrameRate = 4;    // @288 frame_rate_code, or code | divisor << 16
    int32_t AspectRatio = 12; // @292

    TMPEGVideoEncoder_RateControlMode RateControlMode = MPEGVideoEncoder_RateControlMode_CBR; // @296
    int32_t BitRate = 1150000;   // @300 CBR rate or 2-pass average
    int32_t MaxBitRate = 0;      // @304
    int32_t MinBitRate = 0;      // @308
    bool EnablePadding = false;  // @312 (4 bytes)
    double Quality = 0;          // @316 0..100
    double QualityFactor_P = 0;  // @324 1 / max(0.01, quality_P / 100 + 1)
    double QualityFactor_B = 0;  // @332
    int32_t VBVBufferSize = 0;   // @340 bytes, 0 = automatic
    double RateModelScale = 1.0; // @344

    int32_t GOP_SeqHeaderInterval = 0; // @352
    int32_t GOP_I_FrameCount = 1;      // @356
    int32_t GOP_P_FrameCount = 5;      // @360
    int32_t GOP_B_FrameCount = 2;      // @364
    bool GOP_BitStreamForEdit = false; // @368 closed GOPs

    TQuantizeMatrix QuantizeMatrix_Intra = DefaultIntraQuantizeMatrix;       // @369 raster order
    TQuantizeMatrix QuantizeMatrix_NonIntra = DefaultNonIntraQuantizeMatrix; // @433
    double RoundingFactor_Intra = 1.0;                                       // @500 1 - softening / 100
    double RoundingFactor_NonIntra = 1.0;                                    // @508

    bool CheckProfile_and_Level = true;         // @516
    int32_t Profile = 4;                        // @520
    int32_t Level = 8;                          // @524
    int32_t VideoFormat = MPEGVideoFormat_NTSC; // @528

    TMPEGVideoEncoder_MotionSearchSpeed MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_Normal; // @532
    bool MotionSearch_AlwaysHalfPel = true;                                                            // @533
    bool UseFloatDCT = false;                                                                          // @534
    bool SuperVideoCD = false; // @535 output is a Super Video CD stream

    friend bool operator==(const TMPEGVideoEncoderParams&, const TMPEGVideoEncoderParams&) = default;
};

// Writes the record; gaps are zero. A comment beyond 255 bytes is cut at the
// last whole UTF-8 character that fits.
void WriteVideoEncoderParams(const TMPEGVideoEncoderParams& params, uint8_t out[VideoEncoderParamsSize]);
std::array<uint8_t, VideoEncoderParamsSize> VideoEncoderParamsBytes(const TMPEGVideoEncoderParams& params);
// Reads a record; any byte values are taken as they are (the encoder checks them).
TMPEGVideoEncoderParams ReadVideoEncoderParams(const uint8_t in[VideoEncoderParamsSize]);

// A comment cut to the record's 255 bytes without splitting a UTF-8 sequence.
std::string CutVideoEncoderComment(const std::string& text);

} // namespace larkeen

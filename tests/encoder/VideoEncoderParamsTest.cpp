/*
 * Pins down the 536-byte record that VideoEncoderParamsBytes writes and ReadVideoEncoderParams
 * reads back. It also checks how MakeVideoEncoderParams fills TMPEGVideoEncoderParams from a
 * TMPEGConfig. DistinctParams gives every field a value no other field shares, so a field written
 * at the wrong offset shows up as a wrong value instead of matching by chance. The layout tests
 * decode integers and doubles as little-endian bytes. The config tests set config fields and
 * compare the rate, quality and stream values chosen for each rate control mode.
 */
#include "MPEGEncoder/video/VideoEncoderParams.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>

#include "app/config/MPEGConfig.h"
#include "app/job/EncoderParamsFromConfig.h"

using namespace larkeen;

namespace {

// Assembles four bytes least significant first, so bytes 04 03 02 01 at off read as 0x01020304.
uint32_t U32At(const std::array<uint8_t, 536>& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
// Builds the 64-bit pattern byte by byte, little-endian, then reinterprets it as a double; offsets
// such as 316 are not 8-aligned, so no pointer cast is used.
double DoubleAt(const std::array<uint8_t, 536>& b, size_t off) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(b[off + i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

// Every field set to a value that no other field shares.
TMPEGVideoEncoderParams DistinctParams() {
    TMPEGVideoEncoderParams p;
    p.UseEncodePipeline = true;
    p.AnalysisThreadCount = 0x01020304;
    p.Comment = "hello";
    p.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    p.Width = 0x11121314;
    p.Height = 0x21222324;
    p.YUVFormat = 0x31323334;
    p.DC_prec = 0x41424344;
    p.Interlace = true;
    p.PullDown32 = true;
    p.TopFieldFirst = true;
    p.RateModel = MPEGVideoEncoder_RateModel_Adaptive;
    p.FrameRate = 0x51525354;
    p.AspectRatio = 0x61626364;
    p.RateControlMode = MPEGVideoEncoder_RateControlMode_Realtime_CQ;
    p.BitRate = 0x71727374;
    p.MaxBitRate = 0x0A0B0C0D;
    p.MinBitRate = 0x1A1B1C1D;
    p.EnablePadding = true;
    p.Quality = 12.5;
    p.QualityFactor_P = 0.25;
    p.QualityFactor_B = 0.75;
    p.VBVBufferSize = 0x2A2B2C2D;
    p.RateModelScale = 3.5;
    p.GOP_SeqHeaderInterval = 0x3A3B3C3D;
    p.GOP_I_FrameCount = 0x4A4B4C4D;
    p.GOP_P_FrameCount = 0x5A5B5C5D;
    p.GOP_B_FrameCount = 0x6A6B6C6D;
    p.GOP_BitStreamForEdit = true;
    // The two matrices hold 64 distinct bytes each, 100..163 and 180..243, so a swapped or shifted
    // matrix fails the per-entry check.
    for (int i = 0; i < 64; ++i) {
        p.QuantizeMatrix_Intra[i] = static_cast<uint8_t>(100 + i);
        p.QuantizeMatrix_NonIntra[i] = static_cast<uint8_t>(180 + i % 70);
    }
    p.RoundingFactor_Intra = 0.625;
    p.RoundingFactor_NonIntra = 0.125;
    p.CheckProfile_and_Level = true;
    p.Profile = 0x7A7B7C7D;
    p.Level = 0x0E0F1011;
    p.VideoFormat = 0x1E1F2021;
    p.MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_HighCQ;
    p.MotionSearch_AlwaysHalfPel = true;
    p.UseFloatDCT = true;
    p.SuperVideoCD = true;
    return p;
}

} // namespace

TEST(VideoEncoderParams, EveryFieldSitsAtItsOffset) {
    TMPEGVideoEncoderParams p = DistinctParams();
    auto b = VideoEncoderParamsBytes(p);

    // One-byte flags are written as 1; bytes 1 to 3 stay zero before the 32-bit thread count at 4.
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(U32At(b, 4), 0x01020304u);
    // Byte 8 holds the comment length, 5 for hello; the text follows from byte 9, and the rest of
    // the area up to 263 stays zero.
    EXPECT_EQ(b[8], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[9]), 5), "hello");
    EXPECT_EQ(b[264], 1);
    EXPECT_EQ(U32At(b, 268), 0x11121314u);
    EXPECT_EQ(U32At(b, 272), 0x21222324u);
    EXPECT_EQ(U32At(b, 276), 0x31323334u);
    EXPECT_EQ(U32At(b, 280), 0x41424344u);
    EXPECT_EQ(b[284], 1);
    EXPECT_EQ(b[285], 1);
    EXPECT_EQ(b[286], 1);
    EXPECT_EQ(U32At(b, 288), 0x51525354u);
    EXPECT_EQ(U32At(b, 292), 0x61626364u);
    // The rate control mode takes one byte, followed by three zero bytes before the next 32-bit
    // value at 300; the stream type at 264 is laid out the same way.
    EXPECT_EQ(b[296], 6);
    EXPECT_EQ(U32At(b, 300), 0x71727374u);
    EXPECT_EQ(U32At(b, 304), 0x0A0B0C0Du);
    EXPECT_EQ(U32At(b, 308), 0x1A1B1C1Du);
    // EnablePadding is stored as a 32-bit value, unlike the one-byte flags around it.
    EXPECT_EQ(U32At(b, 312), 1u);
    EXPECT_EQ(DoubleAt(b, 316), 12.5);
    EXPECT_EQ(DoubleAt(b, 324), 0.25);
    EXPECT_EQ(DoubleAt(b, 332), 0.75);
    EXPECT_EQ(U32At(b, 340), 0x2A2B2C2Du);
    EXPECT_EQ(DoubleAt(b, 344), 3.5);
    EXPECT_EQ(U32At(b, 352), 0x3A3B3C3Du);
    EXPECT_EQ(U32At(b, 356), 0x4A4B4C4Du);
    EXPECT_EQ(U32At(b, 360), 0x5A5B5C5Du);
    EXPECT_EQ(U32At(b, 364), 0x6A6B6C6Du);
    EXPECT_EQ(b[368], 1);
    // The matrices fill 369..432 and 433..496 back to back, leaving 497..499 as padding before the
    // rounding factors at 500.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(b[369 + i], 100 + i);
        EXPECT_EQ(b[433 + i], 180 + i % 70);
    }
    EXPECT_EQ(DoubleAt(b, 500), 0.625);
    EXPECT_EQ(DoubleAt(b, 508), 0.125);
    EXPECT_EQ(b[516], 1);
    EXPECT_EQ(U32At(b, 520), 0x7A7B7C7Du);
    EXPECT_EQ(U32At(b, 524), 0x0E0F1011u);
    EXPECT_EQ(U32At(b, 528), 0x1E1F2021u);
    EXPECT_EQ(b[532], 4);
    EXPECT_EQ(b[533], 1);
    EXPECT_EQ(b[534], 1);
    EXPECT_EQ(b[535], 1);
    EXPECT_EQ(b[287], 1); // the rate model sits in what older records leave zero
}

TEST(VideoEncoderParams, GapsAndUnusedCommentBytesAreZero) {
    auto b = VideoEncoderParamsBytes(DistinctParams());
    // Padding after byte 0, the stream type at 264, the rate control mode at 296, the matrices
    // ending at 496 and the flag at 516.
    std::set<size_t> gaps = {1, 2, 3, 265, 266, 267, 297, 298, 299, 497, 498, 499, 517, 518, 519};
    // Comment bytes past the five of hello, from 14 through 263, must be zero so that records
    // compare byte for byte.
    for (size_t i = 8 + 1 + 5; i < 264; ++i) gaps.insert(i);
    for (size_t off : gaps) EXPECT_EQ(b[off], 0) << "offset " << off;
}

TEST(VideoEncoderParams, RoundTripsByteForByte) {
    TMPEGVideoEncoderParams p = DistinctParams();
    auto bytes = VideoEncoderParamsBytes(p);
    TMPEGVideoEncoderParams back = ReadVideoEncoderParams(bytes.data());
    // Checked in both directions: the read-back struct matches, and writing it again reproduces
    // the same bytes.
    EXPECT_EQ(back, p);
    EXPECT_EQ(VideoEncoderParamsBytes(back), bytes);

    TMPEGVideoEncoderParams defaults;
    EXPECT_EQ(ReadVideoEncoderParams(VideoEncoderParamsBytes(defaults).data()), defaults);
}

TEST(VideoEncoderParams, LongCommentIsCutAt255BytesOnACharacterBoundary) {
    TMPEGVideoEncoderParams p;
    p.Comment = std::string(300, 'x');
    auto b = VideoEncoderParamsBytes(p);
    // 300 bytes are cut to the 255 that a one-byte length can express.
    EXPECT_EQ(b[8], 255);
    EXPECT_EQ(ReadVideoEncoderParams(b.data()).Comment, std::string(255, 'x'));

    // "é" is two bytes; byte 255 would split the one that starts at 254.
    p.Comment = std::string(254, 'x') + "\xC3\xA9" + "yy";
    b = VideoEncoderParamsBytes(p);
    // The length stops at 254, so the whole two-byte sequence and the trailing yy are left out
    // rather than half of it written.
    EXPECT_EQ(b[8], 254);
}

TEST(VideoEncoderParams, FilledFromADefaultConfiguration) {
    TMPEGConfig config;
    // A default config yields exactly the default parameters, so the field checks below also
    // record those defaults.
    TMPEGVideoEncoderParams p = MakeVideoEncoderParams(config, false);
    EXPECT_EQ(p, TMPEGVideoEncoderParams());
    EXPECT_EQ(p.BitRate, 1150000);
    EXPECT_EQ(p.RoundingFactor_Intra, 1.0);
    EXPECT_EQ(p.RateModelScale, 1.0);
    EXPECT_TRUE(p.Comment.empty());
}

TEST(VideoEncoderParams, FilledPerRateControlMode) {
    struct Case {
        TMPEGVideoEncoder_RateControlMode mode;
        int32_t bitRate, maxBitRate, minBitRate;
        bool padding;
        double quality, factorP, factorB;
    };
    // Config: CBR 1000000, VBR avg/max/min 2000000/3000000/400000, MVBR max 5000000
    // with P 25 / B -50, AVBR 60 quality max 6000000 min 800000 padded, CQ 70 max
    // 7000000 with P 100 / B -100 (the factor's floor).
    const Case cases[] = {
        {MPEGVideoEncoder_RateControlMode_CBR, 1000000, 0, 0, false, 0, 0, 0},
        {MPEGVideoEncoder_RateControlMode_Realtime_CBR, 1000000, 0, 0, false, 0, 0, 0},
        {MPEGVideoEncoder_RateControlMode_VBR_2PASS, 2000000, 3000000, 400000, false, 0, 0, 0},
        {MPEGVideoEncoder_RateControlMode_VBR_Manual, 0, 5000000, 0, false, 0, 1 / 1.25, 1 / 0.5},
        {MPEGVideoEncoder_RateControlMode_VBR_Auto, 0, 6000000, 800000, true, 60, 0, 0},
        {MPEGVideoEncoder_RateControlMode_CQ, 0, 7000000, 0, false, 70, 1 / 2.0, 1 / 0.01},
        {MPEGVideoEncoder_RateControlMode_Realtime_CQ, 0, 7000000, 0, false, 70, 1 / 2.0, 1 / 0.01},
    };
    TMPEGConfig config;
    TMPEGVideoConfig& v = config.Video;
    // Each rate control mode gets its own distinct config values, so a row shows which fields that
    // mode copies; fields a mode does not use come out as 0.
    v.CBR_BitRate = 1000000;
    v.VBR_AvgBitRate = 2000000;
    v.VBR_MaxBitRate = 3000000;
    v.VBR_MinBitRate = 400000;
    v.MVBR_MaxBitRate = 5000000;
    // Quality offsets become factors 1 / (1 + q / 100): P 25 gives 1/1.25 and B -50 gives 1/0.5.
    // For CQ, B -100 would give 1/0, and the floor 0.01 makes it 1/0.01 = 100.
    v.MVBR_Quality_P = 25;
    v.MVBR_Quality_B = -50;
    v.AVBR_Quality = 60;
    v.AVBR_MaxBitRate = 6000000;
    v.AVBR_MinBitRate = 800000;
    v.AVBR_EnablePadding = true;
    v.CQ_Quality = 70;
    v.CQ_Quality_P = 100;
    v.CQ_Quality_B = -100;
    v.CQ_MaxBitRate = 7000000;
    for (const Case& c : cases) {
        // Tags every failure in this iteration with the numeric mode.
        SCOPED_TRACE(static_cast<int>(c.mode));
        v.RateControlMode = c.mode;
        TMPEGVideoEncoderParams p = MakeVideoEncoderParams(config, false);
        EXPECT_EQ(p.RateControlMode, c.mode);
        EXPECT_EQ(p.BitRate, c.bitRate);
        EXPECT_EQ(p.MaxBitRate, c.maxBitRate);
        EXPECT_EQ(p.MinBitRate, c.minBitRate);
        EXPECT_EQ(p.EnablePadding, c.padding);
        EXPECT_EQ(p.Quality, c.quality);
        EXPECT_DOUBLE_EQ(p.QualityFactor_P, c.factorP);
        EXPECT_DOUBLE_EQ(p.QualityFactor_B, c.factorB);
    }
}

TEST(VideoEncoderParams, FilledStreamAndQuantiserSettings) {
    TMPEGConfig config;
    TMPEGVideoConfig& v = config.Video;
    v.YUVFormat = 2;
    v.DC_prec = 2;
    v.Interlace = true;
    v.PullDown32 = true;
    v.QuantizeMode = true;
    // Quantise values turn into rounding factors as 1 - value / 100: 35 gives 0.65 intra and 80
    // gives 0.2 non-intra, as checked below.
    v.QuantizeModeVal_Intra = 35;
    v.QuantizeModeVal_NonIntra = 80;
    config.System.CommentText = "my comment";

    // MPEG-1 forces 4:2:0, 8-bit DC and progressive coding; the comment needs its switch.
    TMPEGVideoEncoderParams p = MakeVideoEncoderParams(config, true);
    EXPECT_EQ(p.YUVFormat, 1);
    EXPECT_EQ(p.DC_prec, 0);
    EXPECT_FALSE(p.Interlace);
    EXPECT_FALSE(p.PullDown32);
    // TopFieldFirst stays true even though interlacing is forced off.
    EXPECT_TRUE(p.TopFieldFirst);
    EXPECT_TRUE(p.Comment.empty());
    EXPECT_DOUBLE_EQ(p.RoundingFactor_Intra, 0.65);
    EXPECT_DOUBLE_EQ(p.RoundingFactor_NonIntra, 0.2);
    EXPECT_FALSE(p.SuperVideoCD);

    v.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    // With the comment switch on, the system comment text is copied into Comment.
    config.System.EnableCommentText = true;
    config.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
    p = MakeVideoEncoderParams(config, false);
    EXPECT_EQ(p.StreamType, MPEGVideoEncoder_StreamType_MPEG2);
    EXPECT_EQ(p.YUVFormat, 2);
    EXPECT_EQ(p.DC_prec, 2);
    EXPECT_TRUE(p.Interlace);
    EXPECT_TRUE(p.PullDown32);
    EXPECT_EQ(p.Comment, "my comment");
    EXPECT_TRUE(p.SuperVideoCD);

    // Among these cases only the SuperVideoCD system stream type sets the flag; a program stream
    // leaves it false.
    config.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_Program;
    EXPECT_FALSE(MakeVideoEncoderParams(config, false).SuperVideoCD);
}

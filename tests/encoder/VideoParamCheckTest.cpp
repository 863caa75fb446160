/*
 * Exercises CheckParams, which validates TMPEGVideoEncoderParams, rewrites some fields in place
 * and returns the derived TMPEGVideoStreamValues. It also covers the profile-and-level table
 * behind LookupProfileLevel. Mpeg1 and Mpeg2 build two parameter sets that pass, and From wraps
 * one of them with a single change so each RuleCase isolates one rule and its exact message.
 * CheckMessage works on a copy and reports the first thrown message. Checked passes the caller's
 * object by reference, so tests can see the rounded bit rates, chosen VBV sizes and GOP changes
 * that CheckParams writes back.
 */
#include "MPEGEncoder/video/VideoParamCheck.h"

#include <gtest/gtest.h>

#include <functional>

#include "MPEGEncoder/MPEGEncoderErrors.h"

using namespace larkeen;

namespace {

// MPEG-1 352x240 29.97 fps CBR 1150000 bit/s.
TMPEGVideoEncoderParams Mpeg1() {
    // Default construction is expected to be the MPEG-1 set; BaseParametersPass confirms it passes
    // unchanged.
    return TMPEGVideoEncoderParams();
}

// MPEG-2 720x480 29.97 fps CBR 8000000 bit/s, Main profile at Main level.
TMPEGVideoEncoderParams Mpeg2() {
    TMPEGVideoEncoderParams p;
    p.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    p.Width = 720;
    p.Height = 480;
    p.AspectRatio = 2;
    // 8000000 passes the Main level rate limit; 16000000 fails it in EachRuleRaisesItsMessage.
    p.BitRate = 8000000;
    return p;
}

// Takes the parameters by value, so any rewriting by CheckParams is discarded; an empty string
// means the parameters passed.
std::string CheckMessage(TMPEGVideoEncoderParams p) {
    try {
        CheckParams(p);
    } catch (const EMPEGVideoEncoderError& e) {
        return e.what();
    }
    return "";
}

// Takes a reference so the caller sees fields CheckParams rewrote; on an error it records a test
// failure and returns default-constructed values instead of throwing.
TMPEGVideoStreamValues Checked(TMPEGVideoEncoderParams& p) {
    try {
        return CheckParams(p);
    } catch (const EMPEGVideoEncoderError& e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

struct RuleCase {
    const char* name;
    std::function<TMPEGVideoEncoderParams()> make;
    const char* message;
};

template <class F>
std::function<TMPEGVideoEncoderParams()> From(TMPEGVideoEncoderParams (*base)(), F change) {
    // Captures the base factory and the change by value, so each call builds fresh parameters and
    // a row can be evaluated more than once.
    return [base, change] {
        TMPEGVideoEncoderParams p = base();
        change(p);
        return p;
    };
}

using P = TMPEGVideoEncoderParams;
constexpr auto kTwoPass = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
constexpr auto kManual = MPEGVideoEncoder_RateControlMode_VBR_Manual;
constexpr auto kAuto = MPEGVideoEncoder_RateControlMode_VBR_Auto;
constexpr auto kCQ = MPEGVideoEncoder_RateControlMode_CQ;
constexpr auto kRTCQ = MPEGVideoEncoder_RateControlMode_Realtime_CQ;

} // namespace

TEST(VideoParamCheck, BaseParametersPass) {
    EXPECT_EQ(CheckMessage(Mpeg1()), "");
    EXPECT_EQ(CheckMessage(Mpeg2()), "");
}

TEST(VideoParamCheck, EachRuleRaisesItsMessage) {
    // Each row starts from a passing base set and changes only what is needed to trip one rule;
    // where other rules would fire first, the change also satisfies them.
    const RuleCase cases[] = {
        {"chroma 0", From(Mpeg2, [](P& p) { p.YUVFormat = 0; }), "Invalid YUV format"},
        {"chroma 4", From(Mpeg1, [](P& p) { p.YUVFormat = 4; }), "Invalid YUV format"},
        {"MPEG-1 4:2:2", From(Mpeg1, [](P& p) { p.YUVFormat = 2; }),
         "For MPEG-1, YUV formats other than 4:2:0 are not allowed"},
        {"4:4:4", From(Mpeg2, [](P& p) { p.YUVFormat = 3; }), "YUV Format 4:4:4 not supported"},
        {"MPEG-1 interlaced", From(Mpeg1, [](P& p) { p.Interlace = true; }),
         "MPEG-1 video cannot be interlaced"},
        {"width 0", From(Mpeg1, [](P& p) { p.Width = 0; }),
         "Screen size must be within the range of 8x8 to 4088x4088"},
        {"height 4096", From(Mpeg1, [](P& p) { p.Height = 4096; }),
         "Screen size must be within the range of 8x8 to 4088x4088"},
        {"width 4095", From(Mpeg1, [](P& p) { p.Width = 4095; }),
         "The frame width and height must both be multiples of 8"},
        {"height 244", From(Mpeg1, [](P& p) { p.Height = 244; }),
         "The frame width and height must both be multiples of 8"},
        {"I 0", From(Mpeg1, [](P& p) { p.GOP_I_FrameCount = 0; }),
         "The I-frame count in the GOP structure is invalid"},
        {"P -1", From(Mpeg1, [](P& p) { p.GOP_P_FrameCount = -1; }),
         "The P-frame count in the GOP structure is invalid"},
        {"B -1", From(Mpeg1, [](P& p) { p.GOP_B_FrameCount = -1; }),
         "The B-frame count in the GOP structure is invalid"},
        {"aspect 0", From(Mpeg1, [](P& p) { p.AspectRatio = 0; }), "The aspect ratio is invalid"},
        {"aspect 15", From(Mpeg2, [](P& p) { p.AspectRatio = 15; }), "The aspect ratio is invalid"},
        {"video format 5", From(Mpeg2, [](P& p) { p.VideoFormat = 5; }), "Invalid video format"},
        {"frame rate 0", From(Mpeg1, [](P& p) { p.FrameRate = 0; }), "The frame rate is invalid"},
        {"frame rate 9", From(Mpeg1, [](P& p) { p.FrameRate = 9; }), "The frame rate is invalid"},
        {"divisor without code", From(Mpeg1, [](P& p) { p.FrameRate = 2 << 16; }),
         "The frame rate is invalid"},
        {"code 9 with divisor", From(Mpeg1, [](P& p) { p.FrameRate = (2 << 16) | 9; }),
         "The frame rate is invalid"},
        {"negative frame rate", From(Mpeg1, [](P& p) { p.FrameRate = -65532; }), "The frame rate is invalid"},
        {"MPEG-1 pulldown", From(Mpeg1, [](P& p) { p.PullDown32 = true; }),
         "3:2 pulldown cannot be performed for MPEG-1"},
        {"pulldown interlaced",
         From(Mpeg2,
              [](P& p) {
                  // Frame rate code 1 is one that pulldown accepts, as the pulldown loop in
                  // GOPAndFrameRateNormalisation shows, so only the interlace conflict remains.
                  p.PullDown32 = true;
                  p.Interlace = true;
                  p.FrameRate = 1;
              }),
         "3:2 pulldown and (de?)interlace cannot be used together"},
        {"pulldown 25 fps",
         From(Mpeg2,
              [](P& p) {
                  p.PullDown32 = true;
                  p.FrameRate = 3;
              }),
         "3:2 pulldown cannot be used unless the frame rate is 23.976fps or 24fps"},
        {"CBR 0", From(Mpeg1, [](P& p) { p.BitRate = 0; }), "The bit rate must be at least 1"},
        {"CBR above MPEG-1 limit", From(Mpeg1, [](P& p) { p.BitRate = 104857201; }),
         "For MPEG-1 you must select a bitrate no higher than 104 Mbits/s"},
        {"2-pass average 0",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kTwoPass;
                  // -5 rounds up to the next multiple of 400, which is 0, before the check; that
                  // is why the row is named for an average of 0.
                  p.BitRate = -5;
              }),
         "The average bit rate must be at least"},
        {"2-pass maximum -400",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kTwoPass;
                  // -400 is already a multiple of 400, so rounding leaves it and the check sees
                  // -400.
                  p.MaxBitRate = -400;
              }),
         "The maximum bit rate must be at least 0"},
        {"2-pass minimum -800",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kTwoPass;
                  p.MinBitRate = -800;
              }),
         "The minimum bit rate must be at least 0"},
        {"2-pass average too high",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kTwoPass;
                  // Both values are over the limit, and the average message is the one reported,
                  // so the average is checked before the maximum.
                  p.BitRate = 110000000;
                  p.MaxBitRate = 120000000;
              }),
         "For MPEG-1 you must select an average bitrate no higher than 104 Mbits/s"},
        {"2-pass maximum too high",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kTwoPass;
                  // The average stays at the base 1150000, so only the maximum is out of range.
                  p.MaxBitRate = 120000000;
              }),
         "For MPEG-1 you must select a maximum bitrate no higher than 104 Mbits/s"},
        {"manual maximum 0", From(Mpeg1, [](P& p) { p.RateControlMode = kManual; }),
         "The maximum bit rate must be at least 1"},
        {"manual maximum too high",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kManual;
                  p.MaxBitRate = 120000000;
              }),
         "For MPEG-1 you must select a bitrate no higher than 104 Mbits/s"},
        {"auto quality above 100",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kAuto;
                  // Quality is a double, so a value half a unit past 100 is rejected.
                  p.Quality = 100.5;
              }),
         "Quality must be in the rage 0-100"},
        {"auto maximum 0", From(Mpeg1, [](P& p) { p.RateControlMode = kAuto; }),
         "The maximum bit rate must be at least 1"},
        {"auto minimum -800",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kAuto;
                  // A valid maximum lets the check go on to the minimum rule.
                  p.MaxBitRate = 3000000;
                  p.MinBitRate = -800;
              }),
         "The minimum bit rate must be at least 0"},
        {"auto maximum too high",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kAuto;
                  p.MaxBitRate = 120000000;
              }),
         "For MPEG-1 you must select a maximum bitrate no higher than 104 Mbits/s"},
        {"CQ quality -1",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kCQ;
                  p.Quality = -1;
              }),
         "Quality must be in the rage 0-100"},
        {"RT_CQ maximum 0", From(Mpeg1, [](P& p) { p.RateControlMode = kRTCQ; }),
         "The maximum bit rate must be at least 1"},
        {"CQ maximum too high",
         From(Mpeg1,
              [](P& p) {
                  p.RateControlMode = kCQ;
                  p.MaxBitRate = 120000000;
              }),
         "For MPEG-1 you must select a maximum bitrate no higher than 104 Mbits/s"},
        {"unknown mode", From(Mpeg1, [](P& p) { p.RateControlMode = TMPEGVideoEncoder_RateControlMode(7); }),
         "The rate control mode is invalid"},
        {"unknown rate model", From(Mpeg2, [](P& p) { p.RateModel = TMPEGVideoEncoder_RateModel(2); }),
         "The rate model is invalid"},
        {"rate model 255", From(Mpeg1, [](P& p) { p.RateModel = TMPEGVideoEncoder_RateModel(255); }),
         "The rate model is invalid"},
        {"VBV not 2 KB", From(Mpeg1, [](P& p) { p.VBVBufferSize = 40000; }),
         "The VBV buffer size must be a multiple of 2 KB"},
        {"VBV above range", From(Mpeg1, [](P& p) { p.VBVBufferSize = 122880; }),
         "The VBV buffer size is invalid.  For MPEG-1, 1150Kbits/s, 29.97fps, it must be in the range 6 KB - "
         "102 "
         "KB (48 KB recommended) "},
        {"VBV below range", From(Mpeg1, [](P& p) { p.VBVBufferSize = 4096; }),
         "The VBV buffer size is invalid.  For MPEG-1, 1150Kbits/s, 29.97fps, it must be in the range 6 KB - "
         "102 "
         "KB (48 KB recommended) "},
        {"DC precision 4", From(Mpeg2, [](P& p) { p.DC_prec = 4; }),
         "The selected DC coefficient precision is invalid"},
        {"MPEG-1 DC precision 1", From(Mpeg1, [](P& p) { p.DC_prec = 1; }),
         "For MPEG-1 the DC coefficient precision must be set to 8"},
        {"SNR profile", From(Mpeg2, [](P& p) { p.Profile = 3; }),
         "This combination of profile and level is not defined"},
        {"High profile at Low level",
         From(Mpeg2,
              [](P& p) {
                  // Profile 1 and level 10 are each known values, but their pairing is undefined,
                  // as the {1, 10, false} row in NamesAndDefinedCombinations confirms.
                  p.Profile = 1;
                  p.Level = 10;
              }),
         "This combination of profile and level is not defined"},
        {"Simple profile with B", From(Mpeg2, [](P& p) { p.Profile = 5; }),
         "B frames are not allowed in the Simple profile"},
        {"Main profile 4:2:2", From(Mpeg2, [](P& p) { p.YUVFormat = 2; }),
         "In the selected profile, YUV formats other than 4:2:0 are not allowed"},
        {"Main profile 11-bit DC", From(Mpeg2, [](P& p) { p.DC_prec = 3; }),
         "In the selected profile, a DC coefficient precision of 11 bits is not allowed"},
        {"Main level 50 fps",
         From(Mpeg2,
              [](P& p) {
                  // 352x288 keeps the size and sample-rate checks in range, so only the level's
                  // frame-rate limit fires.
                  p.FrameRate = 6;
                  p.Width = 352;
                  p.Height = 288;
              }),
         "The specified level cannot handle frame rates above 30fps"},
        {"Main level 1920 wide", From(Mpeg2, [](P& p) { p.Width = 1920; }),
         "This image size is not allowed at the selected level"},
        {"Main level 720x576 at 29.97", From(Mpeg2, [](P& p) { p.Height = 576; }),
         "This image sampling rate is not allowed at the selected level"},
        {"Main level 16 Mbit/s", From(Mpeg2, [](P& p) { p.BitRate = 16000000; }),
         "This bit rate (16000 Kbits/s) is too large for the selected level"},
        {"Main level VBV 240 KB",
         From(Mpeg2,
              [](P& p) {
                  // 15000000 is within Main level's rate, so the explicit 240 KB buffer is what
                  // fails; ProfileAndLevelLimits shows 224 KB is that level's cap.
                  p.BitRate = 15000000;
                  p.VBVBufferSize = 240 * 1024;
              }),
         "This VBV buffer size is too large for the selected level"},
    };
    // c.name tags each failing row.
    for (const RuleCase& c : cases) EXPECT_EQ(CheckMessage(c.make()), c.message) << c.name;
}

TEST(VideoParamCheck, FirstViolationWins) {
    // Three violations at once; the multiple-of-8 size rule is reported because checking stops at
    // the first failure, and size comes before GOP and aspect ratio.
    TMPEGVideoEncoderParams p = Mpeg1();
    p.Width = 356;
    p.GOP_I_FrameCount = 0;
    p.AspectRatio = 0;
    EXPECT_EQ(CheckMessage(p), "The frame width and height must both be multiples of 8");
}

TEST(VideoParamCheck, BitRatesRoundUpTo400First) {
    TMPEGVideoEncoderParams p = Mpeg1();
    // 1150001 rounds up to 1150400, the next multiple of 400. In CBR mode the maximum and minimum
    // of 1 and -1 raise no error.
    p.BitRate = 1150001;
    p.MaxBitRate = 1;
    p.MinBitRate = -1;
    TMPEGVideoStreamValues v = Checked(p);
    EXPECT_EQ(p.BitRate, 1150400);
    EXPECT_EQ(v.NominalBitRate, 1150400);

    // 104857200 is the largest MPEG-1 rate; one bit more rounds past it.
    p = Mpeg1();
    // 104857200 is 262143 units of 400, already a multiple, so it passes unchanged. 104857201 in
    // the rule table rounds to 104857600 and fails.
    p.BitRate = 104857200;
    EXPECT_EQ(CheckMessage(p), "");

    // The largest 32-bit value cannot round up; it stays at the last multiple of 400.
    p = Mpeg2();
    // The level check is off, so a rate above every level limit reaches rounding. 2147483647 sits
    // between 5368709 and 5368710 units of 400, and the result is the lower one, 2147483600.
    p.CheckProfile_and_Level = false;
    p.BitRate = 2147483647;
    v = Checked(p);
    EXPECT_EQ(p.BitRate, 2147483600);
}

TEST(VideoParamCheck, VideoCDStreamValues) {
    TMPEGVideoEncoderParams p = Mpeg1();
    TMPEGVideoStreamValues v = Checked(p);
    // The base VBV size is replaced by an automatic 48 KB, 49152 bytes, written back into the
    // parameters and flagged by VBVBufferSizeAuto.
    EXPECT_EQ(v.VBVBufferSize, 49152);
    EXPECT_EQ(p.VBVBufferSize, 49152);
    EXPECT_TRUE(v.VBVBufferSizeAuto);
    EXPECT_EQ(v.NominalBitRate, 1150000);
    // In CBR the minimum and section rates equal the nominal rate, and padding is on.
    EXPECT_EQ(v.MinBitRate, 1150000);
    EXPECT_EQ(v.SectionBitRate, 1150000);
    EXPECT_TRUE(v.Padding);
    EXPECT_FALSE(v.AnalysisNeeded);
    // Code 4 with divisor 1, so the frame rate and the coded frame rate are the same.
    EXPECT_EQ(v.FrameRateCode, 4);
    EXPECT_EQ(v.CodedFrameRateCode, 4);
    EXPECT_EQ(v.FrameRateDivisor, 1);
    EXPECT_NEAR(static_cast<double>(v.FrameRate), 29.97003, 1e-5);
    EXPECT_FALSE(v.ConstrainedParameters); // 48 KB of VBV is more than the constrained 40 KB

    p = Mpeg1();
    // 40960 bytes is exactly 40 KB, the constrained limit, so the flag turns on and the size
    // counts as user-chosen.
    p.VBVBufferSize = 40960;
    v = Checked(p);
    EXPECT_EQ(v.VBVBufferSize, 40960);
    EXPECT_FALSE(v.VBVBufferSizeAuto);
    EXPECT_TRUE(v.ConstrainedParameters);

    // Bounds of the range are accepted.
    for (int32_t size : {6144, 104448}) {
        p = Mpeg1();
        p.VBVBufferSize = size;
        EXPECT_EQ(CheckMessage(p), "") << size;
    }
}

TEST(VideoParamCheck, ConstrainedParametersNeedEveryLimit) {
    struct Case {
        const char* name;
        std::function<void(P&)> change;
    };
    // Each row breaks one constrained-parameter limit from a base that meets all of them with a 40
    // KB buffer. The 9900 row uses 352x288, which is 22 * 18 = 396 macroblocks; at 29.97 fps that
    // is about 11868 a second.
    const Case cases[] = {
        {"VBR mode",
         [](P& p) {
             p.RateControlMode = kManual;
             p.MaxBitRate = 1150000;
         }},
        {"bit rate above 1856000", [](P& p) { p.BitRate = 1856400; }},
        {"VBV above 40 KB", [](P& p) { p.VBVBufferSize = 43008; }},
        {"wider than 768",
         [](P& p) {
             // 776 exceeds 768, and the size is 49 * 8 = 392 macroblocks. Frame rate code 1 keeps
             // 392 a frame under 9900 a second, so width is the only broken limit.
             p.Width = 776;
             p.Height = 128;
             p.FrameRate = 1;
         }},
        {"taller than 576",
         [](P& p) {
             // 584 exceeds 576, while a width of 16 keeps the macroblock counts small.
             p.Width = 16;
             p.Height = 584;
         }},
        {"more than 396 macroblocks",
         [](P& p) {
             // 320x320 is 20 * 20 = 400 macroblocks, four over 396.
             p.Width = 320;
             p.Height = 320;
             p.FrameRate = 1;
         }},
        {"more than 9900 macroblocks a second", [](P& p) { p.Height = 288; }},
        {"above 30 fps",
         [](P& p) {
             // 176x144 is 11 * 9 = 99 macroblocks, well inside the limits, so only the frame rate
             // above 30 fps breaks them.
             p.Width = 176;
             p.Height = 144;
             p.FrameRate = 6;
         }},
        {"MPEG-2",
         [](P& p) {
             // Matches the Mpeg2 base aspect ratio, so the stream type is the only difference.
             p.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
             p.AspectRatio = 2;
         }},
    };
    for (const Case& c : cases) {
        TMPEGVideoEncoderParams p = Mpeg1();
        p.VBVBufferSize = 40960;
        c.change(p);
        EXPECT_FALSE(Checked(p).ConstrainedParameters) << c.name;
    }
}

TEST(VideoParamCheck, TwoPassChoosesMissingLimits) {
    TMPEGVideoEncoderParams p = Mpeg1();
    p.RateControlMode = kTwoPass;
    p.BitRate = 4000000;
    TMPEGVideoStreamValues v = Checked(p);
    // With both limits left at 0, the maximum becomes 1.5 times and the minimum 0.3 times the
    // 4000000 average. The reported nominal rate is that maximum, and the section rate is the
    // average.
    EXPECT_EQ(p.MaxBitRate, 6000000);
    EXPECT_EQ(p.MinBitRate, 1200000);
    EXPECT_EQ(v.NominalBitRate, 6000000);
    EXPECT_EQ(v.MinBitRate, 1200000);
    EXPECT_EQ(v.SectionBitRate, 4000000);
    EXPECT_TRUE(v.AnalysisNeeded);

    // A minimum above or a maximum below the average is pulled to it.
    p = Mpeg1();
    p.RateControlMode = kTwoPass;
    p.BitRate = 4000000;
    p.MaxBitRate = 3000000;
    p.MinBitRate = 5000000;
    v = Checked(p);
    // The maximum of 3000000 is raised, and the minimum of 5000000 lowered, to the 4000000
    // average.
    EXPECT_EQ(p.MaxBitRate, 4000000);
    EXPECT_EQ(p.MinBitRate, 4000000);

    // A chosen maximum never exceeds what the MPEG-1 header can carry.
    p = Mpeg1();
    p.RateControlMode = kTwoPass;
    p.BitRate = 100000000;
    // VBV 0 asks for an automatic size. 1.5 times 100000000 would exceed 104857200, so the nominal
    // rate stops at that limit.
    p.VBVBufferSize = 0;
    v = Checked(p);
    EXPECT_EQ(v.NominalBitRate, 104857200);
}

TEST(VideoParamCheck, QualityModesAndAutomaticVBR) {
    TMPEGVideoEncoderParams p = Mpeg1();
    p.RateControlMode = kAuto;
    p.MaxBitRate = 3000000;
    p.Quality = 50;
    TMPEGVideoStreamValues v = Checked(p);
    // An unset minimum in automatic VBR becomes 16000, and padding is off here although the CBR
    // base turns it on.
    EXPECT_EQ(p.MinBitRate, 16000);
    EXPECT_EQ(v.MinBitRate, 16000);
    EXPECT_EQ(v.NominalBitRate, 3000000);
    EXPECT_FALSE(v.Padding);

    p = Mpeg1();
    p.RateControlMode = kCQ;
    p.MaxBitRate = 3000000;
    p.Quality = 75;
    v = Checked(p);
    // In CQ both nominal and section rates are the maximum, and the quality is passed through as
    // SectionQuality.
    EXPECT_EQ(v.NominalBitRate, 3000000);
    EXPECT_EQ(v.SectionBitRate, 3000000);
    EXPECT_EQ(v.SectionQuality, 75);

    p = Mpeg1();
    p.RateControlMode = kManual;
    p.MaxBitRate = 2500000;
    v = Checked(p);
    EXPECT_EQ(v.NominalBitRate, 2500000);
    EXPECT_EQ(v.SectionBitRate, 2500000);
}

TEST(VideoParamCheck, GOPAndFrameRateNormalisation) {
    TMPEGVideoEncoderParams p = Mpeg1();
    // With no P pictures, the B count is forced to 0.
    p.GOP_P_FrameCount = 0;
    Checked(p);
    EXPECT_EQ(p.GOP_B_FrameCount, 0);

    p = Mpeg1();
    p.FrameRate = (2 << 16) | 4; // 29.97 / 2
    TMPEGVideoStreamValues v = Checked(p);
    // A divisor of 2 also clears the B count, and FrameRate is the coded rate divided by 2.
    EXPECT_EQ(p.GOP_B_FrameCount, 0);
    EXPECT_EQ(v.FrameRateDivisor, 2);
    EXPECT_EQ(v.CodedFrameRateCode, 4);
    EXPECT_NEAR(static_cast<double>(v.FrameRate), 14.985, 1e-3);
    EXPECT_NEAR(static_cast<double>(v.CodedFrameRate), 29.97, 1e-2);

    // 65536 + code is the plain code with divisor 1.
    p = Mpeg1();
    p.FrameRate = 65536 + 3;
    v = Checked(p);
    EXPECT_EQ(v.FrameRateDivisor, 1);
    // The B count comes back as 2, untouched, so only a divisor above 1 clears it.
    EXPECT_EQ(p.GOP_B_FrameCount, 2);

    // With 3:2 pulldown, codes 1 and 2 are written to the stream as 4 and 5, while FrameRateCode
    // keeps the requested code.
    for (auto [code, coded] : {std::pair{1, 4}, std::pair{2, 5}}) {
        p = Mpeg2();
        p.PullDown32 = true;
        p.FrameRate = code;
        v = Checked(p);
        EXPECT_EQ(v.FrameRateCode, code);
        EXPECT_EQ(v.CodedFrameRateCode, coded);
    }
}

TEST(VideoParamCheck, ProfileAndLevelLimits) {
    // Main profile at Main level, 720x576 at 25 fps and 8 Mbit/s: exactly the sample-rate limit.
    TMPEGVideoEncoderParams p = Mpeg2();
    p.Height = 576;
    p.FrameRate = 3;
    TMPEGVideoStreamValues v = Checked(p);
    // 720 * 576 * 25 = 10368000 samples a second. The indication packs profile * 16 + level, here
    // 4 * 16 + 8 = 72.
    EXPECT_EQ(v.ProfileAndLevelIndication, 4 * 16 + 8);

    // An automatic VBV size above the level's limit is cut down to it.
    p = Mpeg2();
    p.BitRate = 15000000;
    v = Checked(p);
    // The automatic size computed for 15000000 exceeds Main level's cap and is cut to 224 * 1024 =
    // 229376 bytes.
    EXPECT_EQ(v.VBVBufferSize, 224 * 1024);
    EXPECT_EQ(p.VBVBufferSize, 224 * 1024);

    // Without the check the same parameters keep the computed size, and other limits do not apply.
    p = Mpeg2();
    p.BitRate = 15000000;
    p.CheckProfile_and_Level = false;
    p.Width = 1920;
    p.Height = 1088;
    p.Profile = 3;
    v = Checked(p);
    EXPECT_GT(v.VBVBufferSize, 224 * 1024);
    // Size, the undefined profile 3 and VBV all pass, and the indication is still packed as 3 * 16
    // + 8 = 56.
    EXPECT_EQ(v.ProfileAndLevelIndication, 3 * 16 + 8);

    // 4:2:2 at Main level takes the escape indication; High profile allows 4:2:2 and 11-bit DC.
    p = Mpeg2();
    p.Profile = 133;
    p.YUVFormat = 2;
    // Profile 133 becomes the indication as it is, without the level added.
    EXPECT_EQ(Checked(p).ProfileAndLevelIndication, 133);
    p = Mpeg2();
    p.Profile = 1;
    p.Level = 4;
    p.Width = 1920;
    p.Height = 1088;
    p.FrameRate = 3;
    p.YUVFormat = 2;
    p.DC_prec = 3;
    p.BitRate = 40000000;
    // High profile at High level with 4:2:2, DC_prec 3 (11 bits) and 40000000 bit/s passes, and
    // the indication is 1 * 16 + 4 = 20.
    EXPECT_EQ(Checked(p).ProfileAndLevelIndication, 1 * 16 + 4);

    // Simple profile is fine without B pictures.
    p = Mpeg2();
    p.Profile = 5;
    p.GOP_B_FrameCount = 0;
    EXPECT_EQ(CheckMessage(p), "");
}

TEST(ProfileLevel, NamesAndDefinedCombinations) {
    // Known profiles and levels get their names; unknown ones are shown as # followed by the
    // number.
    EXPECT_EQ(LookupProfileLevel(4, 8).Name, "Main Profile & Main Level (MP@ML)");
    EXPECT_EQ(LookupProfileLevel(4, 10).Name, "Main Profile & Low Level (MP@LL)");
    EXPECT_EQ(LookupProfileLevel(4, 4).Name, "Main Profile & High Level (MP@HL)");
    EXPECT_EQ(LookupProfileLevel(1, 4).Name, "High Profile & High Level (HP@HL)");
    EXPECT_EQ(LookupProfileLevel(133, 8).Name, "4:2:2 Profile & Main Level (422P@ML)");
    EXPECT_EQ(LookupProfileLevel(1, 6).Name, "High Profile & High-1440 Level");
    EXPECT_EQ(LookupProfileLevel(7, 8).Name, "#7 Profile & Main Level");
    EXPECT_EQ(LookupProfileLevel(2, 0).Name, "Spatial Profile & #0 Level");

    struct Case {
        int profile, level;
        bool defined;
    };
    // In these rows, Main is defined at levels 4, 6, 8 and 10; High at 4, 6 and 8 but not 10;
    // Simple and 4:2:2 only at 8. Profiles 3, 2, 0 and 16 and levels 0 and 16 are undefined.
    const Case cases[] = {
        {4, 4, true},  {4, 6, true},   {4, 8, true},  {4, 10, true},  {1, 4, true},   {1, 6, true},
        {1, 8, true},  {1, 10, false}, {5, 8, true},  {5, 10, false}, {133, 8, true}, {133, 4, false},
        {3, 8, false}, {2, 6, false},  {0, 8, false}, {16, 8, false}, {4, 0, false},  {4, 16, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LookupProfileLevel(c.profile, c.level).Defined, c.defined) << c.profile << "/" << c.level;
}

TEST(ProfileLevel, Limits) {
    TMPEGProfileLevelInfo low = LookupProfileLevel(4, 10);
    EXPECT_EQ(low.MaxFCodeH, 7);
    EXPECT_EQ(low.MaxFCodeV, 4);
    EXPECT_EQ(low.MaxWidth, 352);
    EXPECT_EQ(low.MaxHeight, 288);
    // 3041280 is 352 * 288 * 30.
    EXPECT_EQ(low.MaxSampleRate, 3041280);
    EXPECT_EQ(low.MaxBitRateMbps, 4);
    EXPECT_EQ(low.MaxVBVKB, 58);
    EXPECT_FALSE(low.AllowsHighFrameRates);

    TMPEGProfileLevelInfo high = LookupProfileLevel(1, 4);
    EXPECT_EQ(high.MaxWidth, 1920);
    // 62668800 is 1920 * 1088 * 30.
    EXPECT_EQ(high.MaxSampleRate, 62668800);
    EXPECT_EQ(high.MaxVBVKB, 1194);
    EXPECT_TRUE(high.AllowsHighFrameRates);
    EXPECT_TRUE(high.AllowsNon420);
    EXPECT_TRUE(high.Allows11BitDC);

    EXPECT_FALSE(LookupProfileLevel(5, 8).AllowsBPictures);
    EXPECT_TRUE(LookupProfileLevel(133, 8).AllowsNon420);
    EXPECT_FALSE(LookupProfileLevel(133, 8).Allows11BitDC);
    // The undefined pair of Main profile and level 12 reports a MaxWidth of 0.
    EXPECT_EQ(LookupProfileLevel(4, 12).MaxWidth, 0);
}

/*
 * Tests how a configuration stays consistent when its video stream type changes. It covers which
 * aspect codes each type lists, and how an aspect code and video format translate between MPEG-1
 * and MPEG-2. It also covers which system stream types fit each video type, and how
 * ChangeVideoStreamType applies all this to a TMPEGConfig. Fields marked read-only are left as
 * they are.
 */
#include "app/config/StreamTypeRules.h"

#include <gtest/gtest.h>

#include "app/config/MPEGConfig.h"

using namespace larkeen;

namespace {
constexpr auto MPEG1 = MPEGVideoEncoder_StreamType_MPEG1;
constexpr auto MPEG2 = MPEGVideoEncoder_StreamType_MPEG2;
constexpr int PAL = MPEGVideoFormat_PAL;
constexpr int NTSC = MPEGVideoFormat_NTSC;
} // namespace

// MPEG-1 lists five pel-aspect codes and MPEG-2 four display aspects. A code missing from a type's
// table gives empty text.
TEST(StreamTypeRules, AspectTablesPerStreamType) {
    EXPECT_EQ(AspectRatioTable(MPEG1).size(), 5u);
    EXPECT_EQ(AspectRatioTable(MPEG2).size(), 4u);
    EXPECT_EQ(AspectRatioTable(MPEG1)[1].Code, 12);
    EXPECT_EQ(AspectRatioText(MPEG1, 8), "4:3 625 line (PAL)");
    EXPECT_EQ(AspectRatioText(MPEG1, 3), "16:9 625 line (PAL)");
    EXPECT_EQ(AspectRatioText(MPEG2, 3), "16:9 Display");
    EXPECT_EQ(AspectRatioText(MPEG2, 4), "2.11:1 Display");
    EXPECT_EQ(AspectRatioText(MPEG2, 12), "");
    EXPECT_EQ(AspectRatioText(MPEG1, 2), "");
}

// Going to MPEG-2, codes 12 and 8 both become 4:3 (2), and 6 and 3 become 16:9 (3). The 525-line
// codes 12 and 6 set NTSC and the 625-line codes 8 and 3 set PAL. Going back, PAL and SECAM choose
// the 625-line code, while NTSC and unspecified choose the 525-line code. Unknown aspects fall to
// 1 and keep the format.
TEST(StreamTypeRules, AspectCarriesOverBothWays) {
    struct Case {
        TMPEGVideoEncoder_StreamType to;
        int aspect, format;
        TAspectSetting expected;
    } cases[] = {
        // To MPEG-2: the pel aspect codes become display aspects and decide the video format.
        {MPEG2, 3, NTSC, {3, PAL}},
        {MPEG2, 6, PAL, {3, NTSC}},
        {MPEG2, 8, NTSC, {2, PAL}},
        {MPEG2, 12, PAL, {2, NTSC}},
        {MPEG2, 1, PAL, {1, PAL}},
        {MPEG2, 5, NTSC, {1, NTSC}}, // not in the MPEG-2 table
        // To MPEG-1: the video format picks the 525- or 625-line code.
        {MPEG1, 2, NTSC, {12, NTSC}},
        {MPEG1, 2, PAL, {8, PAL}},
        {MPEG1, 3, NTSC, {6, NTSC}},
        {MPEG1, 3, PAL, {3, PAL}},
        {MPEG1, 2, MPEGVideoFormat_SECAM, {8, MPEGVideoFormat_SECAM}},
        {MPEG1, 2, MPEGVideoFormat_Unspecified, {12, MPEGVideoFormat_Unspecified}},
        {MPEG1, 4, NTSC, {1, NTSC}}, // 2.11:1 has no MPEG-1 code in the list
        {MPEG1, 1, NTSC, {1, NTSC}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdaptAspectToStreamType(c.to, c.aspect, c.format), c.expected)
            << int(c.to) << " " << c.aspect << " " << c.format;

    // A round trip brings the MPEG-1 codes back.
    for (int code : {12, 8, 6, 3, 1}) {
        TAspectSetting two = AdaptAspectToStreamType(MPEG2, code, NTSC);
        EXPECT_EQ(AdaptAspectToStreamType(MPEG1, two.AspectRatio, two.VideoFormat).AspectRatio, code) << code;
    }
}

// s covers seven system types. Types 1..4 fit MPEG-1, 5 and 6 fit MPEG-2, and 0 fits neither. A
// type that does not fit falls back to MPEG-1 or MPEG-2 program, while passing true as the last
// argument keeps the type as given.
TEST(StreamTypeRules, SystemTypeFitsTheVideoType) {
    for (int s = 0; s <= 6; ++s) {
        auto sys = static_cast<TMPEGSystemEncoder_StreamType>(s);
        EXPECT_EQ(SystemTypeFitsVideo(sys, MPEG1), s >= 1 && s <= 4) << s;
        EXPECT_EQ(SystemTypeFitsVideo(sys, MPEG2), s >= 5) << s;
        EXPECT_EQ(FitSystemStreamType(MPEG1, sys, false),
                  s >= 1 && s <= 4 ? sys : MPEGSystemEncoder_StreamType_MPEG1)
            << s;
        EXPECT_EQ(FitSystemStreamType(MPEG2, sys, false),
                  s >= 5 ? sys : MPEGSystemEncoder_StreamType_MPEG2_Program)
            << s;
        EXPECT_EQ(FitSystemStreamType(MPEG2, sys, true), sys) << s;
    }
    EXPECT_EQ(VideoTypeForSystemType(MPEGSystemEncoder_StreamType_MPEG1_VideoCD), MPEG1);
    EXPECT_EQ(VideoTypeForSystemType(MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR), MPEG2);
    EXPECT_FALSE(VideoTypeForSystemType(MPEGSystemEncoder_StreamType_ElementaryStream));
}

// The default configuration switched to MPEG-2 ends with aspect 2 and NTSC, and its VideoCD system
// type becomes program stream.
TEST(StreamTypeRules, ChangingTheVideoTypeAdaptsAndRespectsLocks) {
    TMPEGConfig config;
    config.System.StreamType = MPEGSystemEncoder_StreamType_MPEG1_VideoCD;
    ChangeVideoStreamType(config, MPEG2);
    EXPECT_EQ(config.Video.StreamType, MPEG2);
    EXPECT_EQ(config.Video.AspectRatio, 2);
    EXPECT_EQ(config.Video.VideoFormat, NTSC);
    EXPECT_EQ(config.System.StreamType, MPEGSystemEncoder_StreamType_MPEG2_Program);

    config.Video.VideoFormat = PAL;
    config.System.StreamType_ReadOnly = true;
    // Back to MPEG-1 with PAL, aspect 2 becomes 8, but the locked system type stays MPEG-2
    // program.
    ChangeVideoStreamType(config, MPEG1);
    EXPECT_EQ(config.Video.AspectRatio, 8);
    EXPECT_EQ(config.System.StreamType, MPEGSystemEncoder_StreamType_MPEG2_Program);

    TMPEGConfig locked;
    locked.Video.AspectRatio = 6;
    locked.Video.AspectRatio_ReadOnly = true;
    locked.Video.VideoFormat_ReadOnly = true;
    // With aspect and format locked, 6 and NTSC stay as they are, while the unlocked system type
    // is still adapted.
    ChangeVideoStreamType(locked, MPEG2);
    EXPECT_EQ(locked.Video.AspectRatio, 6);
    EXPECT_EQ(locked.Video.VideoFormat, NTSC);
    EXPECT_EQ(locked.System.StreamType, MPEGSystemEncoder_StreamType_MPEG2_Program);
}

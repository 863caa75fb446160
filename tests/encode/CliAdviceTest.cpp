// larkeen-cli's --set and --video-bitrate, and what it says beside the video
// encoder's refusals and before an MPEG-1 encode of a large picture. The
// refusals are the encoder's own: each case runs the encoder's checks on the
// configuration, so the advice follows the messages as they are worded.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/video/VideoParamCheck.h"
#include "app/cli/CliConfigSettings.h"
#include "app/cli/Command.h"
#include "app/cli/EncodeAdvice.h"
#include "app/config/MPEGConfigFile.h"
#include "app/job/EncoderParamsFromConfig.h"
#include "platform/AppFolders.h"

namespace larkeen::test {
namespace {

// Loads a shipped template by its file name without extension. The DVD and HD templates carry the
// read-only flags that the refusal cases rely on.
TMPEGConfig Template(const std::string& name) {
    TMPEGConfig c;
    LoadMPEGConfigFromFile(c, TemplateFolder() + name + ".mcf");
    return c;
}

// The encoder's refusal of the configuration; empty when it takes it.
std::string Refusal(const TMPEGConfig& config) {
    // Builds the parameters from the configuration and runs the encoder's own check, so the text
    // returned is exactly the encoder's message.
    TMPEGVideoEncoderParams params = MakeVideoEncoderParams(config, false);
    try {
        CheckParams(params);
    } catch (const EMPEGVideoEncoderError& e) {
        return e.what();
    }
    return {};
}

// Returns only a usage error's text; any other exception escapes and fails the case.
std::string UsageError(TMPEGConfig& config, const std::string& assignment) {
    try {
        ApplyCliSetting(config, assignment);
    } catch (const ECliUsageError& e) {
        return e.what();
    }
    return {};
}

// ---- --set -------------------------------------------------------------------------

TEST(CliSettings, SetPropertiesByTheirNamesInConfigurationFiles) {
    // Names are matched in any case, with or without the "MPEG." prefix the files use.
    // Enumerations take a name or an ordinal (3 is VBR_Auto), and booleans take False, True or 1.
    TMPEGConfig c = Template("MPEG2");
    ApplyCliSetting(c, "Video.Level=6");
    EXPECT_EQ(c.Video.Level, 6);
    ApplyCliSetting(c, "MPEG.Video.Width=1280"); // as the file spells it
    EXPECT_EQ(c.Video.Width, 1280);
    ApplyCliSetting(c, "video.height= 720"); // names in any case, blanks around numbers
    EXPECT_EQ(c.Video.Height, 720);
    ApplyCliSetting(c, "Video.RateControlMode=MPEGVideoEncoder_RateControlMode_CQ");
    EXPECT_EQ(c.Video.RateControlMode, MPEGVideoEncoder_RateControlMode_CQ);
    ApplyCliSetting(c, "Video.RateControlMode=3"); // an enumeration by its ordinal
    EXPECT_EQ(c.Video.RateControlMode, MPEGVideoEncoder_RateControlMode_VBR_Auto);
    ApplyCliSetting(c, "Video.AVBR_Quality=72.5");
    EXPECT_DOUBLE_EQ(c.Video.AVBR_Quality, 72.5);
    ApplyCliSetting(c, "Video.CheckProfile_and_Level=False");
    EXPECT_FALSE(c.Video.CheckProfile_and_Level);
    ApplyCliSetting(c, "Video.Interlace=1");
    EXPECT_TRUE(c.Video.Interlace);
    // Only the first '=' splits, so a value may contain '='.
    ApplyCliSetting(c, "System.CommentText=a=b"); // the first "=" separates
    EXPECT_EQ(c.System.CommentText, "a=b");
    ApplyCliSetting(c, "OutputStreamType=MPEG_OutputStreamType_VideoOnly");
    EXPECT_EQ(c.OutputStreamType, MPEG_OutputStreamType_VideoOnly);
}

// Each refusal must name the setting, or say why, and leave the configuration unchanged. The
// serialised bytes are compared so that every setting is checked at once.
TEST(CliSettings, RefusalsNameTheSettingAndTheCause) {
    struct Case {
        const char* config;
        const char* assignment;
        const char* error;
    } cases[] = {
        {"MPEG2", "Video.Level", "--set needs NAME=VALUE, not \"Video.Level\""},
        {"MPEG2", "Video.Levels=6", "there is no setting \"Video.Levels\""},
        {"MPEG2", "=6", "there is no setting \"\""},
        {"MPEG2", "Video.Level=high", "Video.Level needs a whole number, not \"high\""},
        {"MPEG2", "Video.Level=99999999999", "Video.Level cannot be \"99999999999\""},
        {"MPEG2", "Video.Interlace=yes", "Video.Interlace needs True or False, not \"yes\""},
        {"MPEG2", "Video.AVBR_Quality=nan", "Video.AVBR_Quality needs a number, not \"nan\""},
        {"MPEG2", "Video.RateControlMode=Fast", "Video.RateControlMode cannot be \"Fast\""},
        {"MPEG2", "Video.RateControlMode=7", "Video.RateControlMode cannot be \"7\""},
        {"MPEG2", "Video=1", "Video is a group of settings, not one"},
        {"DVD_NTSC", "Video.Width=1280", "this configuration locks Video.Width"},
        {"DVD_NTSC", "Video.Level=6", "this configuration locks Video.Level"},
        {"MPEG2_HD720", "Video.Height=1080", "this configuration locks Video.Height"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        TMPEGConfig config = Template(c.config);
        const TMPEGConfig before = config;
        EXPECT_EQ(UsageError(config, c.assignment), c.error);
        EXPECT_EQ(SaveMPEGConfigToBytes(config, false), SaveMPEGConfigToBytes(before, false))
            << "nothing changed";
    }
}

// ---- --video-bitrate -----------------------------------------------------------------

TEST(CliSettings, BitRatesInKilobitsOrMegabits) {
    // A bare number is kbit/s, so "12000" gives 12,000,000. "k" means the same, and "M" or "m"
    // means megabits, so "1.5m" gives 1,500,000. Zero, negatives, other suffixes, exponents and
    // inner blanks are refused.
    EXPECT_EQ(ParseCliBitRate("12000"), 12000000);
    EXPECT_EQ(ParseCliBitRate("12000k"), 12000000);
    EXPECT_EQ(ParseCliBitRate("12M"), 12000000);
    EXPECT_EQ(ParseCliBitRate("1.5m"), 1500000);
    EXPECT_EQ(ParseCliBitRate("1150"), 1150000);
    for (const char* bad : {"", "k", "fast", "0", "-5", "12G", "1e9M", "12 000"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseCliBitRate(bad), ECliUsageError);
    }
}

// Each rate-control mode has one field that --video-bitrate writes: CBR_BitRate for both CBR
// modes, the average for two-pass VBR, and the maximum for manual VBR, automatic VBR and CQ. The
// expected copy differs only in that field, so equal bytes prove that nothing else moved.
TEST(CliSettings, VideoBitRateDrivesTheChosenRateControlMode) {
    struct Case {
        TMPEGVideoEncoder_RateControlMode mode;
        // A pointer to member picks the int field that the mode should receive.
        int TMPEGVideoConfig::*field;
    } cases[] = {
        {MPEGVideoEncoder_RateControlMode_CBR, &TMPEGVideoConfig::CBR_BitRate},
        {MPEGVideoEncoder_RateControlMode_Realtime_CBR, &TMPEGVideoConfig::CBR_BitRate},
        {MPEGVideoEncoder_RateControlMode_VBR_2PASS, &TMPEGVideoConfig::VBR_AvgBitRate},
        {MPEGVideoEncoder_RateControlMode_VBR_Manual, &TMPEGVideoConfig::MVBR_MaxBitRate},
        {MPEGVideoEncoder_RateControlMode_VBR_Auto, &TMPEGVideoConfig::AVBR_MaxBitRate},
        {MPEGVideoEncoder_RateControlMode_CQ, &TMPEGVideoConfig::CQ_MaxBitRate},
        {MPEGVideoEncoder_RateControlMode_Realtime_CQ, &TMPEGVideoConfig::CQ_MaxBitRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TMPEGVideoConfig v;
        v.RateControlMode = c.mode;
        TMPEGVideoConfig expected = v;
        expected.*c.field = 7654000;
        ApplyCliVideoBitRate(v, 7654000);
        TMPEGConfig a, b;
        a.Video = v;
        b.Video = expected;
        EXPECT_EQ(SaveMPEGConfigToBytes(a, false), SaveMPEGConfigToBytes(b, false))
            << "only that rate changes";
    }
    // The configuration's bound for bit rates holds.
    TMPEGConfig vcd = Template("VideoCD_NTSC");
    EXPECT_NO_THROW(ApplyCliVideoBitRate(vcd.Video, 1150000));
    try {
        ApplyCliVideoBitRate(vcd.Video, 2000000);
        ADD_FAILURE() << "a rate above the bound was taken";
    } catch (const ECliUsageError& e) {
        EXPECT_STREQ(e.what(), "this configuration allows at most 1150 kbit/s");
    }
}

// ---- The level a stream needs ------------------------------------------------------

TEST(EncodeAdvice, SmallestLevelAdmitting) {
    // SmallestLevelAdmitting returns the lowest level of the profile whose limits all hold, or
    // nullopt when none does.
    struct Case {
        int width, height;
        double fps;
        int64_t bitRate;
        int32_t vbv;
        bool vbvAuto;
        std::optional<int> level;
    } cases[] = {
        {352, 288, 25, 4000000, 0, true, MPEGLevel_Low},
        {352, 288, 25, 4000400, 0, true, MPEGLevel_Main},          // the bit rate
        {352, 288, 25, 1000000, 59 * 1024, false, MPEGLevel_Main}, // the buffer chosen by the user
        {352, 288, 25, 1000000, 59 * 1024, true, MPEGLevel_Low},   // the encoder's would be cut down
        {720, 576, 25, 8000000, 0, true, MPEGLevel_Main},
        {720, 576, 30, 8000000, 0, true, MPEGLevel_High1440},    // the sample rate
        {720, 480, 59.94, 8000000, 0, true, MPEGLevel_High1440}, // above 30 fps
        {1280, 720, 30, 18000000, 0, true, MPEGLevel_High1440},
        {1280, 720, 50, 18000000, 0, true, MPEGLevel_High1440},
        {1280, 720, 59.94, 18000000, 0, true, MPEGLevel_High},
        {1440, 1080, 30, 18000000, 0, true, MPEGLevel_High1440},
        {1920, 1080, 29.97, 25000000, 0, true, MPEGLevel_High},
        {1920, 1080, 50, 25000000, 0, true, std::nullopt},
        {2048, 1080, 24, 25000000, 0, true, std::nullopt},
        {1280, 720, 30, 80000400, 0, true, std::nullopt},
    };
    // Traces: 4,000,000 is exactly Low Level's rate, and 400 bits more needs Main. A 59 KB buffer
    // chosen by the user exceeds Low's, while an automatic one would be cut to fit. 720×576 at 30
    // fps is 12,441,600 samples/s, above Main's 720×576×25 = 10,368,000. 2048 wide, 1920×1080 at
    // 50 fps, and 80,000,400 bit/s fit no level.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.fps << " " << c.bitRate);
        TVideoStreamFacts f;
        f.Width = c.width;
        f.Height = c.height;
        f.CodedFrameRate = c.fps;
        f.NominalBitRate = c.bitRate;
        f.VBVBufferSize = c.vbv;
        f.VBVBufferSizeAuto = c.vbvAuto;
        EXPECT_EQ(SmallestLevelAdmitting(MPEGProfile_Main, f), c.level);
    }
    TVideoStreamFacts sd{720, 576, 25, 8000000, 0, true};
    // The Simple profile reaches Main for standard definition, and the High profile starts at Main
    // because it has no Low level.
    EXPECT_EQ(SmallestLevelAdmitting(MPEGProfile_Simple, sd), MPEGLevel_Main);
    EXPECT_EQ(SmallestLevelAdmitting(MPEGProfile_High, TVideoStreamFacts{352, 288, 25, 1000000, 0, true}),
              MPEGLevel_Main); // High profile has no Low level
}

// ---- Refusals --------------------------------------------------------------------------

struct TRefusalCase {
    const char* name;
    const char* templateName;
    // These are applied after the size is set, so they can override it.
    std::vector<std::string> settings; // applied after the source's size
    // Zero keeps the template's own size.
    int width, height;                 // the source's size (0: the template's)
    const char* refusal;
    // The expected Before and After lines of AdviseOnRefusal.
    std::vector<std::string> before, after;
};

// Each case loads a template, sets the source size and applies the settings. It asserts the exact
// refusal, then compares both advice lists. Finally it applies every --set the advice proposes and
// requires that the encoder then refuses nothing.
TEST(EncodeAdvice, RefusalsSayWhatToChange) {
    const TRefusalCase cases[] = {
        {"a 720p source with the generic MPEG-2 template",
         "MPEG2",
         {"Video.FrameRate=5"},
         1280,
         720,
         "This image size is not allowed at the selected level",
         {"1280x720 is larger than Main Level allows (720x576): --template MPEG2_HD720 encodes it in high "
          "definition, --size 720x480 fits it into Main Level."},
         {"High-1440 Level is the smallest level that admits 1280x720 at 30fps: add --set Video.Level=6.",
          "--size 720x480 fits the picture into Main Level."}},
        {"a 1080p source at 25 fps with the generic MPEG-2 template",
         "MPEG2",
         {"Video.FrameRate=3"},
         1920,
         1080,
         "This image size is not allowed at the selected level",
         {"1920x1080 is larger than Main Level allows (720x576): --template MPEG2_HD1080 encodes it in high "
          "definition, --size 720x576 fits it into Main Level."},
         {"High Level is the smallest level that admits 1920x1080 at 25fps: add --set Video.Level=4.",
          "--size 720x576 fits the picture into Main Level."}},
        {"a 720p source at 59.94 fps with the generic MPEG-2 template",
         "MPEG2",
         {"Video.FrameRate=7"},
         1280,
         720,
         "The specified level cannot handle frame rates above 30fps",
         {},
         {"High Level is the smallest level that admits 1280x720 at 59.94fps: add --set Video.Level=4."}},
        {"the 720p template at 59.94 fps",
         "MPEG2_HD720",
         {"Video.FrameRate=7"},
         0,
         0,
         "This image sampling rate is not allowed at the selected level",
         {},
         {"High Level is the smallest level that admits 1280x720 at 59.94fps: add --set Video.Level=4."}},
        {"the 1080p template at 50 fps",
         "MPEG2_HD1080",
         {"Video.FrameRate=6"},
         0,
         0,
         "This image sampling rate is not allowed at the selected level",
         {},
         {"No level of the Main Profile admits 1920x1080 at 50fps; --set Video.CheckProfile_and_Level=False "
          "encodes it without the level check."}},
        {"a 1080p source at 29.97 fps with the 720p template's level",
         "MPEG2",
         {"Video.Level=6", "Video.FrameRate=4"},
         1920,
         1080,
         "This image size is not allowed at the selected level",
         {"1920x1080 is larger than High-1440 Level allows (1440x1152): --template MPEG2_HD1080 encodes it "
          "in "
          "high definition, --size 1440x1080 fits it into High-1440 Level."},
         {"High Level is the smallest level that admits 1920x1080 at 29.97fps: add --set Video.Level=4.",
          "--size 1440x1080 fits the picture into High-1440 Level."}},
        {"a bit rate above Main Level",
         "MPEG2",
         {"Video.CBR_BitRate=20000000"},
         0,
         0,
         "This bit rate (20000 Kbits/s) is too large for the selected level",
         {},
         {"High-1440 Level is the smallest level that admits 720x480 at 29.97fps, 20000 kbit/s: add --set "
          "Video.Level=6.",
          "--video-bitrate 15000 (kbit/s, or less) keeps Main Level."}},
        {"a buffer above Main Level's",
         "MPEG2",
         {"Video.CBR_BitRate=15000000", "Video.VBVBufferSize=409600"},
         0,
         0,
         "This VBV buffer size is too large for the selected level",
         {},
         {"High-1440 Level is the smallest level that admits 720x480 at 29.97fps: add --set Video.Level=6.",
          "--set Video.VBVBufferSize=0 lets the encoder choose the buffer size."}},
        {"a buffer the bit rate cannot fill",
         "MPEG2_HD720",
         {"Video.RateControlMode=MPEGVideoEncoder_RateControlMode_CBR", "Video.CBR_BitRate=4000000"},
         0,
         0,
         "The VBV buffer size is invalid.  For MPEG-2, 4000Kbits/s, 50fps, it must be in the range 12 KB - "
         "354 KB "
         "(96 KB recommended) ",
         {},
         {"--set Video.VBVBufferSize=0 lets the encoder choose the buffer size."}},
        {"a level the disc format locks",
         "DVD_NTSC",
         {"Video.CBR_BitRate=16000000", "Video.RateControlMode=MPEGVideoEncoder_RateControlMode_CBR"},
         0,
         0,
         "This bit rate (16000 Kbits/s) is too large for the selected level",
         {},
         {"High-1440 Level is the smallest level that admits 720x480 at 29.97fps, 16000 kbit/s, but this "
          "configuration locks the level.",
          "--video-bitrate 15000 (kbit/s, or less) keeps Main Level."}},
        {"a refusal no setting of the level answers",
         "MPEG2",
         {"Video.GOP_I_FrameCount=0"},
         0,
         0,
         "The I-frame count in the GOP structure is invalid",
         {},
         {}},
    };
    for (const TRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The advice receives the template as loaded beside the configuration as changed, so it
        // can tell a level the template locks.
        const TMPEGConfig loaded = Template(c.templateName);
        TMPEGConfig chosen = loaded;
        if (c.width > 0) {
            chosen.Video.Width = c.width;
            chosen.Video.Height = c.height;
        }
        for (const std::string& s : c.settings) ApplyCliSetting(chosen, s);
        // ASSERT stops the case when the encoder's wording differs, since the advice is keyed to
        // that wording.
        ASSERT_EQ(Refusal(chosen), c.refusal);
        const TRefusalAdvice advice = AdviseOnRefusal(Refusal(chosen), loaded, chosen);
        EXPECT_EQ(advice.Before, c.before);
        EXPECT_EQ(advice.After, c.after);
        // What the advice proposes gets past the refusal.
        for (const std::string& line : advice.After) {
            // From "add --set Video.Level=6." the text after "--set " up to a blank, comma or end
            // of line is taken, and the trailing full stop is dropped.
            const size_t at = line.find("--set ");
            // Lines with no --set (--size, --video-bitrate, --template) are skipped. So is the
            // CheckProfile switch, which turns the check off rather than meeting it.
            if (at == std::string::npos || line.find("CheckProfile") != std::string::npos) continue;
            std::string assignment = line.substr(at + 6, line.find_first_of(" ,", at + 6) - at - 6);
            if (assignment.ends_with('.')) assignment.pop_back();
            TMPEGConfig fixed = chosen;
            // When the level is locked, the advice only reports it, and applying the setting would
            // raise a usage error.
            if (fixed.Video.Level_ReadOnly && assignment.starts_with("Video.Level")) continue;
            ApplyCliSetting(fixed, assignment);
            // The first check names the old refusal if it stays; the second also rules out any new
            // refusal.
            EXPECT_NE(Refusal(fixed), c.refusal) << assignment;
            EXPECT_EQ(Refusal(fixed), "") << assignment;
        }
    }
}

// ---- Warnings --------------------------------------------------------------------------

TEST(EncodeAdvice, MPEG1WarnsOfTooFewBitsForALargePicture) {
    // The template's own 352x240 rate is the baseline for bits per pixel.
    const TMPEGConfig mpeg1 = Template("MPEG1");
    struct Case {
        int width, height, frameRate;
        std::vector<std::string> settings;
        std::vector<std::string> warnings;
    } cases[] = {
        {1280,
         720,
         5,
         {},
         {"warning: 1280x720 at 1150 kbit/s gets 0.042 bits per pixel, far below the 0.454 this "
          "configuration "
          "gives 352x240; raise the rate (--video-bitrate 12600) or fit the picture (--size 352x240), or "
          "encode "
          "MPEG-2 in high definition (--template MPEG2_HD720)."}},
        {1920,
         1080,
         4,
         {},
         {"warning: 1920x1080 at 1150 kbit/s gets 0.019 bits per pixel, far below the 0.454 this "
          "configuration "
          "gives 352x240; raise the rate (--video-bitrate 28300) or fit the picture (--size 352x240), or "
          "encode "
          "MPEG-2 in high definition (--template MPEG2_HD1080)."}},
        {640, 480, 4, {"Video.CBR_BitRate=4200000"}, {}}, // enough bits
        {352, 288, 3, {}, {}},                            // a size MPEG-1 is made for
        {1280, 720, 5, {"Video.StreamType=MPEGVideoEncoder_StreamType_MPEG2", "Video.Level=6"}, {}},
        {1280, 720, 5, {"OutputStreamType=MPEG_OutputStreamType_AudioOnly"}, {}},
    };
    // At 1280×720 there are 921,600 pixels against 84,480, about 10.9 times as many. That takes
    // 0.454 down to about 0.042. The proposed rate matches 1150 × 921,600 / 84,480 ≈ 12,545, shown
    // as 12600, and 1080p gives ≈ 28,227, shown as 28300. The silent rows have enough bits, an
    // MPEG-1 size, an MPEG-2 stream or no video.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TMPEGConfig chosen = mpeg1;
        chosen.Video.Width = c.width;
        chosen.Video.Height = c.height;
        chosen.Video.FrameRate = c.frameRate;
        for (const std::string& s : c.settings) ApplyCliSetting(chosen, s);
        EXPECT_EQ(EncodeWarnings(mpeg1, chosen), c.warnings);
    }
    // The rate the warning proposes silences it.
    TMPEGConfig chosen = mpeg1;
    chosen.Video.Width = 1280;
    chosen.Video.Height = 720;
    chosen.Video.FrameRate = 5;
    // The proposed rate goes through the same parser and setter that the command line uses, and it
    // silences the warning.
    ApplyCliVideoBitRate(chosen.Video, ParseCliBitRate("12600"));
    EXPECT_TRUE(EncodeWarnings(mpeg1, chosen).empty());
}

} // namespace
} // namespace larkeen::test

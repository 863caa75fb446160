// The configuration templates shipped in templates/. Their contents are made
// here (run with LARKEEN_WRITE_TEMPLATES=1 to write them), so the files are
// always what this program's own text writer produces; the checks below state
// the values of each disc format independently of the maker.
#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "MPEGEncoder/video/VideoParamCheck.h"
#include "app/config/MPEGConfigFile.h"
#include "app/job/EncoderParamsFromConfig.h"
#include "platform/AppFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "support/TestFiles.h"

using namespace larkeen;

namespace {

// The source tree's templates: a test program is never installed.
const std::string kTemplateDir = TemplateFolder();

enum class TTV { NTSC, PAL };
enum class TKind { Disc, HD, Plain };

// Marks the fields that every disc template fixes: stream type, frame size and rate, maximum bit
// rate, buffer size and video format. Callers add their own further locks after this call.
void LockDisc(TMPEGVideoConfig& v) {
    v.StreamType_ReadOnly = v.Width_ReadOnly = v.Height_ReadOnly = v.FrameRate_ReadOnly = true;
    v.MaxBitRate_ReadOnly = v.VBVBufferSize_ReadOnly = true;
    v.VideoFormat_ReadOnly = true;
}

void SetMPEG2Disc(TMPEGVideoConfig& v, int width, TTV tv, int maxRate, int gopP) {
    v.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    v.Width = width;
    v.Height = tv == TTV::NTSC ? 480 : 576;
    // Frame rate codes as this file uses them: 4 for 29.97 fps, 3 for 25 fps.
    v.FrameRate = tv == TTV::NTSC ? 4 : 3;
    v.AspectRatio = 2; // 4:3 display; 16:9 is allowed too
    v.VideoFormat = tv == TTV::NTSC ? MPEGVideoFormat_NTSC : MPEGVideoFormat_PAL;
    v.YUVFormat = 1;
    v.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_Auto;
    v.AVBR_Quality = 65;
    v.MaxBitRate = maxRate;
    // These three modes are capped at 8 Mbit/s, while VBR keeps the full disc maximum. For Super
    // Video-CD, min(2520000, 8000000) is 2520000; for DVD it is min(9800000, 8000000), which is
    // 8000000.
    v.AVBR_MaxBitRate = v.CQ_MaxBitRate = v.MVBR_MaxBitRate = std::min(maxRate, 8000000);
    v.VBR_MaxBitRate = maxRate;
    v.VBVBufferSize = 229376; // 112 x 16 kbit
    v.GOP_SeqHeaderInterval = 1;
    v.GOP_P_FrameCount = gopP;
    v.GOP_B_FrameCount = 2;
    v.CheckProfile_and_Level = true;
    v.Profile = 4; // Main
    v.Level = 8;   // Main
    LockDisc(v);
    // Besides the common disc locks, the MPEG-2 discs also fix the colour format and the profile
    // and level check. The DiscFormats test expects exactly these on disc templates and none of
    // them on the plain ones.
    v.YUVFormat_ReadOnly = v.CheckProfile_and_Level_ReadOnly = v.Profile_ReadOnly = v.Level_ReadOnly = true;
}

// Video-CD is MPEG-1 at a constant 1150 kbit/s with fixed 224 kbit/s stereo sound. The video
// stream type is not set, so it keeps the configuration's default, which the tests expect to be
// MPEG-1.
TMPEGConfig VideoCD(TTV tv) {
    TMPEGConfig c;
    const bool ntsc = tv == TTV::NTSC;
    c.Text = ntsc ? "Video-CD (NTSC)" : "Video-CD (PAL)";
    c.Description =
        ntsc ? "Video-CD 2.0, NTSC: MPEG-1 video 352x240 at 29.97 fps, 1150 kbit/s constant bit rate; "
               "MPEG-1 Layer II audio at 44.1 kHz, 224 kbit/s, stereo."
             : "Video-CD 2.0, PAL: MPEG-1 video 352x288 at 25 fps, 1150 kbit/s constant bit rate; "
               "MPEG-1 Layer II audio at 44.1 kHz, 224 kbit/s, stereo.";
    auto& v = c.Video;
    v.Width = 352;
    v.Height = ntsc ? 240 : 288;
    v.FrameRate = ntsc ? 4 : 3;
    v.AspectRatio = ntsc ? 12 : 8; // CCIR 601 pel aspect of 525 / 625 lines
    v.VideoFormat = ntsc ? MPEGVideoFormat_NTSC : MPEGVideoFormat_PAL;
    v.RateControlMode = MPEGVideoEncoder_RateControlMode_CBR;
    v.CBR_BitRate = 1150000;
    v.MaxBitRate = 1150000;
    v.VBVBufferSize = 40960; // 20 x 16 kbit
    v.GOP_SeqHeaderInterval = 1;
    v.GOP_P_FrameCount = ntsc ? 5 : 4; // 18 and 15 pictures, the longest allowed
    v.GOP_B_FrameCount = 2;
    LockDisc(v);
    // Beyond the common disc locks, Video-CD also fixes its pel aspect and constant rate mode, and
    // all of its audio settings.
    v.AspectRatio_ReadOnly = v.RateControlMode_ReadOnly = true;
    auto& a = c.Audio;
    a.SamplingFrequency = 44100;
    a.ChannelMode = 0;
    // Stereo is required together with the locked channel mode; the final check of DiscFormats
    // reads this flag back.
    a.CantUseMono = true;
    a.SetBitRate(224000);
    a.StreamType_ReadOnly = a.SamplingFrequency_ReadOnly = a.ChannelMode_ReadOnly = a.BitRate_ReadOnly = true;
    c.System.StreamType = MPEGSystemEncoder_StreamType_MPEG1_VideoCD;
    c.System.StreamType_ReadOnly = true;
    return c;
}

// Super Video-CD is MPEG-2 at up to 2520 kbit/s with a fixed sampling rate. Unlike Video-CD, its
// audio bit rate and channel mode stay open to the user.
TMPEGConfig SuperVideoCD(TTV tv) {
    TMPEGConfig c;
    const bool ntsc = tv == TTV::NTSC;
    c.Text = ntsc ? "Super Video-CD (NTSC)" : "Super Video-CD (PAL)";
    c.Description =
        std::string("Super Video-CD, ") +
        (ntsc ? "NTSC: MPEG-2 video 480x480 at 29.97 fps" : "PAL: MPEG-2 video 480x576 at 25 fps") +
        ", variable bit rate up to 2520 kbit/s (video and audio together at most 2600 kbit/s); "
        "MPEG-1 Layer II audio at 44.1 kHz, 32 to 384 kbit/s.";
    SetMPEG2Disc(c.Video, 480, tv, 2520000, ntsc ? 5 : 4);
    // The disc's 224 KB buffer is above what 2520 kbit/s allows; 222 KB is the largest that is.
    c.Video.VBVBufferSize = 227328;
    c.Video.CBR_BitRate = 2520000;
    c.Video.VBR_AvgBitRate = 2000000;
    auto& a = c.Audio;
    a.SamplingFrequency = 44100;
    a.SetBitRate(224000);
    a.StreamType_ReadOnly = a.SamplingFrequency_ReadOnly = true;
    c.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
    c.System.StreamType_ReadOnly = true;
    return c;
}

// DVD uses MPEG-2 at 720 pixels wide, up to 9800 kbit/s, with 48 kHz audio in a plain MPEG-2
// program stream.
TMPEGConfig DVD(TTV tv) {
    TMPEGConfig c;
    const bool ntsc = tv == TTV::NTSC;
    c.Text = ntsc ? "DVD (NTSC)" : "DVD (PAL)";
    c.Description =
        ntsc ? "DVD-Video compatible, NTSC: MPEG-2 video 720x480 at 29.97 fps, at most 9800 kbit/s; "
               "MPEG-1 Layer II audio at 48 kHz. On NTSC discs MPEG audio is an optional format: "
               "players need only play AC-3 and LPCM there."
             : "DVD-Video compatible, PAL: MPEG-2 video 720x576 at 25 fps, at most 9800 kbit/s; "
               "MPEG-1 Layer II audio at 48 kHz.";
    // With P counts of 4 and 3: 1 + 4 + 2 × 5 = 15 pictures for NTSC, and 1 + 3 + 2 × 4 = 12 for
    // PAL.
    SetMPEG2Disc(c.Video, 720, tv, 9800000, ntsc ? 4 : 3); // 15 and 12 pictures per GOP
    c.Video.CBR_BitRate = 6000000;
    c.Video.VBR_AvgBitRate = 6000000;
    auto& a = c.Audio;
    a.SamplingFrequency = 48000;
    a.SetBitRate(224000);
    a.StreamType_ReadOnly = a.SamplingFrequency_ReadOnly = true;
    c.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_Program;
    c.System.StreamType_ReadOnly = true;
    return c;
}

// Only the names are set, so every value and lock this template writes is a default of
// TMPEGConfig. The MPEG-1 row of DiscFormats therefore pins those defaults: 352x240, code 4, 192
// kbit/s audio.
TMPEGConfig PlainMPEG1() {
    TMPEGConfig c;
    c.Text = "MPEG-1";
    c.Description = "MPEG-1 system stream with MPEG-1 video and MPEG-1 Layer II audio; nothing is locked.";
    return c;
}

// Switches the defaults to an MPEG-2 program stream at 720x480, with no field locked. MaxBitRate
// and VBVBufferSize stay at their defaults, which DiscFormats expects to be 0.
TMPEGConfig PlainMPEG2() {
    TMPEGConfig c;
    c.Text = "MPEG-2";
    c.Description = "MPEG-2 program stream with MPEG-2 video and MPEG-1 Layer II audio; nothing is locked.";
    c.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    c.Video.Width = 720;
    c.Video.Height = 480;
    c.Video.AspectRatio = 2;
    c.Video.CBR_BitRate = 6000000;
    c.Audio.SamplingFrequency = 48000;
    c.Audio.SetBitRate(224000);
    c.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_Program;
    return c;
}

// High definition: the picture is fitted into the template's 16:9 frame, the
// frame rate follows the source where the level allows it, and the bit rates
// are those of broadcast MPEG-2 HD. The buffer is the level's largest, which
// every rate of every mode below is high enough to fill.
enum class THD { HD720, HD1080 };

// Only the frame size, the stream type and the display aspect are locked, so frame rate, rate mode
// and level remain open for HighDefinitionFrameRates to vary.
TMPEGConfig HighDefinition(THD size) {
    TMPEGConfig c;
    const bool hd720 = size == THD::HD720;
    c.Text = hd720 ? "MPEG-2 HD 720" : "MPEG-2 HD 1080";
    c.Description =
        hd720
            ? "MPEG-2 program stream in high definition: MPEG-2 video 1280x720, Main Profile at High-1440 "
              "Level, the source's frame rate up to 50 fps, variable bit rate up to 18 Mbit/s; MPEG-1 Layer "
              "II audio at 48 kHz. 59.94 and 60 fps need High Level (Video.Level 4)."
            : "MPEG-2 program stream in high definition: MPEG-2 video 1920x1080, Main Profile at High "
              "Level, the source's frame rate up to 30 fps, variable bit rate up to 25 Mbit/s; MPEG-1 Layer "
              "II audio at 48 kHz.";
    auto& v = c.Video;
    v.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    v.Width = hd720 ? 1280 : 1920;
    v.Height = hd720 ? 720 : 1080;
    v.FrameRate = hd720 ? 6 : 4; // 50 and 29.97 fps: the fastest the level takes at this size
    v.AspectRatio = 3;           // 16:9 display
    v.VideoFormat = MPEGVideoFormat_Component;
    v.YUVFormat = 1;
    v.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_Auto;
    v.AVBR_Quality = 65;
    // The peak rates apply to every rate-control mode, and the average rates serve for CBR and
    // VBR. Both sit well below the level's MaxBitRate, so each stays inside the limit the
    // DiscFormats HD branch checks.
    const int peak = hd720 ? 18000000 : 25000000;
    const int average = hd720 ? 12000000 : 18000000;
    v.MaxBitRate = hd720 ? 60000000 : 80000000; // the level's limit
    v.AVBR_MaxBitRate = v.CQ_MaxBitRate = v.MVBR_MaxBitRate = v.VBR_MaxBitRate = peak;
    v.CBR_BitRate = v.VBR_AvgBitRate = average;
    v.VBR_MinBitRate = 0;                       // chosen by the encoder
    // 917504 bytes is 896 × 1024 and 1222656 bytes is 1194 × 1024. DiscFormats compares these with
    // the level table's MaxVBVKB × 1024.
    v.VBVBufferSize = hd720 ? 917504 : 1222656; // 896 KB and 1194 KB
    v.GOP_SeqHeaderInterval = 1;
    v.GOP_P_FrameCount = 4; // 15 pictures
    v.GOP_B_FrameCount = 2;
    v.CheckProfile_and_Level = true;
    v.Profile = 4;           // Main
    v.Level = hd720 ? 6 : 4; // High-1440, High
    v.Width_ReadOnly = v.Height_ReadOnly = v.StreamType_ReadOnly = v.AspectRatio_ReadOnly = true;
    auto& a = c.Audio;
    a.SamplingFrequency = 48000;
    a.SetBitRate(224000);
    c.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_Program;
    return c;
}

// The templates are built once, on the first call, and shared by all tests. Because std::map sorts
// its keys, the tests walk the templates in name order, not in the order listed here.
const std::map<std::string, TMPEGConfig>& Templates() {
    static const std::map<std::string, TMPEGConfig> templates{
        {"VideoCD_NTSC.mcf", VideoCD(TTV::NTSC)},
        {"VideoCD_PAL.mcf", VideoCD(TTV::PAL)},
        {"SuperVideoCD_NTSC.mcf", SuperVideoCD(TTV::NTSC)},
        {"SuperVideoCD_PAL.mcf", SuperVideoCD(TTV::PAL)},
        {"DVD_NTSC.mcf", DVD(TTV::NTSC)},
        {"DVD_PAL.mcf", DVD(TTV::PAL)},
        {"MPEG1.mcf", PlainMPEG1()},
        {"MPEG2.mcf", PlainMPEG2()},
        {"MPEG2_HD720.mcf", HighDefinition(THD::HD720)},
        {"MPEG2_HD1080.mcf", HighDefinition(THD::HD1080)},
    };
    return templates;
}

// Reads a template from the source tree into a default configuration, so the result depends only
// on the file's contents.
TMPEGConfig LoadTemplate(const std::string& name) {
    TMPEGConfig c;
    LoadMPEGConfigFromFile(c, kTemplateDir + name);
    return c;
}

} // namespace

// Each template's file must equal, byte for byte, what the writer makes from the maker above.
// Reading it back must then give a configuration that the writer, in its false form, renders
// identically to the maker's.
TEST(Templates, FilesAreWhatTheWriterMakes) {
    const bool write = std::getenv("LARKEEN_WRITE_TEMPLATES") != nullptr;
    for (const auto& [name, config] : Templates()) {
        SCOPED_TRACE(name);
        // When the variable is set, the file is written before it is read. The byte comparison
        // then checks the freshly written file.
        if (write) SaveMPEGConfigToFile(config, kTemplateDir + name, true);
        std::vector<uint8_t> text = SaveMPEGConfigToBytes(config, true);
        EXPECT_EQ(larkeen::test::ReadWholeFile(kTemplateDir + name), std::string(text.begin(), text.end()));
        // Loading replaces everything, whatever was there before.
        TMPEGConfig loaded = LoadTemplate(name);
        EXPECT_EQ(SaveMPEGConfigToBytes(loaded, false), SaveMPEGConfigToBytes(config, false));
    }
}

// States each template's values independently of the makers, so a change to a maker that alters a
// disc format fails here even when the files were rewritten to match.
TEST(Templates, DiscFormats) {
    struct Case {
        const char* file;
        const char* summary;
        TMPEGVideoEncoder_StreamType video;
        int width, height, frameRate, aspect, maxRate, vbv, gopFrames, videoFormat;
        int sampling, audioRate;
        TMPEGSystemEncoder_StreamType system;
        TKind kind;
        // Compared only for MPEG-2; MPEG-1 rows carry 0.
        int level; // MPEG-2 with the level check on
    } cases[] = {
        {"VideoCD_NTSC.mcf", "Video-CD (NTSC) (MPEG-1 352x240 29.97fps CBR 1150kbps)",
         MPEGVideoEncoder_StreamType_MPEG1, 352, 240, 4, 12, 1150000, 40960, 18, MPEGVideoFormat_NTSC, 44100,
         224000, MPEGSystemEncoder_StreamType_MPEG1_VideoCD, TKind::Disc, 0},
        {"VideoCD_PAL.mcf", "Video-CD (PAL) (MPEG-1 352x288 25fps CBR 1150kbps)",
         MPEGVideoEncoder_StreamType_MPEG1, 352, 288, 3, 8, 1150000, 40960, 15, MPEGVideoFormat_PAL, 44100,
         224000, MPEGSystemEncoder_StreamType_MPEG1_VideoCD, TKind::Disc, 0},
        {"SuperVideoCD_NTSC.mcf", "Super Video-CD (NTSC) (MPEG-2 480x480 29.97fps CQ_VBR quality 65)",
         MPEGVideoEncoder_StreamType_MPEG2, 480, 480, 4, 2, 2520000, 227328, 18, MPEGVideoFormat_NTSC, 44100,
         224000, MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR, TKind::Disc, 8},
        {"SuperVideoCD_PAL.mcf", "Super Video-CD (PAL) (MPEG-2 480x576 25fps CQ_VBR quality 65)",
         MPEGVideoEncoder_StreamType_MPEG2, 480, 576, 3, 2, 2520000, 227328, 15, MPEGVideoFormat_PAL, 44100,
         224000, MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR, TKind::Disc, 8},
        {"DVD_NTSC.mcf", "DVD (NTSC) (MPEG-2 720x480 29.97fps CQ_VBR quality 65)",
         MPEGVideoEncoder_StreamType_MPEG2, 720, 480, 4, 2, 9800000, 229376, 15, MPEGVideoFormat_NTSC, 48000,
         224000, MPEGSystemEncoder_StreamType_MPEG2_Program, TKind::Disc, 8},
        {"DVD_PAL.mcf", "DVD (PAL) (MPEG-2 720x576 25fps CQ_VBR quality 65)",
         MPEGVideoEncoder_StreamType_MPEG2, 720, 576, 3, 2, 9800000, 229376, 12, MPEGVideoFormat_PAL, 48000,
         224000, MPEGSystemEncoder_StreamType_MPEG2_Program, TKind::Disc, 8},
        {"MPEG1.mcf", "MPEG-1 (MPEG-1 352x240 29.97fps CBR 1150kbps)", MPEGVideoEncoder_StreamType_MPEG1, 352,
         240, 4, 12, 0, 0, 18, MPEGVideoFormat_NTSC, 44100, 192000, MPEGSystemEncoder_StreamType_MPEG1,
         TKind::Plain, 0},
        {"MPEG2.mcf", "MPEG-2 (MPEG-2 720x480 29.97fps CBR 6000kbps)", MPEGVideoEncoder_StreamType_MPEG2, 720,
         480, 4, 2, 0, 0, 18, MPEGVideoFormat_NTSC, 48000, 224000, MPEGSystemEncoder_StreamType_MPEG2_Program,
         TKind::Plain, 8},
        {"MPEG2_HD720.mcf", "MPEG-2 HD 720 (MPEG-2 1280x720 50fps CQ_VBR quality 65)",
         MPEGVideoEncoder_StreamType_MPEG2, 1280, 720, 6, 3, 60000000, 917504, 15, MPEGVideoFormat_Component,
         48000, 224000, MPEGSystemEncoder_StreamType_MPEG2_Program, TKind::HD, 6},
        {"MPEG2_HD1080.mcf", "MPEG-2 HD 1080 (MPEG-2 1920x1080 29.97fps CQ_VBR quality 65)",
         MPEGVideoEncoder_StreamType_MPEG2, 1920, 1080, 4, 3, 80000000, 1222656, 15,
         MPEGVideoFormat_Component, 48000, 224000, MPEGSystemEncoder_StreamType_MPEG2_Program, TKind::HD, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Loaded over a configuration that differs everywhere that matters.
        TMPEGConfig t;
        // Values that no template asks for: a P count of 9 would give a wrong picture count, and a
        // locked width would fail the plain rows. Passing therefore shows that loading replaces
        // both the values and the locks.
        t.Video.GOP_P_FrameCount = 9;
        t.Video.Width_ReadOnly = true;
        LoadMPEGConfigFromFile(t, kTemplateDir + c.file);
        const auto& v = t.Video;
        EXPECT_EQ(t.GetSummaryText(), c.summary);
        EXPECT_EQ(v.StreamType, c.video);
        EXPECT_EQ(v.Width, c.width);
        EXPECT_EQ(v.Height, c.height);
        EXPECT_EQ(v.FrameRate, c.frameRate);
        EXPECT_EQ(v.AspectRatio, c.aspect);
        EXPECT_EQ(v.MaxBitRate, c.maxRate);
        EXPECT_EQ(v.VBVBufferSize, c.vbv);
        // Every buffer size must be a whole number of 2048-byte units. The plain templates' 0 also
        // passes this test.
        EXPECT_EQ(v.VBVBufferSize % 2048, 0);
        // Picture count per GOP: each anchor but the last is followed by B pictures, so the B
        // count is multiplied by P + 1. For example, DVD PAL gives 1 + 3 + 2 × 4 = 12.
        EXPECT_EQ(v.GOP_I_FrameCount + v.GOP_P_FrameCount + v.GOP_B_FrameCount * (1 + v.GOP_P_FrameCount),
                  c.gopFrames);
        EXPECT_EQ(v.VideoFormat, c.videoFormat);
        EXPECT_EQ(t.Audio.StreamType, MPEGAudioEncoder_StreamType_MPEG1_Layer2);
        EXPECT_EQ(t.Audio.SamplingFrequency, c.sampling);
        EXPECT_EQ(t.Audio.BitRate(), c.audioRate);
        EXPECT_EQ(t.System.StreamType, c.system);
        EXPECT_EQ(t.OutputStreamType, MPEG_OutputStreamType_System_VideoAudio);
        // Disc formats fix their picture and stream formats; the high-definition
        // ones only their frame, into which every source is fitted; the plain
        // ones fix nothing.
        const bool disc = c.kind == TKind::Disc;
        EXPECT_EQ(v.Width_ReadOnly, c.kind != TKind::Plain);
        EXPECT_EQ(v.Height_ReadOnly, c.kind != TKind::Plain);
        EXPECT_EQ(v.FrameRate_ReadOnly, disc);
        EXPECT_EQ(v.VBVBufferSize_ReadOnly, disc);
        EXPECT_EQ(t.Audio.SamplingFrequency_ReadOnly, disc);
        EXPECT_EQ(t.System.StreamType_ReadOnly, disc);
        EXPECT_FALSE(t.OutputStreamType_ReadOnly);
        if (c.video == MPEGVideoEncoder_StreamType_MPEG2) {
            EXPECT_TRUE(v.CheckProfile_and_Level);
            EXPECT_EQ(v.Profile, 4);
            EXPECT_EQ(v.Level, c.level);
            // True for the disc rows, which lock all three through SetMPEG2Disc. False for the
            // MPEG-2 plain and HD rows, where at least one of them is open.
            EXPECT_EQ(v.Profile_ReadOnly && v.Level_ReadOnly && v.YUVFormat_ReadOnly, disc);
        }
        // For Super Video-CD, 2520000 is not above 2520000; for DVD, 8000000 is below 9800000. HD
        // peaks of 18 and 25 Mbit/s sit under 60 and 80.
        if (c.video == MPEGVideoEncoder_StreamType_MPEG2 && c.kind != TKind::Plain)
            EXPECT_LE(v.AVBR_MaxBitRate, v.MaxBitRate);
        if (c.kind == TKind::HD) {
            for (int rate : {v.CBR_BitRate, v.VBR_AvgBitRate, v.VBR_MaxBitRate, v.MVBR_MaxBitRate,
                             v.AVBR_MaxBitRate, v.CQ_MaxBitRate})
                EXPECT_LE(rate, v.MaxBitRate);
            // The level's own limits, and a bit rate at the size well above what
            // standard definition gets.
            const TMPEGProfileLevelInfo level = LookupProfileLevel(v.Profile, v.Level);
            // For HD 720 at Main Profile, High-1440 Level, this expects 60 × 1000000 and a buffer
            // of 896 × 1024 bytes from the level table.
            EXPECT_EQ(v.MaxBitRate, level.MaxBitRateMbps * 1000000);
            EXPECT_EQ(v.VBVBufferSize, level.MaxVBVKB * 1024);
            EXPECT_GE(v.AVBR_MaxBitRate, 18000000);
            EXPECT_LE(v.AVBR_MaxBitRate, 25000000);
        }
    }
    // Video-CD fixes its bit rates and stereo sound too.
    TMPEGConfig vcd = LoadTemplate("VideoCD_PAL.mcf");
    // Both are Video-CD's extra locks from VideoCD(); the PAL file stands for the pair.
    EXPECT_TRUE(vcd.Video.RateControlMode_ReadOnly && vcd.Video.AspectRatio_ReadOnly);
    EXPECT_TRUE(vcd.Audio.BitRate_ReadOnly && vcd.Audio.ChannelMode_ReadOnly && vcd.Audio.CantUseMono);
}

// A shipped template must be encodable as it stands, whichever rate-control
// mode the user picks (the disc templates lock the buffer size).
TEST(Templates, PassTheVideoEncodersChecks) {
    // Loops over every template and every rate-control mode, from CBR to Realtime_CQ inclusive,
    // walked as integers. The template's own rate mode is replaced in each pass.
    for (const auto& [name, config] : Templates()) {
        for (int mode = MPEGVideoEncoder_RateControlMode_CBR;
             mode <= MPEGVideoEncoder_RateControlMode_Realtime_CQ; ++mode) {
            SCOPED_TRACE(name + " mode " + std::to_string(mode));
            // Reloaded on each pass, so the only difference from the shipped file is the mode
            // being tried.
            TMPEGConfig c = LoadTemplate(name);
            c.Video.RateControlMode = static_cast<TMPEGVideoEncoder_RateControlMode>(mode);
            TMPEGVideoEncoderParams params = MakeVideoEncoderParams(c, true);
            EXPECT_NO_THROW(CheckParams(params));
        }
    }
}

// The high-definition templates take the source's frame rate: every rate their
// level carries at their size passes, the faster ones are refused by the level.
TEST(Templates, HighDefinitionFrameRates) {
    // admitted lists frame rate codes that must pass the encoder's check at the template's level;
    // refused lists codes that must be rejected with the level's message.
    struct Case {
        const char* file;
        std::vector<int> admitted, refused; // FrameRate values: codes 1..8
    } cases[] = {
        {"MPEG2_HD720.mcf", {1, 2, 3, 4, 5, 6}, {7, 8}},  // 59.94 and 60 fps need High Level
        {"MPEG2_HD1080.mcf", {1, 2, 3, 4, 5}, {6, 7, 8}}, // High Level ends at 30 fps
    };
    for (const Case& c : cases) {
        for (int mode = MPEGVideoEncoder_RateControlMode_CBR;
             mode <= MPEGVideoEncoder_RateControlMode_Realtime_CQ; ++mode) {
            for (int rate : c.admitted) {
                SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(mode) + " rate " +
                             std::to_string(rate));
                TMPEGConfig t = LoadTemplate(c.file);
                t.Video.RateControlMode = static_cast<TMPEGVideoEncoder_RateControlMode>(mode);
                t.Video.FrameRate = rate;
                TMPEGVideoEncoderParams params = MakeVideoEncoderParams(t, true);
                EXPECT_NO_THROW(CheckParams(params));
            }
            for (int rate : c.refused) {
                SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(mode) + " rate " +
                             std::to_string(rate));
                TMPEGConfig t = LoadTemplate(c.file);
                t.Video.RateControlMode = static_cast<TMPEGVideoEncoder_RateControlMode>(mode);
                t.Video.FrameRate = rate;
                TMPEGVideoEncoderParams params = MakeVideoEncoderParams(t, true);
                // Reaching ADD_FAILURE means the check accepted a rate the level should refuse.
                // Any exception counts only if its text is exactly the level's refusal.
                try {
                    CheckParams(params);
                    ADD_FAILURE() << "taken";
                } catch (const std::exception& e) {
                    EXPECT_STREQ(e.what(), "This image sampling rate is not allowed at the selected level");
                }
                // High Level carries 720p at 59.94 and 60 fps.
                if (t.Video.Height == 720) {
                    // For the 720 template, the refused rates must pass once the level is raised.
                    // That shows they were refused by the level, not by the size or the mode. The
                    // 1080 template has no such retry.
                    t.Video.Level = MPEGLevel_High;
                    TMPEGVideoEncoderParams high = MakeVideoEncoderParams(t, true);
                    EXPECT_NO_THROW(CheckParams(high));
                }
            }
        }
    }
}

// The encoders' parameter records as a job's encode gets them.
#include <gtest/gtest.h>

#include "app/job/EncoderParamsFromConfig.h"

namespace larkeen {
namespace {

// Each rate-control mode fills only the bit-rate fields it uses and leaves the rest 0: CBR takes
// CBR_BitRate, two-pass VBR its average, maximum and minimum, and the other modes their own
// maximum, minimum and quality.
TEST(EncoderParamsFromJob, VideoRecordPerModeAndStreamType) {
    struct Case {
        TMPEGVideoEncoder_StreamType stream;
        TMPEGSystemEncoder_StreamType system;
        TMPEGVideoEncoder_RateControlMode mode;
        int32_t bitRate, maxBitRate, minBitRate;
        double quality, factorP;
        bool svcd;
    };
    const Case cases[] = {
        {MPEGVideoEncoder_StreamType_MPEG1, MPEGSystemEncoder_StreamType_MPEG1,
         MPEGVideoEncoder_RateControlMode_CBR, 1000000, 0, 0, 0, 0, false},
        {MPEGVideoEncoder_StreamType_MPEG2, MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR,
         MPEGVideoEncoder_RateControlMode_VBR_2PASS, 2000000, 3000000, 400000, 0, 0, true},
        {MPEGVideoEncoder_StreamType_MPEG2, MPEGSystemEncoder_StreamType_MPEG2_Program,
         MPEGVideoEncoder_RateControlMode_VBR_Manual, 0, 5000000, 0, 0, 1 / 1.25, false},
        {MPEGVideoEncoder_StreamType_MPEG1, MPEGSystemEncoder_StreamType_MPEG1_VBR,
         MPEGVideoEncoder_RateControlMode_VBR_Auto, 0, 6000000, 800000, 60, 0, false},
        {MPEGVideoEncoder_StreamType_MPEG2, MPEGSystemEncoder_StreamType_MPEG2_Program,
         MPEGVideoEncoder_RateControlMode_Realtime_CQ, 0, 7000000, 0, 70, 1 / 2.0, false},
    };
    // Every mode's fields hold distinct values, so a record that read the wrong field would show
    // it.
    TMPEGEncodeJob job;
    TMPEGVideoConfig& v = job.MPEG.Video;
    v.CBR_BitRate = 1000000;
    v.VBR_AvgBitRate = 2000000;
    v.VBR_MaxBitRate = 3000000;
    v.VBR_MinBitRate = 400000;
    v.MVBR_MaxBitRate = 5000000;
    // The expected P factors match 1 / (1 + P / 100): 25 gives 1 / 1.25 and 100 gives 1 / 2.
    v.MVBR_Quality_P = 25;
    v.AVBR_Quality = 60;
    v.AVBR_MaxBitRate = 6000000;
    v.AVBR_MinBitRate = 800000;
    v.CQ_Quality = 70;
    v.CQ_Quality_P = 100;
    v.CQ_MaxBitRate = 7000000;
    // YUVFormat, DC_prec and Interlace reach only MPEG-2 records; MPEG-1 records get 1, 0 and
    // false instead.
    v.YUVFormat = 2;
    v.DC_prec = 1;
    v.Interlace = true;
    job.Source().Video.TopFieldFirst = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        v.StreamType = c.stream;
        v.RateControlMode = c.mode;
        job.MPEG.System.StreamType = c.system;
        const TMPEGVideoEncoderParams p = VideoEncoderParamsFromJob(job);
        const bool mpeg2 = c.stream == MPEGVideoEncoder_StreamType_MPEG2;
        EXPECT_EQ(p.BitRate, c.bitRate);
        EXPECT_EQ(p.MaxBitRate, c.maxBitRate);
        EXPECT_EQ(p.MinBitRate, c.minBitRate);
        EXPECT_EQ(p.Quality, c.quality);
        EXPECT_DOUBLE_EQ(p.QualityFactor_P, c.factorP);
        // SuperVideoCD is set only by the MPEG-2 Super Video CD VBR system type.
        EXPECT_EQ(p.SuperVideoCD, c.svcd);
        EXPECT_EQ(p.YUVFormat, mpeg2 ? 2 : 1);
        EXPECT_EQ(p.DC_prec, mpeg2 ? 1 : 0);
        EXPECT_EQ(p.Interlace, mpeg2);
        EXPECT_TRUE(p.TopFieldFirst);
        // In every mode the pipeline stays off and no analysis threads are asked for.
        EXPECT_EQ(p.UseEncodePipeline, false);
        EXPECT_EQ(p.AnalysisThreadCount, 0);
    }
}

TEST(EncoderParamsFromJob, AudioRecordAndSystemType) {
    TMPEGConfig config;
    TMPEGAudioConfig& a = config.Audio;
    a.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer1;
    a.SamplingFrequency = 32000;
    a.ChannelMode = 3;
    a.SetBitRate(128000);
    // OriginalFlag and PrivateFlag are never set here and come out false, while the other fields
    // copy through.
    a.CalcCRC = a.CopyrightFlag = true;
    a.EmphasisType = 1;
    const TMPEGAudioEncoderParams p = AudioEncoderParamsFromConfig(a);
    EXPECT_EQ(p.StreamType, MPEGAudioEncoder_StreamType_MPEG1_Layer1);
    EXPECT_EQ(p.SamplingFrequency, 32000);
    EXPECT_EQ(p.ChannelMode, 3);
    EXPECT_EQ(p.BitRate, 128000);
    EXPECT_TRUE(p.CalcCRC);
    EXPECT_FALSE(p.OriginalFlag);
    EXPECT_TRUE(p.CopyrightFlag);
    EXPECT_FALSE(p.PrivateFlag);
    EXPECT_EQ(p.EmphasisType, 1);

    // The system type set here must reach only the System outputs; the elementary video-only and
    // audio-only outputs report 0.
    config.System.StreamType = MPEGSystemEncoder_StreamType_MPEG1_VideoCD;
    const struct {
        TMPEGConfig_OutputStreamType output;
        uint8_t system;
        bool video, audio;
    } cases[] = {
        {MPEG_OutputStreamType_VideoOnly, 0, true, false},
        {MPEG_OutputStreamType_AudioOnly, 0, false, true},
        {MPEG_OutputStreamType_System_VideoOnly, MPEGSystemEncoder_StreamType_MPEG1_VideoCD, true, false},
        {MPEG_OutputStreamType_System_AudioOnly, MPEGSystemEncoder_StreamType_MPEG1_VideoCD, false, true},
        {MPEG_OutputStreamType_System_VideoAudio, MPEGSystemEncoder_StreamType_MPEG1_VideoCD, true, true},
    };
    // The output type alone decides whether the output has video and audio.
    for (const auto& c : cases) {
        config.OutputStreamType = c.output;
        EXPECT_EQ(SystemStreamTypeFromConfig(config), c.system) << int(c.output);
        EXPECT_EQ(OutputHasVideo(config), c.video) << int(c.output);
        EXPECT_EQ(OutputHasAudio(config), c.audio) << int(c.output);
    }
}

} // namespace
} // namespace larkeen

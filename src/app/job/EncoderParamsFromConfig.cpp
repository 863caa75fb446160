/*
 * Builds the encoders' parameter records and the output's stream choices from a job's MPEG
 * configuration. MakeVideoEncoderParams copies the video settings, replacing the MPEG-2-only ones
 * with fixed values when the stream is not MPEG-2, and fills only the rate fields that the chosen
 * rate-control mode reads. VideoEncoderParamsFromJob supplies the field order of the job's video
 * source. The audio record is a plain field copy, and the system stream type and the OutputHas
 * checks decide by OutputStreamType alone.
 */
#include "app/job/EncoderParamsFromConfig.h"

#include <algorithm>

namespace larkeen {

namespace {

// 1 / max(0.01, q / 100 + 1): the share a P or B picture gets relative to I.
double QualityFactor(double q) {
    // Example: q = 50 gives 1 / 1.5 ≈ 0.667 and q = 0 gives 1. At q = -99 or below the divisor is
    // clamped to 0.01, so the factor never exceeds 100, and q = -100 never divides by zero.
    return 1.0 / std::max(0.01, q / 100.0 + 1.0);
}

} // namespace

TMPEGVideoEncoderParams MakeVideoEncoderParams(const TMPEGConfig& config, bool topFieldFirst) {
    const TMPEGVideoConfig& v = config.Video;
    const bool mpeg2 = v.StreamType == MPEGVideoEncoder_StreamType_MPEG2;
    TMPEGVideoEncoderParams p;

    if (config.System.EnableCommentText) p.Comment = CutVideoEncoderComment(config.System.CommentText);
    p.StreamType = v.StreamType;
    p.Width = v.Width;
    p.Height = v.Height;
    // Without MPEG-2, YUVFormat is fixed to 1 and DC_prec to 0, and interlace and 3:2 pulldown are
    // off whatever the configuration says.
    p.YUVFormat = mpeg2 ? v.YUVFormat : 1;
    p.DC_prec = mpeg2 ? v.DC_prec : 0;
    p.Interlace = mpeg2 && v.Interlace;
    p.PullDown32 = mpeg2 && v.PullDown32;
    p.TopFieldFirst = topFieldFirst;
    p.FrameRate = v.FrameRate;
    p.AspectRatio = v.AspectRatio;

    p.RateControlMode = v.RateControlMode;
    // Every rate field is cleared first, so each case below sets only what its mode uses. A mode
    // that is not listed leaves all of them at 0.
    p.BitRate = p.MaxBitRate = p.MinBitRate = 0;
    p.EnablePadding = false;
    p.Quality = p.QualityFactor_P = p.QualityFactor_B = 0;
    switch (v.RateControlMode) {
    case MPEGVideoEncoder_RateControlMode_CBR:
    case MPEGVideoEncoder_RateControlMode_Realtime_CBR:
        p.BitRate = v.CBR_BitRate;
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_2PASS:
        p.BitRate = v.VBR_AvgBitRate;
        p.MaxBitRate = v.VBR_MaxBitRate;
        p.MinBitRate = v.VBR_MinBitRate;
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_Manual:
        p.MaxBitRate = v.MVBR_MaxBitRate;
        p.QualityFactor_P = QualityFactor(v.MVBR_Quality_P);
        p.QualityFactor_B = QualityFactor(v.MVBR_Quality_B);
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_Auto:
        p.MaxBitRate = v.AVBR_MaxBitRate;
        p.MinBitRate = v.AVBR_MinBitRate;
        p.EnablePadding = v.AVBR_EnablePadding;
        p.Quality = v.AVBR_Quality;
        break;
    case MPEGVideoEncoder_RateControlMode_CQ:
    case MPEGVideoEncoder_RateControlMode_Realtime_CQ:
        p.MaxBitRate = v.CQ_MaxBitRate;
        p.Quality = v.CQ_Quality;
        p.QualityFactor_P = QualityFactor(v.CQ_Quality_P);
        p.QualityFactor_B = QualityFactor(v.CQ_Quality_B);
        break;
    }
    p.VBVBufferSize = v.VBVBufferSize;
    p.RateModelScale = 1.0;
    p.RateModel = v.RateModel;

    p.GOP_SeqHeaderInterval = v.GOP_SeqHeaderInterval;
    p.GOP_I_FrameCount = v.GOP_I_FrameCount;
    p.GOP_P_FrameCount = v.GOP_P_FrameCount;
    p.GOP_B_FrameCount = v.GOP_B_FrameCount;
    p.GOP_BitStreamForEdit = v.GOP_BitStreamForEdit;
    p.QuantizeMatrix_Intra = v.QuantizeMatrix_Intra;
    p.QuantizeMatrix_NonIntra = v.QuantizeMatrix_NonIntra;
    // With QuantizeMode off the factor is 1.0. With it on, a value of 25 gives 1 - 0.25 = 0.75.
    p.RoundingFactor_Intra = v.QuantizeMode ? 1.0 - v.QuantizeModeVal_Intra / 100.0 : 1.0;
    p.RoundingFactor_NonIntra = v.QuantizeMode ? 1.0 - v.QuantizeModeVal_NonIntra / 100.0 : 1.0;

    p.CheckProfile_and_Level = v.CheckProfile_and_Level;
    p.Profile = v.Profile;
    p.Level = v.Level;
    p.VideoFormat = v.VideoFormat;
    p.MotionSearchSpeed = v.MotionSearchSpeed;
    p.MotionSearch_AlwaysHalfPel = v.MotionSearch_AlwaysHalfPel;
    p.UseFloatDCT = v.UseFloatDCT;
    // This is set from System.StreamType even when OutputStreamType is an elementary stream.
    p.SuperVideoCD = config.System.StreamType == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
    return p;
}

TMPEGVideoEncoderParams VideoEncoderParamsFromJob(const TMPEGEncodeJob& job) {
    // The field order comes from job.Source().Video, and everything else comes from job.MPEG.
    return MakeVideoEncoderParams(job.MPEG, job.Source().Video.TopFieldFirst);
}

TMPEGAudioEncoderParams AudioEncoderParamsFromConfig(const TMPEGAudioConfig& audio) {
    TMPEGAudioEncoderParams p;
    p.StreamType = audio.StreamType;
    p.SamplingFrequency = audio.SamplingFrequency;
    p.ChannelMode = audio.ChannelMode;
    p.BitRate = audio.BitRate();
    p.CalcCRC = audio.CalcCRC;
    p.OriginalFlag = audio.OriginalFlag;
    p.CopyrightFlag = audio.CopyrightFlag;
    p.PrivateFlag = audio.PrivateFlag;
    p.EmphasisType = audio.EmphasisType;
    return p;
}

uint8_t SystemStreamTypeFromConfig(const TMPEGConfig& config) {
    // Only the three system output types return the configured stream type. Elementary outputs get
    // 0, which the data reader reports as not a system output.
    switch (config.OutputStreamType) {
    case MPEG_OutputStreamType_System_VideoOnly:
    case MPEG_OutputStreamType_System_AudioOnly:
    case MPEG_OutputStreamType_System_VideoAudio:
        return config.System.StreamType;
    default:
        return 0;
    }
}

bool OutputHasVideo(const TMPEGConfig& config) {
    // Elementary video-only output and the two system types that carry video count here. The
    // audio-only types do not.
    return config.OutputStreamType == MPEG_OutputStreamType_VideoOnly ||
           config.OutputStreamType == MPEG_OutputStreamType_System_VideoOnly ||
           config.OutputStreamType == MPEG_OutputStreamType_System_VideoAudio;
}

bool OutputHasAudio(const TMPEGConfig& config) {
    return config.OutputStreamType == MPEG_OutputStreamType_AudioOnly ||
           config.OutputStreamType == MPEG_OutputStreamType_System_AudioOnly ||
           config.OutputStreamType == MPEG_OutputStreamType_System_VideoAudio;
}

} // namespace larkeen

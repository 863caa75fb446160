/*
 * Turns a job's configuration into encoder parameters. Video settings are passed on together with
 * the source's field order, and audio settings are copied field by field. The output stream type
 * decides whether there is a system stream and which elementary streams it carries.
 */
#include "app/VideoEncoderParamsFromConfig.h"

namespace larkeen {

TMPEGVideoEncoderParams VideoEncoderParamsFromJob(const TMPEGEncodeJob& job) {
    return MakeVideoEncoderParams(job.MPEG, job.Source().Video.TopFieldFirst);
}

TMPEGAudioEncoderParams AudioEncoderParamsFromConfig(const TMPEGAudioConfig& audio) {
    TMPEGAudioEncoderParams p;
    p.StreamType = audio.StreamType;
    p.SamplingFrequency = audio.SamplingFrequency;
    p.ChannelMode = audio.ChannelMode;
    // The bit rate comes from the configuration's BitRate() rather than from a stored field.
    p.BitRate = audio.BitRate();
    p.CalcCRC = audio.CalcCRC;
    p.OriginalFlag = audio.OriginalFlag;
    p.CopyrightFlag = audio.CopyrightFlag;
    p.PrivateFlag = audio.PrivateFlag;
    p.EmphasisType = audio.EmphasisType;
    return p;
}

uint8_t SystemStreamTypeFromConfig(const TMPEGConfig& config) {
    switch (config.OutputStreamType) {
    case MPEG_OutputStreamType_System_VideoOnly:
    case MPEG_OutputStreamType_System_AudioOnly:
    case MPEG_OutputStreamType_System_VideoAudio:
        return config.System.StreamType;
    // Outputs that are not system streams have no system stream type, given as 0.
    default:
        return 0;
    }
}

bool OutputHasVideo(const TMPEGConfig& config) {
    // A combined video and audio system stream counts for both video and audio.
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

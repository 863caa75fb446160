// The encoders' parameter records for an encode of a job: the video record
// from the video configuration and the source's field order, the audio
// record from the audio configuration, and the multiplexer's stream type.
#pragma once

#include <cstdint>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"
#include "app/config/MPEGConfig.h"
#include "app/job/MPEGEncodeJob.h"

namespace larkeen {

// The record for an encode of `config`. topFieldFirst is the video source's
// field order. The pipeline fields stay 0 and the comment holds only the
// user's comment: the encode driver completes both.
TMPEGVideoEncoderParams MakeVideoEncoderParams(const TMPEGConfig& config, bool topFieldFirst);

// The video record of the job's configuration with the field order of its
// (first) video source. The pipeline words stay 0 and the comment holds only
// the user's text: the encode driver completes both.
TMPEGVideoEncoderParams VideoEncoderParamsFromJob(const TMPEGEncodeJob& job);

TMPEGAudioEncoderParams AudioEncoderParamsFromConfig(const TMPEGAudioConfig& audio);

// System.StreamType when the output is one of the three system-stream types,
// else 0 (elementary streams).
uint8_t SystemStreamTypeFromConfig(const TMPEGConfig& config);

// True when the output carries video / audio.
bool OutputHasVideo(const TMPEGConfig& config);
bool OutputHasAudio(const TMPEGConfig& config);

} // namespace larkeen

// The FFmpeg side of TFFPicture, for the files of this folder.
#pragma once

#include "platform/ffmpeg/FFPicture.h"
#include "platform/ffmpeg/FFmpegInternal.h"

namespace larkeen {

struct TFFPicture::TImpl {
    ffmpeg::TFramePtr Frame;
};

// Takes a new reference to the frame's buffers.
TFFPicture MakePicture(const AVFrame& frame);

} // namespace larkeen

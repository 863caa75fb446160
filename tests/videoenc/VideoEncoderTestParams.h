// What the video encoder tests share: a small 352x240 encode at 29.97 fps
// with GOP 1/4/2, the run of an encoder's passes, and the check for buffer
// messages in a log.
#pragma once

#include <string>
#include <vector>

#include "MPEGEncoder/video/VideoEncoderParams.h"

namespace larkeen::test {

// Runs an encoder's passes: the analysis pass when the mode needs one, then
// the coding pass. feed(analysis) hands the encoder every frame of a pass.
template <class TEncoder, class TFeed>
void RunEncoderPasses(TEncoder& enc, TFeed&& feed) {
    if (enc.NeedsAnalysis()) {
        enc.BeginAnalysis();
        feed(true);
        enc.EndAnalysis();
    }
    enc.Start();
    feed(false);
    enc.Finish();
}

inline TMPEGVideoEncoderParams SmallVideoParams(bool mpeg2, TMPEGVideoEncoder_RateControlMode mode) {
    TMPEGVideoEncoderParams p;
    p.StreamType = mpeg2 ? MPEGVideoEncoder_StreamType_MPEG2 : MPEGVideoEncoder_StreamType_MPEG1;
    p.Width = 352;
    p.Height = 240;
    p.FrameRate = 4;
    p.AspectRatio = mpeg2 ? 2 : 12;
    p.RateControlMode = mode;
    p.BitRate = 1500000;
    p.MaxBitRate = 2500000;
    p.MinBitRate = 0;
    p.Quality = 60;
    p.QualityFactor_P = 1 / 1.1;
    p.QualityFactor_B = 1 / 1.2;
    p.CheckProfile_and_Level = false;
    p.GOP_I_FrameCount = 1;
    p.GOP_P_FrameCount = 4;
    p.GOP_B_FrameCount = 2;
    return p;
}

// A "VBV buffer underflow" or "VBV buffer overflow" line.
inline bool HasVBVMessage(const std::vector<std::string>& log) {
    for (const auto& line : log)
        if (line.rfind("VBV buffer underflow", 0) == 0 || line.rfind("VBV buffer overflow", 0) == 0)
            return true;
    return false;
}

} // namespace larkeen::test

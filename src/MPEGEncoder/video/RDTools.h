// Which rate-distortion tools a stream uses, from its rate model and speed:
// the Standard model none; the Adaptive model trellis quantisation and the
// macroblock mode choice by real bits at Slow and HighCQ. (At Normal the
// trellis costs about 40 % more time, which Normal's budget - ffmpeg's
// default speed - does not allow.)
#pragma once

#include <cstdint>

#include "MPEGEncoder/video/VideoEncoderParams.h"

namespace larkeen {

struct TMPEGVideoRDTools {
    bool Trellis = false;
    bool ModeDecision = false;
};

inline TMPEGVideoRDTools RDToolsFor(const TMPEGVideoEncoderParams& p) {
    TMPEGVideoRDTools t;
    if (p.RateModel != MPEGVideoEncoder_RateModel_Adaptive) return t;
    t.Trellis = p.MotionSearchSpeed >= MPEGVideoEncoder_MotionSearchSpeed_Slow;
    t.ModeDecision = p.MotionSearchSpeed >= MPEGVideoEncoder_MotionSearchSpeed_Slow;
    return t;
}

// Lagrange multiplier of the block coding, in squared coefficient units per
// bit, for a quantiser step (2..62 in MPEG-1, 1..112 in MPEG-2). The factor
// was tuned on camera footage at Video-CD and DVD rates.
constexpr double TrellisLambdaFactor = 0.16;
inline double TrellisLambda(int32_t quantiserStep) {
    return TrellisLambdaFactor * double(quantiserStep) * double(quantiserStep);
}

} // namespace larkeen

// The video encoder's macroblock decision for one picture: intra or a
// zero-vector prediction from the references, with the measures the rate
// control weighs.
#pragma once

#include <cstdint>
#include <span>

#include "MPEGEncoder/MPEGEncoder_FuncSet.h"
#include "MPEGEncoder/MPEGVideo_SyntaxState.h"

namespace larkeen {

struct TMPEGVideoDecisionInput {
    uint8_t Type = MPEGVideoPictureType_I;
    bool Copy = false;
    TMPEGVideoEncoder_YUVImage Current;
    TMPEGVideoEncoder_YUVImage Forward;  // source picture of the forward reference
    TMPEGVideoEncoder_YUVImage Backward; // source picture of the backward reference
    std::span<TMPEGVideoMacroblock> Macroblocks;
};

struct TMPEGVideoDecisionResult {
    uint8_t FCode[2][2] = {{15, 15}, {15, 15}};
    double IntraActivitySum = 0;
    double ActivitySum = 0;
};

TMPEGVideoDecisionResult DecideZeroMotion(const TMPEGVideoStreamState& stream,
                                          const TMPEGEncoderFuncSet& funcs,
                                          const TMPEGVideoDecisionInput& input);

} // namespace larkeen

// The macroblock decision of one picture: motion search against its
// references, the choice between intra, forward, backward and bidirectional
// prediction (and for interlaced streams between frame and field motion and
// frame and field DCT), the measures the rate control weighs, the moving
// flags and the picture's f_codes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/video/Macroblock.h"
#include "MPEGEncoder/video/Motion.h"
#include "MPEGEncoder/video/SyntaxState.h"
#include "MPEGEncoder/video/VideoEncoderParams.h"

namespace larkeen {

// One picture to decide. The buffers hold the source pictures (the search
// never sees reconstructions); a reference the picture type does not use is
// ignored.
struct TMPEGVideoDecisionPicture {
    uint8_t Type = MPEGVideoPictureType_I;
    // Code every macroblock as an exact copy of the forward reference.
    bool Copy = false;
    const TMotionSearchBuffer* Current = nullptr;
    const TMotionSearchBuffer* Forward = nullptr;
    const TMotionSearchBuffer* Backward = nullptr;
    // MBWidth * MBHeight records in raster order; the decision and the
    // measures are overwritten, the rest is left alone.
    std::span<TMPEGVideoMacroblock> Macroblocks;
    // For the predictive search of the Adaptive model: the decided records
    // of an anchor picture analysed before this one (the backward reference
    // of a B picture, the forward reference of a P picture) and, per
    // direction, the factor that turns their forward vectors into this
    // picture's. Empty when there is none.
    std::span<const TMPEGVideoMacroblock> Colocated;
    double ColocatedScale[2] = {1.0, -1.0};
};

struct TMPEGVideoPictureAnalysis {
    // [forward, backward][horizontal, vertical]; 15 for a direction the
    // picture type does not use.
    uint8_t FCode[2][2] = {{15, 15}, {15, 15}};
    // Sums over the macroblocks of ActivityMax, ActivityMin, ActivityMean
    // and IntraActivityMean.
    double ActivityMaxSum = 0;
    double ActivityMinSum = 0;
    double ActivityMeanSum = 0;
    double IntraActivityMeanSum = 0;
    int32_t IntraMacroblocks = 0;
    int32_t MovingMacroblocks = 0;
};

class TMPEGVideoMacroblockDecision {
public:
    // params as CheckParams left them; the kernels are copied.
    TMPEGVideoMacroblockDecision(const TMPEGVideoEncoderParams& params, const TMotionKernels& kernels);

    // Field prediction and field DCT are in use (interlaced MPEG-2).
    bool Interlaced() const { return interlaced_; }
    TMotionSearchBufferKind BufferKind() const { return bufferKind_; }
    // The search buffer of a source picture, built once and shared by every
    // picture that searches in it or from it.
    std::shared_ptr<const TMotionSearchBuffer> CreateBuffer(const TMPEGVideoEncoder_YUVImage& picture,
                                                            bool bPicture) const;

    // Decides every macroblock of the picture. May run for several pictures
    // at once on different threads.
    TMPEGVideoPictureAnalysis Decide(const TMPEGVideoDecisionPicture& picture) const;

private:
    struct TContext;
    void DecideProgressive(TContext& c, TMPEGVideoMacroblock& mb, int32_t x, int32_t y) const;
    void DecideInterlaced(TContext& c, TMPEGVideoMacroblock& mb, int32_t x, int32_t y) const;

    TMPEGVideoEncoderParams params_;
    TMotionKernels kernels_;
    bool mpeg2_;
    bool interlaced_;
    bool predictive_; // the Adaptive model's search, which takes hints
    TMotionSearchBufferKind bufferKind_;
};

// f_code for the largest |component| of a direction: components up to 14 give
// 1, up to 30 give 2, up to 62 give 3, ...
int32_t MotionFCode(int32_t largestComponent);

} // namespace larkeen

// The predictive motion search of the Adaptive rate model. Instead of a
// coarse search on reduced pictures it starts from the vectors that are
// likely right already (the neighbours' vectors, the co-located vector of
// the previous anchor picture, the vector the stream codes against, the zero
// vector), all measured at full resolution, refines the best of them with a
// small hexagon or diamond pattern and ends with half-pel steps. Every
// decision weighs the vector's cost in bits against the matching cost:
// SAD + lambda * bits(vector - predictor), with the motion_code lengths of
// the stream.
//
// Vectors stay within MotionPredictiveRange pixels of the macroblock, the
// largest reach of the other searches, so pictures keep the f_codes they
// have always had at most.
#pragma once

#include <cstdint>
#include <vector>

#include "MPEGEncoder/video/Motion.h"

namespace larkeen {

// Full-pel reach of the predictive search around the macroblock, both ways
// and both axes (frame rows for field vectors).
constexpr int32_t MotionPredictiveRange = 40;

// Bits of one vector component's difference to its predictor (half-pels),
// motion_code and motion_residual at the smallest f_code that codes it.
int32_t MotionVectorDeltaBits(int32_t delta);

// Effort of one speed.
struct TMotionPredictiveSet {
    bool Hexagon;            // the large pattern first (else the small diamond alone)
    int32_t Iterations;      // moves of the pattern at most
    bool Square;             // finish with the eight neighbours (else the four)
    bool SecondRound;        // refine the runner-up start as well
    bool BothParitiesAround; // field search: refine in the other parity too
};

TMotionPredictiveSet MotionPredictiveSet(TMPEGVideoEncoder_MotionSearchSpeed speed);

class TMotionSearch_Predictive : public TMotionSearch {
public:
    TMotionSearch_Predictive(const TMotionKernels& kernels, const TMotionSearchBuffer& reference,
                             const TMotionSearchBuffer& current, const TMPEGVideoEncoderParams& params,
                             const TMotionPredictiveSet& set);
    TMotionSearchBufferKind BufferKind() const override { return TMotionSearchBufferKind::Plain; }
    void SetHints(const TMotionSearchHints& hints) override { hints_ = hints; }
    TMotionSearchResult SearchFrame(int32_t x, int32_t y) override;
    TMotionSearchFieldsResult SearchFields(int32_t x, int32_t y) override;

private:
    // A full-pel candidate: position and its matching and total costs.
    struct TCandidate {
        int32_t X = 0, Y = 0;
        int32_t Sad = INT32_MAX;
        int32_t Total = INT32_MAX;
    };
    // The vectors this search found so far, per macroblock, as seeds for
    // the following macroblocks.
    struct TSeed {
        bool Valid = false;
        int32_t DX = 0, DY = 0; // frame half-pels
        bool FieldValid[2] = {};
        int32_t FieldDX[2] = {}, FieldDY[2] = {}; // field half-pels
        int32_t FieldSelect[2] = {};
    };

    TMotionSearchResult Frame(int32_t x, int32_t y);
    TMotionSearchResult Field(int32_t x, int32_t y, int field, const TMotionSearchResult& frame);
    const TSeed* SeedAt(int32_t mbx, int32_t mby) const;

    TMotionPredictiveSet set_;
    TSad16x16Batch fieldSad4_;
    int32_t mbWidth_, mbHeight_;
    std::vector<TSeed> seeds_;
    TMotionSearchHints hints_;
};

} // namespace larkeen

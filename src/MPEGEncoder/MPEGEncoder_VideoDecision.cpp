/*
 * Makes a zero-motion decision for every macroblock of a picture. For each 16x16 luma macroblock
 * it measures the variance of its four 8x8 blocks, and, when a reference exists, the residual
 * against the co-located reference block. It then chooses intra or prediction with a zero vector,
 * writing the choice into in.Macroblocks and summing activities into the result. FCode is set to 1
 * for each direction in use.
 */
#include "MPEGEncoder/MPEGEncoder_VideoDecision.h"

#include <algorithm>

namespace larkeen {

namespace {

struct TActivity {
    double Sum = 0, Max = 0, Min = 1e300, Total = 0;
    void Add(const TBlockStats& s) {
        // Variance is mean square minus squared mean, clamped at 0 against rounding: Sum 640 and
        // SumSq 6720 give 105 - 100 = 5.
        const double v = std::max(0.0, s.SumSq / 64.0 - (s.Sum / 64.0) * (s.Sum / 64.0));
        Sum += v;
        Max = std::max(Max, v);
        Min = std::min(Min, v);
        Total += s.SumSq;
    }
};

TActivity IntraActivity(const TMPEGEncoderFuncSet& k, const uint8_t* p, ptrdiff_t stride) {
    TActivity a;
    // b>>1 picks the block row and b&1 the column, so b=3 is 8 rows down and 8 pixels right.
    for (int b = 0; b < 4; ++b) a.Add(k.BlockVariance(p + (b >> 1) * 8 * stride + (b & 1) * 8, stride));
    return a;
}

TActivity Residual(const TMPEGEncoderFuncSet& k, const uint8_t* p, const uint8_t* ref, ptrdiff_t stride) {
    TActivity a;
    for (int b = 0; b < 4; ++b) {
        const ptrdiff_t o = (b >> 1) * 8 * stride + (b & 1) * 8;
        a.Add(k.DiffStats(p + o, ref + o, stride));
    }
    return a;
}

} // namespace

TMPEGVideoDecisionResult DecideZeroMotion(const TMPEGVideoStreamState& stream,
                                          const TMPEGEncoderFuncSet& funcs,
                                          const TMPEGVideoDecisionInput& in) {
    TMPEGVideoDecisionResult result;
    const ptrdiff_t stride = in.Current.Width();
    // A P picture can use only forward; a B picture uses backward only when no forward reference
    // is present.
    const bool forward = in.Type != MPEGVideoPictureType_I && in.Forward;
    const bool backward = in.Type == MPEGVideoPictureType_B && in.Backward;
    const int direction = forward ? MPEGVideoDirection_Forward : MPEGVideoDirection_Backward;
    const uint8_t flag = forward ? MacroblockFlag_Forward : MacroblockFlag_Backward;
    const uint8_t* ref = forward ? in.Forward.Y() : backward ? in.Backward.Y() : nullptr;
    for (int32_t i = 0; i < static_cast<int32_t>(in.Macroblocks.size()); ++i) {
        TMPEGVideoMacroblock& mb = in.Macroblocks[i];
        const uint8_t code = mb.QuantiserScaleCode;
        // Resets the macroblock but keeps its quantiser scale code.
        mb = TMPEGVideoMacroblock{};
        mb.QuantiserScaleCode = code;
        // Macroblocks are in raster order: with MBWidth 22, i=23 is row 1, column 1, offset
        // 16*stride+16.
        const ptrdiff_t offset = (i / stream.MBWidth) * 16 * stride + (i % stream.MBWidth) * 16;
        const TActivity intra = IntraActivity(funcs, in.Current.Y() + offset, stride);
        // The +1 keeps each activity at least 1, so a flat block gives 1 rather than 0.
        mb.IntraActivityMax = static_cast<float>(intra.Max + 1);
        mb.IntraActivityMin = static_cast<float>(intra.Min + 1);
        mb.IntraActivityMean = static_cast<float>(intra.Sum / 4 + 1);
        TActivity chosen = intra;
        if (ref) {
            // A copied picture takes forward prediction with no residual and zero activity; Min is
            // reset from its huge start so the stored minimum is 1.
            if (in.Copy && forward) {
                mb.Mode = MacroblockFlag_Forward;
                mb.NoResidual = true;
                chosen = TActivity{};
                chosen.Min = 0;
            } else {
                const TActivity r = Residual(funcs, in.Current.Y() + offset, ref + offset, stride);
                // Capped at 2e9 so the residual energy fits int32.
                mb.Cost = static_cast<int32_t>(std::min(r.Total, 2e9));
                // Intra is chosen only when all three hold: residual energy above 1024, above 64
                // times the summed intra variance, and intra variance below 1.1 times the residual
                // variance. Intra Sum 10, residual Total 2000 and residual Sum 20 choose intra.
                if (!(r.Total > 1024 && r.Total > 64 * intra.Sum && intra.Sum < 1.1 * r.Sum)) {
                    mb.Mode = flag;
                    mb.ResidualTotal = static_cast<int64_t>(r.Total);
                    chosen = r;
                }
            }
        }
        mb.ActivityMax = static_cast<float>(chosen.Max + 1);
        mb.ActivityMin = static_cast<float>(chosen.Min + 1);
        mb.ActivityMean = static_cast<float>(chosen.Sum / 4 + 1);
        mb.MotionType = MPEGVideoMotionType_Frame;
        mb.DCTType = MPEGVideoDCTType_Frame;
        (void)direction;
        result.IntraActivitySum += mb.IntraActivityMean;
        result.ActivitySum += mb.ActivityMean;
    }
    // Called once after all kernel calls of the loop.
    funcs.EndSimd();
    if (forward) result.FCode[0][0] = result.FCode[0][1] = 1;
    if (backward) result.FCode[1][0] = result.FCode[1][1] = 1;
    return result;
}

} // namespace larkeen

/*
 * Decides, for each macroblock of a picture, between intra coding and prediction from the forward,
 * backward or both references, with frame or field motion. Decide checks its input, fills a
 * TContext with luma pointers and one motion search per reference, then walks the macroblocks in
 * raster order. For each one it calls DecideProgressive or DecideInterlaced, which run the
 * searches, price candidate predictions that TContext packs, and may switch to the zero vector or
 * back to intra by comparing the variances that Activity computes. Apply and SetMeasures write the
 * outcome into the caller's records, while Decide sums per-picture measures and turns the largest
 * vector components into f_codes. With the adaptive rate model, Decide also tracks the stream's
 * vector predictors and hands them to each search as hints before it runs.
 */
#include "MPEGEncoder/video/MotionDecision.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace larkeen {

namespace {

// Statistics of four 8x8 blocks: the sum of their variances, the largest and
// smallest variance and the total of the squares.
struct TActivity {
    double VarSum = 0;
    double Max = 0;
    // Starts above any 8x8 variance, so the first block always replaces it.
    double Min = 2147483648.0;
    int64_t Total = 0;
};

// Variance of a block is E[x²] minus the squared mean over its 64 samples. For a block of all 10s:
// Sum 640, SumSq 6400, mean 10, variance 100 - 100 = 0. Total keeps the raw sum of squares, which
// for a residual is the energy left to code.
TActivity Activity(const TBlockStats (&s)[4]) {
    TActivity a;
    for (const TBlockStats& b : s) {
        const double mean = b.Sum / 64.0;
        const double v = b.SumSq / 64.0 - mean * mean;
        a.VarSum += v;
        a.Max = std::max(a.Max, v);
        a.Min = std::min(a.Min, v);
        a.Total += b.SumSq;
    }
    return a;
}

// A prediction: which references, frame or field motion, and the vectors.
struct TChoice {
    // Without a direction flag a choice means intra, and Build then returns null.
    uint8_t Mode = MacroblockFlag_Intra;
    uint8_t MotionType = MPEGVideoMotionType_Frame;
    TMotionSearchResult Frame[2];    // per direction
    TMotionSearchResult Field[2][2]; // [direction][current field]
    // The SAD of the chosen prediction, copied into the record by Apply.
    int32_t Cost = 0;
};

// Maps a direction index, 0 forward and 1 backward, to its mode flag.
constexpr uint8_t DirectionFlag[2] = {MacroblockFlag_Forward, MacroblockFlag_Backward};

} // namespace

// Per-picture working state, rebuilt by each Decide call. Cur and Ref share the one Stride, so a
// reference is assumed to be laid out like the current picture.
struct TMPEGVideoMacroblockDecision::TContext {
    const TMPEGEncoderFuncSet& F;
    const uint8_t* Cur;
    const uint8_t* Ref[2] = {}; // forward, backward luma (null when unused)
    ptrdiff_t Stride;
    std::unique_ptr<TMotionSearch> Search[2];

    // Packed blocks are 16x16 bytes with a row pitch of 16.
    alignas(32) uint8_t Pred[2][256]; // packed predictions per direction
    alignas(32) uint8_t Both[256];

    explicit TContext(const TMPEGEncoderFuncSet& f) : F(f) {}

    const uint8_t* CurAt(int32_t x, int32_t y) const { return Cur + y * Stride + x; }

    // Vectors are in half-pels: hx = 2x + DX locates the sample, hx >> 1 gives the whole-pel
    // column, and the low bits of hx and hy pick the interpolation kernel. Example: x = 16 and DX
    // = -3 give hx = 29, so the source column is 14 with a horizontal half step (case 2 when DY is
    // even).
    void PackFrame(uint8_t* dst, int d, int32_t x, int32_t y, const TMotionSearchResult& r) const {
        const int32_t hx = 2 * x + r.DX, hy = 2 * y + r.DY;
        const uint8_t* src = Ref[d] + (hy >> 1) * Stride + (hx >> 1);
        switch (((hx & 1) << 1) | (hy & 1)) {
        case 0:
            F.PackMacroblock(dst, src, Stride);
            break;
        case 1:
            F.AvgV16(dst, 16, src, Stride, 16);
            break;
        case 2:
            F.AvgH16(dst, 16, src, Stride, 16);
            break;
        default:
            F.AvgHV16(dst, 16, src, Stride, 16);
            break;
        }
    }

    // Each current field from the reference field its vector selects, into
    // the rows of its parity.
    void PackFields(uint8_t* dst, int d, int32_t x, int32_t y, const TMotionSearchResult (&r)[2]) const {
        for (int f = 0; f < 2; ++f) {
            const int32_t hx = 2 * x + r[f].DX, hy = y + r[f].DY;
            const uint8_t* src = Ref[d] + (2 * (hy >> 1) + (r[f].FieldSelect & 1)) * Stride + (hx >> 1);
            uint8_t* out = dst + 16 * f;
            switch (((hx & 1) << 1) | (hy & 1)) {
            case 0:
                F.PackField(out, src, 2 * Stride);
                break;
            case 1:
                F.AvgV16(out, 32, src, 2 * Stride, 8);
                break;
            case 2:
                F.AvgH16(out, 32, src, 2 * Stride, 8);
                break;
            default:
                F.AvgHV16(out, 32, src, 2 * Stride, 8);
                break;
            }
        }
    }

    // The choice's prediction as one packed block (rows in frame order).
    const uint8_t* Build(const TChoice& c, int32_t x, int32_t y) {
        const uint8_t* out[2] = {};
        for (int d = 0; d < 2; ++d) {
            if (!(c.Mode & DirectionFlag[d])) continue;
            if (c.MotionType == MPEGVideoMotionType_Frame)
                PackFrame(Pred[d], d, x, y, c.Frame[d]);
            else
                PackFields(Pred[d], d, x, y, c.Field[d]);
            out[d] = Pred[d];
        }
        if (out[0] && out[1]) {
            F.AverageBlocks(Both, out[0], out[1]);
            return Both;
        }
        return out[0] ? out[0] : out[1];
    }

    // SAD of the current 16x16 luma block against a packed prediction.
    int32_t PackedCost(const uint8_t* pred, int32_t x, int32_t y) const {
        return F.Sad16x16Packed(CurAt(x, y), pred, Stride);
    }

    // Measures of the current macroblock's four luma blocks.
    TActivity IntraFrame(int32_t x, int32_t y) const {
        TBlockStats s[4];
        for (int k = 0; k < 4; ++k) s[k] = F.BlockVariance(CurAt(x + 8 * (k & 1), y + 8 * (k >> 1)), Stride);
        F.EndSimd();
        return Activity(s);
    }
    // Here bit 1 picks the field instead: rows y or y + 1 with a double stride, so each block
    // holds eight rows of one field.
    TActivity IntraField(int32_t x, int32_t y) const {
        TBlockStats s[4];
        for (int k = 0; k < 4; ++k) s[k] = F.BlockVariance(CurAt(x + 8 * (k & 1), y + (k >> 1)), 2 * Stride);
        F.EndSimd();
        return Activity(s);
    }
    // Differences to a packed prediction, in frame or field blocks.
    TActivity ResidualFrame(const uint8_t* pred, int32_t x, int32_t y) const {
        TBlockStats s[4];
        for (int k = 0; k < 4; ++k) {
            const int h = 8 * (k & 1), v = 8 * (k >> 1);
            s[k] = F.DiffStatsPacked16(CurAt(x + h, y + v), pred + 16 * v + h, Stride);
        }
        F.EndSimd();
        return Activity(s);
    }
    // Field f of the packed prediction starts at packed row f, matching where PackFields wrote it.
    TActivity ResidualField(const uint8_t* pred, int32_t x, int32_t y) const {
        TBlockStats s[4];
        for (int k = 0; k < 4; ++k) {
            const int h = 8 * (k & 1), f = k >> 1;
            s[k] = F.DiffStatsPacked32(CurAt(x + h, y + f), pred + 16 * f + h, 2 * Stride);
        }
        F.EndSimd();
        return Activity(s);
    }
    // Differences to the co-located forward block.
    TActivity ZeroFrame(int32_t x, int32_t y) const {
        TBlockStats s[4];
        for (int k = 0; k < 4; ++k) {
            const ptrdiff_t o = (y + 8 * (k >> 1)) * Stride + x + 8 * (k & 1);
            s[k] = F.DiffStats(Cur + o, Ref[0] + o, Stride);
        }
        F.EndSimd();
        return Activity(s);
    }
    TActivity ZeroField(int32_t x, int32_t y) const {
        TBlockStats s[4];
        for (int k = 0; k < 4; ++k) {
            const ptrdiff_t o = (y + (k >> 1)) * Stride + x + 8 * (k & 1);
            s[k] = F.DiffStats(Cur + o, Ref[0] + o, 2 * Stride);
        }
        F.EndSimd();
        return Activity(s);
    }
    int32_t ZeroCost(int32_t x, int32_t y) const {
        const ptrdiff_t o = y * Stride + x;
        return F.Sad16x16(Cur + o, Ref[0] + o, Stride);
    }
};

namespace {

// Brings the record back to an intra frame-coded macroblock with no vectors, so every path that
// returns early leaves it intra.
void ResetDecision(TMPEGVideoMacroblock& mb) {
    mb.Mode = MacroblockFlag_Intra;
    mb.MotionType = MPEGVideoMotionType_Frame;
    mb.DCTType = MPEGVideoDCTType_Frame;
    mb.NoResidual = false;
    for (int d = 0; d < 2; ++d)
        for (int f = 0; f < 2; ++f) {
            mb.Vector[d][f] = {};
            mb.FieldSelect[d][f] = 0;
        }
    mb.SearchedDirections = 0;
    mb.SearchVector[0] = mb.SearchVector[1] = {};
    mb.Cost = 0;
    mb.ResidualTotal = 0;
    mb.Moving = false;
}

// Writes the choice's vectors into the record.
void Apply(TMPEGVideoMacroblock& mb, const TChoice& c) {
    mb.Mode = c.Mode;
    mb.MotionType = c.MotionType;
    mb.Cost = c.Cost;
    for (int d = 0; d < 2; ++d) {
        if (!(c.Mode & DirectionFlag[d])) continue;
        if (c.MotionType == MPEGVideoMotionType_Frame) {
            mb.Vector[d][0] = {int16_t(c.Frame[d].DX), int16_t(c.Frame[d].DY)};
        } else {
            for (int f = 0; f < 2; ++f) {
                mb.Vector[d][f] = {int16_t(c.Field[d][f].DX), int16_t(c.Field[d][f].DY)};
                mb.FieldSelect[d][f] = uint8_t(c.Field[d][f].FieldSelect & 1);
            }
        }
    }
}

// Adding 1 keeps a flat block's measure at 1 rather than 0. Without a residual, the residual
// measures repeat the intra ones and ResidualTotal is 0.
void SetMeasures(TMPEGVideoMacroblock& mb, const TActivity& intra, const TActivity* residual) {
    mb.IntraActivityMax = float(intra.Max + 1);
    mb.IntraActivityMin = float(intra.Min + 1);
    mb.IntraActivityMean = float(intra.VarSum / 4 + 1);
    const TActivity& a = residual ? *residual : intra;
    mb.ActivityMax = float(a.Max + 1);
    mb.ActivityMin = float(a.Min + 1);
    mb.ActivityMean = float(a.VarSum / 4 + 1);
    mb.ResidualTotal = residual ? residual->Total : 0;
}

// The co-located macroblock's forward vector (frame half-pels) scaled to a
// direction of this picture.
void SetColocated(TMotionSearchHints& h, const TMPEGVideoMacroblock& mb, double scale) {
    // Only a predicted forward macroblock gives a hint. Field vectors have vertical field units,
    // so they are doubled to frame units. Example: a field vector (6, 3) with scale 0.5 gives (3,
    // 3), since 3 * 0.5 = 1.5, 2 * 3 * 0.5 = 3, and lround rounds half away from zero.
    if ((mb.Mode & MacroblockFlag_Intra) || !(mb.Mode & MacroblockFlag_Forward)) return;
    const bool field = mb.MotionType == MPEGVideoMotionType_Field;
    const double vx = mb.Vector[0][0].X, vy = field ? 2.0 * mb.Vector[0][0].Y : mb.Vector[0][0].Y;
    h.HaveColocated = true;
    h.ColocatedX = int32_t(std::lround(vx * scale));
    h.ColocatedY = int32_t(std::lround(vy * scale));
}

// The predictors after the macroblock, as the stream updates them: intra
// macroblocks reset them, each coded direction takes its vectors.
void UpdatePredictors(int32_t (&pmv)[2][2][2], const TMPEGVideoMacroblock& mb) {
    // Directions the macroblock does not code keep their predictors. A frame vector sets both
    // field slots, and field verticals are doubled to match the frame units of pmv.
    if (mb.Mode & MacroblockFlag_Intra) {
        std::fill_n(&pmv[0][0][0], 8, 0);
        return;
    }
    for (int d = 0; d < 2; ++d) {
        if (!(mb.Mode & DirectionFlag[d])) continue;
        if (mb.MotionType == MPEGVideoMotionType_Field) {
            for (int f = 0; f < 2; ++f) {
                pmv[f][d][0] = mb.Vector[d][f].X;
                pmv[f][d][1] = 2 * mb.Vector[d][f].Y;
            }
        } else {
            pmv[0][d][0] = pmv[1][d][0] = mb.Vector[d][0].X;
            pmv[0][d][1] = pmv[1][d][1] = mb.Vector[d][0].Y;
        }
    }
}

// Stores the raw search result whatever mode wins, marking the direction as searched.
void Remember(TMPEGVideoMacroblock& mb, int d, const TMotionSearchResult& r) {
    mb.SearchedDirections |= DirectionFlag[d];
    mb.SearchVector[d] = {int16_t(r.DX), int16_t(r.DY)};
}

// A forward frame prediction; callers overwrite its Cost with the SAD of the zero vector.
TChoice ZeroForward() {
    TChoice c;
    c.Mode = MacroblockFlag_Forward;
    c.Frame[0] = {-1, 0, 0, 0, 0, 0};
    return c;
}

} // namespace

int32_t MotionFCode(int32_t largestComponent) {
    // Uses bit_width((|v| + 1) / 16) + 1. For example, 14 gives 15 / 16 = 0, so 1; 15 gives 1, so
    // 2; 31 gives 2, so 3; 100 gives 6, so 4.
    return int32_t(std::bit_width(unsigned(std::abs(largestComponent) + 1) / 16u)) + 1;
}

TMPEGVideoMacroblockDecision::TMPEGVideoMacroblockDecision(const TMPEGVideoEncoderParams& params,
                                                           const TMotionKernels& kernels)
    : params_(params), kernels_(kernels) {
    mpeg2_ = params.StreamType == MPEGVideoEncoder_StreamType_MPEG2;
    // Field decisions exist only for interlaced MPEG-2; MPEG-1 is always decided as progressive.
    interlaced_ = mpeg2_ && params.Interlace;
    predictive_ = params.RateModel == MPEGVideoEncoder_RateModel_Adaptive;
    // The predictive search matches at full resolution only.
    bufferKind_ = predictive_ ? TMotionSearchBufferKind::Plain
                              : MotionSearchBufferKind(params.MotionSearchSpeed, interlaced_);
}

std::shared_ptr<const TMotionSearchBuffer>
TMPEGVideoMacroblockDecision::CreateBuffer(const TMPEGVideoEncoder_YUVImage& picture, bool bPicture) const {
    // Buffers made here have the kind that matches the searches Decide creates, so both must be
    // built with the same parameters.
    return CreateMotionSearchBuffer(bufferKind_, picture, bPicture, kernels_.Funcs);
}

void TMPEGVideoMacroblockDecision::DecideProgressive(TContext& c, TMPEGVideoMacroblock& mb, int32_t x,
                                                     int32_t y) const {
    // With no reference the record stays intra from ResetDecision, and only its measures are set.
    const TActivity intra = c.IntraFrame(x, y);
    const bool haveF = c.Search[0] != nullptr, haveB = c.Search[1] != nullptr;
    if (!haveF && !haveB) {
        SetMeasures(mb, intra, nullptr);
        return;
    }

    TChoice choice;
    int32_t best = INT32_MAX;
    TMotionSearchResult fwd, bwd;
    if (haveF) {
        fwd = c.Search[0]->SearchFrame(x, y);
        choice.Mode = MacroblockFlag_Forward;
        choice.Frame[0] = fwd;
        best = fwd.Cost;
    }
    // A forward cost of 0 cannot be beaten, so the backward and bidirectional searches are
    // skipped. Ties keep the earlier, cheaper-to-code choice.
    if (best > 0 && haveB) {
        bwd = c.Search[1]->SearchFrame(x, y);
        if (bwd.Cost < best) {
            choice = {};
            choice.Mode = MacroblockFlag_Backward;
            choice.Frame[1] = bwd;
            best = bwd.Cost;
        }
        if (best > 0 && haveF) {
            TChoice both;
            both.Mode = MacroblockFlag_Forward | MacroblockFlag_Backward;
            both.Frame[0] = fwd;
            both.Frame[1] = bwd;
            const int32_t cost = c.PackedCost(c.Build(both, x, y), x, y);
            if (cost < best) {
                choice = both;
                best = cost;
            }
        }
    }
    choice.Cost = best;
    if (haveF) Remember(mb, MPEGVideoDirection_Forward, fwd);
    // The condition repeats the one under which the backward search ran, and it skips a negative
    // cost.
    if (haveB && bwd.Cost >= 0 && (fwd.Cost > 0 || !haveF)) Remember(mb, MPEGVideoDirection_Backward, bwd);
    TActivity r = c.ResidualFrame(c.Build(choice, x, y), x, y);

    // A still background often codes cheaper without its vector.
    if (haveF && best > 0) {
        const TActivity z = c.ZeroFrame(x, y);
        if (r.VarSum > z.VarSum) {
            choice = ZeroForward();
            choice.Cost = c.ZeroCost(x, y);
            r = z;
        }
    }
    const double total = double(r.Total);
    // Falls back to intra when the residual still carries real energy and is not clearly flatter
    // than the source. Example: Total 5000, intra VarSum 50, residual VarSum 60 gives 5000 > 1024,
    // 5000 > 3200 and 50 < 66, so the macroblock is intra, keeping only the cost.
    if (total > 1024 && total > 64 * intra.VarSum && intra.VarSum < 1.1 * r.VarSum) {
        mb.Cost = choice.Cost;
        SetMeasures(mb, intra, nullptr);
        return;
    }
    Apply(mb, choice);
    SetMeasures(mb, intra, &r);
}

void TMPEGVideoMacroblockDecision::DecideInterlaced(TContext& c, TMPEGVideoMacroblock& mb, int32_t x,
                                                    int32_t y) const {
    const TActivity intraF = c.IntraFrame(x, y);
    const TActivity intraD = c.IntraField(x, y);
    const bool haveF = c.Search[0] != nullptr, haveB = c.Search[1] != nullptr;
    // Picks field DCT only when field blocks are clearly flatter: by a factor of 1.1 for the
    // source itself, or 1.05 for a residual.
    auto decideDCT = [&](bool intra, const TActivity* fieldR, const TActivity* frameR) {
        if (intra)
            mb.DCTType =
                1.1 * intraD.VarSum < intraF.VarSum ? MPEGVideoDCTType_Field : MPEGVideoDCTType_Frame;
        else
            mb.DCTType =
                1.05 * fieldR->VarSum < frameR->VarSum ? MPEGVideoDCTType_Field : MPEGVideoDCTType_Frame;
    };
    // The measures of an interlaced macroblock always use the field intra activity.
    if (!haveF && !haveB) {
        decideDCT(true, nullptr, nullptr);
        SetMeasures(mb, intraD, nullptr);
        return;
    }

    TMotionSearchFieldsResult s[2];
    for (int d = 0; d < 2; ++d)
        if (c.Search[d]) {
            s[d] = c.Search[d]->SearchFields(x, y);
            Remember(mb, d, s[d].Frame);
        }

    auto frame = [&](uint8_t mode) {
        TChoice ch;
        ch.Mode = mode;
        ch.Frame[0] = s[0].Frame;
        ch.Frame[1] = s[1].Frame;
        return ch;
    };
    auto field = [&](uint8_t mode) {
        TChoice ch;
        ch.Mode = mode;
        ch.MotionType = MPEGVideoMotionType_Field;
        for (int d = 0; d < 2; ++d)
            for (int f = 0; f < 2; ++f) ch.Field[d][f] = s[d].Field[f];
        return ch;
    };
    auto fieldCost = [&](int d) { return s[d].Field[0].Cost + s[d].Field[1].Cost; };
    auto fieldsExist = [&](int d) {
        return c.Search[d] && s[d].Field[0].Searched() && s[d].Field[1].Searched();
    };

    TChoice choice;
    int32_t best = 0;
    // Negative costs are ignored. With onTie set, a candidate takes an equal cost; otherwise it
    // must be strictly cheaper. So backward and bidirectional frame predictions win ties against
    // forward, but field predictions must improve.
    auto take = [&](const TChoice& candidate, int32_t cost, bool onTie) {
        if (cost < 0 || !(cost < best || (onTie && cost == best))) return;
        choice = candidate;
        best = cost;
    };
    if (haveF && haveB) {
        const TChoice bi = frame(MacroblockFlag_Forward | MacroblockFlag_Backward);
        choice = frame(MacroblockFlag_Forward);
        // Overwrites the initial best of 0 before any take call compares against it.
        best = s[0].Frame.Cost;
        take(frame(MacroblockFlag_Backward), s[1].Frame.Cost, true);
        take(bi, c.PackedCost(c.Build(bi, x, y), x, y), true);
        if (fieldsExist(0)) take(field(MacroblockFlag_Forward), fieldCost(0), false);
        if (fieldsExist(1)) take(field(MacroblockFlag_Backward), fieldCost(1), false);
        if (fieldsExist(0) && fieldsExist(1)) {
            const TChoice both = field(MacroblockFlag_Forward | MacroblockFlag_Backward);
            take(both, c.PackedCost(c.Build(both, x, y), x, y), false);
        }
    } else {
        // One reference: its frame vector unless its field vectors match better.
        const int d = haveF ? 0 : 1;
        choice = frame(DirectionFlag[d]);
        best = s[d].Frame.Cost;
        if (fieldsExist(d)) take(field(DirectionFlag[d]), fieldCost(d), false);
    }
    choice.Cost = best;
    // pred must stay valid until the frame residual below, so no Build may run in between.
    const uint8_t* pred = c.Build(choice, x, y);
    TActivity r = c.ResidualField(pred, x, y);
    bool zero = false;
    if (haveF && best > 0) {
        const TActivity z = c.ZeroField(x, y);
        // Unlike the progressive case, the zero vector must halve the residual variance to be
        // chosen.
        if (2 * z.VarSum < r.VarSum) {
            choice = ZeroForward();
            choice.Cost = c.ZeroCost(x, y);
            r = z;
            zero = true;
        }
    }
    const double total = double(r.Total);
    const double a = choice.MotionType == MPEGVideoMotionType_Frame ? intraF.VarSum : intraD.VarSum;
    // The intra comparison uses the activity that matches the prediction's motion type; after a
    // zero switch that is frame.
    if (total > 1536 && total > 64 * a && r.VarSum > 1.08 * a) {
        mb.Cost = choice.Cost;
        decideDCT(true, nullptr, nullptr);
        SetMeasures(mb, intraD, nullptr);
        return;
    }
    Apply(mb, choice);
    // The DCT choice compares field and frame residuals of the same prediction.
    const TActivity frameR = zero ? c.ZeroFrame(x, y) : c.ResidualFrame(pred, x, y);
    decideDCT(false, &r, &frameR);
    SetMeasures(mb, intraD, &r);
}

TMPEGVideoPictureAnalysis
TMPEGVideoMacroblockDecision::Decide(const TMPEGVideoDecisionPicture& picture) const {
    if (!picture.Current) throw std::invalid_argument("macroblock decision without a current picture");
    const TMotionSearchBuffer& cur = *picture.Current;
    const int32_t mbWidth = cur.Width() / 16, mbHeight = cur.Height() / 16;
    if (picture.Macroblocks.size() < size_t(mbWidth) * size_t(mbHeight))
        throw std::invalid_argument("too few macroblock records for the picture");

    TContext c(kernels_.Funcs);
    c.Cur = cur.Luma();
    c.Stride = cur.Stride();
    const TMotionSearchBuffer* refs[2] = {};
    if (picture.Type != MPEGVideoPictureType_I) refs[0] = picture.Forward;
    if (picture.Type == MPEGVideoPictureType_B) refs[1] = picture.Backward;
    // Copy mode needs a forward reference. It runs no search and marks every macroblock as forward
    // with no residual.
    const bool copy = picture.Copy && refs[0];
    for (int d = 0; d < 2; ++d) {
        if (!refs[d]) continue;
        c.Ref[d] = refs[d]->Luma();
        if (!copy)
            c.Search[d] =
                CreateMotionSearch(params_.MotionSearchSpeed, interlaced_, kernels_, *refs[d], cur, params_);
        else if (refs[d]->Width() != cur.Width() || refs[d]->Height() != cur.Height())
            throw std::invalid_argument("reference picture of another size");
    }

    TMPEGVideoPictureAnalysis result;
    int32_t largest[2][2] = {};
    // The vectors the stream will code each new vector against, kept as the
    // syntax writer keeps them: [field][direction][component], vertical in
    // frame units.
    int32_t pmv[2][2][2] = {};
    const bool hints = predictive_ && !copy;
    // Co-located hints are used only when there is one record per macroblock.
    const bool colocated = hints && picture.Colocated.size() >= size_t(mbWidth) * size_t(mbHeight);
    for (int32_t i = 0; i < mbWidth * mbHeight; ++i) {
        // Raster order, which the predictor tracking below depends on.
        const int32_t x = (i % mbWidth) * 16, y = (i / mbWidth) * 16;
        // The picture was read well before its analysis and has left the
        // caches: fetch the next macroblock's rows while this one is decided.
        if (i + 1 < mbWidth * mbHeight) {
            const uint8_t* next = c.CurAt((i + 1) % mbWidth * 16, (i + 1) / mbWidth * 16);
            // A compiler hint to GCC and Clang only; a skipped prefetch changes nothing but
            // timing.
            for (int r = 0; r < 16; ++r) __builtin_prefetch(next + r * c.Stride);
        }
        TMPEGVideoMacroblock& mb = picture.Macroblocks[size_t(i)];
        if (hints) {
            // Predictors reset at the start of each macroblock row for MPEG-2, and only at the
            // first macroblock otherwise.
            if (mpeg2_ ? i % mbWidth == 0 : i == 0) std::fill_n(&pmv[0][0][0], 8, 0);
            for (int d = 0; d < 2; ++d) {
                if (!c.Search[d]) continue;
                TMotionSearchHints h;
                for (int f = 0; f < 2; ++f) {
                    h.PredictorX[f] = pmv[f][d][0];
                    h.PredictorY[f] = pmv[f][d][1];
                }
                if (colocated) SetColocated(h, picture.Colocated[size_t(i)], picture.ColocatedScale[d]);
                c.Search[d]->SetHints(h);
            }
        }
        ResetDecision(mb);
        if (copy) {
            mb.Mode = MacroblockFlag_Forward;
            mb.NoResidual = true;
            const TActivity intra = interlaced_ ? c.IntraField(x, y) : c.IntraFrame(x, y);
            const TActivity z = interlaced_ ? c.ZeroField(x, y) : c.ZeroFrame(x, y);
            SetMeasures(mb, intra, &z);
        } else if (interlaced_) {
            DecideInterlaced(c, mb, x, y);
        } else {
            DecideProgressive(c, mb, x, y);
        }

        if (mb.Mode & MacroblockFlag_Intra) {
            ++result.IntraMacroblocks;
        } else {
            // Field vectors have vertical field units and are doubled for the moving test. A
            // component over 2 half-pels marks the macroblock as moving; largest keeps the raw
            // components.
            const int vectors = mb.MotionType == MPEGVideoMotionType_Field ? 2 : 1;
            const int yScale = vectors == 2 ? 2 : 1;
            for (int d = 0; d < 2; ++d) {
                if (!(mb.Mode & DirectionFlag[d])) continue;
                for (int f = 0; f < vectors; ++f) {
                    const int32_t vx = std::abs(mb.Vector[d][f].X), vy = std::abs(mb.Vector[d][f].Y);
                    largest[d][0] = std::max(largest[d][0], vx);
                    largest[d][1] = std::max(largest[d][1], vy);
                    if (vx > 2 || vy * yScale > 2) mb.Moving = true;
                }
            }
        }
        if (hints) UpdatePredictors(pmv, mb);
        if (mb.Moving) ++result.MovingMacroblocks;
        result.ActivityMaxSum += mb.ActivityMax;
        result.ActivityMinSum += mb.ActivityMin;
        result.ActivityMeanSum += mb.ActivityMean;
        result.IntraActivityMeanSum += mb.IntraActivityMean;
    }
    // Called once the kernel loop is done, like each loop over the kernels in this document.
    kernels_.Funcs.EndSimd();

    const int directions = picture.Type == MPEGVideoPictureType_I   ? 0
                           : picture.Type == MPEGVideoPictureType_P ? 1
                                                                    : 2;
    for (int d = 0; d < directions; ++d) {
        // MPEG-1 codes one f_code for both components, so it takes the larger. Example: (40, 10)
        // becomes 40, then 41 / 16 = 2 and bit_width 2 gives 3.
        if (!mpeg2_) largest[d][0] = largest[d][1] = std::max(largest[d][0], largest[d][1]);
        for (int k = 0; k < 2; ++k) result.FCode[d][k] = uint8_t(MotionFCode(largest[d][k]));
    }
    return result;
}

} // namespace larkeen

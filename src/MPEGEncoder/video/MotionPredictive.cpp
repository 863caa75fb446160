#include "MPEGEncoder/video/MotionPredictive.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "MPEGEncoder/video/VLCTables.h"

namespace larkeen {

namespace {

// SAD units one bit of vector is worth: about the quantiser step of a
// middling picture, where a bit saved on the vector buys a bit of residual.
// Measured on Video-CD and DVD rates: 2 to 4 differ by hundredths of a dB,
// 0 and 8 lose up to 0.04 dB.
constexpr int32_t MotionLambda = 3;

// Largest component difference the table covers (half-pels): vectors and
// predictors both lie within the search's reach.
constexpr int32_t MaxDelta = 4 * MotionPredictiveRange + 4;

const std::array<uint8_t, 2 * MaxDelta + 1>& DeltaBits() {
    static const auto table = [] {
        std::array<uint8_t, 2 * MaxDelta + 1> t{};
        for (int32_t d = -MaxDelta; d <= MaxDelta; ++d) {
            if (d == 0) {
                t[size_t(d + MaxDelta)] = MotionCodeVLC[16].Length;
                continue;
            }
            // The smallest f_code whose range holds the difference.
            int32_t r = 0;
            while (std::abs(d) > 16 << r) ++r;
            const int32_t code = (std::abs(d) + (1 << r) - 1) >> r;
            t[size_t(d + MaxDelta)] = uint8_t(MotionCodeVLC[16 + code].Length + r);
        }
        return t;
    }();
    return table;
}

// The candidate patterns, in full-pel steps.
constexpr TMotionSearchPoint Hexagon[] = {{-2, 0}, {-1, -2}, {1, -2}, {2, 0}, {1, 2}, {-1, 2}};
constexpr TMotionSearchPoint Diamond[] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
constexpr TMotionSearchPoint Corners[] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

} // namespace

int32_t MotionVectorDeltaBits(int32_t delta) {
    return DeltaBits()[size_t(std::clamp(delta, -MaxDelta, MaxDelta) + MaxDelta)];
}

TMotionPredictiveSet MotionPredictiveSet(TMPEGVideoEncoder_MotionSearchSpeed speed) {
    switch (speed) {
    case MPEGVideoEncoder_MotionSearchSpeed_Fast:
        return {false, 8, false, false, false};
    case MPEGVideoEncoder_MotionSearchSpeed_FastWide:
        return {true, 8, false, false, false};
    case MPEGVideoEncoder_MotionSearchSpeed_Slow:
        return {true, 24, true, true, true};
    case MPEGVideoEncoder_MotionSearchSpeed_HighCQ:
        return {true, 32, true, true, true};
    default:
        return {true, 16, true, false, false};
    }
}

TMotionSearch_Predictive::TMotionSearch_Predictive(const TMotionKernels& kernels,
                                                   const TMotionSearchBuffer& reference,
                                                   const TMotionSearchBuffer& current,
                                                   const TMPEGVideoEncoderParams& params,
                                                   const TMotionPredictiveSet& set)
    : TMotionSearch(kernels, reference, current, params), set_(set),
      fieldSad4_(kernels.Funcs.Sad16x8, kernels.Sad16x8x4), mbWidth_(reference.Width() / 16),
      mbHeight_(reference.Height() / 16), seeds_(size_t(mbWidth_) * size_t(mbHeight_)) {}

const TMotionSearch_Predictive::TSeed* TMotionSearch_Predictive::SeedAt(int32_t mbx, int32_t mby) const {
    if (mbx < 0 || mby < 0 || mbx >= mbWidth_ || mby >= mbHeight_) return nullptr;
    const TSeed& s = seeds_[size_t(mby) * size_t(mbWidth_) + size_t(mbx)];
    return s.Valid ? &s : nullptr;
}

// ---------------------------------------------------------------------------
// The search itself, shared by frame and field vectors through a small
// description of the block being matched.

namespace {

struct TBlockSearch {
    const TSad16x16Batch& Sad;
    const uint8_t* Cur;   // the block in the current picture
    const uint8_t* Ref;   // reference picture (frame) or its field of the position's parity
    ptrdiff_t Step;       // stride between the block's rows
    ptrdiff_t RowStride;  // bytes per position row (frame row, or field row)
    int32_t MinX, MaxX;   // full-pel window
    int32_t MinY, MaxY;   // in position rows
    int32_t BaseX, BaseY; // the vector zero, in half-pels
    int32_t PredX, PredY; // predictor, half-pels
    int32_t YScale;       // half-pels per position row (2)

    int32_t Rate(int32_t px, int32_t py) const {
        return MotionLambda * (MotionVectorDeltaBits(2 * px - BaseX - PredX) +
                               MotionVectorDeltaBits(YScale * py - BaseY - PredY));
    }
    bool Inside(int32_t px, int32_t py) const { return px >= MinX && px <= MaxX && py >= MinY && py <= MaxY; }
};

struct TPoint {
    int32_t X, Y;
};

// Measures up to n (any count) positions four at a time and offers each.
template <class Offer>
void Measure(const TBlockSearch& b, const TPoint* points, int n, Offer&& offer) {
    for (int i = 0; i < n; i += 4) {
        const int k = std::min(4, n - i);
        const uint8_t* refs[4];
        for (int j = 0; j < k; ++j) refs[j] = b.Ref + points[i + j].Y * b.RowStride + points[i + j].X;
        int32_t sads[4];
        b.Sad(b.Cur, refs, k, b.Step, sads);
        for (int j = 0; j < k; ++j) offer(points[i + j].X, points[i + j].Y, sads[j]);
    }
}

struct TFound {
    int32_t X = 0, Y = 0;
    int32_t Sad = INT32_MAX;
    int32_t Total = INT32_MAX;
    bool Offer(int32_t x, int32_t y, int32_t sad, int32_t total) {
        if (total >= Total) return false;
        *this = {x, y, sad, total};
        return true;
    }
};

// Moves the pattern while a point improves, then finishes with the
// neighbours.
void Refine(const TBlockSearch& b, const TMotionPredictiveSet& set, TFound& best) {
    auto step = [&](const TMotionSearchPoint* pattern, int count) {
        TPoint pts[8];
        int n = 0;
        for (int i = 0; i < count; ++i) {
            const int32_t px = best.X + pattern[i].X, py = best.Y + pattern[i].Y;
            if (b.Inside(px, py)) pts[n++] = {px, py};
        }
        bool moved = false;
        Measure(b, pts, n, [&](int32_t px, int32_t py, int32_t sad) {
            moved |= best.Offer(px, py, sad, sad + b.Rate(px, py));
        });
        return moved;
    };
    const TMotionSearchPoint* pattern = set.Hexagon ? Hexagon : Diamond;
    const int count = set.Hexagon ? 6 : 4;
    for (int i = 0; i < set.Iterations && best.Sad > 0; ++i)
        if (!step(pattern, count)) break;
    if (best.Sad == 0) return;
    if (set.Hexagon) step(Diamond, 4);
    if (set.Square) step(Corners, 4);
}

} // namespace

TMotionSearchResult TMotionSearch_Predictive::Frame(int32_t x, int32_t y) {
    const int32_t r = MotionPredictiveRange;
    const TBlockSearch b{frameSad4_,
                         cur_ + y * stride_ + x,
                         ref_,
                         stride_,
                         stride_,
                         std::max(0, x - r),
                         std::min(maxX_, x + r),
                         std::max(0, y - r),
                         std::min(maxFrameY_, y + r),
                         2 * x,
                         2 * y,
                         hints_.PredictorX[0],
                         hints_.PredictorY[0],
                         2};
    // Start points: the zero vector first, then the likely ones.
    TPoint starts[8] = {};
    int n = 0;
    auto add = [&](int32_t hx, int32_t hy) {
        const int32_t px = std::clamp(x + (hx >> 1), b.MinX, b.MaxX);
        const int32_t py = std::clamp(y + (hy >> 1), b.MinY, b.MaxY);
        for (int i = 0; i < n; ++i)
            if (starts[i].X == px && starts[i].Y == py) return;
        starts[n++] = {px, py};
    };
    add(0, 0);
    add(hints_.PredictorX[0], hints_.PredictorY[0]);
    const int32_t mbx = x / 16, mby = y / 16;
    if (const TSeed* s = SeedAt(mbx - 1, mby)) add(s->DX, s->DY);
    if (const TSeed* s = SeedAt(mbx, mby - 1)) add(s->DX, s->DY);
    if (const TSeed* s = SeedAt(mbx + 1, mby - 1)) add(s->DX, s->DY);
    if (hints_.HaveColocated) add(hints_.ColocatedX, hints_.ColocatedY);

    TFound best, second;
    Measure(b, starts, n, [&](int32_t px, int32_t py, int32_t sad) {
        const int32_t total = sad + b.Rate(px, py);
        if (total < best.Total) {
            second = best;
            best = {px, py, sad, total};
        } else if (total < second.Total) {
            second = {px, py, sad, total};
        }
    });
    if (best.Sad > 0) {
        Refine(b, set_, best);
        // A second start far enough from the first may lead elsewhere.
        if (set_.SecondRound && second.Total != INT32_MAX &&
            (std::abs(second.X - best.X) > 2 || std::abs(second.Y - best.Y) > 2)) {
            Refine(b, set_, second);
            if (second.Total < best.Total) best = second;
        }
    }

    TMotionSearchResult res = At(best.X, best.Y, best.Sad);
    FinishFrame(res, x, y);
    if (best.Sad > 0) {
        // Half-pel steps around the full-pel best, weighed the same way.
        const TSadFunc sad[4] = {funcs_.Sad16x16, funcs_.Sad16x16HalfV, funcs_.Sad16x16HalfH,
                                 funcs_.Sad16x16HalfHV};
        const int32_t cx = 2 * best.X, cy = 2 * best.Y;
        int32_t bx = cx, by = cy, bestSad = best.Sad, bestTotal = best.Total;
        for (const TMotionSearchPoint nb : MotionSearchHalfPelNeighbours()) {
            const int32_t hx = cx + nb.X, hy = cy + nb.Y;
            // The interpolation reads one more column or row; the reach must
            // hold too.
            if (hx < 0 || hy < 0 || (hx >> 1) + 17 > width_ || (hy >> 1) + 17 > height_) continue;
            if (std::abs(hx - 2 * x) > 2 * r + 1 || std::abs(hy - 2 * y) > 2 * r + 1) continue;
            const int32_t c =
                sad[((hx & 1) << 1) | (hy & 1)](b.Cur, ref_ + (hy >> 1) * stride_ + (hx >> 1), stride_);
            const int32_t total = c + MotionLambda * (MotionVectorDeltaBits(hx - 2 * x - b.PredX) +
                                                      MotionVectorDeltaBits(hy - 2 * y - b.PredY));
            if (total < bestTotal) {
                bestTotal = total;
                bestSad = c;
                bx = hx;
                by = hy;
            }
        }
        res.DX = bx - 2 * x;
        res.DY = by - 2 * y;
        res.Cost = bestSad;
    }
    return res;
}

TMotionSearchResult TMotionSearch_Predictive::Field(int32_t x, int32_t y, int field,
                                                    const TMotionSearchResult& frame) {
    const int32_t r = MotionPredictiveRange;
    // Positions are (x, field row) within one reference field; the field
    // half-pel y of field row q is 2q, the macroblock's is y.
    const int32_t fieldRows = height_ / 2;
    const int32_t predX = hints_.PredictorX[field], predY = hints_.PredictorY[field] >> 1;
    const uint8_t* cur = cur_ + (y + field) * stride_ + x;
    TFound best;
    int32_t bestSelect = 0;
    auto search = [&](int select, TFound found, bool refine) {
        const TBlockSearch b{fieldSad4_,
                             cur,
                             ref_ + select * stride_,
                             2 * stride_,
                             2 * stride_,
                             std::max(0, x - r),
                             std::min(maxX_, x + r),
                             std::max(0, (y - r) / 2),
                             std::min(fieldRows - 8, (y + r) / 2),
                             2 * x,
                             y,
                             predX,
                             predY,
                             2};
        if (refine && found.Sad > 0) Refine(b, set_, found);
        if (found.Total < best.Total) {
            best = found;
            bestSelect = select;
        }
        return b;
    };

    // Start points per reference field parity: the zero vector, the
    // predictor, the neighbours' vectors of this field, this macroblock's
    // frame vector and the co-located one.
    TPoint starts[2][10] = {};
    int n[2] = {0, 0};
    auto add = [&](int select, int32_t hx, int32_t fieldHalfY) {
        const int32_t px = std::clamp(x + (hx >> 1), std::max(0, x - r), std::min(maxX_, x + r));
        const int32_t qy =
            std::clamp((y + fieldHalfY) >> 1, std::max(0, (y - r) / 2), std::min(fieldRows - 8, (y + r) / 2));
        for (int i = 0; i < n[select]; ++i)
            if (starts[select][i].X == px && starts[select][i].Y == qy) return;
        starts[select][n[select]++] = {px, qy};
    };
    for (int s = 0; s < 2; ++s) add(s, 0, 0);
    add(field, predX, predY);
    const int32_t mbx = x / 16, mby = y / 16;
    for (const TSeed* s : {SeedAt(mbx - 1, mby), SeedAt(mbx, mby - 1), SeedAt(mbx + 1, mby - 1)})
        if (s && s->FieldValid[field]) add(s->FieldSelect[field], s->FieldDX[field], s->FieldDY[field]);
    // A frame vector moves each field by half its rows.
    add(field, frame.DX, frame.DY >> 1);
    if (hints_.HaveColocated) add(field, hints_.ColocatedX, hints_.ColocatedY >> 1);

    TFound first[2];
    for (int s = 0; s < 2; ++s) {
        const TBlockSearch b = search(s, TFound{}, false);
        Measure(b, starts[s], n[s], [&](int32_t px, int32_t py, int32_t sad) {
            first[s].Offer(px, py, sad, sad + b.Rate(px, py));
        });
    }
    // Refine in the better parity, and in the other one too at the slower speeds.
    best = {};
    const int better = first[1].Total < first[0].Total ? 1 : 0;
    search(better, first[better], true);
    if (set_.BothParitiesAround)
        search(1 - better, first[1 - better], true);
    else
        search(1 - better, first[1 - better], false);

    TMotionSearchResult res;
    res.FieldSelect = bestSelect;
    res.X = best.X;
    res.Y = 2 * best.Y + bestSelect;
    res.Cost = best.Sad;
    res.DX = 2 * (best.X - x);
    res.DY = 2 * best.Y - y;
    if (best.Sad > 0) {
        const TSadFunc sad[4] = {funcs_.Sad16x8, funcs_.Sad16x8HalfV, funcs_.Sad16x8HalfH,
                                 funcs_.Sad16x8HalfHV};
        const uint8_t* refField = ref_ + bestSelect * stride_;
        const int32_t cx = 2 * best.X, cy = 2 * best.Y;
        int32_t bx = cx, by = cy, bestSad = best.Sad, bestTotal = best.Total;
        for (const TMotionSearchPoint nb : MotionSearchHalfPelNeighbours()) {
            const int32_t hx = cx + nb.X, hy = cy + nb.Y;
            if (hx < 0 || hy < 0 || (hx >> 1) + 17 > width_ || (hy >> 1) + 9 > fieldRows) continue;
            if (std::abs(hx - 2 * x) > 2 * r + 1 || std::abs(hy - y) > r + 1) continue;
            const int32_t c = sad[((hx & 1) << 1) | (hy & 1)](
                cur, refField + (hy >> 1) * 2 * stride_ + (hx >> 1), 2 * stride_);
            const int32_t total = c + MotionLambda * (MotionVectorDeltaBits(hx - 2 * x - predX) +
                                                      MotionVectorDeltaBits(hy - y - predY));
            if (total < bestTotal) {
                bestTotal = total;
                bestSad = c;
                bx = hx;
                by = hy;
            }
        }
        res.DX = bx - 2 * x;
        res.DY = by - y;
        res.Cost = bestSad;
    }
    return res;
}

TMotionSearchResult TMotionSearch_Predictive::SearchFrame(int32_t x, int32_t y) {
    TMotionSearchResult r = Frame(x, y);
    funcs_.EndSimd();
    CheckInside(r, x, y, false);
    TSeed& s = seeds_[size_t(y / 16) * size_t(mbWidth_) + size_t(x / 16)];
    s.Valid = true;
    s.DX = r.DX;
    s.DY = r.DY;
    return r;
}

TMotionSearchFieldsResult TMotionSearch_Predictive::SearchFields(int32_t x, int32_t y) {
    TMotionSearchFieldsResult out;
    out.Frame = Frame(x, y);
    TSeed& s = seeds_[size_t(y / 16) * size_t(mbWidth_) + size_t(x / 16)];
    s.Valid = true;
    s.DX = out.Frame.DX;
    s.DY = out.Frame.DY;
    // Field vectors pay off far below the frame costs at which the other
    // searches start looking for them (on a panned interlaced clip at DVD
    // rates, a threshold of 2048 cost 7.7 dB, one of 512 still 0.7 dB): only
    // a perfect frame match leaves them alone.
    if (out.Frame.Cost == 0) {
        out.Field[0] = out.Field[1] = {-1, out.Frame.DX, out.Frame.DY, out.Frame.X, out.Frame.Y, -1};
        s.FieldValid[0] = s.FieldValid[1] = false;
    } else {
        for (int f = 0; f < 2; ++f) {
            out.Field[f] = Field(x, y, f, out.Frame);
            s.FieldValid[f] = true;
            s.FieldDX[f] = out.Field[f].DX;
            s.FieldDY[f] = out.Field[f].DY;
            s.FieldSelect[f] = out.Field[f].FieldSelect;
        }
    }
    funcs_.EndSimd();
    CheckInside(out.Frame, x, y, false);
    for (int f = 0; f < 2; ++f)
        if (out.Field[f].Searched()) CheckInside(out.Field[f], x, y, true);
    return out;
}

} // namespace larkeen

// The search base and the progressive strategies: fast grid descent, zoom
// search over the quarter picture and the spiral, fast zoom (grid descents at
// both resolutions) and the colour-matching search for constant quality.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/video/Motion.h"
#include "MPEGEncoder/video/MotionGrid.h"

namespace larkeen {

using motion::GridDescent;
using motion::InsideReduced;
using motion::Require;
using motion::TBatchedOffers;
using motion::TBest;

namespace {

// Coarse spiral on quarter pictures: the first candidate that improves and
// measures below CoarseGoodEnough ends it; otherwise the best of `points`.
// Returns the coarse position (the start when nothing fits).
TBest CoarseSpiral(const TMPEGEncoderFuncSet& funcs, const TMotionReducedPlane& cur,
                   const TMotionReducedPlane& ref, int32_t qx, int32_t qy, int32_t first, int32_t points) {
    const auto spiral = MotionSearchSpiral();
    const uint16_t* c = cur.At(qx, qy);
    TBest best;
    // Starting at `first` lets callers skip spiral entries. ZoomFrameSearch passes 0, so the
    // co-located quarter point is measured.
    for (int32_t i = first; i < points; ++i) {
        const int32_t px = qx + spiral[i].X, py = qy + spiral[i].Y;
        if (!InsideReduced(ref, px, py)) continue;
        const int32_t cost = funcs.Ssd16bit4x4(c, ref.At(px, py), ref.StrideBytes);
        if (best.Offer(px, py, cost) && cost < motion::CoarseGoodEnough) break;
    }
    // If every spiral point lies outside the reference plane, the co-located position is returned
    // with cost INT32_MAX.
    if (best.Cost == INT32_MAX) best = {qx, qy, INT32_MAX};
    return best;
}

} // namespace

// maxFieldY_ is one row past maxFrameY_ so that an odd start row of the bottom field stays valid.
// For example, height 480 gives 464 and 465.
TMotionSearch::TMotionSearch(const TMotionKernels& kernels, const TMotionSearchBuffer& reference,
                             const TMotionSearchBuffer& current, const TMPEGVideoEncoderParams& params)
    : funcs_(kernels.Funcs), frameSad4_(kernels.Funcs.Sad16x16, kernels.Sad16x16x4), reference_(reference),
      current_(current), ref_(reference.Luma()), cur_(current.Luma()), stride_(reference.Stride()),
      width_(reference.Width()), height_(reference.Height()), maxX_(reference.Width() - 16),
      maxFrameY_(reference.Height() - 16), maxFieldY_(reference.Height() - 15),
      alwaysHalfPel_(params.MotionSearch_AlwaysHalfPel) {
    // Every bound and pointer offset comes from the reference buffer, so the current picture must
    // have the same size.
    if (reference.Width() != current.Width() || reference.Height() != current.Height())
        throw std::invalid_argument("motion search between pictures of different sizes");
    // The byte offsets of the first 256 spiral points let walk() step from a base pointer without
    // recomputing rows. For example, point (1, -1) with stride 720 becomes -719.
    const auto spiral = MotionSearchSpiral();
    spiralOffsets_.resize(256);
    for (size_t i = 0; i < spiralOffsets_.size(); ++i)
        spiralOffsets_[i] = spiral[i].Y * stride_ + spiral[i].X;
}

TMotionSearch::~TMotionSearch() = default;

// This is the frame-only default: each field slot mirrors the frame vector, with -1 in its first
// and last members.
TMotionSearchFieldsResult TMotionSearch::SearchFields(int32_t x, int32_t y) {
    TMotionSearchFieldsResult r;
    r.Frame = SearchFrame(x, y);
    r.Field[0] = r.Field[1] = {-1, r.Frame.DX, r.Frame.DY, r.Frame.X, r.Frame.Y, -1};
    return r;
}

void TMotionSearch::FinishFrame(TMotionSearchResult& r, int32_t x, int32_t y) {
    r.FieldSelect = -1;
    // Vectors are in half-pels. For example, X = 40 with x = 32 gives DX = 16.
    r.DX = 2 * (r.X - x);
    r.DY = 2 * (r.Y - y);
}

void TMotionSearch::FinishField(TMotionSearchResult& r, int32_t x, int32_t y) {
    // FieldSelect is the parity of the matched frame row. An even frame-row difference equals the
    // field half-pel displacement. For example, y = 32 and Y = 37 give select 1 and DY = 4, which
    // is two field rows.
    r.FieldSelect = r.Y & 1;
    r.DX = 2 * (r.X - x);
    r.DY = (r.Y & ~1) - y;
}

// Each half-pel neighbour picks its kernel from the coordinate parities: index 0 is full-pel, 1
// vertical half, 2 horizontal half, 3 both. For example, hx = 65, hy = 64 selects Sad16x16HalfH
// reading from (32, 32).
void TMotionSearch::HalfPelFrame(TMotionSearchResult& best, int32_t x, int32_t y) const {
    const TSadFunc sad[4] = {funcs_.Sad16x16, funcs_.Sad16x16HalfV, funcs_.Sad16x16HalfH,
                             funcs_.Sad16x16HalfHV};
    const uint8_t* cur = cur_ + y * stride_ + x;
    const int32_t cx = 2 * best.X, cy = 2 * best.Y;
    int32_t bx = cx, by = cy, cost = best.Cost;
    for (const TMotionSearchPoint n : MotionSearchHalfPelNeighbours()) {
        const int32_t hx = cx + n.X, hy = cy + n.Y;
        // The interpolation reads one column or row more: positions that could
        // touch the edge are left out.
        if (hx < 0 || hy < 0 || (hx >> 1) + 17 > width_ || (hy >> 1) + 17 > height_) continue;
        const int32_t c =
            sad[((hx & 1) << 1) | (hy & 1)](cur, ref_ + (hy >> 1) * stride_ + (hx >> 1), stride_);
        // Only a strictly smaller cost moves the vector, so ties keep the full-pel position.
        if (c < cost) {
            cost = c;
            bx = hx;
            by = hy;
        }
    }
    // The result is in half-pels even when no neighbour improves, because DX and DY are rebuilt
    // from bx and by.
    best.FieldSelect = -1;
    best.DX = bx - 2 * x;
    best.DY = by - 2 * y;
    best.Cost = cost;
}

void TMotionSearch::RefineFrame(TMotionSearchResult& best, int32_t x, int32_t y, int32_t z,
                                int32_t floor) const {
    FinishFrame(best, x, y);
    // For example, z = 1000 with cost 700 is refined, but cost 800 is not, because 800 is not
    // below 744. The cost must also exceed floor.
    if (best.Cost > floor && (best.Cost < z - 256 || alwaysHalfPel_)) HalfPelFrame(best, x, y);
}

void TMotionSearch::RefineField(TMotionSearchResult& best, int32_t x, int32_t y, int field, int32_t z,
                                int32_t margin) const {
    FinishField(best, x, y);
    // This mirrors RefineFrame, but the margin is a parameter and the floor is 0.
    if (best.Cost <= 0 || !(best.Cost < z - margin || alwaysHalfPel_)) return;
    const TSadFunc sad[4] = {funcs_.Sad16x8, funcs_.Sad16x8HalfV, funcs_.Sad16x8HalfH, funcs_.Sad16x8HalfHV};
    // Doubling the stride walks only the rows of the current field, starting at row y + field.
    const uint8_t* cur = cur_ + (y + field) * stride_ + x;
    const int32_t select = best.Y & 1;
    const uint8_t* refField = ref_ + select * stride_;
    const int32_t fieldHeight = height_ / 2;
    // An even frame row equals twice its field row, so it is already a field half-pel. For
    // example, Y = 37 gives select 1 and cy = 36, which is field row 18.
    const int32_t cx = 2 * best.X, cy = best.Y & ~1; // field half-pels
    int32_t bx = cx, by = cy, cost = best.Cost;
    for (const TMotionSearchPoint n : MotionSearchHalfPelNeighbours()) {
        const int32_t hx = cx + n.X, hy = cy + n.Y;
        if (hx < 0 || hy < 0 || (hx >> 1) + 17 > width_ || (hy >> 1) + 9 > fieldHeight) continue;
        const int32_t c =
            sad[((hx & 1) << 1) | (hy & 1)](cur, refField + (hy >> 1) * 2 * stride_ + (hx >> 1), 2 * stride_);
        if (c < cost) {
            cost = c;
            bx = hx;
            by = hy;
        }
    }
    best.DX = bx - 2 * x;
    // The macroblock's frame row y equals its field row times two, so by - y is the vertical
    // vector in field half-pels.
    best.DY = by - y;
    best.Cost = cost;
}

// This recomputes the block's read extent from the vector. An odd half-pel coordinate adds one
// column or row, and field vectors must also carry FieldSelect 0 or 1.
void TMotionSearch::CheckInside(const TMotionSearchResult& r, int32_t x, int32_t y, bool field) const {
    // The prediction the vector describes, interpolation included.
    const int32_t hx = 2 * x + r.DX;
    const int32_t hy = field ? y + r.DY : 2 * y + r.DY;
    const int32_t rows = field ? height_ / 2 : height_;
    const bool inside = hx >= 0 && hy >= 0 && (hx >> 1) + 16 + (hx & 1) <= width_ &&
                        (hy >> 1) + (field ? 8 : 16) + (hy & 1) <= rows &&
                        (!field || (r.FieldSelect & ~1) == 0);
    if (!inside) throw EMPEGVideoEncoderError("Assertion failure (MPEGEncoder_Video_Motion)");
}

// ---------------------------------------------------------------------------

TMotionSearchResult TMotionSearch::FastFrameSearch(int32_t x, int32_t y, int32_t halfPelFloor) const {
    const int32_t z = FrameCost(x, y, x, y);
    TBest best{x, y, z};
    if (z >= 1) {
        // The batch flushes after each grid through GridDescent's flush hook. It offers in add
        // order, so the chosen best is the same as with single measures.
        TBatchedOffers offers(frameSad4_, cur_ + y * stride_ + x, ref_, stride_, best);
        GridDescent(
            best, x, y, current_.IsBPicture() ? 1 : 2, maxX_, maxFrameY_, 1,
            [&](int32_t px, int32_t py, TBest&) { offers.Add(px, py); }, true, [&] { offers.Flush(); });
    }
    TMotionSearchResult r = At(best.X, best.Y, best.Cost);
    RefineFrame(r, x, y, z, halfPelFloor);
    return r;
}

TMotionSearchResult TMotionSearch::ZoomFrameSearch(int32_t x, int32_t y,
                                                   const TMotionReducedPlane& curQuarter,
                                                   const TMotionReducedPlane& refQuarter,
                                                   int32_t coarsePoints, int32_t finePoints) const {
    const int32_t z = FrameCost(x, y, x, y);
    TMotionSearchResult r = At(x, y, z);
    // A zero cost at the zero vector ends the search with no coarse step and no half-pel step.
    if (z <= 0) {
        FinishFrame(r, x, y);
        return r;
    }
    const auto spiral = MotionSearchSpiral();
    const TBest coarse = CoarseSpiral(funcs_, curQuarter, refQuarter, x / 4, y / 4, 0, coarsePoints);
    const int32_t fx = 4 * coarse.X, fy = 4 * coarse.Y;

    // A position measured before cannot improve the best (only a strictly
    // smaller cost replaces it): the macroblock's own position and, in the
    // second spiral, the points the first one covered are left out.
    // Measured four at a time: the walk may measure up to three points past
    // a zero cost, which the offers then reject.
    TBest best{x, y, z};
    const uint8_t* cur = cur_ + y * stride_ + x;
    // The radius is the larger coordinate of the last fine spiral point. For example, a last point
    // of (3, -2) gives radius 3.
    const TMotionSearchPoint last = spiral[finePoints - 1];
    const int32_t radius = std::max(std::abs(last.X), std::abs(last.Y));
    // Spirals wholly inside the picture run down the offset table without
    // per-point checks.
    auto clear = [&](int32_t cx, int32_t cy) {
        // The fast walk needs the whole square of that radius around the centre inside the
        // picture, and finePoints within the 256-entry offset table.
        return finePoints <= int32_t(spiralOffsets_.size()) && cx >= radius && cy >= radius &&
               cx + radius <= maxX_ && cy + radius <= maxFrameY_;
    };
    auto walk = [&](int32_t cx, int32_t cy, int32_t first) {
        const uint8_t* base = ref_ + cy * stride_ + cx;
        // Batches of four run while the cost is above zero. The last batch may be shorter: n =
        // finePoints - i.
        for (int32_t i = first; i < finePoints && best.Cost > 0; i += 4) {
            const int n = std::min<int32_t>(4, finePoints - i);
            const uint8_t* refs[4];
            for (int k = 0; k < n; ++k) refs[k] = base + spiralOffsets_[size_t(i + k)];
            int32_t costs[4];
            frameSad4_(cur, refs, n, stride_, costs);
            for (int k = 0; k < n; ++k)
                if (costs[k] < best.Cost) best = {cx + spiral[i + k].X, cy + spiral[i + k].Y, costs[k]};
        }
    };
    TBatchedOffers offers(frameSad4_, cur, ref_, stride_, best);
    // When the coarse step lands on the macroblock itself, index 0 is skipped because its cost is
    // already z.
    const int32_t start = fx == x && fy == y ? 1 : 0;
    if (clear(fx, fy)) {
        walk(fx, fy, start);
    } else {
        for (int32_t i = start; i < finePoints && best.Cost > 0; ++i) {
            const int32_t px = fx + spiral[i].X, py = fy + spiral[i].Y;
            if (InsideFrame(px, py)) offers.Add(px, py);
        }
        offers.Flush();
    }
    // Around the macroblock itself when the coarse step moved away from it.
    if (best.Cost > 0 && (fx != x || fy < y)) {
        // The table walk is used only when the two squares cannot overlap, meaning the centres are
        // more than 2 * radius apart on an axis. Otherwise per-point offers run with the overlap
        // test below.
        if (clear(x, y) && (std::abs(fx - x) > 2 * radius || std::abs(fy - y) > 2 * radius)) {
            walk(x, y, 1);
        } else {
            for (int32_t i = 1; i < finePoints && best.Cost > 0; ++i) {
                const int32_t px = x + spiral[i].X, py = y + spiral[i].Y;
                // Offsets the first spiral covered are skipped. Offsets beyond the spiral give
                // MotionSearchSpiralSize, so they are never skipped when finePoints is at most
                // that size.
                if (motion::SpiralIndex(px - fx, py - fy) < finePoints) continue;
                if (InsideFrame(px, py)) offers.Add(px, py);
            }
            offers.Flush();
        }
    }
    r = At(best.X, best.Y, best.Cost);
    // A floor of 0 allows half-pel refinement at any positive cost that clears the margin.
    RefineFrame(r, x, y, z, 0);
    return r;
}

TMotionSearchResult TMotionSearch::FastZoomFrameSearch(int32_t x, int32_t y,
                                                       const TMotionReducedPlane& curQuarter,
                                                       const TMotionReducedPlane& refQuarter) const {
    const int32_t z = FrameCost(x, y, x, y);
    TMotionSearchResult r = At(x, y, z);
    // A zero-vector cost below 65 is accepted with no search.
    if (z < 65) {
        FinishFrame(r, x, y);
        return r;
    }
    const int32_t qx = x / 4, qy = y / 4;
    const uint16_t* cq = curQuarter.At(qx, qy);
    TBest coarse;
    // The coarse descent uses step 2 on the quarter planes. Its centre is measured because
    // centerKnown is false.
    GridDescent(coarse, qx, qy, 2, refQuarter.Width - 4, refQuarter.Height - 4, 1,
                [&](int32_t px, int32_t py, TBest& b) {
                    b.Offer(px, py, funcs_.Ssd16bit4x4(cq, refQuarter.At(px, py), refQuarter.StrideBytes));
                });
    const int32_t fx = 4 * coarse.X, fy = 4 * coarse.Y;
    auto frame = [&](int32_t px, int32_t py, TBest& b) { b.Offer(px, py, FrameCost(x, y, px, py)); };

    TBest best{x, y, z};
    TBest fine;
    // The fine descent replaces the zero vector only when its cost is strictly below z.
    GridDescent(fine, fx, fy, 2, maxX_, maxFrameY_, 1, frame);
    if (fine.Cost < z) best = fine;
    if (best.Cost > 64 && (fx != x || fy < y)) {
        TBest extra;
        GridDescent(extra, x, y, 2, maxX_, maxFrameY_, 1, frame);
        if (extra.Cost < best.Cost) best = extra;
    }
    r = At(best.X, best.Y, best.Cost);
    RefineFrame(r, x, y, z, 0);
    return r;
}

// ---------------------------------------------------------------------------

TMotionSearchResult TMotionSearch_FrameMode_FastSearch::SearchFrame(int32_t x, int32_t y) {
    TMotionSearchResult r = FastFrameSearch(x, y, 0);
    funcs_.EndSimd();
    CheckInside(r, x, y, false);
    return r;
}

TMotionSearch_FrameMode_ZoomSearch::TMotionSearch_FrameMode_ZoomSearch(const TMotionKernels& kernels,
                                                                       const TMotionSearchBuffer& reference,
                                                                       const TMotionSearchBuffer& current,
                                                                       const TMPEGVideoEncoderParams& params,
                                                                       int32_t finePoints)
    : TMotionSearch(kernels, reference, current, params), finePoints_(finePoints) {
    Require<TMotionSearchBuffer_FrameMode_ZoomSearch>(reference);
    Require<TMotionSearchBuffer_FrameMode_ZoomSearch>(current);
}

TMotionSearchResult TMotionSearch_FrameMode_ZoomSearch::SearchFrame(int32_t x, int32_t y) {
    const auto& cur = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch&>(current_);
    const auto& ref = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch&>(reference_);
    // This strategy uses a fixed 256-point coarse spiral and a configurable fine spiral.
    TMotionSearchResult r = ZoomFrameSearch(x, y, cur.Quarter(), ref.Quarter(), 256, finePoints_);
    funcs_.EndSimd();
    CheckInside(r, x, y, false);
    return r;
}

TMotionSearch_FrameMode_FastZoomSearch::TMotionSearch_FrameMode_FastZoomSearch(
    const TMotionKernels& kernels, const TMotionSearchBuffer& reference, const TMotionSearchBuffer& current,
    const TMPEGVideoEncoderParams& params)
    : TMotionSearch(kernels, reference, current, params) {
    Require<TMotionSearchBuffer_FrameMode_ZoomSearch>(reference);
    Require<TMotionSearchBuffer_FrameMode_ZoomSearch>(current);
}

TMotionSearchResult TMotionSearch_FrameMode_FastZoomSearch::SearchFrame(int32_t x, int32_t y) {
    const auto& cur = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch&>(current_);
    const auto& ref = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch&>(reference_);
    TMotionSearchResult r = FastZoomFrameSearch(x, y, cur.Quarter(), ref.Quarter());
    funcs_.EndSimd();
    CheckInside(r, x, y, false);
    return r;
}

TMotionSearch_FrameMode_HighCQ::TMotionSearch_FrameMode_HighCQ(const TMotionKernels& kernels,
                                                               const TMotionSearchBuffer& reference,
                                                               const TMotionSearchBuffer& current,
                                                               const TMPEGVideoEncoderParams& params)
    : TMotionSearch(kernels, reference, current, params) {
    Require<TMotionSearchBuffer_FrameMode_HighCQ>(reference);
    Require<TMotionSearchBuffer_FrameMode_HighCQ>(current);
}

TMotionSearchResult TMotionSearch_FrameMode_HighCQ::SearchFrame(int32_t x, int32_t y) {
    const auto& cur = static_cast<const TMotionSearchBuffer_FrameMode_HighCQ&>(current_);
    const auto& ref = static_cast<const TMotionSearchBuffer_FrameMode_HighCQ&>(reference_);
    const ptrdiff_t rs = ref.RGBStride();
    // Pixels are three bytes wide in the RGB buffer, so Sad48x16 compares a 16-pixel block as 48
    // bytes.
    const uint8_t* c = cur.RGB() + y * rs + 3 * x;
    auto rgbCost = [&](int32_t px, int32_t py) {
        return funcs_.Sad48x16(c, ref.RGB() + py * rs + 3 * px, rs);
    };

    const int32_t z = rgbCost(x, y);
    TMotionSearchResult r = At(x, y, z);
    FinishFrame(r, x, y);
    if (z > 0) {
        const auto spiral = MotionSearchSpiral();
        // Coarse: only an exact match of the channel sums ends it early.
        const TMotionReducedPlane& cq = cur.Reduced();
        const TMotionReducedPlane& rq = ref.Reduced();
        const int32_t qx = x / 4, qy = y / 4;
        const uint16_t* cs = cq.At(qx, qy);
        TBest coarse;
        for (int32_t i = 0; i < 256; ++i) {
            const int32_t px = qx + spiral[i].X, py = qy + spiral[i].Y;
            if (!InsideReduced(rq, px, py)) continue;
            const int32_t cost = funcs_.Ssd16bit12x4(cs, rq.At(px, py), rq.StrideBytes);
            if (coarse.Offer(px, py, cost) && cost <= 0) break;
        }
        if (coarse.Cost == INT32_MAX) coarse = {qx, qy, INT32_MAX};
        const int32_t fx = 4 * coarse.X, fy = 4 * coarse.Y;

        TBest best{x, y, z};
        // The fine spiral starts at index 0, so it measures the coarse position itself.
        for (int32_t i = 0; i < 256 && best.Cost > 0; ++i) {
            const int32_t px = fx + spiral[i].X, py = fy + spiral[i].Y;
            if (InsideFrame(px, py)) best.Offer(px, py, rgbCost(px, py));
        }
        // The second spiral may measure points the first one already covered. Repeats cannot
        // replace the best because only a smaller cost wins.
        if (best.Cost > 0 && (fx != x || fy < y)) {
            for (int32_t i = 1; i < 256 && best.Cost > 0; ++i) {
                const int32_t px = x + spiral[i].X, py = y + spiral[i].Y;
                if (InsideFrame(px, py)) best.Offer(px, py, rgbCost(px, py));
            }
        }
        r = At(best.X, best.Y, best.Cost);
        FinishFrame(r, x, y);
        // Half-pel steps are judged on luma alone.
        if (best.Cost > 0 && (best.Cost < z - 256 || alwaysHalfPel_)) {
            r.Cost = FrameCost(x, y, best.X, best.Y);
            HalfPelFrame(r, x, y);
        }
    }
    funcs_.EndSimd();
    CheckInside(r, x, y, false);
    return r;
}

} // namespace larkeen

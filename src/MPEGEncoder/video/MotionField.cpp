// The interlaced strategies: a frame vector as the progressive searches find
// it, then, when the frame match is poor, one vector per current field that
// may read either field of the reference.
#include "MPEGEncoder/video/Motion.h"
#include "MPEGEncoder/video/MotionGrid.h"

namespace larkeen {

using motion::GridDescent;
using motion::InsideReduced;
using motion::Require;
using motion::TBest;

namespace {

// Frame costs at or below this make the fast strategies skip the fields.
constexpr int32_t FastFieldThreshold = 4095;

// Builds the result a caller gets when no field search runs: both field slots repeat the frame
// vector's displacement and position, with -1 in their first and last members.
TMotionSearchFieldsResult FramesOnly(const TMotionSearchResult& frame) {
    TMotionSearchFieldsResult r;
    r.Frame = frame;
    r.Field[0] = r.Field[1] = {-1, frame.DX, frame.DY, frame.X, frame.Y, -1};
    return r;
}

// The smaller coarse measure of the current field's quarter block against the
// two reference field quarter pictures.
int32_t FieldQuarterCost(const TMPEGEncoderFuncSet& funcs, const uint16_t* cur,
                         const TMotionSearchBuffer_FieldMode_ZoomSearch& ref, int32_t px, int32_t py) {
    // The coarse step compares the current field's quarter block with both reference fields at the
    // same reduced position and keeps the smaller measure. It therefore never picks a field
    // parity; the full-resolution step that follows does.
    const TMotionReducedPlane& top = ref.FieldQuarter(0);
    const TMotionReducedPlane& bottom = ref.FieldQuarter(1);
    const int32_t a = funcs.Ssd16bit4x4(cur, top.At(px, py), top.StrideBytes);
    const int32_t b = funcs.Ssd16bit4x4(cur, bottom.At(px, py), bottom.StrideBytes);
    return a < b ? a : b;
}

} // namespace

// ---------------------------------------------------------------------------

TMotionSearchResult TMotionSearch_FieldMode_FastSearch::SearchFrame(int32_t x, int32_t y) {
    // Uses a half-pel floor of 128, so a full-pel cost of 128 or less skips the half-pel step. The
    // frame-mode fast strategy passes 0 here instead.
    TMotionSearchResult r = FastFrameSearch(x, y, 128);
    funcs_.EndSimd();
    // Throws EMPEGVideoEncoderError when the vector, with its interpolation, would read outside
    // the reference picture.
    CheckInside(r, x, y, false);
    return r;
}

TMotionSearchResult TMotionSearch_FieldMode_FastSearch::SearchField(int32_t x, int32_t y, int field) const {
    // Positions are frame rows, so even rows read the top reference field and odd rows the bottom
    // one. The start is the macroblock's own row, which is a multiple of 16 and so lies in the top
    // field.
    const int32_t z = FieldCost(x, y, field, x, y);
    TBest best{x, y, z};
    // A zero start cost skips the descent. B pictures start with step 1 and other pictures with
    // step 2. centerKnown is passed because the start was already offered as the initial best.
    if (z >= 1) {
        // Over frame rows: odd steps reach the other reference field.
        GridDescent(
            best, x, y, current_.IsBPicture() ? 1 : 2, maxX_, maxFieldY_, 1,
            [&](int32_t px, int32_t py, TBest& b) { b.Offer(px, py, FieldCost(x, y, field, px, py)); }, true);
    }
    TMotionSearchResult r = At(best.X, best.Y, best.Cost);
    // Half-pel steps run only when the full-pel cost is positive and at least 129 below the
    // zero-vector cost z, or when always-half-pel is set.
    RefineField(r, x, y, field, z, 128);
    return r;
}

TMotionSearchFieldsResult TMotionSearch_FieldMode_FastSearch::SearchFields(int32_t x, int32_t y) {
    TMotionSearchFieldsResult r = FramesOnly(SearchFrame(x, y));
    // Field vectors are searched only when the frame cost exceeds 4095. Below that, both field
    // slots keep the frame vector from FramesOnly.
    if (r.Frame.Cost > FastFieldThreshold) {
        for (int f = 0; f < 2; ++f) {
            r.Field[f] = SearchField(x, y, f);
            CheckInside(r.Field[f], x, y, true);
        }
        funcs_.EndSimd();
    }
    return r;
}

// ---------------------------------------------------------------------------

TMotionSearch_FieldMode_ZoomSearch::TMotionSearch_FieldMode_ZoomSearch(const TMotionKernels& kernels,
                                                                       const TMotionSearchBuffer& reference,
                                                                       const TMotionSearchBuffer& current,
                                                                       const TMPEGVideoEncoderParams& params,
                                                                       const TMotionSearchFieldZoomSet& set)
    : TMotionSearch(kernels, reference, current, params), set_(set) {
    // Require throws invalid_argument for any other buffer kind, which makes the static_casts in
    // the search methods valid.
    Require<TMotionSearchBuffer_FieldMode_ZoomSearch>(reference);
    Require<TMotionSearchBuffer_FieldMode_ZoomSearch>(current);
}

TMotionSearchResult TMotionSearch_FieldMode_ZoomSearch::SearchFrame(int32_t x, int32_t y) {
    const auto& cur = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(current_);
    const auto& ref = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(reference_);
    TMotionSearchResult r =
        ZoomFrameSearch(x, y, cur.Quarter(), ref.Quarter(), set_.CoarsePoints, set_.FramePoints);
    funcs_.EndSimd();
    CheckInside(r, x, y, false);
    return r;
}

TMotionSearchResult TMotionSearch_FieldMode_ZoomSearch::SearchField(int32_t x, int32_t y, int field) const {
    const auto& cur = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(current_);
    const auto& ref = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(reference_);
    const auto spiral = MotionSearchSpiral();
    const int32_t z = FieldCost(x, y, field, x, y);
    TBest best{x, y, z};
    TMotionSearchResult r;
    // A zero cost at the zero vector cannot be beaten, so that branch only converts the position
    // (FinishField) and does no half-pel step.
    if (z > 0) {
        auto offer = [&](int32_t px, int32_t py) {
            if (InsideField(px, py)) best.Offer(px, py, FieldCost(x, y, field, px, py));
        };
        // Near the macroblock first (frame rows: both reference fields).
        for (int32_t i = 1; i < set_.FieldExtraPoints && best.Cost > 0; ++i)
            offer(x + spiral[i].X, y + spiral[i].Y);
        if (best.Cost > 0) {
            // Quarter coordinates put four reduced samples per 16 pixels. For example, x = 32, y =
            // 48 gives qx = 8, qy = 12.
            const int32_t qx = x / 4, qy = y / 4;
            const uint16_t* cq = cur.FieldQuarter(field).At(qx, qy);
            // The top-field quarter plane's size serves as the bounds for both reference fields.
            const TMotionReducedPlane& range = ref.FieldQuarter(0);
            TBest coarse;
            for (int32_t i = 1; i < set_.CoarsePoints; ++i) {
                const int32_t px = qx + spiral[i].X, py = qy + spiral[i].Y;
                if (!InsideReduced(range, px, py)) continue;
                const int32_t cost = FieldQuarterCost(funcs_, cq, ref, px, py);
                if (coarse.Offer(px, py, cost) && cost < motion::CoarseGoodEnough) break;
            }
            if (coarse.Cost == INT32_MAX) coarse = {qx, qy, INT32_MAX};
            // This scales the coarse position back to full pels, so coarse (9, 5) becomes (36,
            // 20). The fine spiral starts at index 0 and includes that point. Its odd row offsets
            // reach the bottom reference field.
            const int32_t fx = 4 * coarse.X, fy = 4 * coarse.Y;
            for (int32_t i = 0; i < set_.FieldFinePoints && best.Cost > 0; ++i)
                offer(fx + spiral[i].X, fy + spiral[i].Y);
        }
        r = At(best.X, best.Y, best.Cost);
        RefineField(r, x, y, field, z, 128);
    } else {
        r = At(x, y, z);
        FinishField(r, x, y);
    }
    return r;
}

TMotionSearchFieldsResult TMotionSearch_FieldMode_ZoomSearch::SearchFields(int32_t x, int32_t y) {
    TMotionSearchFieldsResult r = FramesOnly(SearchFrame(x, y));
    // Unlike the two fast strategies, this one searches fields when the frame cost equals the
    // threshold.
    if (r.Frame.Cost >= set_.FieldThreshold) {
        for (int f = 0; f < 2; ++f) {
            r.Field[f] = SearchField(x, y, f);
            CheckInside(r.Field[f], x, y, true);
        }
        funcs_.EndSimd();
    }
    return r;
}

// ---------------------------------------------------------------------------

TMotionSearch_FieldMode_FastZoomSearch::TMotionSearch_FieldMode_FastZoomSearch(
    const TMotionKernels& kernels, const TMotionSearchBuffer& reference, const TMotionSearchBuffer& current,
    const TMPEGVideoEncoderParams& params)
    : TMotionSearch(kernels, reference, current, params) {
    Require<TMotionSearchBuffer_FieldMode_ZoomSearch>(reference);
    Require<TMotionSearchBuffer_FieldMode_ZoomSearch>(current);
}

TMotionSearchResult TMotionSearch_FieldMode_FastZoomSearch::SearchFrame(int32_t x, int32_t y) {
    const auto& cur = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(current_);
    const auto& ref = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(reference_);
    TMotionSearchResult r = FastZoomFrameSearch(x, y, cur.Quarter(), ref.Quarter());
    funcs_.EndSimd();
    CheckInside(r, x, y, false);
    return r;
}

TMotionSearchResult TMotionSearch_FieldMode_FastZoomSearch::SearchField(int32_t x, int32_t y,
                                                                        int field) const {
    const auto& cur = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(current_);
    const auto& ref = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(reference_);
    // Co-located in either reference field; the bottom one wins a tie.
    const int32_t top = FieldCost(x, y, field, x, y);
    // y + 1 is the same field row in the bottom reference field.
    const int32_t bottom = FieldCost(x, y, field, x, y + 1);
    const int32_t z = bottom <= top ? bottom : top;
    TBest best{x, bottom <= top ? y + 1 : y, z};
    // A co-located cost below 65 skips the search and keeps the better zero-vector field.
    if (z >= 65) {
        const int32_t qx = x / 4, qy = y / 4;
        const uint16_t* cq = cur.FieldQuarter(field).At(qx, qy);
        const TMotionReducedPlane& range = ref.FieldQuarter(0);
        TBest coarse;
        // The coarse descent starts with an empty best and centerKnown is false, so the co-located
        // quarter point is measured first.
        GridDescent(coarse, qx, qy, 2, range.Width - 4, range.Height - 4, 1,
                    [&](int32_t px, int32_t py, TBest& b) {
                        b.Offer(px, py, FieldQuarterCost(funcs_, cq, ref, px, py));
                    });
        const int32_t fx = 4 * coarse.X, fy = 4 * coarse.Y;
        // Grid rows are top-field rows; each is also tried in the bottom field.
        const int32_t maxRow = (height_ - 16) & ~1;
        auto fine = [&](int32_t px, int32_t r, TBest& b) {
            b.Offer(px, r, FieldCost(x, y, field, px, r));
            // The odd row r + 1 is tried only while it stays at or below height - 15, the lowest
            // start row for the bottom field.
            if (r <= height_ - 16) b.Offer(px, r + 1, FieldCost(x, y, field, px, r + 1));
        };
        TBest found;
        // With yUnit 2 the grid rows stay even and the vertical steps are 4 and then 2 frame rows,
        // so both field parities are reached only through the fine lambda.
        GridDescent(found, fx, fy, 2, maxX_, maxRow, 2, fine);
        if (found.Cost < best.Cost) best = found;
        // A second descent around the macroblock runs only when the cost is still above 64 and the
        // coarse step moved sideways or upward.
        if (best.Cost > 64 && (fx != x || fy < y)) {
            TBest extra;
            GridDescent(extra, x, y, 2, maxX_, maxRow, 2, fine);
            if (extra.Cost < best.Cost) best = extra;
        }
        TMotionSearchResult r = At(best.X, best.Y, best.Cost);
        // This strategy demands a wider margin (256) than the others before the half-pel step.
        RefineField(r, x, y, field, z, 256);
        return r;
    }
    TMotionSearchResult r = At(best.X, best.Y, best.Cost);
    // The low-cost path keeps the better co-located field without a half-pel step.
    FinishField(r, x, y);
    return r;
}

TMotionSearchFieldsResult TMotionSearch_FieldMode_FastZoomSearch::SearchFields(int32_t x, int32_t y) {
    TMotionSearchFieldsResult r = FramesOnly(SearchFrame(x, y));
    if (r.Frame.Cost > FastFieldThreshold) {
        for (int f = 0; f < 2; ++f) {
            r.Field[f] = SearchField(x, y, f);
            CheckInside(r.Field[f], x, y, true);
        }
        funcs_.EndSimd();
    }
    return r;
}

} // namespace larkeen

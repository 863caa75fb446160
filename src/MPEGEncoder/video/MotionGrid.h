// Building blocks of the search strategies: the best candidate so far, the
// shrinking 3x3 grid descent and the walk along the spiral.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include "MPEGEncoder/dsp/SadBatch.h"
#include "MPEGEncoder/video/Motion.h"

namespace larkeen::motion {

// A coarse candidate below this measure ends a coarse spiral at once.
constexpr int32_t CoarseGoodEnough = 8193;

template <class TBuffer>
const TBuffer& Require(const TMotionSearchBuffer& buffer) {
    const auto* b = dynamic_cast<const TBuffer*>(&buffer);
    if (!b) throw std::invalid_argument("motion search buffer of the wrong kind for the strategy");
    return *b;
}

// Reduced-picture range of a 16x16 block (4x4 groups).
inline bool InsideReduced(const TMotionReducedPlane& q, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x <= q.Width - 4 && y <= q.Height - 4;
}

// Index in MotionSearchSpiral() of the offset (dx, dy); offsets beyond the
// spiral give MotionSearchSpiralSize.
inline int32_t SpiralIndex(int32_t dx, int32_t dy) {
    constexpr int32_t r = MotionSearchSpiralRings, side = 2 * r + 1;
    static const auto table = [] {
        std::array<int16_t, side * side> t{};
        const auto spiral = MotionSearchSpiral();
        for (int32_t i = 0; i < MotionSearchSpiralSize; ++i)
            t[(spiral[i].Y + r) * side + spiral[i].X + r] = static_cast<int16_t>(i);
        return t;
    }();
    if (dx < -r || dx > r || dy < -r || dy > r) return MotionSearchSpiralSize;
    return table[(dy + r) * side + dx + r];
}

struct TBest {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Cost = INT32_MAX; // INT32_MAX: nothing evaluated yet

    // Only a strictly smaller cost replaces the best.
    bool Offer(int32_t x, int32_t y, int32_t cost) {
        if (cost >= Cost) return false;
        X = x;
        Y = y;
        Cost = cost;
        return true;
    }
};

// Full-pel frame candidates measured four at a time and offered in the order
// they were added, so the best is the one single offers would give. Flush
// before reading the best.
class TBatchedOffers {
public:
    TBatchedOffers(const TSad16x16Batch& sad, const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride,
                   TBest& best)
        : sad_(sad), cur_(cur), ref_(ref), stride_(stride), best_(best) {}
    void Add(int32_t x, int32_t y) {
        xs_[n_] = x;
        ys_[n_] = y;
        refs_[n_] = ref_ + y * stride_ + x;
        if (++n_ == 4) Flush();
    }
    void Flush() {
        if (n_ == 0) return;
        int32_t costs[4];
        sad_(cur_, refs_, n_, stride_, costs);
        for (int i = 0; i < n_; ++i) best_.Offer(xs_[i], ys_[i], costs[i]);
        n_ = 0;
    }

private:
    const TSad16x16Batch& sad_;
    const uint8_t* cur_;
    const uint8_t* ref_;
    ptrdiff_t stride_;
    TBest& best_;
    const uint8_t* refs_[4] = {};
    int32_t xs_[4] = {}, ys_[4] = {};
    int n_ = 0;
};

struct TNoFlush {
    void operator()() const {}
};

// Evaluates the 3x3 grid center +- step (rows top to bottom, columns left to
// right) and moves the center to the best point; the step then halves
// (rounding up) and ends after a step of 1. A grid line outside 0..maxX or
// 0..maxY is replaced by the center line. yUnit scales the vertical step (2
// for grids over the rows of one parity, whose center row is kept even).
// eval(x, y, best) measures the candidate(s) at a grid point and offers them.
// A point measured before cannot improve the best (only a strictly smaller
// cost replaces it), so repeats are left out: the lines a clamped grid line
// duplicates, a center that was a point of the previous grid, and the first
// center when centerKnown says the caller has offered it already. flush()
// runs after each grid, before the best is read (for batched measures).
template <class Eval, class Flush = TNoFlush>
void GridDescent(TBest& best, int32_t cx, int32_t cy, int32_t step, int32_t maxX, int32_t maxY, int32_t yUnit,
                 Eval&& eval, bool centerKnown = false, Flush&& flush = {}) {
    int32_t lastXs[3] = {}, lastYs[3] = {};
    bool centerDone = centerKnown;
    while (step > 0) {
        const int32_t dy = step * yUnit;
        const int32_t xs[3] = {cx - step >= 0 ? cx - step : cx, cx, cx + step <= maxX ? cx + step : cx};
        const int32_t ys[3] = {cy - dy >= 0 ? cy - dy : cy, cy, cy + dy <= maxY ? cy + dy : cy};
        for (int j = 0; j < 3; ++j) {
            if (j != 1 && ys[j] == cy) continue;
            for (int i = 0; i < 3; ++i) {
                if (i != 1 && xs[i] == cx) continue;
                if (i == 1 && j == 1 && centerDone) continue;
                eval(xs[i], ys[j], best);
            }
        }
        flush();
        std::copy_n(xs, 3, lastXs);
        std::copy_n(ys, 3, lastYs);
        if (best.Cost != INT32_MAX) {
            cx = best.X;
            cy = yUnit == 2 ? best.Y & ~1 : best.Y;
        }
        centerDone = (cx == lastXs[0] || cx == lastXs[1] || cx == lastXs[2]) &&
                     (cy == lastYs[0] || cy == lastYs[1] || cy == lastYs[2]);
        step = step == 1 ? 0 : (step + 1) / 2;
    }
}

} // namespace larkeen::motion

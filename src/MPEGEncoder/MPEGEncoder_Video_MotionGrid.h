// Building blocks of the search strategies: the best candidate so far, the
// shrinking 3x3 grid descent and the walk along the spiral.
#pragma once

#include <climits>
#include <cstdint>
#include <stdexcept>

#include "MPEGEncoder/MPEGEncoder_Video_Motion.h"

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

// Evaluates the 3x3 grid center +- step (rows top to bottom, columns left to
// right) and moves the center to the best point; the step then halves
// (rounding up) and ends after a step of 1. A grid line outside 0..maxX or
// 0..maxY is replaced by the center line. yUnit scales the vertical step (2
// for grids over the rows of one parity, whose center row is kept even).
// eval(x, y, best) measures the candidate(s) at a grid point and offers them.
template <class Eval>
void GridDescent(TBest& best, int32_t cx, int32_t cy, int32_t step, int32_t maxX, int32_t maxY, int32_t yUnit,
                 Eval&& eval) {
    while (step > 0) {
        const int32_t dy = step * yUnit;
        const int32_t xs[3] = {cx - step >= 0 ? cx - step : cx, cx, cx + step <= maxX ? cx + step : cx};
        const int32_t ys[3] = {cy - dy >= 0 ? cy - dy : cy, cy, cy + dy <= maxY ? cy + dy : cy};
        for (int32_t gy : ys)
            for (int32_t gx : xs) eval(gx, gy, best);
        if (best.Cost != INT32_MAX) {
            cx = best.X;
            cy = yUnit == 2 ? best.Y & ~1 : best.Y;
        }
        step = step == 1 ? 0 : (step + 1) / 2;
    }
}

} // namespace larkeen::motion

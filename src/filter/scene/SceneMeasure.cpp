/*
 * Measures how much two equal-sized pictures differ. Each picture is split into a 4 × 4 grid of
 * blocks, the row kernel's values are summed per block, and only the smallest block is kept, so a
 * difference counts only when it reaches every block. The luma form weights its sums to the scale
 * of the 24-bit form. TSceneChangeState compares each frame's measure with a level that decays
 * from frame to frame. The level is reset when no frame was decided yet or when frames stop
 * arriving in increasing order.
 */
#include "filter/scene/SceneMeasure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace larkeen {

namespace {

// Blocks per side. Columns and rows beyond 4 × (width / 4) are never measured: a width of 722
// gives 180-pixel blocks and leaves 2 columns out.
constexpr int32_t kGrid = 4;
// Each block total is divided by this before comparison, dropping its low 7 bits.
constexpr uint64_t kRowScale = 128;
// The decision's constants: a change must stand this far above the level...
constexpr double kLevelFactor = 5.5;
// ...and this far above the difference to the next frame.
constexpr double kNextFactor = 3.4;
// Per-frame decay of the level: 1000 becomes 800 on the next frame unless that frame's measure is
// higher.
constexpr double kLevelDecay = 0.8;
// A restart sets the level to 8 × P, so with P ≥ 0 the restart frame can never pass the test
// against 5.5 × level.
constexpr int32_t kRestartLevelFactor = 8;
constexpr int32_t kMaxSensitivity = 150;

// Clamps a 64-bit value into the int32 range instead of letting the conversion wrap.
int32_t SaturatedInt32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

int32_t SceneMeasure(const TDIB& image, const TDIB& neighbour, int32_t& blockArea,
                     const TFieldRowKernels& k) {
    const int32_t bw = image.Width() / kGrid, bh = image.Height() / kGrid;
    blockArea = bw * bh;
    // The same scan-line offsets index both pictures, so they must have one size; a mismatch
    // returns 0, as a picture with no blocks does.
    if (bw == 0 || bh == 0 || neighbour.Width() != image.Width() || neighbour.Height() != image.Height()) {
        blockArea = 0;
        return 0;
    }
    uint64_t smallest = std::numeric_limits<uint64_t>::max();
    // Bytes per block row at 3 bytes a pixel. For example, 720 wide gives 180-pixel blocks of 540
    // bytes, and block column 2 starts at byte 1080.
    const size_t rowBytes = size_t(bw) * 3;
    for (int32_t by = 0; by < kGrid; ++by)
        for (int32_t bx = 0; bx < kGrid; ++bx) {
            uint64_t total = 0;
            const size_t offset = size_t(bx) * rowBytes;
            for (int32_t y = by * bh; y < (by + 1) * bh; ++y)
                total += k.SceneRowSum(image.ScanLine(y) + offset, neighbour.ScanLine(y) + offset, rowBytes);
            // Keeping the minimum means one block with little difference holds the whole measure
            // down.
            smallest = std::min(smallest, total / kRowScale);
        }
    return SaturatedInt32(static_cast<int64_t>(std::min<uint64_t>(smallest, INT32_MAX)));
}

int32_t SceneMeasureLuma(const uint8_t* image, ptrdiff_t imagePitch, const uint8_t* neighbour,
                         ptrdiff_t neighbourPitch, int32_t width, int32_t height, bool fullRange,
                         int32_t& blockArea, const TFieldRowKernels& k) {
    const int32_t bw = width / kGrid, bh = height / kGrid;
    blockArea = bw * bh;
    if (bw == 0 || bh == 0 || !image || !neighbour) {
        blockArea = 0;
        return 0;
    }
    // Three channels; squared steps of studio-range luma scaled by (255 / 219)^2.
    const uint64_t weightNum = fullRange ? 3 : 3 * 255 * 255, weightDen = fullRange ? 1 : 219 * 219;
    uint64_t smallest = std::numeric_limits<uint64_t>::max();
    for (int32_t by = 0; by < kGrid; ++by)
        for (int32_t bx = 0; bx < kGrid; ++bx) {
            uint64_t total = 0;
            // One byte a pixel, so a block column starts bx × bw bytes into the row, and each row
            // starts y × pitch bytes from the plane start.
            const size_t offset = size_t(bx) * size_t(bw);
            for (int32_t y = by * bh; y < (by + 1) * bh; ++y)
                total += k.SceneRowSum(image + y * imagePitch + offset,
                                       neighbour + y * neighbourPitch + offset, size_t(bw));
            // Weighting happens before the division by 128. Full range multiplies by 3, studio
            // range by 3 × 65025 / 47961. A total of 47961 thus becomes 195075, then 1524.
            smallest = std::min(smallest, total * weightNum / weightDen / kRowScale);
        }
    return SaturatedInt32(static_cast<int64_t>(std::min<uint64_t>(smallest, INT32_MAX)));
}

bool TSceneChangeState::Decide(int64_t n, int32_t p, int32_t next, int32_t area, int32_t sensitivity) {
    // Restarts when no frame was decided yet or when n does not exceed the last frame, so seeking
    // back or repeating a frame begins a fresh level.
    if (lastFrame_ == 0 || lastFrame_ >= n) level_ = SaturatedInt32(int64_t{kRestartLevelFactor} * p);
    lastFrame_ = n;
    const int32_t h = std::clamp(sensitivity, 0, kMaxSensitivity);
    const double pd = p, nd = next;
    // All four tests must hold: the next measure exists; P exceeds 5.5 × level; 2P − N exceeds (6
    // − 0.04h) × area, which is 2 × area at h = 100 and 0 at 150; and P exceeds 3.4 × N.
    const bool change = next >= 0 && pd > kLevelFactor * level_ &&
                        2 * pd - nd > (6 - 4.0 * h / 100) * double(area) && pd > kNextFactor * nd;
    // Decay comes after the test, so the test uses the level left by earlier frames; the level is
    // then raised to at least P.
    level_ = static_cast<int32_t>(std::trunc(kLevelDecay * level_));
    if (level_ < p) level_ = p;
    return change;
}

} // namespace larkeen

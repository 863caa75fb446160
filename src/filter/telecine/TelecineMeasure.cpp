/*
 * Computes the two inverse-telecine measures over 24-bit pictures by summing row kernels: comb
 * energy over each interior row with its two neighbours, and field difference over the rows of one
 * parity. Each row sum is divided by 128 before it is added, and the total is clamped to
 * INT32_MAX.
 */
#include "filter/telecine/TelecineMeasure.h"

#include <algorithm>
#include <cstdint>

namespace larkeen {

namespace {

constexpr uint64_t kRowScale = 128;

int32_t Saturated(uint64_t v) {
    return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX));
}

} // namespace

int32_t CombEnergy(const TDIB& picture, const TFieldRowKernels& k) {
    const size_t bytes = size_t(picture.Width()) * 3;
    uint64_t total = 0;
    // A picture of fewer than three rows runs no iteration and gives 0.
    for (int32_t i = 1; i + 1 < picture.Height(); ++i)
        total += k.CombRowSum(picture.ScanLine(i - 1), picture.ScanLine(i), picture.ScanLine(i + 1), bytes) /
                 kRowScale;
    return Saturated(total);
}

int32_t FieldDifference(const TDIB& a, const TDIB& b, int parity, const TFieldRowKernels& k) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return 0;
    const size_t bytes = size_t(a.Width()) * 3;
    uint64_t total = 0;
    for (int32_t y = parity & 1; y < a.Height(); y += 2)
        total += k.MotionRowSum(a.ScanLine(y), b.ScanLine(y), bytes) / kRowScale;
    return Saturated(total);
}

} // namespace larkeen

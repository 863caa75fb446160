#include "filter/noise/GhostFilters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/noise/NoiseKernels.h"

namespace larkeen {

namespace {

constexpr int32_t kRoughnessColumns = 100;

// Shared by both ghost kernels: the span of x and where its terms come from.
// term(x) = row[x + a] (luminance) or row[x + a + 1] - row[x + a] (edge).
void Ghost(TDIB& image, int32_t offset, int32_t scale, bool edge) {
    const int64_t width = image.Width();
    const int64_t distance = std::llabs(int64_t{offset});
    if (offset == 0 || scale == 0 || distance >= width - 1) return;
    const int32_t s = ClampIntensity(scale);
    // Pixels x in [first, last] take their term at x + shift.
    const int32_t first = offset > 0 ? offset : 0;
    const int32_t last =
        offset > 0 ? static_cast<int32_t>(width - 2) : static_cast<int32_t>(width - distance - 2);
    const int32_t shift = offset > 0 ? -offset : static_cast<int32_t>(distance);
    const auto kernels = NoiseKernelsFor(NoiseKernelIsa());
    std::vector<uint8_t> source(static_cast<size_t>(width) * 3);
    for (int32_t y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.ScanLine(y);
        std::memcpy(source.data(), row, source.size());
        const uint8_t* in = source.data() + ptrdiff_t(first) * 3;
        const uint8_t* term = source.data() + (ptrdiff_t(first) + shift) * 3;
        const int32_t bytes = (last - first + 1) * 3;
        if (edge)
            kernels.AddDifference(row + ptrdiff_t(first) * 3, in, term + 3, term, bytes, s);
        else
            kernels.AddScaled(row + ptrdiff_t(first) * 3, in, term, bytes, s);
    }
}

inline int32_t Distance(const uint8_t* a, const uint8_t* b) {
    const int32_t d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

} // namespace

void GhostLuminance(TDIB& image, int32_t offset, int32_t scale) {
    Ghost(image, offset, scale, false);
}

void GhostEdge(TDIB& image, int32_t offset, int32_t scale) {
    Ghost(image, offset, scale, true);
}

void EdgeVertical(TDIB& image, int32_t strength, bool fieldwise) {
    if (strength == 0) return;
    const int32_t s = ClampIntensity(strength);
    const int32_t d = fieldwise ? 2 : 1;
    const auto kernels = NoiseKernelsFor(NoiseKernelIsa());
    const int32_t bytes = image.Width() * 3;
    // Bottom up: row r - d still holds its old value when row r is done.
    for (int32_t r = image.Height() - 1; r >= d + 1; --r) {
        uint8_t* row = image.ScanLine(r);
        kernels.AddDifference(row, row, row, image.ScanLine(r - d), bytes, s);
    }
}

uint64_t GhostRoughness(const TDIB& image) {
    // Only pixels with both right-hand neighbours inside the row count.
    const int32_t columns = std::min(std::min(image.Width(), kRoughnessColumns), image.Width() - 2);
    uint64_t sum = 0;
    for (int32_t y = 0; y < image.Height() && columns > 0; ++y) {
        const uint8_t* p = image.ScanLine(y);
        for (int32_t x = 0; x < columns; ++x, p += 3)
            sum += uint64_t(Distance(p, p + 3) + Distance(p, p + 6));
    }
    return sum / kRoughnessColumns;
}

} // namespace larkeen

/*
 * Spatial and temporal noise reduction on 24-bit pictures, each a weighted mean in which a
 * neighbour's weight is the strength weight minus its colour distance. The spatial pass copies the
 * picture into padded 32-bit channel planes, gathers for each row the window rows of the pixel's
 * own field, and hands them to a row kernel. The temporal pass maps the distance of every pixel to
 * the usable previous and next frames, optionally widens it with a maximum filter, and averages.
 * Both report every row to the run context, even when they only pass the picture through.
 */
#include "filter/noise/NoiseReduction.h"

#include <algorithm>
#include <vector>

namespace larkeen {

namespace {

constexpr int32_t kMaxWeight = 1000;
constexpr int32_t kMaxRange = 10;
// The vector row kernel reads this many cells past a row's right padding.
constexpr int32_t kVectorOverrun = 8;
constexpr int32_t kAfterimageRadius = 2;

// Strength × 10 within 0..1000: 37 gives 370, 150 gives 1000, and a negative strength gives 0.
int32_t WeightOf(int32_t strength) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{strength} * 10, 0, kMaxWeight));
}

// Counts every row, so progress ends where it would for a filtered picture.
void PassRows(const TDIB& image, TFilterRunContext& run) {
    for (int32_t y = 0; y < image.Height(); ++y) run.RowDone(y);
}

bool Usable(const TDIB* neighbour, const TDIB& current) {
    return neighbour && neighbour->Width() == current.Width() && neighbour->Height() == current.Height();
}

// Largest value over a (2r+1)-wide window of each row, then over rows
// y + k·j, |j| ≤ r; cut at the borders.
void MaxFilter(std::vector<int32_t>& map, int32_t width, int32_t height, int32_t k) {
    std::vector<int32_t> tmp(map.size());
    for (int32_t y = 0; y < height; ++y) {
        const int32_t* in = map.data() + ptrdiff_t(y) * width;
        int32_t* out = tmp.data() + ptrdiff_t(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            int32_t m = in[x];
            for (int32_t i = std::max(0, x - kAfterimageRadius);
                 i <= std::min(width - 1, x + kAfterimageRadius); ++i)
                m = std::max(m, in[i]);
            out[x] = m;
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        int32_t* out = map.data() + ptrdiff_t(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            int32_t m = 0;
            for (int32_t j = -kAfterimageRadius; j <= kAfterimageRadius; ++j) {
                // k = 2 keeps to one field: y = 5 takes rows 1, 3, 5, 7 and 9, dropping any
                // outside the picture.
                const int32_t row = y + k * j;
                if (row < 0 || row >= height) continue;
                m = std::max(m, tmp[ptrdiff_t(row) * width + x]);
            }
            out[x] = m;
        }
    }
}

} // namespace

void SpatialNoiseReduction(TDIB& target, const TDIB* source, int32_t strength, int32_t range,
                           TFilterRunContext& run, const TNoiseKernels& kernels) {
    // The kernel needs the old rows while it writes target, so it reads from copy; a null source,
    // or target itself, means a clone of target.
    const TDIB copy = source && source != &target ? *source : target.Clone();
    const int32_t width = copy.Width(), height = copy.Height();
    if (target.Width() != width || target.Height() != height) target.Allocate(width, height);
    const int32_t w = WeightOf(strength);
    if (w == 0 || width == 0) {
        // No weight: every pixel keeps its value.
        if (!target.SharesPixelsWith(copy)) target = copy;
        PassRows(copy, run);
        return;
    }
    // Range 0 gives radius 1 and range 25 gives 10, so the rows vector always fits the window.
    const int32_t radius = std::clamp(range, 1, kMaxRange);
    const int32_t k = run.InterlaceImage ? 2 : 1;

    // Every row as three channel planes, padded with far-away values so that
    // the window needs no test at the left and right borders.
    const ptrdiff_t stride = ptrdiff_t(width) + 2 * radius + kVectorOverrun;
    const ptrdiff_t rowCells = 3 * stride;
    // Every cell starts at the far value, so the radius cells on each side of a plane and the
    // kernel's overrun stay padding. Width 720 and radius 3 give stride 734 and 2202 cells per
    // row.
    std::vector<int32_t> work(size_t(rowCells) * height, kSpatialFarValue);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = copy.ScanLine(y);
        int32_t* row = work.data() + y * rowCells + radius;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            row[x] = p[0];
            row[x + stride] = p[1];
            row[x + 2 * stride] = p[2];
        }
    }
    std::vector<const int32_t*> rows(2 * kMaxRange + 1);
    for (int32_t y = 0; y < height; ++y) {
        // The window stops at the picture's edge: y = 1, k = 2 and radius 3 give jlo = 0, because
        // row −1 is outside.
        const int32_t jlo = std::max(-radius, -(y / k));
        const int32_t jhi = std::min(radius, (height - 1 - y) / k);
        int32_t count = 0;
        for (int32_t j = jlo; j <= jhi; ++j) rows[count++] = work.data() + (y + k * j) * rowCells + radius;
        kernels.SpatialRow(target.ScanLine(y), work.data() + y * rowCells + radius, rows.data(), count,
                           stride, width, radius, w);
        run.RowDone(y);
    }
}

void SpatialNoiseReduction(TDIB& target, const TDIB* source, int32_t strength, int32_t range,
                           TFilterRunContext& run) {
    SpatialNoiseReduction(target, source, strength, range, run, NoiseKernelsFor(NoiseKernelIsa()));
}

void TemporalNoiseReduction(TDIB& target, const TDIB& current, const TDIB* previous, bool afterimageRemoval,
                            int32_t strength, const TDIB* next, TFilterRunContext& run) {
    // Reading from a clone when target is current keeps the input intact while target is written.
    const TDIB cur = &target == &current ? current.Clone() : current;
    const int32_t width = cur.Width(), height = cur.Height();
    const TDIB* neighbours[2];
    int32_t count = 0;
    // Neighbours of another size are skipped, so count is 0, 1 or 2.
    if (Usable(previous, cur)) neighbours[count++] = previous;
    if (Usable(next, cur)) neighbours[count++] = next;
    const int32_t w = WeightOf(strength);
    if (count == 0 || w == 0 || width == 0) {
        target = cur;
        target.Detach();
        PassRows(cur, run);
        return;
    }
    target.Allocate(width, height);

    // Distance of each pixel to each neighbour; widened to the largest of its
    // 5 × 5 window when afterimages are to be removed.
    std::vector<int32_t> distance[2];
    for (int32_t n = 0; n < count; ++n) {
        distance[n].resize(size_t(width) * height);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* c = cur.ScanLine(y);
            const uint8_t* q = neighbours[n]->ScanLine(y);
            int32_t* d = distance[n].data() + ptrdiff_t(y) * width;
            for (int32_t x = 0; x < width; ++x) d[x] = ColourDistance(c + 3 * x, q + 3 * x);
        }
        // With k = 2, the vertical part of the 5 × 5 maximum uses only rows of the same field.
        if (afterimageRemoval) MaxFilter(distance[n], width, height, run.InterlaceImage ? 2 : 1);
    }

    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* c = cur.ScanLine(y);
        // With one neighbour the second pointer stays null and is never read, since n < count.
        const uint8_t* q[2] = {neighbours[0]->ScanLine(y), count > 1 ? neighbours[1]->ScanLine(y) : nullptr};
        uint8_t* out = target.ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t i = 3 * x;
            // E.g. w = 500 and distance 100 to the previous frame give e = 400; centre 100 and
            // previous 110 give (50000 + 44000) / 900 = 104 after truncation.
            int32_t s0 = w * c[i], s1 = w * c[i + 1], s2 = w * c[i + 2], sw = w;
            for (int32_t n = 0; n < count; ++n) {
                const int32_t e = w - distance[n][ptrdiff_t(y) * width + x];
                if (e <= 0) continue;
                s0 += e * q[n][i];
                s1 += e * q[n][i + 1];
                s2 += e * q[n][i + 2];
                sw += e;
            }
            out[i] = static_cast<uint8_t>(s0 / sw);
            out[i + 1] = static_cast<uint8_t>(s1 / sw);
            out[i + 2] = static_cast<uint8_t>(s2 / sw);
        }
        run.RowDone(y);
    }
}

} // namespace larkeen

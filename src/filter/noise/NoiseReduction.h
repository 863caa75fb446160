// Noise reduction on 24-bit pictures: a range-weighted average over a square
// window (spatial) or over the previous and next frames (temporal). A
// neighbour q of pixel c counts with weight w - D(c, q), D the sum of the
// squared differences of the three colour bytes, when that is positive; the
// pixel itself with w. Strength 0 passes the picture through.
#pragma once

#include <cstdint>

#include "filter/noise/FilterRun.h"
#include "filter/noise/NoiseKernels.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// D(a, b) for two pixels of 3 bytes.
inline int32_t ColourDistance(const uint8_t* a, const uint8_t* b) {
    const int32_t d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Writes target from source (a copy of target when null): w = strength × 10
// within 0..1000, window (2 × range + 1)² with range within 1..10, cut at the
// borders; interlaced pictures (run.InterlaceImage) keep the window inside
// the pixel's field. Reports progress per row through run.
void SpatialNoiseReduction(TDIB& target, const TDIB* source, int32_t strength, int32_t range,
                           TFilterRunContext& run, const TNoiseKernels& kernels);
void SpatialNoiseReduction(TDIB& target, const TDIB* source, int32_t strength, int32_t range,
                           TFilterRunContext& run);

// Writes target (another picture than current) from current and the
// neighbours that are given and of its size. With afterimage removal the
// distance to a neighbour is the largest D over a 5 × 5 window (of the
// pixel's field when interlaced), so a moving edge leaves no trace.
void TemporalNoiseReduction(TDIB& target, const TDIB& current, const TDIB* previous, bool afterimageRemoval,
                            int32_t strength, const TDIB* next, TFilterRunContext& run);

} // namespace larkeen

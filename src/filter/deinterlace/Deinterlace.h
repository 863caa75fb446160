// The per-frame deinterlace filters (types 1 to 10): keep one field and
// rebuild the other, or blend the fields, some adaptively with the help of
// the previous and next frames.
#pragma once

#include <cstdint>

#include "filter/deinterlace/FieldRowKernels.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// Filters image in place with a type of 1..10 (others leave it alone). The
// type is already matched to the field order: "top" keeps the even rows.
// previous and next (either may be null) must have image's size.
void DeinterlaceFrame(uint8_t type, TDIB& image, const TDIB* previous, const TDIB* next, bool topFieldFirst,
                      const TFieldRowKernels& kernels = FieldRowKernels());

// Pixel distance of the adaptive types: 9·dR² + 16·dG² + 4·dB² (bytes blue, green, red).
inline int32_t PixelDistance(const uint8_t* p, const uint8_t* q) {
    const int32_t b = p[0] - q[0], g = p[1] - q[1], r = p[2] - q[2];
    return 9 * r * r + 16 * g * g + 4 * b * b;
}

} // namespace larkeen

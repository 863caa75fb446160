// Pictures by field position: position 2k is frame k, position 2k + 1 the
// frame woven from the second field of frame k and the first field of frame
// k + 1. The 2x-rate deinterlace types and inverse telecine read through it.
#pragma once

#include <cstdint>
#include <functional>

#include "filter/engine/VideoFilter.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// Frame n of the source into image; false when it cannot be read.
using TFieldFrameFetch = std::function<bool(int64_t frame, TDIB& image)>;

// What a request for position P with type t really reads and applies.
struct TFieldRequest {
    int64_t Position = 0; // after the field types' and odd-position rules
    uint8_t Type = 0;     // per-frame type 0..10
};
TFieldRequest ResolveFieldRequest(uint8_t type, int64_t position);

// Weaves a and b: row y comes from a when y mod 2 equals topFieldFirst (1 or
// 0), else from b. Both must have one size.
void WeaveFields(const TDIB& a, const TDIB& b, bool topFieldFirst, TDIB& out);

// The picture at field position P with deinterlace type t (0..16) into image,
// filtered by `filter` (its deinterlace settings are overwritten). frameCount
// bounds the frames read. False when a frame cannot be read.
bool ReadFieldPosition(const TFieldFrameFetch& fetch, int64_t frameCount, TVideoFilter& filter, uint8_t type,
                       TDIB& image, int64_t position, bool topFieldFirst);

} // namespace larkeen

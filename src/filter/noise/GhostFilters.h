// Ghost reduction and edge enhancement on 24-bit pictures, in place. A
// shifted copy of the picture (or of its horizontal difference, or the
// vertical difference) is added back with a signed 8-bit intensity s:
// term × s >> 8, the sum clamped to 0..255, each colour byte on its own and
// always from the values the picture had before the call.
#pragma once

#include <cstdint>

#include "filter/reader/Bitmap24.h"

namespace larkeen {

// out(x) = in(x) + in(x - offset) × s >> 8 over x = offset .. width - 2 for a
// positive offset, in(x + |offset|) over x = 0 .. width - |offset| - 2 for a
// negative one. Nothing for offset 0, scale 0 or |offset| ≥ width - 1.
void GhostLuminance(TDIB& image, int32_t offset, int32_t scale);
// The same spans with the horizontal difference at the ghost's source:
// in(x - offset + 1) - in(x - offset), or in(x + |o| + 1) - in(x + |o|).
// Offset 1 is the horizontal half of edge enhancement.
void GhostEdge(TDIB& image, int32_t offset, int32_t scale);
// out(r) = in(r) + (in(r) - in(r - d)) × s >> 8 for rows height - 1 .. d + 1,
// d = 2 for fields, else 1.
void EdgeVertical(TDIB& image, int32_t strength, bool fieldwise);
// How much a picture changes from pixel to pixel over its first 100 columns:
// the automatic ghost setting looks for the smallest.
uint64_t GhostRoughness(const TDIB& image);

// Intensities act within -128..127.
inline int32_t ClampIntensity(int32_t s) {
    return s < -128 ? -128 : s > 127 ? 127 : s;
}

} // namespace larkeen

// The automatic ghost setting: finds the offset and intensity of one ghost
// entry that make a frame smoothest (GhostRoughness), after the entries
// before it have been applied. The dialog asks first and repaints through
// onStep; this call does the search.
#pragma once

#include <cstddef>
#include <functional>

#include "filter/engine/VideoFilter.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

struct TGhostAutoSetResult {
    int32_t Offset = 0;
    int32_t Scale = 0;
    uint64_t Roughness = 0;
};

// Searches offsets 10..50 at intensities 16, 32, 48, 64, then intensity ± 8
// around the best pair with offset ± 1; the first strictly smallest measure
// wins. The entry at index is enabled and takes the result (its method is
// kept). onStep, when given, is called after each coarse offset and each
// fine intensity that is a multiple of 4 (the dialog repaints its preview).
// Raises EConvertError for an index outside the list.
TGhostAutoSetResult AutoSetGhostEntry(const TDIB& frame, TVideoFilter_GhostReductionList& entries,
                                      size_t index, const std::function<void()>& onStep = {});

// Applies one ghost entry (when enabled) to image.
void ApplyGhostEntry(TDIB& image, const TVideoFilter_GhostReductionEntry& entry);

} // namespace larkeen

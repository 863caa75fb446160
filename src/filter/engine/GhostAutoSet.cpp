/*
 * Searches for the offset and scale of one ghost-reduction entry that leave a frame least rough.
 * The entries before it are applied once to a copy of the frame. Each candidate is then tried on a
 * fresh clone of that copy and measured. A coarse grid of 41 offsets by 4 scales (164 measures)
 * picks a pair, then a fine pass tries scale ± 8 by offset ± 1 around it (51 measures).
 */
#include "filter/engine/GhostAutoSet.h"

#include <limits>

#include "filter/noise/GhostFilters.h"
#include "platform/Exceptions.h"

namespace larkeen {

namespace {

constexpr int32_t kCoarseFirstOffset = 10;
constexpr int32_t kCoarseLastOffset = 50;
constexpr int32_t kCoarseScales[] = {16, 32, 48, 64};
constexpr int32_t kFineScaleReach = 8;
constexpr int32_t kFineOffsetReach = 1;
constexpr int32_t kFineRepaintEvery = 4;

uint64_t Measure(const TDIB& base, TVideoFilter_GhostReductionEntry entry, int32_t offset, int32_t scale) {
    TDIB work = base.Clone();
    entry.Offset = offset;
    entry.Scale = scale;
    ApplyGhostEntry(work, entry);
    return GhostRoughness(work);
}

} // namespace

void ApplyGhostEntry(TDIB& image, const TVideoFilter_GhostReductionEntry& entry) {
    if (!entry.Enabled) return;
    if (entry.Method == VideoFilter_GhostReduction_Method_Edge)
        GhostEdge(image, entry.Offset, entry.Scale);
    else if (entry.Method == VideoFilter_GhostReduction_Method_Lum)
        GhostLuminance(image, entry.Offset, entry.Scale);
}

TGhostAutoSetResult AutoSetGhostEntry(const TDIB& frame, TVideoFilter_GhostReductionList& entries,
                                      size_t index, const std::function<void()>& onStep) {
    if (index >= entries.size())
        throw EConvertError("List index is out of bounds (" + std::to_string(index) + ")");
    // The entries before index are applied once here, not in every measure.
    TDIB base = frame.Clone();
    for (size_t i = 0; i < index; ++i) ApplyGhostEntry(base, entries[i]);
    TVideoFilter_GhostReductionEntry& entry = entries[index];
    entry.Enabled = 1;

    TGhostAutoSetResult best{0, 0, std::numeric_limits<uint64_t>::max()};
    bool found = false;
    // The strict < keeps the first smallest measure in scan order.
    const auto consider = [&](int32_t offset, int32_t scale) {
        const uint64_t r = Measure(base, entry, offset, scale);
        if (!found || r < best.Roughness) best = {offset, scale, r};
        found = true;
    };
    for (int32_t offset = kCoarseFirstOffset; offset <= kCoarseLastOffset; ++offset) {
        for (const int32_t scale : kCoarseScales) consider(offset, scale);
        if (onStep) onStep();
    }
    const TGhostAutoSetResult coarse = best;
    // The fine grid includes the coarse pair, so the result is never rougher than it; the grid may
    // leave the coarse ranges: coarse (10, 16) tries offsets 9..11 and scales 8..24.
    found = false;
    for (int32_t scale = coarse.Scale - kFineScaleReach; scale <= coarse.Scale + kFineScaleReach; ++scale) {
        for (int32_t offset = coarse.Offset - kFineOffsetReach; offset <= coarse.Offset + kFineOffsetReach;
             ++offset)
            consider(offset, scale);
        // With coarse scale 32 the fine scales run 24..40, and onStep fires at 24, 28, 32, 36 and
        // 40.
        if (onStep && scale % kFineRepaintEvery == 0) onStep();
    }
    entry.Offset = best.Offset;
    entry.Scale = best.Scale;
    if (onStep) onStep();
    return best;
}

} // namespace larkeen

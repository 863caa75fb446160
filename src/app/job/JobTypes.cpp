/*
 * Turns the arrangement and deinterlace enumerations into the captions shown to the user. Each
 * table is indexed by ordinal, and a value past the table's end gives an empty view.
 */
#include "app/job/JobTypes.h"

#include <iterator>

namespace larkeen {

std::string_view DisplayText(TMPEGEncodeJob_Source_Video_ImageArrangeType value) {
    // Must keep the enumeration's order, since the ordinal is the index.
    static constexpr std::string_view kTexts[] = {
        "Center",
        "Center (preserve aspect ratio)",
        "Center (custom size)",
        "Fit to frame",
        "Fit to frame (preserve aspect ratio)",
        "Fit to frame (preserve aspect ratio 2)",
        "Cover frame (preserve aspect ratio)",
    };
    return value < std::size(kTexts) ? kTexts[value] : std::string_view{};
}

std::string_view DisplayText(TVideoFilter_DeinterlaceType value) {
    // Has 17 entries, in the same order as kVideoFilter_DeinterlaceType_Names, so a stored name
    // and its caption share a position.
    static constexpr std::string_view kTexts[] = {
        "None",
        "Even field",
        "Even field (adaptive)",
        "Even field (animation adaptive)",
        "Even field (animation adaptive2)",
        "Odd field",
        "Odd field (adaptive)",
        "Odd field (animation adaptive)",
        "Odd field (animation adaptive2)",
        "Blend",
        "Blend(adaptive)",
        "Blend (2x fps)",
        "Blend (2x fps, adaptive)",
        "Even/odd field (2x fps)",
        "Even/odd field (2x fps, adaptive)",
        "Even/odd field (2x fps, animation adaptive)",
        "Even/odd field (2x fps, animation adaptive2)",
    };
    return value < std::size(kTexts) ? kTexts[value] : std::string_view{};
}

} // namespace larkeen

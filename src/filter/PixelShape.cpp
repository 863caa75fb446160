/*
 * Computes the width-to-height ratio of one pixel for a source or an encoded output, and turns
 * such a ratio into a pixel size. Source codes give either a fixed ratio or one derived from a
 * display aspect. Output codes go through the display aspect for MPEG-2 and through the code table
 * for MPEG-1. Widths that are a multiple of 180 count only 704 of every 720 pixels as picture. The
 * two guesses pass straight to the source-format rules.
 */
#include "filter/PixelShape.h"

#include <cmath>

#include "app/MPEGEncodeJob_SourceChoice.h"

namespace larkeen {

namespace {

// 704 active pixels of the 720 a line of digital video holds.
constexpr long double kActiveWidth = 704.0L / 720.0L;

// MPEG-1 pel aspect ratios, codes 1 to 13.
constexpr long double kMPEG1PelAspect[13] = {1.0L,    0.6735L, 0.7031L, 0.7615L, 0.8055L, 0.8437L, 0.8935L,
                                             0.9375L, 0.9815L, 1.0255L, 1.0695L, 1.125L,  1.1575L};

long double DisplayAspectOfSourceCode(uint32_t code) {
    switch (code) {
    case 13:
        return 4.0L / 3.0L;
    case 14:
        return 16.0L / 9.0L;
    default:
        // Code 15 and every other code outside 13 and 14 end here.
        return 2.11L;
    }
}

} // namespace

TPixelSize PixelSizeFromAspect(long double aspect) {
    // Zero, negative, NaN and infinite aspects all give the default size.
    if (!(aspect > 0) || !std::isfinite(aspect)) return {};
    // The shorter side stays 1 and the other grows, so aspect 0.5 gives {2, 1}.
    if (aspect >= 1) return {1, aspect};
    return {1 / aspect, 1};
}

long double DisplayPixelAspect(int32_t width, int32_t height, long double displayAspect) {
    if (width <= 0 || height <= 0 || !(displayAspect > 0)) return 1;
    // A width of 720 counts as 704 active pixels.
    const long double active = width % 180 == 0 ? width * kActiveWidth : static_cast<long double>(width);
    // For example, 720×480 at 4:3 gives 704 / 480 / (4/3) = 1.1.
    const long double v = active / height / displayAspect;
    // Rounding noise near 1 snaps to exactly square.
    return std::fabs(v - 1) < 1e-7L ? 1.0L : v;
}

long double SourcePixelAspect(int32_t width, int32_t height, uint32_t code) {
    switch (code) {
    case 12:
        return 1.125L;
    case 44:
        return 1.1L;
    case 8:
        return 0.9375L;
    case 6:
        return 0.8437L;
    case 3:
        return 0.7031L;
    case 13:
    case 14:
    case 15:
        return DisplayPixelAspect(width, height, DisplayAspectOfSourceCode(code));
    default:
        return 1;
    }
}

long double OutputPixelAspect(int32_t width, int32_t height, uint32_t aspectCode, bool mpeg2) {
    if (mpeg2) {
        switch (aspectCode) {
        case 1:
            return 1; // square pixels: no active-width correction
        case 2:
            return DisplayPixelAspect(width, height, 4.0L / 3.0L);
        case 3:
            return DisplayPixelAspect(width, height, 16.0L / 9.0L);
        case 4:
            return DisplayPixelAspect(width, height, 2.11L);
        default:
            return DisplayPixelAspect(width, height, 1);
        }
    }
    // Codes outside 1..13 count as square.
    const long double v = aspectCode >= 1 && aspectCode <= 13 ? kMPEG1PelAspect[aspectCode - 1] : 1.0L;
    // Multiples of 176 are corrected only for non-square codes. For example, code 12 at width 704
    // gives 1.125 × 704/720 = 1.1, while code 1 at 704 stays 1.
    if (width % 180 == 0 || (width % 176 == 0 && v != 1)) return v * kActiveWidth;
    return v;
}

uint32_t GuessSourceAspect(int32_t width, int32_t height) {
    return SourceAspectForSize(width, height);
}

bool GuessInterlaced(int32_t width, int32_t height, double frameRate) {
    return IsInterlacedSourceFormat(width, height, frameRate);
}

} // namespace larkeen

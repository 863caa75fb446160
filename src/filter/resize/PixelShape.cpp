/*
 * Works out pixel aspect values (pixel height over width) for sources and for MPEG-1 or MPEG-2
 * output, and guesses a source's interlacing and aspect code from its picture size. Widths that
 * are multiples of 180 are treated as 720-style lines, of which only 704 pixels are active. Two
 * small tables drive the guesses, and the source aspect codes they yield are the same codes
 * SourcePixelAspect interprets.
 */
#include "filter/resize/PixelShape.h"

#include <cmath>

namespace larkeen {

namespace {

struct TSizeRule {
    int Width;
    int Height;
    double MinFps;
    double MaxFps;
};

// The frame-rate windows are inclusive at both ends.
constexpr TSizeRule kInterlacedFormats[] = {
    {320, 480, 28, 31}, {704, 480, 28, 31},     {720, 480, 28, 31},     {720, 486, 28, 31},
    {856, 480, 28, 31}, {704, 576, 24.8, 25.2}, {720, 576, 24.8, 25.2}, {1024, 576, 24.8, 25.2},
};

struct TAspectRule {
    int Width;
    int Height;
    uint32_t Aspect;
};

constexpr TAspectRule kSourceAspects[] = {
    {320, 480, 13}, {352, 240, 44}, {352, 480, 13}, {360, 480, 13}, {480, 480, 13}, {704, 480, 44},
    {720, 480, 44}, {720, 486, 44}, {856, 480, 1},  {320, 576, 13}, {352, 288, 8},  {352, 576, 13},
    {360, 576, 13}, {480, 576, 13}, {704, 576, 8},  {720, 576, 8},  {1024, 576, 1},
};

// 704 active pixels of the 720 a line of digital video holds.
constexpr long double kActiveWidth = 704.0L / 720.0L;

// MPEG-1 pel aspect ratios, codes 1 to 13.
constexpr long double kMPEG1PelAspect[13] = {1.0L,    0.6735L, 0.7031L, 0.7615L, 0.8055L, 0.8437L, 0.8935L,
                                             0.9375L, 0.9815L, 1.0255L, 1.0695L, 1.125L,  1.1575L};

// This is reached only with codes 13 to 15, so the default stands for code 15.
long double DisplayAspectOfSourceCode(uint32_t code) {
    switch (code) {
    case 13:
        return 4.0L / 3.0L;
    case 14:
        return 16.0L / 9.0L;
    default:
        return 2.11L;
    }
}

} // namespace

TPixelSize PixelSizeFromAspect(long double aspect) {
    // Zero, negative, NaN and infinite aspects give the default 1 × 1 size.
    if (!(aspect > 0) || !std::isfinite(aspect)) return {};
    if (aspect >= 1) return {1, aspect};
    // For example, 0.5 gives a pixel 2 wide and 1 high.
    return {1 / aspect, 1};
}

long double DisplayPixelAspect(int32_t width, int32_t height, long double displayAspect) {
    if (width <= 0 || height <= 0 || !(displayAspect > 0)) return 1;
    // For example, 720x480 shown at 4:3 gives 704 / 480 / (4/3) = 1.1, the same value code 44
    // returns. 704x480 gives the same 1.1 without correction.
    const long double active = width % 180 == 0 ? width * kActiveWidth : static_cast<long double>(width);
    const long double v = active / height / displayAspect;
    // The snap turns rounding noise from square-pixel sizes into exactly 1.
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
    // Codes outside 1 to 13 count as square.
    const long double v = aspectCode >= 1 && aspectCode <= 13 ? kMPEG1PelAspect[aspectCode - 1] : 1.0L;
    // For example, width 352 with code 12 gives 1.125 × 704/720 = 1.1. Width 352 with code 1 stays
    // 1, because square pixels are exempt for multiples of 176.
    if (width % 180 == 0 || (width % 176 == 0 && v != 1)) return v * kActiveWidth;
    return v;
}

bool IsInterlacedSourceFormat(int width, int height, double fps) {
    for (const auto& f : kInterlacedFormats)
        if (f.Width == width && f.Height == height && fps >= f.MinFps && fps <= f.MaxFps) return true;
    return false;
}

uint32_t SourceAspectForSize(int width, int height) {
    // Only an exact width and height match counts.
    for (const auto& a : kSourceAspects)
        if (a.Width == width && a.Height == height) return a.Aspect;
    return 1;
}

} // namespace larkeen

// Pixel shapes of sources and MPEG outputs. A pixel aspect value is the height
// of a pixel divided by its width.
#pragma once

#include <cstdint>

namespace larkeen {

// A pixel's width and height, the smaller of them 1.
struct TPixelSize {
    long double Width = 1;
    long double Height = 1;
};

// (1, v) for v >= 1, else (1 / v, 1).
TPixelSize PixelSizeFromAspect(long double aspect);

// Pixel aspect of a picture shown at display aspect `displayAspect`: the
// active width is 704/720 of a width that is a multiple of 180; results within
// 1e-7 of 1 are exactly 1.
long double DisplayPixelAspect(int32_t width, int32_t height, long double displayAspect);

// Pixel aspect of a width x height source with the source aspect code (the
// source's AspectRatio setting: 1, 12, 44, 8, 6, 3, or 13..15 for display
// aspects 4:3, 16:9 and 2.11:1; 1.0 for any other code).
long double SourcePixelAspect(int32_t width, int32_t height, uint32_t code);

// Pixel aspect of the MPEG frame for the video configuration's AspectRatio
// code: display aspects for MPEG-2, the pel aspect ratio table for MPEG-1.
long double OutputPixelAspect(int32_t width, int32_t height, uint32_t aspectCode, bool mpeg2);

// The guesses made when a video file is opened.
// Sizes and rates that are interlaced video formats (720x480 at 28..31 fps,
// 720x576 at 24.8..25.2 fps, ...).
bool IsInterlacedSourceFormat(int width, int height, double fps);
// The source aspect code of a picture size: 44 for 720x480, 8 for 352x288, ...; 1 otherwise.
uint32_t SourceAspectForSize(int width, int height);

} // namespace larkeen

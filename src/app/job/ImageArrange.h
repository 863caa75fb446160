// Fits a filtered source picture into the MPEG frame: clipping and masks, then
// placement and scaling by the source's arrangement type.
#pragma once

#include <cstdint>

#include "app/job/Source.h"
#include "filter/reader/Bitmap24.h"
#include "filter/resize/CopyRect.h"

namespace larkeen {

struct TArrangeTarget {
    int32_t Width = 0, Height = 0; // the MPEG frame size
    uint32_t AspectRatio = 1;      // the video configuration's AspectRatio code
    bool MPEG2 = false;            // the output video is MPEG-2
};

// Clipping and masks on `image` (masks paint black into it), then the arrangement
// of the source rectangle into `out`, which becomes target.Width x target.Height.
void ClipAndArrangeFrame(TDIB& image, bool interlaced, const TMPEGEncodeJob_Source_Video& source,
                         const TArrangeTarget& target, TDIB& out);

// ---- The steps on their own ----------------------------------------------------------

// Paints the masked borders of `image` black and returns the source rectangle
// the clipping leaves (the whole picture when clipping is off). An interlaced
// picture keeps its field parity: a cropped top moves to an even row.
TImageRect ClipFrame(TDIB& image, bool interlaced, const TMPEGEncodeJob_Source_Video_Clipping& clipping);
// The rectangle alone, for a width x height picture.
TImageRect ClipRect(int32_t width, int32_t height, bool interlaced,
                    const TMPEGEncodeJob_Source_Video_Clipping& clipping);

// Where the source rectangle goes in the frame and which part of it is used.
struct TArrangement {
    bool Black = true; // nothing to copy: the frame is black
    TImageRect Source; // inside the picture
    TImageRect Dest;   // inside the frame
};
// imageWidth x imageHeight is the full picture, `clip` the rectangle left by
// the clipping.
TArrangement ArrangeFrame(int32_t imageWidth, int32_t imageHeight, const TImageRect& clip, bool interlaced,
                          const TMPEGEncodeJob_Source_Video& source, const TArrangeTarget& target);

} // namespace larkeen

// Copies a rectangle of one picture into a rectangle of another, scaling it
// when the sizes differ.
#pragma once

#include <cstdint>

#include "filter/resize/ResizeImage.h"

namespace larkeen {

class TDIB;

// Left and top inclusive, right and bottom exclusive.
struct TImageRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    friend bool operator==(const TImageRect&, const TImageRect&) = default;
};

// Copies sourceRect of source into destRect of dest. Equal sizes copy rows;
// otherwise with `resample` a shrink in either direction goes through the
// shared resampler with "Triangle", an enlargement is bilinear; without it the
// nearest pixel is taken. With `splitFields` the even and the odd rows of both
// rectangles are scaled separately, so fields never mix. Nothing happens
// unless both rectangles are non-empty and inside their pictures. Raises
// EVideoError "Invalid color number" for pictures that are not 24-bit.
void CopyRect(TDIB& dest, const TDIB& source, const TImageRect& destRect, bool splitFields, bool resample,
              const TImageRect& sourceRect);

// The same on views, with an explicit kernel path.
void CopyRectView(const TImageView& dest, const TConstImageView& source, bool splitFields, bool resample,
                  TResizeKernelPath path);

// The same rules on planes of one byte a pixel (view widths count bytes).
void CopyPlaneView(const TImageView& dest, const TConstImageView& source, bool splitFields, bool resample);

// Bilinear and nearest-pixel scaling of a whole view onto another, with 8.8
// fixed-point steps.
void BilinearScale(const TImageView& dest, const TConstImageView& source, TResizeKernelPath path);
void NearestScale(const TImageView& dest, const TConstImageView& source);

} // namespace larkeen

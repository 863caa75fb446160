// Pictures for the previews: the encoder's YUV pictures and the frame
// pipeline's 24-bit bitmaps as QImages. Safe on any thread.
#pragma once

#include <QImage>

#include "MPEGEncoder/YUVImage.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// The top-left width x height of a coded picture (whose sides are padded to
// multiples of 16) in RGB; a null image for an empty picture.
QImage ImageFromYUV(const TMPEGVideoEncoder_YUVImage& picture, int width, int height);

// A view onto the bitmap's pixels that keeps them alive and unchanged.
QImage ImageFromDIB(const TDIB& bitmap);

} // namespace larkeen

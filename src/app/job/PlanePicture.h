// The encoder's picture made straight from a source frame's YUV planes:
// clipping, masks and arrangement on the planes (the geometry and kernels of
// the RGB path), then one conversion of range and matrix when the source's
// differ from the output's (BT.601, studio or full range).
#pragma once

#include <cstdint>

#include "MPEGEncoder/YUVImage.h"
#include "app/job/ImageArrange.h"
#include "app/job/Source.h"
#include "source/YUVSourceFrame.h"

namespace larkeen {

// True when the clipping, masks and arrangement of a width x height source
// put every chroma sample of the planes on a chroma sample of the output, so
// the planes can be arranged without moving chroma off its grid.
bool PlaneGeometryFits(int32_t chromaFormat, int32_t width, int32_t height, bool interlaced,
                       const TMPEGEncodeJob_Source_Video& source, const TArrangeTarget& target);

// Fills `out` (a picture of the encoder's format, at least target-sized)
// from the frame; false, with `out` untouched, when the frame's chroma
// format is not the picture's or the geometry does not fit the planes.
bool MakePlanePicture(const TYUVSourceFrame& frame, bool interlaced,
                      const TMPEGEncodeJob_Source_Video& source, const TArrangeTarget& target,
                      bool outputFullRange, TMPEGVideoEncoder_YUVImage& out);

// Converts the rectangle of the picture from one range and matrix to another
// in place (nothing when they are the same).
void ConvertPlaneColour(TMPEGVideoEncoder_YUVImage& picture, const TImageRect& rect, bool fromFullRange,
                        bool fromBT709, bool toFullRange, bool toBT709);

} // namespace larkeen

// One frame as a picture file: a 24-bit Windows bitmap (bottom-up rows padded
// to 4 bytes, as the platform's bitmap saves it) or a binary PPM ("P6", rows
// from the top, red-green-blue, no padding).
#pragma once

#include "MPEGEncoder/stream/LargeStream.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// Both raise EExportFileError when a write fails.
void WriteBMPFile(TLargeStream& stream, const TDIB& frame);
void WritePPMFile(TLargeStream& stream, const TDIB& frame);

} // namespace larkeen

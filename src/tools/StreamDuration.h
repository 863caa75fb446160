// How long an elementary stream plays, counted from its own frames: the
// pictures of a video stream (fields, repeated fields included) at its frame
// rate, the frames of an MPEG audio or AC-3 stream at their samples per frame.
// Damaged data is passed over; the count is of what can be read.
#pragma once

#include <cstdint>

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

// Seconds, read from the stream's current position to its end; 0 when no
// frame is found. kind is MPEGStreamKind_Video, _Audio or _AC3.
double MPEGStreamDuration(TLargeStream& stream, int32_t kind);

} // namespace larkeen

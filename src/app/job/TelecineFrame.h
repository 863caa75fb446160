// Output picture n of inverse telecine: the field position its list entry
// names, read with the entry's deinterlace type.
#pragma once

#include <cstdint>

#include "app/job/Source.h"
#include "filter/reader/Bitmap24.h"
#include "filter/reader/FrameReader.h"

namespace larkeen {

// False for n outside the list or a position that cannot be read. An entry
// with the repeat flag shows the nearest earlier entry without it (itself
// when there is none).
bool BuildTelecineFrame(const TMPEGEncodeJob_Source_Video_DeinterlaceEx& list, TVideoReader& reader,
                        TDIB& image, int64_t n);

} // namespace larkeen

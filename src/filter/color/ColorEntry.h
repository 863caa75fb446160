// One entry of a colour-correction program: a colour correction in a colour
// space, or an image-processing filter (colour space
// VideoFilter_ColorCorrection_ColorSpace_Filter), with five parameters.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "filter/engine/FilterTypes.h"

namespace larkeen {

struct TVideoFilter_ColorCorrectionEntry {
    uint8_t Enabled = 1;
    uint8_t ColorSpace =
        VideoFilter_ColorCorrection_ColorSpace_RGB;                 // TVideoFilter_ColorCorrection_ColorSpace
    uint8_t Method = VideoFilter_ColorCorrection_Method_Brightness; // TVideoFilter_ColorCorrection_Method
    std::array<long double, 5> Params{};

    // Same values (NaNs equal to NaNs), so an unchanged list never looks changed.
    friend bool operator==(const TVideoFilter_ColorCorrectionEntry& a,
                           const TVideoFilter_ColorCorrectionEntry& b);
};
using TVideoFilter_ColorCorrectionList = std::vector<TVideoFilter_ColorCorrectionEntry>;

// Parameters as the kernels take them: truncated toward zero, saturated at
// the 32-bit limits; NaN counts as 0.
inline int32_t TruncateParam(long double p) {
    if (p != p) return 0;
    if (p >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
    if (p <= -2147483648.0L) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(p);
}

// Parameters an entry of that colour space uses (3 RGB/YUV, 4 CMYK, 5 otherwise).
int32_t ColorSpaceParamCount(uint8_t colorSpace);

// Appends entry to program the way the machine takes it: disabled entries,
// unknown spaces or methods and method/space pairs the basic settings do not
// allow are dropped; chroma, colour, YCbCr and basic settings expand into the
// entries that do their work; identity entries are left out.
void ExpandColorCorrectionEntry(const TVideoFilter_ColorCorrectionEntry& entry,
                                TVideoFilter_ColorCorrectionList& program);

// An entry that changes nothing.
bool IsIdentityEntry(const TVideoFilter_ColorCorrectionEntry& entry);

} // namespace larkeen

// The two measures inverse telecine fits its patterns to: the comb energy of
// the picture at a field position (flicker) and the change of the field that
// is replaced on the way to it (motion).
#pragma once

#include <cstdint>

#include "filter/deinterlace/FieldRowKernels.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {

// Comb energy of a picture: over rows 1 to h − 2, per row the comb sum ÷ 128.
int32_t CombEnergy(const TDIB& picture, const TFieldRowKernels& kernels = FieldRowKernels());

// Difference of the rows of one parity (0: even rows) between a and b: per
// row the motion sum ÷ 128, added up. Pictures of different sizes give 0.
int32_t FieldDifference(const TDIB& a, const TDIB& b, int parity,
                        const TFieldRowKernels& kernels = FieldRowKernels());

} // namespace larkeen

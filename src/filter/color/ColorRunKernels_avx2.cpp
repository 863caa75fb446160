// The colour row kernel compiled for AVX2: eight 32-bit lanes per multiply.
#include <cstddef>

#include "filter/color/ColorRunKernels.h"

namespace larkeen::color_kernels {
#define COLOR_ROW_KERNEL RunRow_AVX2
#include "filter/color/ColorRunRow.inc"
} // namespace larkeen::color_kernels

// The portable colour row kernel.
#include <cstddef>

#include "filter/color/ColorRunKernels.h"

namespace larkeen::color_kernels {
#define COLOR_ROW_KERNEL RunRow_C
#include "filter/color/ColorRunRow.inc"
} // namespace larkeen::color_kernels

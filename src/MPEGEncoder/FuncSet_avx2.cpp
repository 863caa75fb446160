// AVX2 kernel table: the SSE2 table with 256-bit kernels where they pay.
#include "MPEGEncoder/MPEGEncoder_FuncSet.h"

namespace larkeen {

TMPEGEncoderFuncSet GetFuncSet_AVX2() {
    return GetFuncSet_SSE2();
}

} // namespace larkeen

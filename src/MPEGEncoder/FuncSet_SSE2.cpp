// SSE2 kernel table. Until the SIMD kernels land it is the portable table
// with the float quantisation family.
#include "MPEGEncoder/MPEGEncoder_FuncSet.h"

namespace larkeen {

TMPEGEncoderFuncSet GetFuncSet_SSE2() {
    TMPEGEncoderFuncSet set = GetFuncSet_Normal();
    AddScalarFloatQuantOps(set);
    return set;
}

} // namespace larkeen

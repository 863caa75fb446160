/*
 * Pairs the single-block 16x16 SAD kernel of a function table with a four-reference batch kernel
 * from the same family, recognised by comparing function pointers.
 */
#include "MPEGEncoder/FuncSet_SadBatch.h"

#include "MPEGEncoder/FuncSet_AVX2.h"
#include "MPEGEncoder/FuncSet_Normal.h"
#include "MPEGEncoder/FuncSet_SSE2.h"

namespace larkeen {

// sads[i] is the SAD of cur against refs[i].
void normal::Sad16x16x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads) {
    for (int i = 0; i < 4; ++i) sads[i] = Sad<16, 16, 0>(cur, refs[i], stride);
}

TSad16x16Batch::TSad16x16Batch(const TMPEGEncoderFuncSet& funcs) : one_(funcs.Sad16x16) {
    if (one_ == &normal::Sad<16, 16, 0>)
        four_ = normal::Sad16x16x4;
    else if (one_ == &sse2::Sad16<16, 0>)
        four_ = sse2::Sad16x16x4;
    else if (one_ == &avx2::Sad16<16, 0>)
        four_ = avx2::Sad16x16x4;
}

} // namespace larkeen

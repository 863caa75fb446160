/*
 * Provides the portable four-position SAD kernels by calling the single-position Sad once per
 * reference. Also picks, from an instruction-set mask, which family's kernel the callers get.
 */
#include "MPEGEncoder/dsp/SadBatch.h"

#include "MPEGEncoder/dsp/Kernels_avx2.h"
#include "MPEGEncoder/dsp/Kernels_c.h"
#include "MPEGEncoder/dsp/Kernels_sse2.h"

namespace larkeen {

void normal::Sad16x16x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads) {
    for (int i = 0; i < 4; ++i) sads[i] = Sad<16, 16, 0>(cur, refs[i], stride);
}

void normal::Sad16x8x4(const uint8_t* cur, const uint8_t* const* refs, ptrdiff_t stride, int32_t* sads) {
    for (int i = 0; i < 4; ++i) sads[i] = Sad<16, 8, 0>(cur, refs[i], stride);
}

// AVX2 is tested before SSE2, so a mask holding both gets the AVX2 kernel. Builds for other
// targets, and masks with neither bit set, get the portable loop.
TSad4Func Sad16x16x4For(uint32_t isa) {
#if defined(__x86_64__)
    if (isa & KernelIsa_AVX2) return avx2::Sad16x16x4;
    if (isa & KernelIsa_SSE2) return sse2::Sad16x16x4;
#endif
    return normal::Sad16x16x4;
}

} // namespace larkeen

namespace larkeen {

TSad4Func Sad16x8x4For(uint32_t isa) {
#if defined(__x86_64__)
    if (isa & KernelIsa_AVX2) return avx2::Sad16x8x4;
    if (isa & KernelIsa_SSE2) return sse2::Sad16x8x4;
#endif
    return normal::Sad16x8x4;
}

} // namespace larkeen

// The portable row kernels: the rules every vector table is checked against.
#include "filter/deinterlace/FieldRowKernels.h"

#include "MPEGEncoder/dsp/CPUFeatures.h"

namespace larkeen {

namespace {

using namespace field_kernels;

// Each portable kernel runs its shared tail loop from byte 0. The vector tables use the same loops
// for their leftover bytes, so both follow one rule.
void AverageRow(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes) {
    AverageTail(dst, a, b, 0, bytes);
}
void MedianRow(uint8_t* dst, const uint8_t* up, const uint8_t* down, const uint8_t* x, const uint8_t* y,
               size_t bytes) {
    MedianTail(dst, up, down, x, y, 0, bytes);
}
void BlendRow(uint8_t* dst, const uint8_t* up, const uint8_t* mid, const uint8_t* down, size_t bytes) {
    BlendTail(dst, up, mid, down, 0, bytes);
}
uint64_t SceneRowSum(const uint8_t* a, const uint8_t* b, size_t bytes) {
    return SceneTail(a, b, 0, bytes);
}
uint64_t CombRowSum(const uint8_t* up, const uint8_t* mid, const uint8_t* down, size_t bytes) {
    return CombTail(up, mid, down, 0, bytes);
}
uint64_t MotionRowSum(const uint8_t* a, const uint8_t* b, size_t bytes) {
    return MotionTail(a, b, 0, bytes);
}

} // namespace

const TFieldRowKernels& PortableFieldRowKernels() {
    // A function-local static, built once; the entries follow the order of TFieldRowKernels.
    static const TFieldRowKernels table{"portable",  AverageRow, MedianRow,   BlendRow,
                                        SceneRowSum, CombRowSum, MotionRowSum};
    return table;
}

const TFieldRowKernels& FieldRowKernelsFor(uint32_t isa) {
#if defined(__x86_64__)
    // AVX2 is tested before SSE2, so the wider set wins when the mask holds both. Off x86-64 the
    // mask is ignored.
    if (isa & KernelIsa_AVX2) return field_kernels::AVX2Kernels();
    if (isa & KernelIsa_SSE2) return field_kernels::SSE2Kernels();
#endif
    (void)isa;
    return PortableFieldRowKernels();
}

const TFieldRowKernels& FieldRowKernels() {
    // The default table follows the instruction sets EnabledKernelIsa reports.
    return FieldRowKernelsFor(EnabledKernelIsa());
}

} // namespace larkeen

// The row kernels of the colour runs, one per instruction set: the same plain
// code compiled for each, so every one gives the portable bytes.
#pragma once

#include <cstdint>

namespace larkeen {

enum class TColorOpKind : uint8_t {
    ToYUV,
    FromYUV,
    ToCMYK,
    FromCMYK,
    Offset, // v + A
    Gain,   // ((v - B) × A >> 8) + B
    Table,  // Table[pattern of v clamped to 16 bits >> Shift]
    Hue,    // U, V rotated by cos A / 256, sin B / 256
};

// One decoded operation as the kernels read it (plain data only: the vector
// kernels are compiled for other instruction sets and must not instantiate
// library templates, which the linker could then pick for the baseline code).
struct TColorOpCode {
    TColorOpKind Kind;
    uint8_t Channel;
    int32_t A;
    int32_t B;
    const int16_t* Table;
    int32_t Shift;
};

// Applies ops to width pixels of 24-bit row in place; load[c][byte] is the
// start value of channel c (R, G, B) for a byte.
using TColorRowKernel = void (*)(const TColorOpCode* ops, int32_t count, const int32_t* const load[3],
                                 uint8_t* row, int32_t width);

namespace color_kernels {
void RunRow_C(const TColorOpCode* ops, int32_t count, const int32_t* const load[3], uint8_t* row,
              int32_t width);
#if defined(__x86_64__)
void RunRow_AVX2(const TColorOpCode* ops, int32_t count, const int32_t* const load[3], uint8_t* row,
                 int32_t width);
#endif
} // namespace color_kernels

// The kernel for a mask of kernel instruction sets (KernelIsa_*).
TColorRowKernel ColorRowKernelFor(uint32_t isa);
// The mask the processor options allow.
uint32_t ColorKernelIsa();

} // namespace larkeen

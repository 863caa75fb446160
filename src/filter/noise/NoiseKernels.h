// Row kernels of the ghost, edge and noise filters, one set per instruction
// set; every set gives the bytes of the portable one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace larkeen {

struct TNoiseKernels {
    // dst[i] = clamp(in[i] + (term[i] × s >> 8), 0, 255); s in -128..127.
    void (*AddScaled)(uint8_t* dst, const uint8_t* in, const uint8_t* term, int32_t bytes, int32_t s);
    // dst[i] = clamp(in[i] + ((a[i] - b[i]) × s >> 8), 0, 255); dst may be in or a.
    void (*AddDifference)(uint8_t* dst, const uint8_t* in, const uint8_t* a, const uint8_t* b, int32_t bytes,
                          int32_t s);
    // One output row of the spatial noise reduction. Rows hold 32-bit
    // channel planes (B, G, R, each planeStride cells apart) whose cells
    // radius to the left and right of the picture hold a far-away value;
    // rows[0..rowCount) are the window's rows, centre the pixel's own row.
    void (*SpatialRow)(uint8_t* dst, const int32_t* centre, const int32_t* const* rows, int32_t rowCount,
                       ptrdiff_t planeStride, int32_t width, int32_t radius, int32_t weight);
};

// A channel value of the padding columns: its distance to any pixel exceeds every weight.
constexpr int32_t kSpatialFarValue = 16384;

// The set for a mask of kernel instruction sets (KernelIsa_*).
TNoiseKernels NoiseKernelsFor(uint32_t isa);
// The mask the processor options allow.
uint32_t NoiseKernelIsa();

namespace noise_kernels {
void AddScaled_C(uint8_t* dst, const uint8_t* in, const uint8_t* term, int32_t bytes, int32_t s);
void AddDifference_C(uint8_t* dst, const uint8_t* in, const uint8_t* a, const uint8_t* b, int32_t bytes,
                     int32_t s);
void SpatialRow_C(uint8_t* dst, const int32_t* centre, const int32_t* const* rows, int32_t rowCount,
                  ptrdiff_t planeStride, int32_t width, int32_t radius, int32_t weight);
#if defined(__x86_64__)
void AddScaled_SSE2(uint8_t* dst, const uint8_t* in, const uint8_t* term, int32_t bytes, int32_t s);
void AddDifference_SSE2(uint8_t* dst, const uint8_t* in, const uint8_t* a, const uint8_t* b, int32_t bytes,
                        int32_t s);
void SpatialRow_AVX2(uint8_t* dst, const int32_t* centre, const int32_t* const* rows, int32_t rowCount,
                     ptrdiff_t planeStride, int32_t width, int32_t radius, int32_t weight);
#endif
} // namespace noise_kernels

} // namespace larkeen

// Portable matching, prediction and block-statistics kernels.
#include <cstring>

#include "MPEGEncoder/dsp/Kernels_c.h"

namespace larkeen::normal {

namespace {

// The reference sample at a half-pel phase, rounded up as the standard's
// prediction: 0 full, 1 vertical, 2 horizontal, 3 both.
template <int Phase>
inline int32_t Sample(const uint8_t* p, ptrdiff_t stride) {
    // Phase 1 with p[0] = 1 and p[stride] = 2 gives (1 + 2 + 1) >> 1 = 2; Phase 3 with 1, 2, 3, 4
    // gives (10 + 2) >> 2 = 3.
    if constexpr (Phase == 0) return p[0];
    if constexpr (Phase == 1) return (p[0] + p[stride] + 1) >> 1;
    if constexpr (Phase == 2) return (p[0] + p[1] + 1) >> 1;
    if constexpr (Phase == 3) return (p[0] + p[1] + p[stride] + p[stride + 1] + 2) >> 2;
}

inline int32_t Abs(int32_t d) {
    return d < 0 ? -d : d;
}

// A non-zero BStride fixes b's row step at compile time, and zero falls back to the run-time
// bStride.
template <ptrdiff_t BStride>
TBlockStats DiffStats8x8(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride) {
    // sumSq is at most 64 * 255^2 = 4161600, so it fits int32_t.
    int32_t sum = 0, sumSq = 0;
    for (int y = 0; y < 8; ++y, a += aStride, b += (BStride ? BStride : bStride)) {
        for (int x = 0; x < 8; ++x) {
            const int32_t d = a[x] - b[x];
            sum += d;
            sumSq += d * d;
        }
    }
    return {sum, sumSq};
}

} // namespace

// The portable kernels leave no wide-register state to clear, so there is nothing to do.
void EndSimd() {}

// Phases 1 and 3 read the row below each row, and phases 2 and 3 read the byte after each column,
// so ref must cover one extra row and column.
template <int Width, int Rows, int Phase>
int32_t Sad(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
    int32_t sum = 0;
    for (int y = 0; y < Rows; ++y, cur += stride, ref += stride)
        for (int x = 0; x < Width; ++x) sum += Abs(cur[x] - Sample<Phase>(ref + x, stride));
    return sum;
}

template int32_t Sad<16, 16, 0>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad<16, 16, 1>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad<16, 16, 2>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad<16, 16, 3>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad<16, 8, 0>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad<16, 8, 1>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad<16, 8, 2>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad<16, 8, 3>(const uint8_t*, const uint8_t*, ptrdiff_t);
template int32_t Sad<48, 16, 0>(const uint8_t*, const uint8_t*, ptrdiff_t);

// packed advances 16 bytes per row, the layout PackMacroblock writes.
int32_t Sad16x16Packed(const uint8_t* cur, const uint8_t* packed, ptrdiff_t stride) {
    int32_t sum = 0;
    for (int y = 0; y < 16; ++y, cur += stride, packed += 16)
        for (int x = 0; x < 16; ++x) sum += Abs(cur[x] - packed[x]);
    return sum;
}

template <int Width, int Rows>
int32_t Ssd16bit(const uint16_t* a, const uint16_t* b, ptrdiff_t strideBytes) {
    int32_t sum = 0;
    for (int y = 0; y < Rows; ++y) {
        // The row offset is applied to a byte pointer because strideBytes counts bytes, not
        // uint16_t elements.
        const auto* ra =
            reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(a) + y * strideBytes);
        const auto* rb =
            reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(b) + y * strideBytes);
        for (int x = 0; x < Width; ++x) {
            const int32_t d = int32_t(ra[x]) - int32_t(rb[x]);
            sum += d * d;
        }
    }
    return sum;
}

template int32_t Ssd16bit<4, 4>(const uint16_t*, const uint16_t*, ptrdiff_t);
template int32_t Ssd16bit<8, 8>(const uint16_t*, const uint16_t*, ptrdiff_t);
template int32_t Ssd16bit<12, 4>(const uint16_t*, const uint16_t*, ptrdiff_t);

int32_t Ssd16x16Packed(const uint8_t* cur, const uint8_t* packed, ptrdiff_t stride) {
    int32_t sum = 0;
    for (int y = 0; y < 16; ++y, cur += stride, packed += 16)
        for (int x = 0; x < 16; ++x) {
            const int32_t d = cur[x] - packed[x];
            sum += d * d;
        }
    return sum;
}

int32_t Sum4x4(const uint8_t* pixels, ptrdiff_t stride) {
    int32_t sum = 0;
    for (int y = 0; y < 4; ++y, pixels += stride) sum += pixels[0] + pixels[1] + pixels[2] + pixels[3];
    return sum;
}

int32_t Sum4x2(const uint8_t* pixels, ptrdiff_t stride) {
    return pixels[0] + pixels[1] + pixels[2] + pixels[3] + pixels[stride] + pixels[stride + 1] +
           pixels[stride + 2] + pixels[stride + 3];
}

// Pixels are read as 3 interleaved bytes, so byte c of pixel x sits at 3 * x + c.
void SumRGB4x4(uint16_t* sums, const uint8_t* pixels, ptrdiff_t stride) {
    int32_t s[3] = {0, 0, 0};
    for (int y = 0; y < 4; ++y, pixels += stride)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) s[c] += pixels[3 * x + c];
    // Each sum of 16 bytes is at most 4080, so the uint16_t cast keeps it exactly.
    for (int c = 0; c < 3; ++c) sums[c] = uint16_t(s[c]);
}

template <int Width, int Phase, bool Into>
void Predict(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int32_t rows) {
    for (int y = 0; y < rows; ++y, dst += dstStride, src += srcStride) {
        for (int x = 0; x < Width; ++x) {
            const int32_t p = Sample<Phase>(src + x, srcStride);
            // With Into, dst 10 and sample 13 give (10 + 13 + 1) >> 1 = 12.
            dst[x] = uint8_t(Into ? (dst[x] + p + 1) >> 1 : p);
        }
    }
}

// Instantiates all four phases, with and without Into, for the given width.
#define LARKEEN_PREDICT(W)                                                                                   \
    template void Predict<W, 0, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);             \
    template void Predict<W, 1, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);             \
    template void Predict<W, 2, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);             \
    template void Predict<W, 3, false>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);             \
    template void Predict<W, 0, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);              \
    template void Predict<W, 1, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);              \
    template void Predict<W, 2, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);              \
    template void Predict<W, 3, true>(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int32_t);
LARKEEN_PREDICT(16)
LARKEEN_PREDICT(8)
#undef LARKEEN_PREDICT

void PackMacroblock(uint8_t* packed, const uint8_t* src, ptrdiff_t stride) {
    // Packed row y starts at byte 16 * y, so the 16 rows fill 256 contiguous bytes.
    for (int y = 0; y < 16; ++y, src += stride) std::memcpy(packed + 16 * y, src, 16);
}

void PackField(uint8_t* packed, const uint8_t* src, ptrdiff_t stride) {
    // Eight rows are copied with packed rows 32 bytes apart, which leaves bytes 16 to 31 of each
    // 32-byte step untouched.
    for (int y = 0; y < 8; ++y, src += stride) std::memcpy(packed + 32 * y, src, 16);
}

void AverageBlocks(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    // Processes a fixed 256 bytes, rounding halves up: 3 and 4 average to 4.
    for (int i = 0; i < 256; ++i) dst[i] = uint8_t((a[i] + b[i] + 1) >> 1);
}

// Covers an 8x8 block; the sum is at most 16320.
TBlockStats BlockVariance(const uint8_t* pixels, ptrdiff_t stride) {
    int32_t sum = 0, sumSq = 0;
    for (int y = 0; y < 8; ++y, pixels += stride)
        for (int x = 0; x < 8; ++x) {
            sum += pixels[x];
            sumSq += pixels[x] * pixels[x];
        }
    return {sum, sumSq};
}

TBlockStats DiffStats(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
    // BStride 0 makes b step by the same stride as a.
    return DiffStats8x8<0>(a, stride, b, stride);
}

TBlockStats DiffStatsPacked16(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
    // b is packed 8x8 data whose rows are 16 bytes apart, while a keeps its picture stride.
    return DiffStats8x8<16>(a, stride, b, 16);
}

TBlockStats DiffStatsPacked32(const uint8_t* a, const uint8_t* b, ptrdiff_t stride) {
    // b rows are 32 bytes apart, the spacing PackField writes.
    return DiffStats8x8<32>(a, stride, b, 32);
}

} // namespace larkeen::normal

// Portable block load/store kernels and the picture distortion measure.
#include <cmath>
#include <cstring>

#include "MPEGEncoder/dsp/ArithTables.h"
#include "MPEGEncoder/dsp/Kernels_c.h"

namespace larkeen::normal {

void LoadBlock(int16_t* block, const uint8_t* pixels, ptrdiff_t stride) {
    for (int y = 0; y < 8; ++y, pixels += stride)
        for (int x = 0; x < 8; ++x) block[8 * y + x] = pixels[x];
}

// Pixel minus prediction lies in -255..255, so the int16_t result never overflows.
void DiffBlock(int16_t* block, const uint8_t* pixels, ptrdiff_t pixelStride, const uint8_t* pred,
               ptrdiff_t predStride) {
    for (int y = 0; y < 8; ++y, pixels += pixelStride, pred += predStride)
        for (int x = 0; x < 8; ++x) block[8 * y + x] = int16_t(pixels[x] - pred[x]);
}

void StoreBlock(uint8_t* pixels, ptrdiff_t stride, const int16_t* block) {
    // ClampByte limits each reconstructed value to 0..255, e.g. -7 becomes 0 and 300 becomes 255.
    for (int y = 0; y < 8; ++y, pixels += stride)
        for (int x = 0; x < 8; ++x) pixels[x] = ClampByte(block[8 * y + x]);
}

void FillBlock(uint8_t* pixels, ptrdiff_t stride, int32_t value) {
    // uint8_t(value) keeps only the low eight bits, so a value of 300 fills with 44.
    for (int y = 0; y < 8; ++y, pixels += stride) std::memset(pixels, uint8_t(value), 8);
}

void AddBlock(uint8_t* pixels, ptrdiff_t stride, const int16_t* block) {
    // The sum is taken in int before clamping, so 250 + 10 stores 255 rather than wrapping.
    for (int y = 0; y < 8; ++y, pixels += stride)
        for (int x = 0; x < 8; ++x) pixels[x] = ClampByte(pixels[x] + block[8 * y + x]);
}

void AddConstBlock(uint8_t* pixels, ptrdiff_t stride, int32_t value) {
    for (int y = 0; y < 8; ++y, pixels += stride)
        for (int x = 0; x < 8; ++x) pixels[x] = ClampByte(pixels[x] + value);
}

// For every complete 8x8 block: D = sum |a - b|, E = sum a^2; the result is
// sqrt(sum (D + 1)^2 / (E + 2)), summed in raster block order in long double.
double PictureDifference(const uint8_t* a, const uint8_t* b, ptrdiff_t stride, int32_t width,
                         int32_t height) {
    long double total = 0;
    // Only whole 8x8 blocks count; rows and columns past the last multiple of 8 are ignored.
    for (int32_t by = 0; by + 8 <= height; by += 8) {
        for (int32_t bx = 0; bx + 8 <= width; bx += 8) {
            // D is at most 64 * 255 = 16320 and E at most 64 * 65025 = 4161600, well inside
            // int64_t.
            int64_t d = 0, e = 0;
            const uint8_t* pa = a + by * stride + bx;
            const uint8_t* pb = b + by * stride + bx;
            for (int y = 0; y < 8; ++y, pa += stride, pb += stride)
                for (int x = 0; x < 8; ++x) {
                    d += pa[x] > pb[x] ? pa[x] - pb[x] : pb[x] - pa[x];
                    e += pa[x] * pa[x];
                }
            const long double dd = (long double)(d + 1);
            // The +1 and +2 keep identical blocks from scoring zero and black blocks from dividing
            // by zero: two all-zero blocks add 1/2.
            total += dd * dd / (long double)(e + 2);
        }
    }
    return double(std::sqrt(total));
}

} // namespace larkeen::normal

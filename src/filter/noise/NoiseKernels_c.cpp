// The portable row kernels every vector set is checked against.
#include "filter/noise/NoiseKernels.h"

namespace larkeen::noise_kernels {

namespace {

inline uint8_t ClampByte(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

// The product is shifted arithmetically, so negative terms round toward minus infinity: term 200
// and s −64 give −12800 >> 8 = −50, and with in 30 the sum −20 clamps to 0.
void AddScaled_C(uint8_t* dst, const uint8_t* in, const uint8_t* term, int32_t bytes, int32_t s) {
    for (int32_t i = 0; i < bytes; ++i) dst[i] = ClampByte(in[i] + ((term[i] * s) >> 8));
}

void AddDifference_C(uint8_t* dst, const uint8_t* in, const uint8_t* a, const uint8_t* b, int32_t bytes,
                     int32_t s) {
    // Each index is read before it is written, so dst may alias in or a.
    for (int32_t i = 0; i < bytes; ++i) dst[i] = ClampByte(in[i] + (((a[i] - b[i]) * s) >> 8));
}

void SpatialRow_C(uint8_t* dst, const int32_t* centre, const int32_t* const* rows, int32_t rowCount,
                  ptrdiff_t planeStride, int32_t width, int32_t radius, int32_t weight) {
    const ptrdiff_t g = planeStride, r = 2 * planeStride;
    for (int32_t x = 0; x < width; ++x) {
        const int32_t cb = centre[x], cg = centre[x + g], cr = centre[x + r];
        // The centre counts once more at the full weight.
        int32_t sb = weight * cb, sg = weight * cg, sr = weight * cr, sw = weight;
        for (int32_t j = 0; j < rowCount; ++j) {
            const int32_t* q = rows[j] + x;
            for (int32_t i = -radius; i <= radius; ++i) {
                const int32_t db = q[i] - cb, dg = q[i + g] - cg, dr = q[i + r] - cr;
                const int32_t e = weight - (db * db + dg * dg + dr * dr);
                // A neighbour at the weight's distance or farther adds nothing, and so do the
                // padding cells.
                if (e < 1) continue;
                sb += e * q[i];
                sg += e * q[i + g];
                sr += e * q[i + r];
                sw += e;
            }
        }
        // A truncating weighted mean. E.g. weight 100, blue centre 100 and a neighbour (103, 104,
        // 105) at e = 50 give (10000 + 5150) / 150 = 101.
        dst[3 * x] = static_cast<uint8_t>(sb / sw);
        dst[3 * x + 1] = static_cast<uint8_t>(sg / sw);
        dst[3 * x + 2] = static_cast<uint8_t>(sr / sw);
    }
}

} // namespace larkeen::noise_kernels

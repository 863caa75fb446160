// The fast bilinear enlargement, compiled once for the baseline and once for
// AVX2; both give the bytes of the pixel-by-pixel rule. The shared body has
// internal linkage and uses no library templates, so no AVX2 code can be
// picked by the linker for the baseline build.
#pragma once

#include <cstdint>

#include "filter/resize/ResizeImage.h"

namespace larkeen {

// 8.8 fixed-point steps: source pixels per destination pixel.
static inline uint32_t BilinearStep(int32_t source, int32_t dest) {
    return static_cast<uint32_t>(double(source) / double(dest) * 256);
}

struct TBilinearColumn {
    uint32_t P, Q, U; // byte offsets of the left and right source pixels, weight of the right one
};

// Scratch: dest.Width columns and two rows of dest.Width * 3 values.
void BilinearRows(const TImageView& dest, const TConstImageView& source, TBilinearColumn* columns,
                  uint16_t* rows);
#if defined(__x86_64__)
void BilinearRows_AVX2(const TImageView& dest, const TConstImageView& source, TBilinearColumn* columns,
                       uint16_t* rows);
#endif

// Each source row is interpolated across once (8.8 weights, 16 bits) and kept
// while destination rows reuse it; blending two such rows vectorises.
static inline void BilinearRowsImpl(const TImageView& dest, const TConstImageView& source,
                                    TBilinearColumn* columns, uint16_t* rows) {
    const uint32_t stepX = BilinearStep(source.Width, dest.Width),
                   stepY = BilinearStep(source.Height, dest.Height);
    const int32_t n = dest.Width * 3;
    uint32_t posX = 0;
    for (int32_t x = 0; x < dest.Width; ++x, posX += stepX) {
        const int32_t p = int32_t(posX >> 8), q = p + 1 < source.Width ? p + 1 : source.Width - 1;
        columns[x] = {uint32_t(p * 3), uint32_t(q * 3), posX & 255};
    }
    uint16_t* across[2] = {rows, rows + n};
    int32_t held[2] = {-1, -1};
    auto interpolate = [&](int32_t sourceRow, uint16_t* out) {
        const uint8_t* row = source.Bits + sourceRow * source.Pitch;
        for (int32_t x = 0; x < dest.Width; ++x) {
            const TBilinearColumn& c = columns[x];
            for (int k = 0; k < 3; ++k)
                out[x * 3 + k] = uint16_t(row[c.P + k] * (256 - c.U) + row[c.Q + k] * c.U);
        }
    };
    uint32_t posY = 0;
    for (int32_t y = 0; y < dest.Height; ++y, posY += stepY) {
        const int32_t a = int32_t(posY >> 8), b = a + 1 < source.Height ? a + 1 : source.Height - 1;
        const uint32_t v = posY & 255;
        // Rows only move down, so the old lower row is usually the new upper one.
        if (held[0] != a) {
            if (held[1] == a) {
                uint16_t* t = across[0];
                across[0] = across[1];
                across[1] = t;
                held[1] = held[0];
                held[0] = a;
            } else {
                interpolate(a, across[0]);
                held[0] = a;
            }
        }
        if (b != a && held[1] != b) {
            interpolate(b, across[1]);
            held[1] = b;
        }
        const uint16_t* top = across[0];
        const uint16_t* bottom = b == a ? across[0] : across[1];
        uint8_t* out = dest.Bits + y * dest.Pitch;
        for (int32_t i = 0; i < n; ++i)
            out[i] = uint8_t((uint32_t(top[i]) * (256 - v) + uint32_t(bottom[i]) * v) >> 16);
    }
}

} // namespace larkeen

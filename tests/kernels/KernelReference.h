// Double-precision definitions the integer and float kernels are measured against.
#pragma once

#include <cmath>
#include <cstdint>

namespace larkeen::test {

// c[k][n] = C(k) cos((2n + 1) k pi / 16) with the orthonormal scale C(k).
struct TDctBasis {
    double C[8][8];
    TDctBasis() {
        const double pi = std::acos(-1.0);
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                C[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * pi / 16);
    }
};

inline const TDctBasis& DctBasis() {
    static const TDctBasis basis;
    return basis;
}

// Orthonormal 8x8 DCT-II of pixels in natural order; the result uses the
// kernels' transposed order (vertical frequency u, horizontal v at 8*v + u).
inline void ReferenceForwardDCT(const double in[64], double out[64]) {
    const auto& c = DctBasis().C;
    double rows[64]; // [y][v]
    for (int y = 0; y < 8; ++y)
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += in[8 * y + x] * c[v][x];
            rows[8 * y + v] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += rows[8 * y + v] * c[u][y];
            out[8 * v + u] = s;
        }
}

// Inverse of the above: transposed coefficients to pixels in natural order.
inline void ReferenceInverseDCT(const double in[64], double out[64]) {
    const auto& c = DctBasis().C;
    double cols[64]; // [y][v]
    for (int v = 0; v < 8; ++v)
        for (int y = 0; y < 8; ++y) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += in[8 * v + u] * c[u][y];
            cols[8 * y + v] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += cols[8 * y + v] * c[v][x];
            out[8 * y + x] = s;
        }
}

inline int32_t SignOf(int32_t v) {
    return (v > 0) - (v < 0);
}

} // namespace larkeen::test

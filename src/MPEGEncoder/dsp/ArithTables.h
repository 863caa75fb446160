// Arithmetic lookup tables shared by the kernels and the filters, built once:
// |d| and d*d for d in -4096..4096 and a clamp of -2048..2048 to 0..255.
#pragma once

#include <cstdint>

namespace larkeen {

constexpr int ArithTableRange = 4096;
constexpr int ClampTableRange = 2048;

// Centered tables: index with d directly (AbsTable()[d] for -4096 <= d <= 4096).
const int32_t* AbsTable();
const int32_t* SquareTable();
// ClampTable()[i] = min(max(i, 0), 255) for -2048 <= i <= 2048.
const uint8_t* ClampTable();

inline uint8_t ClampByte(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace larkeen

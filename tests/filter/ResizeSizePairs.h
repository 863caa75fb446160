// Source and destination sizes the resampler tests run through.
#pragma once

#include <cstdint>

namespace larkeen::test {

struct TSizePair {
    int32_t SrcW, SrcH, DstW, DstH;
};

// Shrinks, enlargements, mixed directions, one-pixel rows and columns, odd
// widths and widths around the vector lengths.
inline constexpr TSizePair kResizeSizePairs[] = {
    {1, 1, 7, 5},   {1, 9, 1, 4},      {9, 1, 4, 1},     {1, 8, 3, 17},     {5, 3, 11, 7},
    {17, 13, 5, 6}, {6, 5, 6, 11},     {13, 6, 7, 6},    {33, 21, 16, 40},  {31, 31, 32, 32},
    {64, 9, 63, 9}, {100, 40, 37, 23}, {720, 8, 704, 8}, {240, 12, 720, 5}, {11, 2, 2, 1},
};

} // namespace larkeen::test

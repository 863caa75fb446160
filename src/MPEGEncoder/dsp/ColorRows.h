// Row bookkeeping and per-pixel fallbacks shared by the SIMD colour
// conversions, with the portable kernels' rules. Internal linkage only and no
// calls to shared inline helpers: the including files are compiled for
// different instruction sets, and an out-of-line copy built for one of them
// must not be picked for the others.
#pragma once

#include <cstdint>

#include "MPEGEncoder/dsp/ColorTables.h"

namespace larkeen::colorrows {
namespace {

// Bytes of a packed pixel: blue, green, red.
constexpr int B = 0, G = 1, R = 2;

inline uint8_t ClampByte(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
inline int32_t Min(int32_t a, int32_t b) {
    return a < b ? a : b;
}
// 4:2:0 rows are paired consecutively, or within a field when interlaced
// (0/2, 1/3, 4/6, ...).
inline int32_t ChromaRowOf420(int32_t y, bool interlaced) {
    return interlaced ? ((y >> 2) << 1) | (y & 1) : y >> 1;
}
inline int32_t FirstLumaRowOf420(int32_t c, bool interlaced) {
    return interlaced ? ((c >> 1) << 2) | (c & 1) : c << 1;
}

inline uint8_t LumaOf(const TColorTables& t, const uint8_t* s) {
    return ClampByte((t.YR[s[R]] + t.YG[s[G]] + t.YB[s[B]]) >> 16);
}

// Chroma of a pixel pair (ChromaRows 1) or of a pair in each of two rows.
template <int Bpp, int ChromaRows>
inline void ChromaOf(const TColorTables& t, const uint8_t* s0, const uint8_t* s1, uint8_t& cb, uint8_t& cr) {
    int a[3];
    for (int k = 0; k < 3; ++k)
        a[k] =
            ChromaRows == 1 ? (s0[k] + s0[Bpp + k]) >> 1 : (s0[k] + s0[Bpp + k] + s1[k] + s1[Bpp + k]) >> 2;
    cb = ClampByte((t.CbR[a[R]] + t.CbG[a[G]] + t.CbB[a[B]]) >> 16);
    cr = ClampByte((t.CrR[a[R]] + t.CrG[a[G]] + t.CrB[a[B]]) >> 16);
}

template <int Bpp>
inline void PutRGB(uint8_t* p, const TColorTables& t, int y, int cb, int cr) {
    const int32_t yi = t.Yi[y];
    p[B] = ClampByte((yi + t.BCb[cb]) >> 16);
    p[G] = ClampByte((yi + t.GCb[cb] + t.GCr[cr]) >> 16);
    p[R] = ClampByte((yi + t.RCr[cr]) >> 16);
    if constexpr (Bpp == 4) p[3] = 255;
}

// The luma rows 4:2:0 chroma row c averages, the second clipped to the picture.
inline void PairRows(int32_t c, int32_t height, bool interlaced, int32_t& r0, int32_t& r1) {
    r0 = FirstLumaRowOf420(c, interlaced);
    r1 = Min(r0 + (interlaced ? 2 : 1), height - 1);
}

inline bool InPair(int32_t y, int32_t c, int32_t chromaHeight, int32_t height, bool interlaced) {
    if (c < 0 || c >= chromaHeight) return false;
    int32_t r0, r1;
    PairRows(c, height, interlaced, r0, r1);
    return y == r0 || y == r1;
}

// Whether a pass over the chroma rows that also writes the luma of both rows
// of each pair covers luma row y (not so for the last row of odd heights).
inline bool LumaDoneByPairs(int32_t y, int32_t chromaHeight, int32_t height, bool interlaced) {
    // The last row may also be the clipped second row of the pair starting at height - 2.
    return InPair(y, ChromaRowOf420(y, interlaced), chromaHeight, height, interlaced) ||
           (y == height - 1 &&
            InPair(y, ChromaRowOf420(height - 2, interlaced), chromaHeight, height, interlaced));
}

// The chroma row that serves luma row y when converting back.
template <int ChromaRows>
inline int32_t SourceChromaRow(int32_t y, int32_t height, bool interlaced) {
    if constexpr (ChromaRows == 1)
        return y;
    else
        return Min(ChromaRowOf420(y, interlaced), (height + 1) / 2 - 1);
}

} // namespace
} // namespace larkeen::colorrows

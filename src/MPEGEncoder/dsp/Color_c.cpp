// Portable conversions between packed images and planar YCbCr pictures.
// The 16.16 sums are reduced with an arithmetic shift: wherever that differs
// from division toward zero the sum is negative and clamps to 0 either way.
#include <algorithm>
#include <cstring>

#include "MPEGEncoder/dsp/ArithTables.h"
#include "MPEGEncoder/dsp/ColorTables.h"
#include "MPEGEncoder/dsp/Kernels_c.h"

namespace larkeen::normal {

namespace {

// Bytes of a packed pixel in memory: blue, green, red.
constexpr int B = 0, G = 1, R = 2;

// Each table entry is a per-channel contribution; the three are summed and arithmetic-shifted by
// 16 to take the integer part before ClampByte.
inline uint8_t Luma(const TColorTables& t, int r, int g, int b) {
    return ClampByte((t.YR[r] + t.YG[g] + t.YB[b]) >> 16);
}
// Same scheme as Luma with the Cb tables; callers pass channel values already averaged over two or
// four pixels.
inline uint8_t Cb(const TColorTables& t, int r, int g, int b) {
    return ClampByte((t.CbR[r] + t.CbG[g] + t.CbB[b]) >> 16);
}
inline uint8_t Cr(const TColorTables& t, int r, int g, int b) {
    return ClampByte((t.CrR[r] + t.CrG[g] + t.CrB[b]) >> 16);
}

// Yi[y] is looked up once and shared by all three channels; green alone takes two chroma terms
// (GCb and GCr), blue only Cb and red only Cr.
template <int Bpp>
inline void PutRGB(uint8_t* p, const TColorTables& t, int y, int cb, int cr) {
    const int32_t yi = t.Yi[y];
    p[B] = ClampByte((yi + t.BCb[cb]) >> 16);
    p[G] = ClampByte((yi + t.GCb[cb] + t.GCr[cr]) >> 16);
    p[R] = ClampByte((yi + t.RCr[cr]) >> 16);
    // The fourth byte of a 4-byte pixel is always written as 255.
    if constexpr (Bpp == 4) p[3] = 255;
}

// The two source rows a 4:2:0 chroma row averages (the second clipped to the image).
inline void RowPair420(int32_t c, int32_t height, bool interlaced, int32_t& r0, int32_t& r1) {
    // When r0 is already the last row, r1 clips to r0 and that row's pixels are averaged with
    // themselves.
    r0 = FirstLumaRowOf420(c, interlaced);
    r1 = std::min(r0 + PairDistance420(interlaced), height - 1);
}

// ChromaRows 1 keeps one chroma row per luma row, so the index is the row itself.
inline int32_t ChromaRow(int32_t y, int32_t height, bool interlaced, int ChromaRows) {
    if (ChromaRows == 1) return y;
    // The result is clipped to (height + 1) / 2 - 1, e.g. 2 when height is 5.
    return std::min(ChromaRowOf420(y, interlaced), (height + 1) / 2 - 1);
}

} // namespace

// Two passes: luma for every pixel, then one chroma sample per horizontal pixel pair (and per row
// pair when ChromaRows is 2). Chroma is computed from averaged RGB, not by averaging per-pixel
// chroma.
template <int Bpp, int ChromaRows>
void RGBToYUV(const TYUVPlanes& dst, const uint8_t* src, ptrdiff_t srcStride, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables) {
    const TColorTables& t = *tables;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* out = dst.Y + y * dst.YStride;
        // Bytes are read in B,G,R order; with Bpp 4 the fourth byte is skipped.
        for (int32_t x = 0; x < width; ++x, s += Bpp) out[x] = Luma(t, s[R], s[G], s[B]);
    }
    // Integer halving: height 7 gives 3 chroma rows.
    const int32_t chromaHeight = ChromaRows == 1 ? height : height / 2;
    for (int32_t c = 0; c < chromaHeight; ++c) {
        // With ChromaRows 1, r1 stays equal to r0 and s1 is never read.
        int32_t r0 = c, r1 = c;
        if (ChromaRows == 2) RowPair420(c, height, interlaced, r0, r1);
        const uint8_t* s0 = src + r0 * srcStride;
        const uint8_t* s1 = src + r1 * srcStride;
        uint8_t* cb = dst.Cb + c * dst.CStride;
        uint8_t* cr = dst.Cr + c * dst.CStride;
        // Only width / 2 samples are written, so with an odd width the last pixel contributes no
        // chroma.
        for (int32_t x = 0; x < width / 2; ++x, s0 += 2 * Bpp, s1 += 2 * Bpp) {
            int avg[3];
            for (int k = 0; k < 3; ++k) {
                // Averages truncate: four values 10, 11, 12, 13 sum to 46, and 46 >> 2 gives 11.
                avg[k] = ChromaRows == 1 ? (s0[k] + s0[Bpp + k]) >> 1
                                         : (s0[k] + s0[Bpp + k] + s1[k] + s1[Bpp + k]) >> 2;
            }
            cb[x] = Cb(t, avg[R], avg[G], avg[B]);
            cr[x] = Cr(t, avg[R], avg[G], avg[B]);
        }
    }
}

// Every output pixel gets its own luma; pixels 2k and 2k+1 share chroma column k through x >> 1.
template <int Bpp, int ChromaRows>
void YUVToRGB(uint8_t* dst, ptrdiff_t dstStride, const TYUVPlanes& src, int32_t width, int32_t height,
              bool interlaced, const TColorTables* tables) {
    const TColorTables& t = *tables;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t c = ChromaRow(y, height, interlaced, ChromaRows);
        const uint8_t* ys = src.Y + y * src.YStride;
        const uint8_t* cb = src.Cb + c * src.CStride;
        const uint8_t* cr = src.Cr + c * src.CStride;
        uint8_t* d = dst + y * dstStride;
        for (int32_t x = 0; x < width; ++x, d += Bpp) PutRGB<Bpp>(d, t, ys[x], cb[x >> 1], cr[x >> 1]);
    }
}

// YOffset 0 places luma at even bytes and chroma at odd bytes, YOffset 1 the reverse. Each 4-byte
// group holds two luma bytes, with Cb at COffset and Cr at COffset + 2. The tables are not used.
template <int YOffset, int ChromaRows>
void PackedToYUV(const TYUVPlanes& dst, const uint8_t* src, ptrdiff_t srcStride, int32_t width,
                 int32_t height, bool interlaced, const TColorTables*) {
    constexpr int COffset = 1 - YOffset;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* out = dst.Y + y * dst.YStride;
        for (int32_t x = 0; x < width; ++x) out[x] = s[2 * x + YOffset];
    }
    const int32_t chromaHeight = ChromaRows == 1 ? height : height / 2;
    for (int32_t c = 0; c < chromaHeight; ++c) {
        int32_t r0 = c, r1 = c;
        if (ChromaRows == 2) RowPair420(c, height, interlaced, r0, r1);
        const uint8_t* s0 = src + r0 * srcStride + COffset;
        const uint8_t* s1 = src + r1 * srcStride + COffset;
        uint8_t* cb = dst.Cb + c * dst.CStride;
        uint8_t* cr = dst.Cr + c * dst.CStride;
        for (int32_t x = 0; x < width / 2; ++x) {
            // Vertical average, truncated: 101 and 104 give 102. With ChromaRows 1 both pointers
            // hit the same row, so (2v) >> 1 copies v exactly.
            cb[x] = uint8_t((s0[4 * x] + s1[4 * x]) >> 1);
            cr[x] = uint8_t((s0[4 * x + 2] + s1[4 * x + 2]) >> 1);
        }
    }
}

// Writes width / 2 four-byte groups per row, so with an odd width the last pixel is left
// unwritten. Chroma rows come from ChromaRow, so with ChromaRows 2 neighbouring rows can share one
// chroma row.
template <int YOffset, int ChromaRows>
void YUVToPacked(uint8_t* dst, ptrdiff_t dstStride, const TYUVPlanes& src, int32_t width, int32_t height,
                 bool interlaced, const TColorTables*) {
    constexpr int COffset = 1 - YOffset;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t c = ChromaRow(y, height, interlaced, ChromaRows);
        const uint8_t* ys = src.Y + y * src.YStride;
        const uint8_t* cb = src.Cb + c * src.CStride;
        const uint8_t* cr = src.Cr + c * src.CStride;
        uint8_t* d = dst + y * dstStride;
        for (int32_t x = 0; x < width / 2; ++x, d += 4) {
            d[YOffset] = ys[2 * x];
            d[YOffset + 2] = ys[2 * x + 1];
            d[COffset] = cb[x];
            d[COffset + 2] = cr[x];
        }
    }
}

// Instantiates eight functions per chroma layout (Bpp 3 and 4, YOffset 0 and 1), sixteen in all
// over the two invocations.
#define LARKEEN_COLOR(C)                                                                                     \
    template void RGBToYUV<3, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,       \
                                 const TColorTables*);                                                       \
    template void RGBToYUV<4, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,       \
                                 const TColorTables*);                                                       \
    template void YUVToRGB<3, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,             \
                                 const TColorTables*);                                                       \
    template void YUVToRGB<4, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,             \
                                 const TColorTables*);                                                       \
    template void PackedToYUV<0, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,    \
                                    const TColorTables*);                                                    \
    template void PackedToYUV<1, C>(const TYUVPlanes&, const uint8_t*, ptrdiff_t, int32_t, int32_t, bool,    \
                                    const TColorTables*);                                                    \
    template void YUVToPacked<0, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,          \
                                    const TColorTables*);                                                    \
    template void YUVToPacked<1, C>(uint8_t*, ptrdiff_t, const TYUVPlanes&, int32_t, int32_t, bool,          \
                                    const TColorTables*);
LARKEEN_COLOR(1)
LARKEEN_COLOR(2)
#undef LARKEEN_COLOR

} // namespace larkeen::normal

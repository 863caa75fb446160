/*
 * Copies a rectangle of one 24-bit image into a rectangle of another, scaling when the two sizes
 * differ. CopyRect checks bit depth and bounds, then builds views onto the two rectangles.
 * CopyRectView picks one of five ways to fill the destination: a plain row copy, a per-field
 * split, nearest-neighbour sampling, the shared triangle resampler for shrinking, or bilinear
 * interpolation for enlarging. Every scaler walks the source in 8.8 fixed point from position 0,
 * and every pixel is 3 bytes.
 */
#include "filter/CopyRect.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "filter/Bitmap24.h"
#include "filter/ReaderSource.h"

namespace larkeen {

namespace {

// True only for a non-empty rectangle lying wholly inside the image; Right may equal the image
// width and Bottom its height.
bool InsideImage(const TImageRect& r, const TDIB& image) {
    return r.Left >= 0 && r.Top >= 0 && r.Right > r.Left && r.Bottom > r.Top && r.Right <= image.Width() &&
           r.Bottom <= image.Height();
}

// 8.8 fixed-point steps: source pixels per destination pixel.
uint32_t Step(int32_t source, int32_t dest) {
    // Rounds down, e.g. 640 source pixels onto 300 gives 546 (2.133 × 256). Because of that, x ×
    // step stays below source × 256 for every x < dest, so the integer part never passes the last
    // source pixel.
    return static_cast<uint32_t>(double(source) / double(dest) * 256);
}

// The bilinear rule pixel by pixel.
void BilinearScalar(const TImageView& dest, const TConstImageView& source) {
    const uint32_t stepX = Step(source.Width, dest.Width), stepY = Step(source.Height, dest.Height);
    uint32_t posY = 0;
    for (int32_t y = 0; y < dest.Height; ++y, posY += stepY) {
        // b is clamped so the last source row pairs with itself instead of reading past the
        // picture.
        const int32_t a = int32_t(posY >> 8), b = std::min(a + 1, source.Height - 1);
        const uint32_t v = posY & 255;
        const uint8_t* rowA = source.Bits + a * source.Pitch;
        const uint8_t* rowB = source.Bits + b * source.Pitch;
        uint8_t* out = dest.Bits + y * dest.Pitch;
        uint32_t posX = 0;
        for (int32_t x = 0; x < dest.Width; ++x, posX += stepX) {
            // Example: width 3 onto 4 gives step 192; at x = 1, posX is 192, so p = 0, q = 1, u =
            // 192, and the output is a quarter of pixel 0 plus three quarters of pixel 1.
            const int32_t p = int32_t(posX >> 8), q = std::min(p + 1, source.Width - 1);
            const uint32_t u = posX & 255;
            for (int c = 0; c < 3; ++c) {
                const uint32_t top = rowA[p * 3 + c] * (256 - u) + rowA[q * 3 + c] * u;
                const uint32_t bottom = rowB[p * 3 + c] * (256 - u) + rowB[q * 3 + c] * u;
                // The two weights always sum to 256, so a horizontal blend is at most 255 × 256
                // and the vertical blend scales that by 256 again; shifting out 16 bits returns
                // 0..255.
                out[x * 3 + c] = uint8_t((top * (256 - v) + bottom * v) >> 16);
            }
        }
    }
}

// The same arithmetic, with each source row interpolated across once and
// kept while destination rows reuse it; the blend of two rows vectorises.
void BilinearRows(const TImageView& dest, const TConstImageView& source) {
    const uint32_t stepX = Step(source.Width, dest.Width), stepY = Step(source.Height, dest.Height);
    const size_t n = size_t(dest.Width) * 3;
    // Per destination column: byte offsets of the left and right source pixels and the right one's
    // weight, computed once for all rows.
    struct TColumn {
        uint32_t P, Q, U;
    };
    std::vector<TColumn> columns(dest.Width);
    uint32_t posX = 0;
    for (int32_t x = 0; x < dest.Width; ++x, posX += stepX) {
        const int32_t p = int32_t(posX >> 8);
        columns[x] = {uint32_t(p * 3), uint32_t(std::min(p + 1, source.Width - 1) * 3), posX & 255};
    }
    // Two 16-bit row buffers; a horizontal blend reaches at most 65280, which uint16 holds without
    // loss.
    std::vector<uint16_t> rows(2 * n);
    uint16_t* across[2] = {rows.data(), rows.data() + n};
    // Which source row each buffer holds; -1 means none, so the first destination row always
    // interpolates.
    int32_t held[2] = {-1, -1};
    auto interpolate = [&](int32_t sourceRow, uint16_t* out) {
        const uint8_t* row = source.Bits + sourceRow * source.Pitch;
        for (int32_t x = 0; x < dest.Width; ++x) {
            const TColumn& c = columns[x];
            for (int k = 0; k < 3; ++k)
                out[x * 3 + k] = uint16_t(row[c.P + k] * (256 - c.U) + row[c.Q + k] * c.U);
        }
    };
    uint32_t posY = 0;
    for (int32_t y = 0; y < dest.Height; ++y, posY += stepY) {
        const int32_t a = int32_t(posY >> 8), b = std::min(a + 1, source.Height - 1);
        const uint32_t v = posY & 255;
        // Rows only move down, so the old lower row is usually the new upper one.
        if (held[0] != a) {
            if (held[1] == a) {
                // Pointers and held entries are swapped together so each held entry keeps
                // describing its buffer.
                std::swap(across[0], across[1]);
                std::swap(held[0], held[1]);
            } else {
                interpolate(a, across[0]);
                held[0] = a;
            }
        }
        // At the last source row b equals a and only the upper buffer is used. After a swap
        // held[1] is the old upper row, so b is interpolated again.
        if (b != a && held[1] != b) {
            interpolate(b, across[1]);
            held[1] = b;
        }
        const uint16_t* top = across[0];
        const uint16_t* bottom = b == a ? across[0] : across[1];
        uint8_t* out = dest.Bits + y * dest.Pitch;
        // The same vertical blend and shift as BilinearScalar on the same stored values, so both
        // paths give identical bytes.
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t((uint32_t(top[i]) * (256 - v) + uint32_t(bottom[i]) * v) >> 16);
    }
}

} // namespace

void BilinearScale(const TImageView& dest, const TConstImageView& source, TResizeKernelPath path) {
    // An empty source or destination writes nothing.
    if (dest.Width <= 0 || dest.Height <= 0 || source.Width <= 0 || source.Height <= 0) return;
    if (path == TResizeKernelPath::Scalar)
        BilinearScalar(dest, source);
    else
        BilinearRows(dest, source);
}

void NearestScale(const TImageView& dest, const TConstImageView& source) {
    if (dest.Width <= 0 || dest.Height <= 0 || source.Width <= 0 || source.Height <= 0) return;
    const uint32_t stepX = Step(source.Width, dest.Width), stepY = Step(source.Height, dest.Height);
    uint32_t posY = 0;
    for (int32_t y = 0; y < dest.Height; ++y, posY += stepY) {
        const uint8_t* row = source.Bits + int32_t(posY >> 8) * source.Pitch;
        uint8_t* out = dest.Bits + y * dest.Pitch;
        uint32_t posX = 0;
        for (int32_t x = 0; x < dest.Width; ++x, posX += stepX)
            std::memcpy(out + x * 3, row + (posX >> 8) * 3, 3);
    }
}

void CopyRectView(const TImageView& dest, const TConstImageView& source, bool splitFields, bool resample,
                  TResizeKernelPath path) {
    if (dest.Width <= 0 || dest.Height <= 0 || source.Width <= 0 || source.Height <= 0) return;
    // Equal sizes copy the rows unchanged, ignoring splitFields and resample.
    if (dest.Width == source.Width && dest.Height == source.Height) {
        for (int32_t y = 0; y < dest.Height; ++y)
            std::memcpy(dest.Bits + y * dest.Pitch, source.Bits + y * source.Pitch, size_t(dest.Width) * 3);
        return;
    }
    if (splitFields) {
        for (int field = 0; field < 2; ++field) {
            // Each field is every other row: pitch doubled, field 1 one row down. With an odd
            // height the last row falls in neither field.
            const TImageView d{dest.Width, dest.Height / 2, dest.Bits + field * dest.Pitch, dest.Pitch * 2};
            const TConstImageView s{source.Width, source.Height / 2, source.Bits + field * source.Pitch,
                                    source.Pitch * 2};
            CopyRectView(d, s, false, resample, path);
        }
        return;
    }
    if (!resample) {
        NearestScale(dest, source);
    } else if (dest.Width < source.Width || dest.Height < source.Height) {
        const TResizeFilterInfo& triangle = ResizeFilter(ResizeFilter_Triangle);
        SharedResizeImage().Resample(dest, source, triangle, triangle, path);
    } else {
        BilinearScale(dest, source, path);
    }
}

void CopyRect(TDIB& dest, const TDIB& source, const TImageRect& destRect, bool splitFields, bool resample,
              const TImageRect& sourceRect) {
    if (dest.BitCount() != 24 || source.BitCount() != 24) throw EVideoError("Invalid color number");
    // A rectangle not wholly inside its image makes the call do nothing rather than clip.
    if (!InsideImage(destRect, dest) || !InsideImage(sourceRect, source)) return;
    if (&dest == &source) {
        // Writing detaches dest from the shared copy, which keeps the source picture.
        const TDIB copy = source;
        return CopyRect(dest, copy, destRect, splitFields, resample, sourceRect);
    }
    uint8_t* bits = dest.Bits();
    const TImageView d{destRect.Width(), destRect.Height(),
                       bits + ptrdiff_t(destRect.Top) * dest.Stride() + ptrdiff_t(destRect.Left) * 3,
                       dest.Stride()};
    const TConstImageView s{sourceRect.Width(), sourceRect.Height(),
                            source.ConstBits() + ptrdiff_t(sourceRect.Top) * source.Stride() +
                                ptrdiff_t(sourceRect.Left) * 3,
                            source.Stride()};
    // ResizeKernelPath() chooses the scalar or row-buffered kernel for this call.
    CopyRectView(d, s, splitFields, resample, ResizeKernelPath());
}

} // namespace larkeen

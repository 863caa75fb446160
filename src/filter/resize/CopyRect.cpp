/*
 * Copies or rescales a rectangle of 24-bit pixels, or of one-byte planes, between images. CopyRect
 * checks bit depths and rectangles, forms views into both pictures, and hands them to
 * CopyRectView. CopyRectView copies rows when the sizes match. It can split even and odd rows into
 * two field views, each handled by a recursive call. Otherwise it picks nearest-pixel, the shared
 * triangle resampler for any shrink, or bilinear enlargement. Every scaler steps through the
 * source in 8.8 fixed point, so the integer part selects a pixel and the low byte is the weight.
 */
#include "filter/resize/CopyRect.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "filter/reader/Bitmap24.h"
#include "filter/resize/BilinearRows.h"
#include "source/ReaderSource.h"

namespace larkeen {

namespace {

// Right and Bottom are exclusive, so they may equal the image size. Empty or inverted rectangles
// are rejected.
bool InsideImage(const TImageRect& r, const TDIB& image) {
    return r.Left >= 0 && r.Top >= 0 && r.Right > r.Left && r.Bottom > r.Top && r.Right <= image.Width() &&
           r.Bottom <= image.Height();
}

// The bilinear rule pixel by pixel, for 24-bit rows (3 channels) and for
// planes of one byte a pixel (1 channel).
template <int Channels>
void BilinearRule(const TImageView& dest, const TConstImageView& source) {
    // For example, source 100 and dest 200 give 100/200 × 256 = 128, so each output pixel advances
    // half a source pixel.
    const uint32_t stepX = BilinearStep(source.Width, dest.Width),
                   stepY = BilinearStep(source.Height, dest.Height);
    uint32_t posY = 0;
    for (int32_t y = 0; y < dest.Height; ++y, posY += stepY) {
        // b is clamped to the last row, so the bottom edge blends a row with itself.
        const int32_t a = int32_t(posY >> 8), b = std::min(a + 1, source.Height - 1);
        const uint32_t v = posY & 255;
        const uint8_t* rowA = source.Bits + a * source.Pitch;
        const uint8_t* rowB = source.Bits + b * source.Pitch;
        uint8_t* out = dest.Bits + y * dest.Pitch;
        uint32_t posX = 0;
        for (int32_t x = 0; x < dest.Width; ++x, posX += stepX) {
            const int32_t p = int32_t(posX >> 8), q = std::min(p + 1, source.Width - 1);
            const uint32_t u = posX & 255;
            for (int c = 0; c < Channels; ++c) {
                // Each horizontal blend is at most 255 × 256. The vertical blend multiplies by up
                // to 256 again, staying below 2^24, and the shift by 16 removes both 8-bit
                // weights.
                const uint32_t top = rowA[p * Channels + c] * (256 - u) + rowA[q * Channels + c] * u;
                const uint32_t bottom = rowB[p * Channels + c] * (256 - u) + rowB[q * Channels + c] * u;
                out[x * Channels + c] = uint8_t((top * (256 - v) + bottom * v) >> 16);
            }
        }
    }
}

// Takes the source pixel at the integer part of each position, without blending.
void NearestPlane(const TImageView& dest, const TConstImageView& source) {
    const uint32_t stepX = BilinearStep(source.Width, dest.Width),
                   stepY = BilinearStep(source.Height, dest.Height);
    uint32_t posY = 0;
    for (int32_t y = 0; y < dest.Height; ++y, posY += stepY) {
        const uint8_t* row = source.Bits + int32_t(posY >> 8) * source.Pitch;
        uint8_t* out = dest.Bits + y * dest.Pitch;
        uint32_t posX = 0;
        for (int32_t x = 0; x < dest.Width; ++x, posX += stepX) out[x] = row[posX >> 8];
    }
}

} // namespace

void CopyPlaneView(const TImageView& dest, const TConstImageView& source, bool splitFields, bool resample) {
    // Any empty view makes the call do nothing.
    if (dest.Width <= 0 || dest.Height <= 0 || source.Width <= 0 || source.Height <= 0) return;
    if (dest.Width == source.Width && dest.Height == source.Height) {
        for (int32_t y = 0; y < dest.Height; ++y)
            std::memcpy(dest.Bits + y * dest.Pitch, source.Bits + y * source.Pitch, size_t(dest.Width));
        return;
    }
    if (splitFields) {
        for (int field = 0; field < 2; ++field) {
            // Each field view starts at row 0 or 1 and skips every other row through a doubled
            // pitch. Heights are halved by integer division: a height of 5 gives 2 rows a field,
            // covering rows 0 to 3.
            const TImageView d{dest.Width, dest.Height / 2, dest.Bits + field * dest.Pitch, dest.Pitch * 2};
            const TConstImageView s{source.Width, source.Height / 2, source.Bits + field * source.Pitch,
                                    source.Pitch * 2};
            // splitFields is passed as false, so the recursion is one level deep. A field can
            // still take the equal-size copy path.
            CopyPlaneView(d, s, false, resample);
        }
        return;
    }
    if (!resample) {
        NearestPlane(dest, source);
    } else if (dest.Width < source.Width || dest.Height < source.Height) {
        const TResizeFilterInfo& triangle = ResizeFilter(ResizeFilter_Triangle);
        SharedResizeImage().ResamplePlane(dest, source, triangle, triangle);
    } else {
        BilinearRule<1>(dest, source);
    }
}

void BilinearScale(const TImageView& dest, const TConstImageView& source, TResizeKernelPath path) {
    if (dest.Width <= 0 || dest.Height <= 0 || source.Width <= 0 || source.Height <= 0) return;
    // The scalar path is pixel by pixel and needs no scratch.
    if (path == TResizeKernelPath::Scalar) return BilinearRule<3>(dest, source);
    std::vector<TBilinearColumn> columns(size_t(dest.Width));
    // Two interpolated rows of Width × 3 values each, as the row body needs.
    std::vector<uint16_t> rows(size_t(dest.Width) * 6);
#if defined(__x86_64__)
    // AVX2 is used only when it is both requested and reported as the best path. Otherwise the
    // baseline build runs.
    if (path == TResizeKernelPath::AVX2 && BestResizeKernelPath() == TResizeKernelPath::AVX2)
        return BilinearRows_AVX2(dest, source, columns.data(), rows.data());
#endif
    BilinearRows(dest, source, columns.data(), rows.data());
}

void NearestScale(const TImageView& dest, const TConstImageView& source) {
    if (dest.Width <= 0 || dest.Height <= 0 || source.Width <= 0 || source.Height <= 0) return;
    const uint32_t stepX = BilinearStep(source.Width, dest.Width),
                   stepY = BilinearStep(source.Height, dest.Height);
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
    if (dest.Width == source.Width && dest.Height == source.Height) {
        for (int32_t y = 0; y < dest.Height; ++y)
            std::memcpy(dest.Bits + y * dest.Pitch, source.Bits + y * source.Pitch, size_t(dest.Width) * 3);
        return;
    }
    if (splitFields) {
        for (int field = 0; field < 2; ++field) {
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
    // The bit depth is checked before the rectangles, so a wrong depth throws even when the
    // rectangles would have been ignored.
    if (dest.BitCount() != 24 || source.BitCount() != 24) throw EVideoError("Invalid color number");
    // Rectangles that are empty or outside their pictures are ignored silently.
    if (!InsideImage(destRect, dest) || !InsideImage(sourceRect, source)) return;
    if (&dest == &source) {
        // Writing detaches dest from the shared copy, which keeps the source picture.
        const TDIB copy = source;
        // The copy is a different object, so the recursive call skips this branch.
        return CopyRect(dest, copy, destRect, splitFields, resample, sourceRect);
    }
    uint8_t* bits = dest.Bits();
    // The offsets are widened to ptrdiff_t before multiplying, so Top × Stride is computed at
    // pointer width.
    const TImageView d{destRect.Width(), destRect.Height(),
                       bits + ptrdiff_t(destRect.Top) * dest.Stride() + ptrdiff_t(destRect.Left) * 3,
                       dest.Stride()};
    const TConstImageView s{sourceRect.Width(), sourceRect.Height(),
                            source.ConstBits() + ptrdiff_t(sourceRect.Top) * source.Stride() +
                                ptrdiff_t(sourceRect.Left) * 3,
                            source.Stride()};
    // The kernel path is chosen here, at the time of each copy.
    CopyRectView(d, s, splitFields, resample, ResizeKernelPath());
}

} // namespace larkeen

/*
 * Parses a video stream's bitmap header into one of four uncompressed layouts, then converts
 * frames of that layout into 24-bit blue-green-red rows, top row first. FromFormat checks the
 * header and the picture size, picks the layout and derives the bytes per stored row. Convert
 * relies on those fields: it walks the output rows, flipping bottom-up pictures, and either copies
 * each row or hands it to PackedYUVRowToBGR.
 */
#include "source/avi/AVIVideoFormat.h"

#include <algorithm>
#include <cstring>

#include "source/avi/RIFFChunk.h"
#include "source/picture/BitmapFile.h"

namespace larkeen {

namespace {

// YUY2 and YUYV share one byte order. Only UYVY gets the other order.
constexpr uint32_t kYUY2 = MakeFourCC("YUY2");
constexpr uint32_t kYUYV = MakeFourCC("YUYV");
constexpr uint32_t kUYVY = MakeFourCC("UYVY");

// The fixed-point sums in PackedYUVRowToBGR can fall below 0 or rise above 255 for extreme inputs,
// so each result is clamped into a byte.
inline uint8_t Clamp255(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

std::optional<TAVIVideoFormat> TAVIVideoFormat::FromFormat(const std::vector<uint8_t>& format) {
    // A format shorter than the header is refused here. LoadRecord would otherwise zero-fill the
    // missing fields.
    if (format.size() < sizeof(TBitmapInfoHeader)) return std::nullopt;
    const auto h = LoadRecord<TBitmapInfoHeader>(format.data(), format.size());
    if (h.biSize < sizeof(TBitmapInfoHeader)) return std::nullopt;
    TAVIVideoFormat f;
    const int64_t width = h.biWidth;
    int64_t height = h.biHeight;
    // A positive height means the rows are stored bottom-up, and a negative one means top-down.
    // Only the magnitude is kept as the height.
    f.bottomUp_ = height > 0;
    height = height < 0 ? -height : height;
    // The side checks run first, so the 64-bit product of two bounded sides cannot overflow.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        width * height > kMaxPicturePixels)
        return std::nullopt;

    switch (h.biCompression) {
    case BI_RGB:
        if (h.biBitCount == 24)
            f.layout_ = TLayout::RGB24;
        else if (h.biBitCount == 32)
            f.layout_ = TLayout::RGB32;
        else
            return std::nullopt;
        break;
    // The three masks are read straight after the basic header, even when biSize declares a longer
    // one.
    case BI_BITFIELDS: {
        // Only the masks that make it plain 32-bit RGB.
        const size_t masksAt = sizeof(TBitmapInfoHeader); // after the header, or inside a longer one
        if (h.biBitCount != 32 || format.size() < masksAt + 12) return std::nullopt;
        const uint8_t* m = format.data() + masksAt;
        // Red, green and blue must sit in these exact masks, which gives the same byte layout as
        // 32-bit BI_RGB.
        if (GetLE32(m) != 0xFF0000 || GetLE32(m + 4) != 0xFF00 || GetLE32(m + 8) != 0xFF) return std::nullopt;
        f.layout_ = TLayout::RGB32;
        break;
    }
    case kYUY2:
    case kYUYV:
    case kUYVY:
        // A bit count of 0 is accepted here as well as 16.
        if (h.biBitCount != 16 && h.biBitCount != 0) return std::nullopt;
        f.layout_ = h.biCompression == kUYVY ? TLayout::UYVY : TLayout::YUY2;
        f.bottomUp_ = false; // packed YUV rows are stored top first
        break;
    default:
        return std::nullopt;
    }
    f.width_ = static_cast<int32_t>(width);
    f.height_ = static_cast<int32_t>(height);
    switch (f.layout_) {
    case TLayout::RGB24:
        // 24-bit rows are padded to a multiple of 4 bytes. For example, width 5 gives 15 bytes,
        // and (15 + 3) & ~3 = 16.
        f.stride_ = (width * 3 + 3) & ~int64_t{3};
        break;
    case TLayout::RGB32:
        f.stride_ = width * 4;
        break;
    default:
        // Packed 4:2:2 stores two pixels in 4 bytes, and an odd width is rounded up to a whole
        // pair. Width 5 gives 3 pairs, or 12 bytes, with no further row padding.
        f.stride_ = (width + 1) / 2 * 4;
        break;
    }
    return f;
}

bool TAVIVideoFormat::Convert(const uint8_t* frame, size_t bytes, uint8_t* top, ptrdiff_t pitch) const {
    // A chunk longer than FrameBytes is accepted, and its extra bytes are ignored.
    if (!frame || !top || static_cast<int64_t>(bytes) < FrameBytes()) return false;
    for (int32_t y = 0; y < height_; ++y) {
        // For a bottom-up picture, output row y reads stored row height - 1 - y. With height 4,
        // output row 0 takes stored row 3.
        const uint8_t* src = frame + stride_ * (bottomUp_ ? height_ - 1 - y : y);
        uint8_t* dst = top + pitch * y;
        switch (layout_) {
        case TLayout::RGB24:
            std::memcpy(dst, src, static_cast<size_t>(width_) * 3);
            break;
        case TLayout::RGB32:
            // The fourth byte of each pixel is dropped, which keeps blue, green and red.
            for (int32_t x = 0; x < width_; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
            break;
        case TLayout::YUY2:
            PackedYUVRowToBGR(src, dst, width_, false);
            break;
        case TLayout::UYVY:
            PackedYUVRowToBGR(src, dst, width_, true);
            break;
        }
    }
    return true;
}

// In YUY2 each 4-byte group is Y0 U Y1 V, and in UYVY it is U Y0 V Y1. Both pixels of a pair share
// one chroma sample. The coefficients are scaled by 256, and the added 128 rounds before the
// shift.
void PackedYUVRowToBGR(const uint8_t* src, uint8_t* dst, int32_t width, bool uyvy) {
    const int y0 = uyvy ? 1 : 0;
    const int u = uyvy ? 0 : 1;
    const int y1 = uyvy ? 3 : 2;
    const int v = uyvy ? 2 : 3;
    for (int32_t x = 0; x < width; x += 2, src += 4) {
        const int cb = src[u] - 128;
        const int cr = src[v] - 128;
        const int r = 409 * cr + 128;
        const int g = -100 * cb - 208 * cr + 128;
        const int b = 516 * cb + 128;
        // With an odd width, the last group writes only its first pixel, although all 4 of its
        // source bytes are read.
        for (int i = 0; i < 2 && x + i < width; ++i) {
            // For example, Y = 235 with neutral chroma gives 298 × 219 = 65262. Adding 128 and
            // shifting by 8 gives 255, and Y = 16 gives 0.
            const int luma = 298 * (src[i ? y1 : y0] - 16);
            uint8_t* p = dst + 3 * (x + i);
            p[0] = Clamp255((luma + b) >> 8);
            p[1] = Clamp255((luma + g) >> 8);
            p[2] = Clamp255((luma + r) >> 8);
        }
    }
}

} // namespace larkeen

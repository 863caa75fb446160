// The uncompressed video layouts the built-in AVI reader decodes itself:
// 24- and 32-bit RGB (bottom-up or top-down) and packed 4:2:2 YUY2 and UYVY,
// turned into 24-bit blue-green-red rows, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace larkeen {

class TAVIVideoFormat {
public:
    enum class TLayout { RGB24, RGB32, YUY2, UYVY };

    // From a stream's "strf" bytes (a BITMAPINFOHEADER and what follows it);
    // nullopt for compressed or unsupported formats and unusable sizes.
    static std::optional<TAVIVideoFormat> FromFormat(const std::vector<uint8_t>& format);

    TLayout Layout() const { return layout_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Bytes one frame chunk must hold.
    int64_t FrameBytes() const { return stride_ * height_; }

    // Writes the frame as 24-bit rows, row r at top + r × pitch. False when
    // the chunk is shorter than a frame.
    bool Convert(const uint8_t* frame, size_t bytes, uint8_t* top, ptrdiff_t pitch) const;

private:
    TLayout layout_ = TLayout::RGB24;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t stride_ = 0;
    bool bottomUp_ = true;
};

// One row of packed 4:2:2 (BT.601 studio range) to blue-green-red.
void PackedYUVRowToBGR(const uint8_t* src, uint8_t* dst, int32_t width, bool uyvy);

} // namespace larkeen

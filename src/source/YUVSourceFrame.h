// A decoded source picture handed on as the decoder's own YUV planes, so an
// encode that needs no RGB step can take them without a colour conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace larkeen {

struct TYUVSourceFrame {
    int32_t ChromaFormat = 0; // 1 = 4:2:0, 2 = 4:2:2, 3 = 4:4:4; 0 = no picture
    int32_t Width = 0;
    int32_t Height = 0;
    const uint8_t* Plane[3] = {}; // Y, Cb, Cr
    ptrdiff_t Pitch[3] = {};
    bool FullRange = false; // 0..255 luma and chroma, else studio range
    bool BT709 = false;     // the colour matrix; else BT.601
    // Keeps the planes alive (the decoder's buffers are shared by reference).
    std::shared_ptr<const void> Owner;

    bool Empty() const { return ChromaFormat == 0; }
    int32_t ChromaWidth() const { return ChromaFormat == 3 ? Width : (Width + 1) / 2; }
    int32_t ChromaHeight() const { return ChromaFormat == 1 ? (Height + 1) / 2 : Height; }
};

} // namespace larkeen

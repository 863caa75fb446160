// Decoded pictures and their conversion to the program's frame images
// (24-bit blue-green-red rows, top row first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace larkeen {

// Which YUV to RGB matrix a conversion uses. Auto follows the picture's own
// colour description, and BT.601 below 720 lines, BT.709 from there on.
enum class TFFColorMatrix { Auto, BT601, BT709 };

// Range of the luma and chroma samples. Auto follows the picture's own tag.
enum class TFFColorRange { Auto, Studio, Full };

struct TFFConvertOptions {
    TFFColorMatrix Matrix = TFFColorMatrix::Auto;
    TFFColorRange Range = TFFColorRange::Auto;
    // Interpolate subsampled chroma for every pixel instead of repeating it.
    bool SmoothChroma = false;
};

// One decoded picture, shared by reference: copying is cheap.
class TFFPicture {
public:
    struct TImpl;

    TFFPicture();
    explicit TFFPicture(std::shared_ptr<TImpl> impl);
    ~TFFPicture();
    TFFPicture(const TFFPicture&);
    TFFPicture& operator=(const TFFPicture&);

    bool IsEmpty() const { return !impl_; }
    int Width() const;
    int Height() const;
    const TImpl* Impl() const { return impl_.get(); }

private:
    std::shared_ptr<TImpl> impl_;
};

// The planes of an 8-bit planar YUV picture as the decoder left them, with
// the colour description resolved the way the RGB conversion resolves it
// (untagged: studio range; BT.601 below 720 lines, BT.709 from there on).
struct TFFPlanes {
    int ChromaFormat = 0; // 1 = 4:2:0, 2 = 4:2:2, 3 = 4:4:4
    int Width = 0;
    int Height = 0;
    const uint8_t* Data[3] = {};
    ptrdiff_t Pitch[3] = {};
    bool FullRange = false;
    bool BT709 = false; // else BT.601
};

// False when the picture is not 8-bit planar YUV 4:2:0, 4:2:2 or 4:4:4 with
// a BT.601 or BT.709 matrix (or an untagged one). The planes stay valid while
// the picture (or a copy of it) lives.
bool PlanesOf(const TFFPicture& picture, TFFPlanes& planes);

// Keeps the converter state between pictures of one stream.
class TFFImageConverter {
public:
    TFFImageConverter();
    ~TFFImageConverter();
    TFFImageConverter(const TFFImageConverter&) = delete;
    TFFImageConverter& operator=(const TFFImageConverter&) = delete;

    // Writes the picture, scaled to width × height when its size differs, as
    // width × 3 bytes a row at top + r × pitch. Writes nothing else. False for
    // an empty picture or a conversion FFmpeg refuses.
    bool ToBGR24(const TFFPicture& picture, uint8_t* top, ptrdiff_t pitch, int width, int height,
                 const TFFConvertOptions& options = {});

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace larkeen

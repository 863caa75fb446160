// BMP and binary PPM pictures decoded to 24-bit blue-green-red rows, top row
// first. Every size in a header is checked against the bytes present before
// anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace larkeen {

class EBitmapFileError : public Exception {
    using Exception::Exception;
};

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

#pragma pack(push, 1)
struct TBitmapFileHeader {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

struct TBitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)

static_assert(sizeof(TBitmapFileHeader) == 14);
static_assert(sizeof(TBitmapInfoHeader) == 40);

// Largest picture side and pixel count accepted from any file.
constexpr int32_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;

struct TBitmapImage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels; // Height rows of Width × 3 bytes

    int32_t RowBytes() const { return Width * 3; }
    uint8_t* Row(int32_t y) { return Pixels.data() + static_cast<size_t>(y) * RowBytes(); }
    const uint8_t* Row(int32_t y) const { return Pixels.data() + static_cast<size_t>(y) * RowBytes(); }
};

enum class TPictureKind { BMP, PPM };

// In-memory decoders; EBitmapFileError for anything they cannot read.
// The header-only forms give the size without decoding the pixels.
void DecodeBMP(const uint8_t* data, size_t size, TBitmapImage& image);
void ReadBMPSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);
// Binary "P6" with a maximum value of 255; comments and any whitespace between
// the header fields, one whitespace byte before the pixels.
void DecodePPM(const uint8_t* data, size_t size, TBitmapImage& image);
void ReadPPMSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

// Whole files; also EBitmapFileError when the file cannot be read.
void LoadPictureFile(const std::string& fileName, TPictureKind kind, TBitmapImage& image);
// Tries BMP, then PPM; false when the file is neither.
bool ProbePictureFile(const std::string& fileName, TPictureKind& kind, int32_t& width, int32_t& height);

} // namespace larkeen

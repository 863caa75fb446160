// The planar YUV picture that video encoders consume, the description of a
// caller's image (pixel format identifier, size, pixels) and the conversions
// between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace larkeen {

// A 16-byte identifier in the usual registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". In byte form (as it travels in
// files and over the network) the first three groups are little-endian.
struct TGUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    constexpr bool IsNull() const {
        if (Data1 != 0 || Data2 != 0 || Data3 != 0) return false;
        for (uint8_t b : Data4)
            if (b != 0) return false;
        return true;
    }
    friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }

    // Accepts the text form with or without braces, hex digits in either case.
    static std::optional<TGUID> Parse(std::string_view text);
    // Upper-case text form with braces.
    std::string ToString() const;
    void ToBytes(uint8_t out[16]) const;
    static TGUID FromBytes(const uint8_t in[16]);
};

// Pixel format identifiers of TImageSource.
inline constexpr TGUID PixelFormat_None{};
inline constexpr TGUID PixelFormat_RGB24{
    0xED56B0C2, 0x2A1F, 0x11D2, {0x81, 0x39, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr TGUID PixelFormat_RGB32{
    0x0925DBA5, 0xA7F4, 0x4C31, {0xBD, 0xC4, 0x14, 0x93, 0x09, 0x81, 0xA8, 0x71}};
inline constexpr TGUID PixelFormat_YUV420{
    0xBC748F80, 0xA6C5, 0x11D3, {0x90, 0x18, 0x00, 0x90, 0xFE, 0x02, 0xD4, 0x81}};
inline constexpr TGUID PixelFormat_YUV422{
    0xBC748F81, 0xA6C5, 0x11D3, {0x90, 0x18, 0x00, 0x90, 0xFE, 0x02, 0xD4, 0x81}};
inline constexpr TGUID PixelFormat_YUV444{
    0xBC748F82, 0xA6C5, 0x11D3, {0x90, 0x18, 0x00, 0x90, 0xFE, 0x02, 0xD4, 0x81}};
inline constexpr TGUID PixelFormat_YUY2{
    0x93B32860, 0xD12A, 0x11D3, {0x90, 0x1E, 0x00, 0x90, 0xFE, 0x02, 0xE1, 0x56}};
inline constexpr TGUID PixelFormat_UYVY{
    0x93B32861, 0xD12A, 0x11D3, {0x90, 0x1E, 0x00, 0x90, 0xFE, 0x02, 0xE1, 0x56}};

// The planar identifier for chroma format 1, 2 or 3; the null identifier otherwise.
TGUID PlanarPixelFormat(int32_t chromaFormat);

constexpr int32_t ChromaFormat_420 = 1;
constexpr int32_t ChromaFormat_422 = 2;
constexpr int32_t ChromaFormat_444 = 3;

struct TYUVImageFormat {
    int32_t ChromaFormat = ChromaFormat_420; // 1 = 4:2:0, 2 = 4:2:2, 3 = 4:4:4
    int32_t Width = 0;                       // luma, padded to a multiple of 16
    int32_t Height = 0;
    int32_t ChromaWidth = 0;  // Width / 2 for 4:2:0 and 4:2:2
    int32_t ChromaHeight = 0; // Height / 2 for 4:2:0
    bool Interlaced = false;

    friend bool operator==(const TYUVImageFormat&, const TYUVImageFormat&) = default;
};

// The format of a picture for a coded size; pads the luma size up to
// multiples of 16 and derives the chroma size.
TYUVImageFormat MakeYUVImageFormat(int32_t chromaFormat, int32_t width, int32_t height, bool interlaced);

// A caller's image. Rows run top to bottom; Stride is the distance between
// rows in bytes (0: the natural stride of the format, for 24-bit RGB padded to
// 4 bytes). For the planar identifiers the chroma planes follow the luma plane
// back to back, with the luma stride divided like the width.
struct TImageSource {
    TGUID PixelFormat;
    int32_t Width = 0;
    int32_t Height = 0;
    void* Data = nullptr;
    int32_t Stride = 0;
    bool FullRange = false; // full-range (0..255) luma instead of studio range
};

// A handle onto a shared, reference-counted picture buffer. Copies share the
// buffer; the buffer goes away with the last handle. The count may change on
// any thread. The buffer is 32-byte aligned and holds the planes Y, Cb and Cr
// back to back, each with its own width as stride.
class TMPEGVideoEncoder_YUVImage {
public:
    // An empty handle (no picture).
    TMPEGVideoEncoder_YUVImage() = default;
    // A new picture filled with 128. An inconsistent format raises
    // EMPEGVideoEncoderYUVError "Invalid image".
    explicit TMPEGVideoEncoder_YUVImage(const TYUVImageFormat& format);

    TMPEGVideoEncoder_YUVImage(const TMPEGVideoEncoder_YUVImage&) = default;
    TMPEGVideoEncoder_YUVImage(TMPEGVideoEncoder_YUVImage&& other) noexcept;
    TMPEGVideoEncoder_YUVImage& operator=(const TMPEGVideoEncoder_YUVImage&) = default;
    TMPEGVideoEncoder_YUVImage& operator=(TMPEGVideoEncoder_YUVImage&& other) noexcept;
    ~TMPEGVideoEncoder_YUVImage() = default;

    bool IsEmpty() const { return !shared_; }
    explicit operator bool() const { return static_cast<bool>(shared_); }
    // Handles sharing this buffer (0 for an empty handle).
    long RefCount() const { return shared_.use_count(); }
    bool SharesBufferWith(const TMPEGVideoEncoder_YUVImage& other) const { return shared_ == other.shared_; }

    const TYUVImageFormat& Format() const { return format_; }
    int32_t ChromaFormat() const { return format_.ChromaFormat; }
    int32_t Width() const { return format_.Width; }
    int32_t Height() const { return format_.Height; }
    int32_t ChromaWidth() const { return format_.ChromaWidth; }
    int32_t ChromaHeight() const { return format_.ChromaHeight; }
    bool Interlaced() const { return format_.Interlaced; }

    uint8_t* Y() const { return y_; }
    uint8_t* Cb() const { return cb_; }
    uint8_t* Cr() const { return cr_; }
    uint8_t* Buffer() const { return y_; }
    // Width * Height + 2 * ChromaWidth * ChromaHeight.
    size_t BufferSize() const { return size_; }

    // Y 0, Cb and Cr 128.
    void FillBlack();

    // Converts a caller's image into the picture; a smaller image lands in the
    // top-left corner of a black picture. The null identifier makes the
    // picture black. Raises EMPEGVideoEncoderYUVError "Invalid image" (no
    // pixels, larger than the picture, sizes not multiples of 8, stride too
    // short) or "Invalid pixel format". 4:4:4 pictures are only filled from
    // planar 4:4:4 images; other formats leave them unchanged.
    void Import(const TImageSource& source);
    // Converts the top-left part of the picture into the caller's buffer, with
    // the same checks. The null identifier writes nothing.
    void Export(const TImageSource& target) const;

private:
    struct TShared;
    std::shared_ptr<TShared> shared_;
    TYUVImageFormat format_;
    size_t size_ = 0;
    uint8_t* y_ = nullptr;
    uint8_t* cb_ = nullptr;
    uint8_t* cr_ = nullptr;
};

} // namespace larkeen

/*
 * Holds the encoder's YUV pictures and the GUIDs that name pixel formats. A picture keeps Y, Cb
 * and Cr back to back in one reference-counted buffer. That buffer comes from a process-wide pool
 * that reuses freed buffers of exactly the same rounded size. Import and Export validate a
 * caller's image, which may be smaller than the picture but not larger, against the picture.
 * Planar images are copied row by row; packed RGB, UYVY and YUY2 go through converters from the
 * encoder function set, with full-range or studio-range colour tables.
 */
#include "MPEGEncoder/YUVImage.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/dsp/ColorTables.h"
#include "MPEGEncoder/dsp/FuncSet.h"
#include "platform/StrUtils.h"

namespace larkeen {

// ---------------------------------------------------------------------------
// TGUID

namespace {

// Returns -1 for anything that is not a hex digit, which fails the parse.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Accepts 36 characters with dashes at 8, 13, 18 and 23, optionally inside braces. Each hex pair
// gives one byte in text order. Example: 00112233-4455-... gives Data1 0x00112233 and Data2
// 0x4455.
std::optional<TGUID> TGUID::Parse(std::string_view text) {
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    uint8_t digits[16];
    int n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int hi = HexValue(text[i]);
        int lo = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        digits[n++] = static_cast<uint8_t>(hi * 16 + lo);
        // Skips the low digit of the pair; the dash positions never split a pair.
        ++i;
    }
    TGUID g;
    g.Data1 =
        (uint32_t(digits[0]) << 24) | (uint32_t(digits[1]) << 16) | (uint32_t(digits[2]) << 8) | digits[3];
    g.Data2 = static_cast<uint16_t>((digits[4] << 8) | digits[5]);
    g.Data3 = static_cast<uint16_t>((digits[6] << 8) | digits[7]);
    std::memcpy(g.Data4, digits + 8, 8);
    return g;
}

// Braced upper-case form, which Parse accepts back.
std::string TGUID::ToString() const {
    return Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1, Data2, Data3, Data4[0],
                  Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
}

// Data1 to Data3 are written least significant byte first, then Data4 as it is; FromBytes reverses
// this. The text form lists the same fields most significant first.
void TGUID::ToBytes(uint8_t out[16]) const {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<uint8_t>(Data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[6 + i] = static_cast<uint8_t>(Data3 >> (8 * i));
    std::memcpy(out + 8, Data4, 8);
}

TGUID TGUID::FromBytes(const uint8_t in[16]) {
    TGUID g;
    g.Data1 = uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
    g.Data2 = static_cast<uint16_t>(in[4] | (in[5] << 8));
    g.Data3 = static_cast<uint16_t>(in[6] | (in[7] << 8));
    std::memcpy(g.Data4, in + 8, 8);
    return g;
}

// Any other chroma format maps to PixelFormat_None.
TGUID PlanarPixelFormat(int32_t chromaFormat) {
    switch (chromaFormat) {
    case ChromaFormat_420:
        return PixelFormat_YUV420;
    case ChromaFormat_422:
        return PixelFormat_YUV422;
    case ChromaFormat_444:
        return PixelFormat_YUV444;
    default:
        return PixelFormat_None;
    }
}

// ---------------------------------------------------------------------------
// Picture format

namespace {

constexpr int32_t kMaxPictureSide = 4096;
constexpr std::align_val_t kBufferAlignment{32};

// Example: 720 stays 720 and 1080 becomes 1088.
int32_t PadTo16(int32_t v) {
    return (v + 15) & ~15;
}

// The chroma sides must equal exactly what MakeYUVImageFormat derives from the luma sides.
bool ValidFormat(const TYUVImageFormat& f) {
    if (f.ChromaFormat < ChromaFormat_420 || f.ChromaFormat > ChromaFormat_444) return false;
    if (f.Width <= 0 || f.Height <= 0 || f.Width > kMaxPictureSide || f.Height > kMaxPictureSide)
        return false;
    if (f.Width % 16 != 0 || f.Height % 16 != 0) return false;
    int32_t cw = f.ChromaFormat == ChromaFormat_444 ? f.Width : f.Width / 2;
    int32_t ch = f.ChromaFormat == ChromaFormat_420 ? f.Height / 2 : f.Height;
    return f.ChromaWidth == cw && f.ChromaHeight == ch;
}

[[noreturn]] void InvalidImage() {
    throw EMPEGVideoEncoderYUVError("Invalid image");
}
[[noreturn]] void InvalidPixelFormat() {
    throw EMPEGVideoEncoderYUVError("Invalid pixel format");
}

} // namespace

// Pads both sides to whole macroblocks. The result is valid only if the chroma format is in range
// and the padded sides stay within 4096.
TYUVImageFormat MakeYUVImageFormat(int32_t chromaFormat, int32_t width, int32_t height, bool interlaced) {
    TYUVImageFormat f;
    f.ChromaFormat = chromaFormat;
    f.Width = PadTo16(width);
    f.Height = PadTo16(height);
    f.ChromaWidth = chromaFormat == ChromaFormat_444 ? f.Width : f.Width / 2;
    f.ChromaHeight = chromaFormat == ChromaFormat_420 ? f.Height / 2 : f.Height;
    f.Interlaced = interlaced;
    return f;
}

// ---------------------------------------------------------------------------
// TMPEGVideoEncoder_YUVImage

namespace {

// Released picture buffers kept for the next picture of the same size: an
// encoder creates and drops several pictures per frame, and fresh pages cost
// the kernel a fault and a clear each. Process-wide because handles travel
// between threads and outlive encoders; bounded so an idle process keeps
// little. Never destroyed, so handles in static objects may still release
// into it at exit.
class TPictureBufferPool {
public:
    static TPictureBufferPool& Instance() {
        static TPictureBufferPool* pool = new TPictureBufferPool();
        return *pool;
    }

    // A buffer of exactly `bytes` (a multiple of 32), reused when one is free.
    uint8_t* Take(size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            // Searches from the newest entry, so the buffer returned most recently is reused
            // first.
            for (size_t i = free_.size(); i-- > 0;) {
                if (free_[i].Bytes == bytes) {
                    uint8_t* data = free_[i].Data;
                    free_.erase(free_.begin() + ptrdiff_t(i));
                    pooledBytes_ -= bytes;
                    return data;
                }
            }
        }
        // Allocates outside the lock with the 32-byte alignment that Give's delete must match. A
        // failure throws std::bad_alloc.
        return static_cast<uint8_t*>(::operator new(bytes, kBufferAlignment));
    }

    void Give(uint8_t* data, size_t bytes) noexcept {
        {
            std::lock_guard lock(mutex_);
            // Keeps at most 32 buffers and 64 MiB; beyond that the buffer is freed.
            if (free_.size() < kMaxBuffers && pooledBytes_ + bytes <= kMaxBytes) {
                // Reserved up front so that keeping a buffer never allocates.
                free_.push_back({data, bytes});
                pooledBytes_ += bytes;
                return;
            }
        }
        ::operator delete(data, kBufferAlignment);
    }

private:
    static constexpr size_t kMaxBuffers = 32;
    static constexpr size_t kMaxBytes = size_t(64) << 20;

    struct TEntry {
        uint8_t* Data;
        size_t Bytes;
    };

    TPictureBufferPool() { free_.reserve(kMaxBuffers); }

    std::mutex mutex_;
    std::vector<TEntry> free_;
    size_t pooledBytes_ = 0;
};

} // namespace

// Size is the unrounded size. The pool sees only the rounded size, so Take and Give agree.
struct TMPEGVideoEncoder_YUVImage::TShared {
    explicit TShared(size_t size) : Size(size), Data(TPictureBufferPool::Instance().Take(RoundUp(size))) {}
    ~TShared() { TPictureBufferPool::Instance().Give(Data, RoundUp(Size)); }
    TShared(const TShared&) = delete;
    TShared& operator=(const TShared&) = delete;

    // Whole 32-byte units so that SIMD code may load the last vector.
    static size_t RoundUp(size_t size) { return (size + 31) & ~size_t(31); }

    size_t Size;
    uint8_t* Data;
};

// Throws on a format ValidFormat rejects. Example: 720x576 at 4:2:0 takes 414720 + 2*103680 =
// 622080 bytes.
TMPEGVideoEncoder_YUVImage::TMPEGVideoEncoder_YUVImage(const TYUVImageFormat& format) {
    if (!ValidFormat(format)) InvalidImage();
    size_t luma = size_t(format.Width) * size_t(format.Height);
    size_t chroma = size_t(format.ChromaWidth) * size_t(format.ChromaHeight);
    shared_ = std::make_shared<TShared>(luma + 2 * chroma);
    format_ = format;
    size_ = shared_->Size;
    y_ = shared_->Data;
    cb_ = y_ + luma;
    cr_ = cb_ + chroma;
    // Fills the rounded tail too, so the reused contents of pooled memory never show through.
    std::memset(y_, 128, TShared::RoundUp(size_));
}

TMPEGVideoEncoder_YUVImage::TMPEGVideoEncoder_YUVImage(TMPEGVideoEncoder_YUVImage&& other) noexcept
    : shared_(std::move(other.shared_)), format_(other.format_), size_(other.size_), y_(other.y_),
      cb_(other.cb_), cr_(other.cr_) {
    // Leaves other empty, with no buffer, which Import and Export reject.
    other = TMPEGVideoEncoder_YUVImage();
}

TMPEGVideoEncoder_YUVImage&
TMPEGVideoEncoder_YUVImage::operator=(TMPEGVideoEncoder_YUVImage&& other) noexcept {
    if (this != &other) {
        shared_ = std::move(other.shared_);
        format_ = std::exchange(other.format_, TYUVImageFormat());
        size_ = std::exchange(other.size_, 0);
        y_ = std::exchange(other.y_, nullptr);
        cb_ = std::exchange(other.cb_, nullptr);
        cr_ = std::exchange(other.cr_, nullptr);
    }
    return *this;
}

// Luma is set to 0. Both chroma planes are set to 128 in one call, since Cr directly follows Cb.
// An empty picture is left as it is.
void TMPEGVideoEncoder_YUVImage::FillBlack() {
    if (!shared_) return;
    size_t luma = size_t(format_.Width) * size_t(format_.Height);
    std::memset(y_, 0, luma);
    std::memset(cb_, 128, size_ - luma);
}

// ---------------------------------------------------------------------------
// Import and export

namespace {

enum class TSourceKind { RGB24, RGB32, UYVY, YUY2, Planar, Unknown };

struct TSourceFormat {
    TSourceKind Kind = TSourceKind::Unknown;
    int32_t ChromaFormat = 0; // planar formats only
    int32_t BytesPerPixel = 0;
};

// Planar formats carry their chroma format, which must match the picture's. Any unlisted GUID is
// Unknown.
TSourceFormat SourceFormatOf(const TGUID& id) {
    if (id == PixelFormat_RGB24) return {TSourceKind::RGB24, 0, 3};
    if (id == PixelFormat_RGB32) return {TSourceKind::RGB32, 0, 4};
    if (id == PixelFormat_UYVY) return {TSourceKind::UYVY, 0, 2};
    if (id == PixelFormat_YUY2) return {TSourceKind::YUY2, 0, 2};
    if (id == PixelFormat_YUV420) return {TSourceKind::Planar, ChromaFormat_420, 1};
    if (id == PixelFormat_YUV422) return {TSourceKind::Planar, ChromaFormat_422, 1};
    if (id == PixelFormat_YUV444) return {TSourceKind::Planar, ChromaFormat_444, 1};
    return {};
}

// The checks shared by import and export; returns the row stride to use.
ptrdiff_t CheckImage(const TImageSource& image, const TYUVImageFormat& picture, TSourceFormat& format) {
    // The image must fit inside the picture and have sides that are multiples of 8.
    if (image.Data == nullptr || image.Width <= 0 || image.Height <= 0 || image.Width > picture.Width ||
        image.Height > picture.Height || image.Width % 8 != 0 || image.Height % 8 != 0)
        InvalidImage();
    format = SourceFormatOf(image.PixelFormat);
    if (format.Kind == TSourceKind::Unknown) InvalidPixelFormat();
    if (format.Kind == TSourceKind::Planar && format.ChromaFormat != picture.ChromaFormat)
        InvalidPixelFormat();
    ptrdiff_t rowBytes = ptrdiff_t(image.Width) * format.BytesPerPixel;
    // A zero stride means rows follow each other, with RGB24 rows rounded up to whole 4-byte
    // units.
    if (image.Stride == 0)
        return format.Kind == TSourceKind::RGB24 ? (rowBytes + 3) & ~ptrdiff_t(3) : rowBytes;
    // An explicit stride shorter than one row is rejected.
    if (image.Stride < rowBytes) InvalidImage();
    return image.Stride;
}

// Any chroma format other than 4:2:0 gets the 4:2:2 converter. Import and Export return before
// reaching this for 4:4:4.
TToYUVFunc ImportConverter(const TMPEGEncoderFuncSet& fs, TSourceKind kind, int32_t chromaFormat) {
    bool is420 = chromaFormat == ChromaFormat_420;
    switch (kind) {
    case TSourceKind::RGB24:
        return is420 ? fs.RGB24ToYUV420 : fs.RGB24ToYUV422;
    case TSourceKind::RGB32:
        return is420 ? fs.RGB32ToYUV420 : fs.RGB32ToYUV422;
    case TSourceKind::UYVY:
        return is420 ? fs.UYVYToYUV420 : fs.UYVYToYUV422;
    case TSourceKind::YUY2:
        return is420 ? fs.YUY2ToYUV420 : fs.YUY2ToYUV422;
    default:
        return nullptr;
    }
}

TFromYUVFunc ExportConverter(const TMPEGEncoderFuncSet& fs, TSourceKind kind, int32_t chromaFormat) {
    bool is420 = chromaFormat == ChromaFormat_420;
    switch (kind) {
    case TSourceKind::RGB24:
        return is420 ? fs.YUV420ToRGB24 : fs.YUV422ToRGB24;
    case TSourceKind::RGB32:
        return is420 ? fs.YUV420ToRGB32 : fs.YUV422ToRGB32;
    case TSourceKind::UYVY:
        return is420 ? fs.YUV420ToUYVY : fs.YUV422ToUYVY;
    case TSourceKind::YUY2:
        return is420 ? fs.YUV420ToYUY2 : fs.YUV422ToYUY2;
    default:
        return nullptr;
    }
}

void CopyRows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int32_t width,
              int32_t height) {
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(dst + row * dstStride, src + row * srcStride, width);
}

// Planes of a caller's planar image: luma with `stride`, then Cb and Cr with
// the stride divided like the width.
struct TPlanarLayout {
    ptrdiff_t CStride;
    int32_t CWidth, CHeight;
    ptrdiff_t CbOffset, CrOffset;
};

// Example: 720x576 at 4:2:0 with stride 720 gives a chroma stride of 360, 360x288 chroma planes,
// Cb at 414720 and Cr at 518400.
TPlanarLayout PlanarLayout(int32_t chromaFormat, int32_t width, int32_t height, ptrdiff_t stride) {
    int32_t hdiv = chromaFormat == ChromaFormat_444 ? 1 : 2;
    int32_t vdiv = chromaFormat == ChromaFormat_420 ? 2 : 1;
    TPlanarLayout l;
    l.CStride = stride / hdiv;
    l.CWidth = width / hdiv;
    l.CHeight = height / vdiv;
    l.CbOffset = stride * height;
    l.CrOffset = l.CbOffset + l.CStride * l.CHeight;
    return l;
}

const TColorTables& TablesFor(const TImageSource& image) {
    return image.FullRange ? ColorTables_FullRange() : ColorTables_StudioRange();
}

} // namespace

// A null pixel format blanks the picture. A source smaller than the picture blanks it first, so
// the uncovered right and bottom edges are black. The source then lands in the top-left corner.
void TMPEGVideoEncoder_YUVImage::Import(const TImageSource& source) {
    if (!shared_) InvalidImage();
    if (source.PixelFormat.IsNull()) {
        FillBlack();
        return;
    }
    TSourceFormat format;
    ptrdiff_t stride = CheckImage(source, format_, format);
    if (source.Width < format_.Width || source.Height < format_.Height) FillBlack();
    const auto* src = static_cast<const uint8_t*>(source.Data);

    if (format.Kind == TSourceKind::Planar) {
        TPlanarLayout l = PlanarLayout(format_.ChromaFormat, source.Width, source.Height, stride);
        // The destination stride is the picture's own plane width.
        CopyRows(y_, format_.Width, src, stride, source.Width, source.Height);
        CopyRows(cb_, format_.ChromaWidth, src + l.CbOffset, l.CStride, l.CWidth, l.CHeight);
        CopyRows(cr_, format_.ChromaWidth, src + l.CrOffset, l.CStride, l.CWidth, l.CHeight);
        return;
    }
    if (format_.ChromaFormat == ChromaFormat_444) return; // no converter for 4:4:4

    TMPEGEncoderFuncSet fs = GetMPEGEncoderFuncSet();
    TToYUVFunc convert = ImportConverter(fs, format.Kind, format_.ChromaFormat);
    if (convert == nullptr) InvalidPixelFormat();
    TYUVPlanes planes{y_, cb_, cr_, format_.Width, format_.ChromaWidth};
    // Conversion writes only the source's width and height.
    convert(planes, src, stride, source.Width, source.Height, format_.Interlaced, &TablesFor(source));
    // Ends the SIMD state after the converter when the function set provides a call for it.
    if (fs.EndSimd) fs.EndSimd();
}

// Writes the top-left region of the picture that has the target's size. A null pixel format writes
// nothing.
void TMPEGVideoEncoder_YUVImage::Export(const TImageSource& target) const {
    if (!shared_) InvalidImage();
    if (target.PixelFormat.IsNull()) return;
    TSourceFormat format;
    ptrdiff_t stride = CheckImage(target, format_, format);
    auto* dst = static_cast<uint8_t*>(target.Data);

    if (format.Kind == TSourceKind::Planar) {
        TPlanarLayout l = PlanarLayout(format_.ChromaFormat, target.Width, target.Height, stride);
        CopyRows(dst, stride, y_, format_.Width, target.Width, target.Height);
        CopyRows(dst + l.CbOffset, l.CStride, cb_, format_.ChromaWidth, l.CWidth, l.CHeight);
        CopyRows(dst + l.CrOffset, l.CStride, cr_, format_.ChromaWidth, l.CWidth, l.CHeight);
        return;
    }
    if (format_.ChromaFormat == ChromaFormat_444) return;

    TMPEGEncoderFuncSet fs = GetMPEGEncoderFuncSet();
    TFromYUVFunc convert = ExportConverter(fs, format.Kind, format_.ChromaFormat);
    if (convert == nullptr) InvalidPixelFormat();
    TYUVPlanes planes{y_, cb_, cr_, format_.Width, format_.ChromaWidth};
    // Uses the target's FullRange flag to pick the colour tables, as Import does for its source.
    convert(dst, stride, planes, target.Width, target.Height, format_.Interlaced, &TablesFor(target));
    if (fs.EndSimd) fs.EndSimd();
}

} // namespace larkeen

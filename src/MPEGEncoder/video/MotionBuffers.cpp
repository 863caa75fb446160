// The search tables and the per-picture search buffers.
#include <array>
#include <stdexcept>

#include "MPEGEncoder/video/Motion.h"
#include "MPEGEncoder/video/MotionPredictive.h"

namespace larkeen {

namespace {

// Puts the centre first, then each ring d from 1 to MotionSearchSpiralRings in this order: its top
// row, its left and right points row by row, then its bottom row. Ring d adds (2d + 1) * 2 + 2 *
// (2d - 1) = 8d points, so the writes stay in bounds only if MotionSearchSpiralSize is at least 1
// + 4R(R + 1). Example for R = 1: (0,0), then (-1,-1), (0,-1), (1,-1), (-1,0), (1,0), (-1,1),
// (0,1), (1,1).
std::array<TMotionSearchPoint, MotionSearchSpiralSize> BuildSpiral() {
    std::array<TMotionSearchPoint, MotionSearchSpiralSize> s{};
    size_t n = 0;
    s[n++] = {0, 0};
    for (int d = 1; d <= MotionSearchSpiralRings; ++d) {
        for (int x = -d; x <= d; ++x) s[n++] = {int8_t(x), int8_t(-d)};
        for (int y = -d + 1; y <= d - 1; ++y) {
            s[n++] = {int8_t(-d), int8_t(y)};
            s[n++] = {int8_t(d), int8_t(y)};
        }
        for (int x = -d; x <= d; ++x) s[n++] = {int8_t(x), int8_t(d)};
    }
    return s;
}

// The eight half-pel offsets around a point, starting at +x and going round it in order.
constexpr TMotionSearchPoint HalfPelNeighbours[8] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                                     {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

// Rows of reduced samples padded to 32 bytes, so SIMD kernels never read
// past a row into unrelated memory more than their own block.
TMotionReducedPlane MakeReducedPlane(int32_t width, int32_t height, int32_t components) {
    TMotionReducedPlane p;
    p.Width = width;
    p.Height = height;
    p.Components = components;
    // A row holds width * components 16-bit samples, rounded up to a multiple of 32 bytes.
    // Example: width 45 with 3 components is 270 bytes, which becomes 288. A height of 0 still
    // allocates one row, so the array is never empty.
    p.StrideBytes = (ptrdiff_t(width) * components * 2 + 31) / 32 * 32;
    p.Samples = MakeAlignedArray<uint16_t>(size_t(p.StrideBytes / 2) * size_t(height > 0 ? height : 1));
    return p;
}

// The stride is in bytes, so the offset is applied to a byte pointer before converting back.
uint16_t* Row(TMotionReducedPlane& p, int32_t y) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(p.Samples.get()) + y * p.StrideBytes);
}

// Sum of every 4x4 group of a luma plane.
TMotionReducedPlane QuarterPicture(const TMotionSearchBuffer& b, const TMPEGEncoderFuncSet& funcs) {
    // The constructor makes both sides multiples of 16, so width / 4 and height / 4 cover the
    // picture exactly. A 4x4 sum is at most 16 * 255 = 4080, which fits a uint16_t.
    TMotionReducedPlane q = MakeReducedPlane(b.Width() / 4, b.Height() / 4, 1);
    const uint8_t* luma = b.Luma();
    const ptrdiff_t stride = b.Stride();
    for (int32_t y = 0; y < q.Height; ++y) {
        uint16_t* row = Row(q, y);
        const uint8_t* src = luma + 4 * y * stride;
        for (int32_t x = 0; x < q.Width; ++x) row[x] = uint16_t(funcs.Sum4x4(src + 4 * x, stride));
    }
    funcs.EndSimd();
    return q;
}

} // namespace

std::span<const TMotionSearchPoint> MotionSearchSpiral() {
    // The function-local static is built once, on first use, with initialization that C++ makes
    // thread-safe. The span then refers to static storage and stays valid.
    static const std::array<TMotionSearchPoint, MotionSearchSpiralSize> spiral = BuildSpiral();
    return spiral;
}

std::span<const TMotionSearchPoint> MotionSearchHalfPelNeighbours() {
    return HalfPelNeighbours;
}

// ---------------------------------------------------------------------------

TMotionSearchBuffer::TMotionSearchBuffer(const TMPEGVideoEncoder_YUVImage& picture, bool bPicture)
    : picture_(picture), bPicture_(bPicture) {
    // Requires a non-empty picture of whole 16x16 macroblocks, so every macroblock and 4x4 group
    // lies inside it. Any other picture throws before a derived buffer is built.
    if (!picture_ || picture_.Width() < 16 || picture_.Height() < 16 || picture_.Width() % 16 != 0 ||
        picture_.Height() % 16 != 0)
        throw std::invalid_argument("motion search needs a picture padded to whole macroblocks");
}

TMotionSearchBuffer::~TMotionSearchBuffer() = default;

TMotionSearchBuffer_FrameMode_ZoomSearch::TMotionSearchBuffer_FrameMode_ZoomSearch(
    const TMPEGVideoEncoder_YUVImage& picture, bool bPicture, const TMPEGEncoderFuncSet& funcs)
    : TMotionSearchBuffer(picture, bPicture), quarter_(QuarterPicture(*this, funcs)) {}

TMotionSearchBuffer_FrameMode_HighCQ::TMotionSearchBuffer_FrameMode_HighCQ(
    const TMPEGVideoEncoder_YUVImage& picture, bool bPicture, const TMPEGEncoderFuncSet& funcs)
    : TMotionSearchBuffer(picture, bPicture) {
    const int32_t w = Width(), h = Height();
    // Three bytes per pixel, rounded up to a multiple of 16. Example: width 50 needs 150 bytes,
    // which becomes 160.
    rgbStride_ = (ptrdiff_t(w) * 3 + 15) / 16 * 16;
    rgb_ = MakeAlignedArray<uint8_t>(size_t(rgbStride_) * size_t(h));
    TImageSource target;
    target.PixelFormat = PixelFormat_RGB24;
    target.Width = w;
    target.Height = h;
    target.Data = rgb_.get();
    target.Stride = int32_t(rgbStride_);
    target.FullRange = false;
    if (picture.ChromaFormat() == ChromaFormat_444) {
        // No RGB conversion exists for 4:4:4: brightness alone then.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = rgb_.get() + y * rgbStride_ + 3 * x;
                p[0] = p[1] = p[2] = Luma()[y * Stride() + x];
            }
    } else {
        // Writes limited-range RGB24 into rgb_ through target.
        picture.Export(target);
    }

    // Each output pixel is three 16-bit sums, one per channel, of a 4x4 group. The source advances
    // 12 bytes, which is 4 RGB pixels, per output pixel.
    reduced_ = MakeReducedPlane(w / 4, h / 4, 3);
    for (int32_t y = 0; y < reduced_.Height; ++y) {
        uint16_t* row = Row(reduced_, y);
        const uint8_t* src = rgb_.get() + 4 * y * rgbStride_;
        for (int32_t x = 0; x < reduced_.Width; ++x) funcs.SumRGB4x4(row + 3 * x, src + 12 * x, rgbStride_);
    }
    funcs.EndSimd();
}

TMotionSearchBuffer_FieldMode_ZoomSearch::TMotionSearchBuffer_FieldMode_ZoomSearch(
    const TMPEGVideoEncoder_YUVImage& picture, bool bPicture, const TMPEGEncoderFuncSet& funcs)
    : TMotionSearchBuffer(picture, bPicture), quarter_(QuarterPicture(*this, funcs)) {
    // Field f holds rows f, f + 2, ...; a sample sums 4 pixels of two
    // consecutive rows of that field.
    const ptrdiff_t stride = Stride();
    // Row y of field f starts at frame row 4y + f, and the doubled stride makes its second row 4y
    // + f + 2. The last row of field 1 reads frame row H - 1, still inside the picture.
    for (int f = 0; f < 2; ++f) {
        TMotionReducedPlane& q = fieldQuarter_[f];
        q = MakeReducedPlane(Width() / 4, Height() / 4, 1);
        for (int32_t y = 0; y < q.Height; ++y) {
            uint16_t* row = Row(q, y);
            const uint8_t* src = Luma() + (4 * y + f) * stride;
            for (int32_t x = 0; x < q.Width; ++x) row[x] = uint16_t(funcs.Sum4x2(src + 4 * x, 2 * stride));
        }
    }
    funcs.EndSimd();
}

// ---------------------------------------------------------------------------

TMotionSearchBufferKind MotionSearchBufferKind(TMPEGVideoEncoder_MotionSearchSpeed speed, bool interlaced) {
    // Fast uses plain buffers; other speeds use the field planes when interlaced. A progressive
    // HighCQ gets the RGB buffer and the rest get the quarter plane.
    switch (speed) {
    case MPEGVideoEncoder_MotionSearchSpeed_Fast:
        return TMotionSearchBufferKind::Plain;
    case MPEGVideoEncoder_MotionSearchSpeed_HighCQ:
        return interlaced ? TMotionSearchBufferKind::FieldZoom : TMotionSearchBufferKind::HighCQ;
    default:
        return interlaced ? TMotionSearchBufferKind::FieldZoom : TMotionSearchBufferKind::FrameZoom;
    }
}

// Plain and any unlisted kind get the base buffer, which holds luma only.
std::shared_ptr<const TMotionSearchBuffer> CreateMotionSearchBuffer(TMotionSearchBufferKind kind,
                                                                    const TMPEGVideoEncoder_YUVImage& picture,
                                                                    bool bPicture,
                                                                    const TMPEGEncoderFuncSet& funcs) {
    switch (kind) {
    case TMotionSearchBufferKind::FrameZoom:
        return std::make_shared<TMotionSearchBuffer_FrameMode_ZoomSearch>(picture, bPicture, funcs);
    case TMotionSearchBufferKind::HighCQ:
        return std::make_shared<TMotionSearchBuffer_FrameMode_HighCQ>(picture, bPicture, funcs);
    case TMotionSearchBufferKind::FieldZoom:
        return std::make_shared<TMotionSearchBuffer_FieldMode_ZoomSearch>(picture, bPicture, funcs);
    default:
        return std::make_shared<TMotionSearchBuffer>(picture, bPicture);
    }
}

std::unique_ptr<TMotionSearch> CreateMotionSearch(TMPEGVideoEncoder_MotionSearchSpeed speed, bool interlaced,
                                                  const TMotionKernels& kernels,
                                                  const TMotionSearchBuffer& reference,
                                                  const TMotionSearchBuffer& current,
                                                  const TMPEGVideoEncoderParams& params) {
    const auto& f = kernels;
    const auto& r = reference;
    const auto& c = current;
    const auto& p = params;
    // The adaptive rate model always uses the predictive search, whatever the interlace.
    // MotionSearchBufferKind gives it plain buffers when Decide passes Plain.
    if (params.RateModel == MPEGVideoEncoder_RateModel_Adaptive)
        return std::make_unique<TMotionSearch_Predictive>(f, r, c, p, MotionPredictiveSet(speed));
    // The speed cases mirror MotionSearchBufferKind, so each search meets the buffer kind built
    // for the same speed and interlace.
    if (interlaced) {
        switch (speed) {
        case MPEGVideoEncoder_MotionSearchSpeed_Fast:
            return std::make_unique<TMotionSearch_FieldMode_FastSearch>(f, r, c, p);
        case MPEGVideoEncoder_MotionSearchSpeed_FastWide:
            return std::make_unique<TMotionSearch_FieldMode_FastZoomSearch>(f, r, c, p);
        case MPEGVideoEncoder_MotionSearchSpeed_Slow:
            return std::make_unique<TMotionSearch_FieldMode_ZoomSearch>(f, r, c, p,
                                                                        MotionSearchFieldZoom_Slow);
        case MPEGVideoEncoder_MotionSearchSpeed_HighCQ:
            return std::make_unique<TMotionSearch_FieldMode_ZoomSearch>(f, r, c, p,
                                                                        MotionSearchFieldZoom_HighCQ);
        default:
            return std::make_unique<TMotionSearch_FieldMode_ZoomSearch>(f, r, c, p,
                                                                        MotionSearchFieldZoom_Normal);
        }
    }
    switch (speed) {
    case MPEGVideoEncoder_MotionSearchSpeed_Fast:
        return std::make_unique<TMotionSearch_FrameMode_FastSearch>(f, r, c, p);
    case MPEGVideoEncoder_MotionSearchSpeed_FastWide:
        return std::make_unique<TMotionSearch_FrameMode_FastZoomSearch>(f, r, c, p);
    case MPEGVideoEncoder_MotionSearchSpeed_Slow:
        return std::make_unique<TMotionSearch_FrameMode_ZoomSearch>(f, r, c, p, 256);
    case MPEGVideoEncoder_MotionSearchSpeed_HighCQ:
        return std::make_unique<TMotionSearch_FrameMode_HighCQ>(f, r, c, p);
    default:
        return std::make_unique<TMotionSearch_FrameMode_ZoomSearch>(f, r, c, p, 64);
    }
}

} // namespace larkeen

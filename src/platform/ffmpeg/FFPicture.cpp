/*
 * Wraps decoded AVFrames as shared pictures and gives two ways at their pixels: PlanesOf hands out
 * the 8-bit planar YUV planes as they are, and ToBGR24 converts them through swscale. Both resolve
 * the colour description the same way, PlainFormat folding JPEG-range formats into plain ones with
 * full range and SwsMatrix picking the matrix. TFFImageConverter keeps one swscale context and a
 * staging buffer, rebuilding the context only when the source size, format, target size, flags,
 * matrix or range change.
 */
#include "platform/ffmpeg/FFPicture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ffmpeg/FFPictureImpl.h"

namespace larkeen {

TFFPicture::TFFPicture() = default;
TFFPicture::TFFPicture(std::shared_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TFFPicture::~TFFPicture() = default;
TFFPicture::TFFPicture(const TFFPicture&) = default;
TFFPicture& TFFPicture::operator=(const TFFPicture&) = default;

// An empty picture reports 0.
int TFFPicture::Width() const {
    return impl_ ? impl_->Frame->width : 0;
}

int TFFPicture::Height() const {
    return impl_ ? impl_->Frame->height : 0;
}

// av_frame_ref adds a reference to the frame's buffers, so the picture outlives the decoder's
// reuse of its AVFrame; bad_alloc when that fails.
TFFPicture MakePicture(const AVFrame& frame) {
    auto impl = std::make_shared<TFFPicture::TImpl>();
    impl->Frame = ffmpeg::MakeFrame();
    if (av_frame_ref(impl->Frame.get(), &frame) < 0) throw std::bad_alloc();
    return TFFPicture(std::move(impl));
}

namespace {

// The JPEG-range pixel formats stand for their plain twins with full range.
AVPixelFormat PlainFormat(AVPixelFormat format, bool& fullRange) {
    // Only ever sets fullRange to true, so for other formats the caller's value from the range tag
    // stands.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// An explicit matrix wins; under Auto the tag decides, and an untagged picture goes by height:
// 1080 lines give BT.709, 576 give BT.601.
int SwsMatrix(TFFColorMatrix matrix, AVColorSpace space, int height) {
    switch (matrix) {
    case TFFColorMatrix::BT601:
        return SWS_CS_ITU601;
    case TFFColorMatrix::BT709:
        return SWS_CS_ITU709;
    case TFFColorMatrix::Auto:
        break;
    }
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

} // namespace

bool PlanesOf(const TFFPicture& picture, TFFPlanes& planes) {
    planes = TFFPlanes{};
    if (picture.IsEmpty()) return false;
    const AVFrame& frame = *picture.Impl()->Frame;
    if (frame.width <= 0 || frame.height <= 0) return false;
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    switch (PlainFormat(static_cast<AVPixelFormat>(frame.format), fullRange)) {
    case AV_PIX_FMT_YUV420P:
        planes.ChromaFormat = 1;
        break;
    case AV_PIX_FMT_YUV422P:
        planes.ChromaFormat = 2;
        break;
    case AV_PIX_FMT_YUV444P:
        planes.ChromaFormat = 3;
        break;
    default:
        return false;
    }
    const int matrix = SwsMatrix(TFFColorMatrix::Auto, frame.colorspace, frame.height);
    // Only BT.601 and BT.709 pass, so a picture tagged BT.2020 is refused.
    if (matrix != SWS_CS_ITU601 && matrix != SWS_CS_ITU709) return false;
    for (int i = 0; i < 3; ++i) {
        // All three planes must be present with a positive pitch.
        if (!frame.data[i] || frame.linesize[i] <= 0) return false;
        planes.Data[i] = frame.data[i];
        planes.Pitch[i] = frame.linesize[i];
    }
    planes.Width = frame.width;
    planes.Height = frame.height;
    planes.FullRange = fullRange;
    planes.BT709 = matrix == SWS_CS_ITU709;
    return true;
}

struct TFFImageConverter::TImpl {
    // Every input the swscale context depends on; Table is compared as a pointer.
    struct TKey {
        int SourceWidth, SourceHeight;
        AVPixelFormat SourceFormat;
        int Width, Height, Flags;
        const int* Table;
        bool FullRange;
        bool operator==(const TKey&) const = default;
    };
    ffmpeg::TSwsPtr Context;
    TKey Key{};
    // Conversions land here first: swscale may write a little beyond a row's
    // last pixel, which the caller's rows need not have room for.
    std::vector<uint8_t> Buffer;
};

TFFImageConverter::TFFImageConverter() : impl_(std::make_unique<TImpl>()) {}
TFFImageConverter::~TFFImageConverter() = default;

bool TFFImageConverter::ToBGR24(const TFFPicture& picture, uint8_t* top, ptrdiff_t pitch, int width,
                                int height, const TFFConvertOptions& options) {
    if (picture.IsEmpty() || !top || width <= 0 || height <= 0) return false;
    const AVFrame& frame = *picture.Impl()->Frame;
    if (frame.width <= 0 || frame.height <= 0) return false;
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = PlainFormat(static_cast<AVPixelFormat>(frame.format), fullRange);
    // An explicit range option overrides the picture's tag and the JPEG formats.
    if (options.Range != TFFColorRange::Auto) fullRange = options.Range == TFFColorRange::Full;

    int flags = SWS_BILINEAR;
    if (options.SmoothChroma) flags |= SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND;
    const int* sourceTable = sws_getCoefficients(SwsMatrix(options.Matrix, frame.colorspace, frame.height));
    const TImpl::TKey key{frame.width, frame.height, source, width, height, flags, sourceTable, fullRange};
    if (!impl_->Context || !(key == impl_->Key)) {
        impl_->Context.reset(sws_getContext(frame.width, frame.height, source, width, height,
                                            AV_PIX_FMT_BGR24, flags, nullptr, nullptr, nullptr));
        if (!impl_->Context) return false;
        // Source matrix and range from the picture, default destination coefficients at full
        // range, no brightness change, and unit contrast and saturation in 16.16 fixed point.
        sws_setColorspaceDetails(impl_->Context.get(), sourceTable, fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        impl_->Key = key;
    }
    SwsContext* context = impl_->Context.get();

    // Row stride rounded up to 64 bytes, e.g. width 100 gives 300 rounded to 320; the extra row
    // and 64 bytes leave slack past the last row.
    const int stride = FFALIGN(width * 3, 64);
    const size_t bytes = static_cast<size_t>(stride) * (height + 1) + 64;
    // The buffer only grows and is kept between calls.
    if (impl_->Buffer.size() < bytes) impl_->Buffer.assign(bytes, 0);
    uint8_t* planes[4] = {impl_->Buffer.data(), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    // sws_scale returns the output height, so anything else counts as failure.
    if (sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, strides) != height)
        return false;
    const size_t row = static_cast<size_t>(width) * 3;
    // Copies just width × 3 bytes a row, so nothing beyond the caller's rows is written.
    for (int y = 0; y < height; ++y)
        std::memcpy(top + pitch * y, impl_->Buffer.data() + static_cast<size_t>(stride) * y, row);
    return true;
}

} // namespace larkeen

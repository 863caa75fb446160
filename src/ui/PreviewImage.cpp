#include "ui/PreviewImage.h"

#include <memory>

namespace larkeen {

QImage ImageFromYUV(const TMPEGVideoEncoder_YUVImage& picture, int width, int height) {
    if (!picture || picture.Width() <= 0 || picture.Height() <= 0) return QImage();
    if (width <= 0 || height <= 0 || width > picture.Width() || height > picture.Height()) {
        width = picture.Width();
        height = picture.Height();
    }
    // The conversion writes whole blocks of 8 pixels: an output size that is
    // not made of them is cut from the whole picture.
    const bool direct = width % 8 == 0 && height % 8 == 0;
    QImage image(direct ? width : picture.Width(), direct ? height : picture.Height(), QImage::Format_RGB32);
    TImageSource target;
    target.PixelFormat = PixelFormat_RGB32;
    target.Width = image.width();
    target.Height = image.height();
    target.Data = image.bits();
    target.Stride = static_cast<int32_t>(image.bytesPerLine());
    picture.Export(target);
    // The conversion leaves the fourth byte as it likes; Qt wants it opaque.
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] |= 0xFF000000u;
    }
    return direct ? image : image.copy(0, 0, width, height);
}

QImage ImageFromDIB(const TDIB& bitmap) {
    if (bitmap.IsEmpty()) return QImage();
    auto* keep = new std::shared_ptr<const void>(bitmap.Retain());
    return QImage(
        bitmap.ConstBits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), QImage::Format_BGR888,
        [](void* p) { delete static_cast<std::shared_ptr<const void>*>(p); }, keep);
}

} // namespace larkeen

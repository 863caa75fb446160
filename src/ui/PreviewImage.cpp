#include "ui/PreviewImage.h"

#include <memory>

namespace larkeen {

QImage ImageFromYUV(const TMPEGVideoEncoder_YUVImage& picture, int width, int height) {
    if (!picture || picture.Width() <= 0 || picture.Height() <= 0) return QImage();
    QImage whole(picture.Width(), picture.Height(), QImage::Format_RGB32);
    TImageSource target;
    target.PixelFormat = PixelFormat_RGB32;
    target.Width = picture.Width();
    target.Height = picture.Height();
    target.Data = whole.bits();
    target.Stride = static_cast<int32_t>(whole.bytesPerLine());
    picture.Export(target);
    // The conversion leaves the fourth byte as it likes; Qt wants it opaque.
    for (int y = 0; y < whole.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(whole.scanLine(y));
        for (int x = 0; x < whole.width(); ++x) row[x] |= 0xFF000000u;
    }
    if (width <= 0 || height <= 0 || (width >= whole.width() && height >= whole.height())) return whole;
    return whole.copy(0, 0, std::min(width, whole.width()), std::min(height, whole.height()));
}

QImage ImageFromDIB(const TDIB& bitmap) {
    if (bitmap.IsEmpty()) return QImage();
    auto* keep = new std::shared_ptr<const void>(bitmap.Retain());
    return QImage(
        bitmap.ConstBits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), QImage::Format_BGR888,
        [](void* p) { delete static_cast<std::shared_ptr<const void>*>(p); }, keep);
}

} // namespace larkeen

/*
 * Paints one QImage into a rectangle chosen by FitPictureInArea from the widget size, the picture
 * size and the preview size. The setters replace the picture and drop the scaled copy that
 * paintEvent keeps for later repaints.
 */
#include "ui/PreviewWidget.h"

#include <QPainter>

#include "ui/PreviewGeometry.h"

namespace larkeen {

TPreviewWidget::TPreviewWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TPreviewWidget::SetImage(const QImage& image) {
    image_ = image;
    // Dropped here because paintEvent reuses scaled_ by its size alone, so a new picture of the
    // same size would otherwise show the old pixels.
    scaled_ = QImage();
    update();
}

void TPreviewWidget::SetBlack(const QSize& size) {
    // An empty size gives no picture at all, so only the background is painted.
    if (size.isEmpty()) {
        Clear();
        return;
    }
    QImage black(size, QImage::Format_RGB32);
    black.fill(Qt::black);
    SetImage(black);
}

void TPreviewWidget::Clear() {
    image_ = QImage();
    scaled_ = QImage();
    update();
}

void TPreviewWidget::SetPreviewSize(const QSize& size) {
    previewSize_ = size;
    // Lets the layout ask sizeHint again.
    updateGeometry();
    update();
}

QSize TPreviewWidget::sizeHint() const {
    if (previewSize_.width() > 0 && previewSize_.height() > 0) return previewSize_;
    return image_.isNull() ? QSize(352, 240) : image_.size();
}

void TPreviewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Filled first because the fitted picture need not cover the whole widget.
    painter.fillRect(rect(), palette().window());
    if (image_.isNull()) return;
    const QRect target = FitPictureInArea(size(), image_.size(), previewSize_);
    // Scaled once per picture and size: repaints for other reasons (labels
    // beside it, exposure) then only copy pixels.
    if (target.size() == image_.size()) {
        painter.drawImage(target.topLeft(), image_);
    } else {
        if (scaled_.size() != target.size())
            scaled_ = image_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(target.topLeft(), scaled_);
    }
    // Counts only paints that drew a picture, not background-only ones.
    ++paintedPictures_;
}

} // namespace larkeen

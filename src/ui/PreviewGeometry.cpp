/*
 * Works out where a preview picture sits inside its area and how a window frame should grow so its
 * display area shows the picture whole. It also reads and writes the "W x H" text of the custom
 * preview size. These are plain functions over QSize and QRect, and bad numbers raise
 * EConvertError instead of silently giving zero.
 */
#include "ui/PreviewGeometry.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// The window grows this much beyond the picture each way.
constexpr int kFitMargin = 10;

int ToInteger(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    // Throwing here means text like "abc" or an empty side fails loudly instead of becoming 0.
    if (!ok) throw EConvertError(Format("'%s' is not a valid integer value", text.toStdString().c_str()));
    return value;
}

} // namespace

QRect FitPictureInArea(const QSize& area, const QSize& picture, const QSize& previewSize) {
    if (picture.isEmpty() || area.isEmpty()) return QRect();
    // Example: area 400x300, picture 720x480, no preview size. Scaling with the aspect kept gives
    // 400x266 (480*400/720, truncated), placed at (0,17).
    QSize shown = previewSize.width() > 0 && previewSize.height() > 0 ? previewSize : picture;
    if (shown.width() > area.width() || shown.height() > area.height())
        shown = shown.scaled(area, Qt::KeepAspectRatio);
    // A very flat picture can scale to a zero side, for instance 1000x1 into 10x10 gives 10x0;
    // this raises it to 10x1.
    shown = shown.expandedTo(QSize(1, 1));
    return QRect(QPoint((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2), shown);
}

QRect FitWindowToPicture(const QRect& frame, const QSize& displayArea, const QSize& picture,
                         const QSize& minimum, const QRect& workArea) {
    // Example: frame 500x400, display area 400x300, picture 720x480. The new size is 500+320+10 by
    // 400+180+10, which is 830x590.
    QSize size = frame.size() + (picture - displayArea) + QSize(kFitMargin, kFitMargin);
    size = size.expandedTo(minimum);
    if (!workArea.isEmpty()) size = size.boundedTo(workArea.size());
    QRect fitted(QPoint(0, 0), size);
    fitted.moveCenter(frame.center());
    if (!workArea.isEmpty()) {
        // QRect's right() is left+width-1, hence the +1. Bounding the size to the work area first
        // keeps the clamp's low limit at or below its high limit.
        fitted.moveLeft(std::clamp(fitted.left(), workArea.left(), workArea.right() - fitted.width() + 1));
        fitted.moveTop(std::clamp(fitted.top(), workArea.top(), workArea.bottom() - fitted.height() + 1));
    }
    return fitted;
}

std::optional<QSize> ParsePreviewSizeText(const QString& text) {
    const QString lower = text.toLower();
    if (lower.trimmed().isEmpty()) return std::nullopt;
    const qsizetype x = lower.indexOf('x');
    // Without an "x", the whole text is the width and the height is empty, so "640" throws
    // EConvertError. "640 X 480" is lower-cased first, so it reads as 640x480.
    const QString first = (x < 0 ? lower : lower.left(x)).trimmed();
    const QString second = (x < 0 ? QString() : lower.mid(x + 1)).trimmed();
    return QSize(ToInteger(first), ToInteger(second));
}

QString PreviewSizeText(const QSize& size) {
    return QString::asprintf("%d x %d", size.width(), size.height());
}

} // namespace larkeen

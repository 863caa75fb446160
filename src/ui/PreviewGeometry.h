// Where a preview picture goes and how a window fits itself around it. Plain
// geometry, no widgets.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace larkeen {

// The picture's place in an area: the preview size when one is set (both
// sides above 0), else the picture's own size; shrunk to fit the area with
// the aspect kept; centred. An empty rectangle for an empty picture or area.
QRect FitPictureInArea(const QSize& area, const QSize& picture, const QSize& previewSize = QSize());

// A window's new frame when its display area should show `picture` whole:
// the old size plus the difference between the picture and the area plus 10
// pixels each way, at least `minimum`; the centre kept, then moved (and, when
// larger, cut) to lie inside the work area.
QRect FitWindowToPicture(const QRect& frame, const QSize& displayArea, const QSize& picture,
                         const QSize& minimum, const QRect& workArea);

// The custom preview size typed as "320 x 240": lower-cased, split at the
// first "x", both parts trimmed and read as integers. None for an empty text;
// EConvertError "'%s' is not a valid integer value" for a bad number.
std::optional<QSize> ParsePreviewSizeText(const QString& text);

// "%d x %d".
QString PreviewSizeText(const QSize& size);

} // namespace larkeen

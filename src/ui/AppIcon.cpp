/*
 * Draws the program's icon with QPainter at several square sizes and gathers the pixmaps into one
 * QIcon, so the icon needs no image file or image plug-in at run time.
 */
#include "ui/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace larkeen {

namespace {

// Draws on a 64-unit square grid scaled to side pixels: an outlined rounded frame, a lighter inner
// panel, and a right-pointing triangle filled on top of it.
QPixmap DrawIcon(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // For example, side 16 gives a scale of 0.25, so the frame spanning x 4 to 60 lands on pixels
    // 1 to 15.
    p.scale(side / 64.0, side / 64.0);
    p.setPen(QPen(QColor(0x17, 0x32, 0x4b), 2));
    p.setBrush(QColor(0x2b, 0x5d, 0x8a));
    p.drawRoundedRect(QRectF(4, 10, 56, 44), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xdf, 0xe9, 0xf2));
    p.drawRoundedRect(QRectF(10, 16, 44, 32), 2, 2);
    QPainterPath play;
    play.moveTo(26, 22);
    play.lineTo(42, 32);
    play.lineTo(26, 42);
    play.closeSubpath();
    p.fillPath(play, QColor(0xe0, 0x70, 0x2a));
    return pixmap;
}

} // namespace

QIcon LarkeenIcon() {
    QIcon icon;
    // Each size is drawn afresh rather than scaled down from one picture, so the small sizes stay
    // sharp.
    for (int side : {16, 32, 48, 64, 128}) icon.addPixmap(DrawIcon(side));
    return icon;
}

} // namespace larkeen

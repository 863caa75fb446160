// The one way every picture set writes its pictures.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdio>

#include "ui/ScreenshotSets.h"

namespace larkeen {

namespace {
constexpr int kSettleMs = 100;
}

bool SaveScreenshot(QWidget& widget, const QString& file) {
    QElapsedTimer clock;
    // Handles events in 10 ms slices until kSettleMs has passed, so the grab sees the window after
    // that time.
    clock.start();
    while (clock.elapsed() < kSettleMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // save picks the file format from the file name's suffix.
    if (!widget.grab().save(file)) {
        std::fprintf(stderr, "larkeen-screenshots: cannot write %s\n", file.toLocal8Bit().constData());
        return false;
    }
    // Only files that were written are printed, one name per line.
    std::printf("%s\n", file.toLocal8Bit().constData());
    return true;
}

} // namespace larkeen

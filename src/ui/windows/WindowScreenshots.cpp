// The options, batch, MPEG tools and server windows for larkeen-screenshots.
#include "ui/ScreenshotSets.h"

namespace larkeen {

bool ShootToolWindows(const QString& /*folder*/, TMainForm& /*form*/) {
    return true;
}

} // namespace larkeen

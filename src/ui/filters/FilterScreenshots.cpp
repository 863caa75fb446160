// The filter dialogs for larkeen-screenshots.
#include "ui/ScreenshotSets.h"

namespace larkeen {

bool ShootFilterDialogs(const QString& /*folder*/, TMainForm& /*form*/) {
    return true;
}

} // namespace larkeen

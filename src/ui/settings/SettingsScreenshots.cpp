// The MPEG settings dialog's pages for larkeen-screenshots.
#include "ui/ScreenshotSets.h"

namespace larkeen {

bool ShootSettingsDialog(const QString& /*folder*/, TMainForm& /*form*/) {
    return true;
}

} // namespace larkeen

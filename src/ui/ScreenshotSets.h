// Picture sets of larkeen-screenshots, one per group of windows, each in its
// own file next to the windows it shows. Each writes PNG files into FOLDER
// (which ends with a slash) and returns false when one could not be written.
#pragma once

#include <QString>

namespace larkeen {

class TMainForm;

// The MPEG settings dialog, one picture per page.
bool ShootSettingsDialog(const QString& folder, TMainForm& form);
// The options, batch, MPEG tools and server windows.
bool ShootToolWindows(const QString& folder, TMainForm& form);
// The filter dialogs, each with a frame of the project's source in its preview.
bool ShootFilterDialogs(const QString& folder, TMainForm& form);

} // namespace larkeen

// Picture sets of larkeen-screenshots, one per group of windows, each in its
// own file next to the windows it shows. Each writes PNG files into FOLDER
// (which ends with a slash) and returns false when one could not be written.
#pragma once

#include <QString>

class QWidget;

namespace larkeen {

class TMainForm;

// Lets the window settle (100 ms of events), then writes its picture to file and
// prints the name; false (with a message) when the file cannot be written.
bool SaveScreenshot(QWidget& widget, const QString& file);

// The MPEG settings dialog, one picture per page.
bool ShootSettingsDialog(const QString& folder, TMainForm& form);
// The options, batch, MPEG tools and server windows.
bool ShootToolWindows(const QString& folder, TMainForm& form);
// The filter dialogs, each with a frame of the project's source in its preview.
bool ShootFilterDialogs(const QString& folder, TMainForm& form);

} // namespace larkeen

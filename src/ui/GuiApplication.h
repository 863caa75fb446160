// Making the Qt application: the display check (with a clear message instead
// of Qt's abort when there is none) and the program's names and icon.
#pragma once

#include <QApplication>
#include <memory>

namespace larkeen {

// Exit code when there is no display to show the window on.
constexpr int kNoDisplayExitCode = 2;

// True when a window can be shown: a Qt platform was chosen (QT_QPA_PLATFORM,
// e.g. "offscreen"), or DISPLAY or WAYLAND_DISPLAY names a display.
bool HaveDisplay();

// "larkeen: no display to show the window on ...", pointing to larkeen-cli.
const char* NoDisplayMessage();

// The application; should the display refuse the connection, the message is
// printed and the process ends with kNoDisplayExitCode.
std::unique_ptr<QApplication> MakeGuiApplication(int& argc, char** argv);

} // namespace larkeen

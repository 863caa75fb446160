/*
 * Sets up the Qt application and deals with the case where there is no display. HaveDisplay checks
 * only environment variables. MakeGuiApplication installs a message handler just for the
 * construction of QApplication, so a fatal message during that construction prints the no-display
 * advice and exits with kNoDisplayExitCode. It then sets the program's names and icon.
 */
#include "ui/GuiApplication.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/driver/Version.h"
#include "ui/AppIcon.h"

namespace larkeen {

namespace {

// An empty value counts as unset, so "DISPLAY=" names no display.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The handler that was in place before MakeGuiApplication; every message other than a fatal one is
// passed on to it.
QtMessageHandler gPreviousHandler = nullptr;

// Qt ends the process with abort() when it cannot reach the display; say
// what to do instead, with an exit code scripts can test.
void ExitOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n%s\n", message.toLocal8Bit().constData(), NoDisplayMessage());
        std::fflush(stderr);
        // _exit does not flush stdio buffers, which is why stderr is flushed by hand just above.
        _exit(kNoDisplayExitCode);
    }
    if (gPreviousHandler) gPreviousHandler(type, context, message);
}

} // namespace

bool HaveDisplay() {
    // This only checks that a variable is set, not that the display answers; a connection that
    // fails is caught by ExitOnFatal.
    return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

const char* NoDisplayMessage() {
    return "larkeen: no display to show the window on (DISPLAY and WAYLAND_DISPLAY name none, or it cannot "
           "be reached).\n"
           "Encode without a display with larkeen-cli, e.g. \"larkeen-cli encode PROJECT.lkj\" "
           "(\"larkeen-cli help\" lists the commands).";
}

std::unique_ptr<QApplication> MakeGuiApplication(int& argc, char** argv) {
    // The handler is in place only while QApplication connects to the display, and the previous
    // handler is restored afterwards, so later fatal messages get Qt's usual handling.
    gPreviousHandler = qInstallMessageHandler(ExitOnFatal);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(gPreviousHandler);
    QApplication::setApplicationName("larkeen");
    QApplication::setApplicationVersion(kLarkeenVersion);
    QGuiApplication::setDesktopFileName("larkeen");
    QApplication::setWindowIcon(LarkeenIcon());
    return app;
}

} // namespace larkeen

// The desktop program. Until the windows exist it runs the command-line modes
// and reports on the terminal what it would have shown.
#include <cstdio>
#include <exception>

#include "app/AppInit.h"
#include "app/Param.h"
#include "app/Version.h"
#include "MPEGEncoder/MPEGEncoder_System_Info.h"
#include "platform/StrUtils.h"

using namespace larkeen;

int main(int argc, char** argv) {
    try {
        InitializeModules(argc, argv);
        TCommandLineFaces faces;
        faces.ShowInformation = [](const std::string& text, const std::string& caption) {
            std::printf("%s\n\n%s\n", caption.c_str(), text.c_str());
        };
        faces.BuildInformationText = BuildMPEGInformationText;
        faces.RunMPEGTool = [] { std::puts("The MPEG tools window is not built yet."); };
        faces.RunServer = [](int port) { std::printf("The encode server window (port %d) is not built yet.\n", port); };
        if (!RunCommandLineMode(Parameter(), faces)) std::puts("The main window is not built yet.");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kApplicationTitle, WithFullStop(e.what()).c_str());
    }
    return 0;
}

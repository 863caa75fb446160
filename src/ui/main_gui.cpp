// The desktop program: the main window, or one of the command-line modes.
// Without a display it says so and points to larkeen-cli; only "encode" still
// runs there, loading the project and encoding it without a window as a
// script would.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "MPEGEncoder/system/Info.h"
#include "app/cli/ServeCommand.h"
#include "app/driver/AppInit.h"
#include "app/driver/EncodeDriver.h"
#include "app/driver/EncodeDriverHost.h"
#include "app/driver/Param.h"
#include "app/driver/SettingsFile.h"
#include "app/driver/Version.h"
#include "app/job/MPEGEncodeJob.h"
#include "network/NetworkEncode_Client.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/plugin/CXPluginList.h"
#include "ui/GuiApplication.h"
#include "ui/MainForm.h"
#include "ui/UiPrompts.h"
#include "ui/windows/MPEGToolForm.h"
#include "ui/windows/ServerMainForm.h"

#include <QMessageBox>
#include <memory>

using namespace larkeen;

namespace {

THeadlessEncodeDriverHost* gHost = nullptr;

extern "C" void OnHeadlessInterrupt(int) {
    static volatile sig_atomic_t interrupted = 0;
    if (interrupted) _exit(130);
    interrupted = 1;
    if (gHost) gHost->RequestStop();
}

void ShowError(const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kApplicationTitle, WithFullStop(e.what()).c_str());
}

// Start-up of the main window without one: the project named on the command
// line (or the last session's), the batch results left by a batch run, then
// the encode asked for by "encode". The exit code tells scripts whether the
// encode worked.
int RunHeadlessStartUp(const TParameter& params) {
    const bool close = params.HasOption("close");
    TMPEGEncodeJob job;
    bool loaded = false;
    const std::string project = params.Arguments(0);
    if (!project.empty()) {
        try {
            job.LoadFromFile(project);
            loaded = true;
        } catch (const std::exception&) {
            if (close) return 1; // the project could not be loaded: end at once
        }
    }
    if (!loaded) {
        const std::string current = CurrentProjectFileName();
        if (!current.empty() && FileExists(current)) {
            try {
                job.LoadFromFile(current);
            } catch (const std::exception&) {
                job = TMPEGEncodeJob(); // the empty default project
            }
        }
    }

    const std::string results = BatchResultLogFileName();
    if (!results.empty() && FileExists(results)) {
        std::ifstream in(results, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::printf("Batch encoding results\n\n%s\n", text.str().c_str());
        in.close();
        DeleteFile(results);
    }

    // The settings file: processor options, reader plugins and the encode options.
    TSettingsFile settings(SettingsFileName());
    settings.Load(CurrentSettingsEnvironment(TCXPluginList::GetPluginList()));
    for (const std::string& warning : settings.Warnings())
        std::fprintf(stderr, "%s: %s\n", kApplicationTitle, warning.c_str());
    ApplyEnvironmentSettings(settings.Settings(), TCXPluginList::GetPluginList());

    THeadlessEncodeDriverHost host;
    host.Options = DriverOptionsFromSettings(settings.Settings(), EnabledCPUFeatures());
    host.Options.PreviewFrequency = 0;
    gHost = &host;
    struct sigaction sa {};
    sa.sa_handler = OnHeadlessInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    try {
        EncodeJob(job, job.OutputFileType, host);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        gHost = nullptr;
        ShowError(e);
        return 1;
    }
    gHost = nullptr;
    if (host.StopRequested()) return 130;
    std::printf("%s\n", job.GetOutputDisplayName(job.OutputFileType).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        InitializeModules(argc, argv);
        InstallNetworkEncodeClient();
        const bool display = HaveDisplay();
        std::unique_ptr<QApplication> app;
        if (display) app = MakeGuiApplication(argc, argv);
        auto tell = [&app](const std::string& text, const std::string& caption) {
            if (app)
                QMessageBox::information(nullptr, QString::fromStdString(caption),
                                         QString::fromStdString(text));
            else
                std::printf("%s\n\n%s\n", caption.c_str(), text.c_str());
        };
        TCommandLineFaces faces;
        faces.ShowInformation = tell;
        faces.BuildInformationText = BuildMPEGInformationText;
        faces.RunMPEGTool = [&tell, &app] {
            if (!app) {
                tell("The MPEG tools window needs a display. Use \"larkeen-cli join\", \"larkeen-cli cut\" "
                     "and \"larkeen-cli mux\".",
                     kApplicationTitle);
                return;
            }
            TUiPrompts prompts;
            TMPEGToolForm tools(prompts, "");
            tools.show();
            app->exec();
        };
        // Without a display the server runs headless, as "larkeen-cli serve"
        // does, until Ctrl-C or SIGTERM.
        faces.RunServer = [&app](int port) {
            if (port < 1 || port > 65535) throw Exception(Format("Unable to use port %d", port));
            TZOLPServerOptions options;
            options.Port = static_cast<uint16_t>(port);
            if (!app) {
                RunEncodeServer(options);
                return;
            }
            std::unique_ptr<TServerMainForm> server;
            try {
                server = std::make_unique<TServerMainForm>(options);
            } catch (const std::exception& e) {
                // "Unable to use port %d": shown, and the program ends.
                QMessageBox::critical(nullptr, kApplicationTitle,
                                      QString::fromStdString(WithFullStop(e.what())));
                return;
            }
            server->show();
            app->exec();
        };
        if (RunCommandLineMode(Parameter(), faces)) return 0;
        if (!app) {
            if (Parameter().HasOption("encode")) return RunHeadlessStartUp(Parameter());
            std::fprintf(stderr, "%s\n", NoDisplayMessage());
            return kNoDisplayExitCode;
        }
        TMainForm form;
        form.show();
        form.StartUp(Parameter());
        return app->exec();
    } catch (const std::exception& e) {
        ShowError(e);
    }
    return 0;
}

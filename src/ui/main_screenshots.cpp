// Pictures of the windows for the documentation: the main window idle and
// during an encode, the job preview window, the MPEG destination dialog and
// the AVI save dialog with its compressor chooser, written as PNG files into
// the folder given. Runs on any Qt platform
// (scripts/screenshots.sh picks xvfb-run or the offscreen platform).
// Usage: larkeen-screenshots FOLDER PROJECT.lkj
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QProgressBar>
#include <QTimer>
#include <cstdio>

#include "app/driver/AppInit.h"
#include "app/job/MPEGEncodeJob.h"
#include "ui/AVISaveDialog.h"
#include "ui/AVISaveRules.h"
#include "ui/AVIVideoCodecChooseForm.h"
#include "ui/GuiApplication.h"
#include "ui/JobPreviewForm.h"
#include "ui/MainForm.h"
#include "ui/OutputNaming.h"
#include "ui/PreviewWidget.h"
#include "ui/ScreenshotSets.h"

using namespace larkeen;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: larkeen-screenshots FOLDER PROJECT.lkj\n");
        return 2;
    }
    InitializeModules(1, argv);
    if (!HaveDisplay()) {
        std::fprintf(stderr, "%s\n", NoDisplayMessage());
        return kNoDisplayExitCode;
    }
    auto app = MakeGuiApplication(argc, argv);
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + "/";
    QDir().mkpath(folder);
    bool ok = true;
    try {
        TMainForm form;
        form.resize(760, 680);
        form.show();
        form.OpenProject(argv[2]);
        // The encode writes into the pictures' folder, replacing an earlier one.
        form.Project().OutputFileName = (folder + "screenshot-encode.mpg").toStdString();
        QFile::remove(QString::fromStdString(form.Project().OutputFileName));
        form.Refresh();
        ok &= SaveScreenshot(form, folder + "main-window.png");

        // During an encode: once the preview shows a coded picture.
        form.Encode();
        QElapsedTimer clock;
        clock.start();
        const int painted = form.Preview()->PaintedPictures();
        while (form.Encoding() && clock.elapsed() < 60000 &&
               (form.Gauge()->value() == 0 || form.Preview()->PaintedPictures() <= painted))
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ok &= SaveScreenshot(form, folder + "main-window-encoding.png");
        form.Worker().RequestStop();
        while (form.Encoding()) QApplication::processEvents(QEventLoop::AllEvents, 10);

        TJobPreviewForm preview(form.Project(), 0, false);
        preview.show();
        preview.ShowFrame(preview.FrameCount() / 2);
        ok &= SaveScreenshot(preview, folder + "job-preview.png");

        QFileDialog dialog(&form, "Save MPEG file", QDir::homePath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(ToQtFileFilters(MPEGDestinationFilter(form.Project().MPEG)));
        dialog.selectFile(QString::fromStdString(SuggestDestinationName(
            "", form.Project().OutputFileName, DefaultOutputExtension(form.Project().MPEG))));
        dialog.resize(720, 460);
        dialog.show();
        ok &= SaveScreenshot(dialog, folder + "save-mpeg-dialog.png");
        dialog.close();

        // The AVI save dialog with its options, and its compressor chooser.
        TUiPrompts prompts;
        TAVISaveSettings avi = AVISaveSettingsFor(form.Project(), form.Settings());
        TFileDialogRequest request;
        request.Caption = "Save AVI file";
        request.Directory = QDir::homePath();
        request.FileName = "Untitled.avi";
        TAVISaveDialog aviDialog(&form, &prompts, request, avi);
        aviDialog.show();
        ok &= SaveScreenshot(aviDialog, folder + "save-avi-dialog.png");
        aviDialog.close();
        TAVIVideoCodecChooseForm codecs(&form, &prompts, avi.CodecInfo);
        codecs.show();
        ok &= SaveScreenshot(codecs, folder + "video-compression-dialog.png");
        codecs.close();
        QFile::remove(QString::fromStdString(form.Project().OutputFileName));

        ok &= ShootSettingsDialog(folder, form);
        ok &= ShootToolWindows(folder, form);
        ok &= ShootFilterDialogs(folder, form);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "larkeen-screenshots: %s\n", e.what());
        return 1;
    }
    return ok ? 0 : 1;
}

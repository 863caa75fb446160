// The MPEG settings dialog's pages for larkeen-screenshots, and its
// frame-rate and bit-rate sub-dialogs.
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <cstdio>

#include "platform/AppFolders.h"
#include "ui/MainForm.h"
#include "ui/ScreenshotSets.h"
#include "ui/settings/BitRateControlForm.h"
#include "ui/settings/FrameRateForm.h"
#include "ui/settings/MPEGConfigForm.h"

namespace larkeen {

bool ShootSettingsDialog(const QString& folder, TMainForm& form) {
    // Every page is shown: the copy carries video, audio and a system stream.
    TMPEGEncodeJob job;
    // The dialog edits a copy of the open project, so taking the screenshots leaves the project
    // itself unchanged.
    job.Assign(form.Project());
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_System_VideoAudio;
    TEnvironmentSettings settings = form.Settings();
    TMPEGConfigForm dialog(&form);
    dialog.Begin(job, settings, TemplateFolder());
    // A fixed size keeps every page's image the same dimensions from one run to the next.
    dialog.resize(560, 640);
    dialog.show();
    const std::pair<const char*, const char*> pages[] = {
        {"Video", "settings-video.png"},       {"Advanced", "settings-advanced.png"},
        {"GOP structure", "settings-gop.png"}, {"Quantizer matrices", "settings-quantizer.png"},
        {"Audio", "settings-audio.png"},       {"System", "settings-system.png"},
    };
    // Starts true and is ANDed with each capture's result. One failed save makes the whole call
    // return false, but the remaining pages are still captured.
    bool ok = true;
    for (const auto& [caption, file] : pages) {
        dialog.ShowPage(caption);
        ok &= SaveScreenshot(dialog, folder + file);
    }

    // Each sub-dialog is parented to the settings dialog and shown modelessly just long enough to
    // be captured. It is then closed before the next one opens.
    TFrameRateForm frameRate(&dialog, job.MPEG.Video.FrameRate);
    frameRate.show();
    ok &= SaveScreenshot(frameRate, folder + "settings-frame-rate.png");
    frameRate.close();
    TBitRateControlForm bitRate(&dialog, job.MPEG.Video, settings.MPEGVideoBitRateEditStep);
    bitRate.show();
    ok &= SaveScreenshot(bitRate, folder + "settings-bitrate-control.png");
    bitRate.close();
    dialog.close();
    return ok;
}

} // namespace larkeen

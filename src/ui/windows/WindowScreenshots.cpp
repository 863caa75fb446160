// The options, batch, MPEG tools and server windows for larkeen-screenshots.
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdio>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "app/job/BatchEncodeList.h"
#include "network/NetworkEncode_Client.h"
#include "ui/MainForm.h"
#include "ui/ScreenshotSets.h"
#include "ui/windows/BatchEncodeForm.h"
#include "ui/windows/MPEGToolForm.h"
#include "ui/windows/OptionForm.h"
#include "ui/windows/ServerMainForm.h"

namespace larkeen {

// Saves pictures of every options page, the batch window, two MPEG tool pages and the server
// window into folder, with each file name appended to folder as is. Each picture is still
// attempted after a failure, and false is returned if any SaveScreenshot failed.
bool ShootToolWindows(const QString& folder, TMainForm& form) {
    bool ok = true;
    {
        // Works on a copy: the pictures change nothing.
        TEnvironmentSettings settings = form.Settings();
        TOptionForm options(settings, form.Prompts(), &form);
        options.show();
        // One file suffix per options page, by index; the loop reads names[page] for each page the
        // form reports, so this array must have at least as many entries as Pages()->count().
        const char* names[] = {"", "-mpeg", "-cpu", "-sounds", "-plugins"};
        for (int page = 0; page < options.Pages()->count(); ++page) {
            options.Pages()->setCurrentIndex(page);
            ok &= SaveScreenshot(options, folder + "options-dialog" + names[page] + ".png");
        }
        options.reject();
    }
    {
        TBatchEncodeForm& batch = BatchWindow(form);
        // The real batch list is copied here and assigned back at the end, so the two sample jobs
        // only exist while the picture is taken.
        TBatchEncodeList before;
        before.Assign(batch.List());
        batch.List().Clear();
        TMPEGEncodeJob job;
        job.Assign(form.Project());
        batch.AddJob(job);
        job.OutputFileName = (folder + "second.mpg").toStdString();
        batch.AddJob(job);
        // The first job is marked as done with a message, so the picture shows both a finished and
        // a waiting row.
        batch.List().Items(0).Encoded = true;
        batch.List().Items(0).InfomationText = "Normal completion";
        batch.RefreshRows();
        batch.show();
        ok &= SaveScreenshot(batch, folder + "batch-window.png");
        batch.hide();
        // RefreshRows is needed again after restoring, or the rows would still show the sample
        // jobs.
        batch.List().Assign(before);
        batch.RefreshRows();
    }
    {
        TMPEGToolForm tools(form.Prompts(), "", &form);
        tools.AddJoinFiles({folder + "part1.mpg", folder + "part2.mpg"});
        tools.Pages()->setCurrentIndex(TMPEGToolForm::PageJoin);
        tools.show();
        ok &= SaveScreenshot(tools, folder + "mpeg-tools.png");
        tools.Pages()->setCurrentIndex(TMPEGToolForm::PageBasicMultiplex);
        ok &= SaveScreenshot(tools, folder + "mpeg-tools-basic-multiplex.png");
        tools.close();
    }
    {
        TZOLPServerOptions options;
        // Port 0 lets the system choose a free port; the client below connects to whatever
        // ListenPort reports.
        options.Port = 0;
        options.BindAddress = "127.0.0.1";
        TServerMainForm server(options);
        server.show();
        // One client with an audio stream half way through.
        TLargeMemoryStream output;
        TMPEGAudioEncoderParams params;
        params.SamplingFrequency = 44100;
        params.BitRate = 192000;
        TZOLP_MPEGAudioEncoder client(output, params, "127.0.0.1", server.Server().ListenPort());
        client.SetTotalFrameCount(2 * 38);
        client.Start();
        TAudioSampleBlock silence;
        silence.SamplingRate = 44100;
        // 44100 frames at 44100 Hz is one second of silence, enough for the server's row to show
        // progress.
        silence.Count = 44100;
        client.EncodeSamples(silence);
        QElapsedTimer clock;
        clock.start();
        // Pumps events and refreshes the rows for at most 3000 ms, stopping early once a first row
        // exists and its fourth column no longer reads "0".
        do {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            server.UpdateRows();
        } while (clock.elapsed() < 3000 &&
                 (server.Rows()->topLevelItemCount() == 0 || server.Rows()->topLevelItem(0)->text(3) == "0"));
        ok &= SaveScreenshot(server, folder + "server-window.png");
        client.Finish();
    }
    return ok;
}

} // namespace larkeen

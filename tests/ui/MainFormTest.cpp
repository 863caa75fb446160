// The main window driven as a user drives it, on the offscreen platform:
// opening projects, dropping files, the stream type, encodes with their
// progress and preview, stopping, "Save As", and every menu command.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "app/driver/Param.h"
#include "app/job/BatchEncodeList.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "support/Process.h"
#include "ui/PreviewWidget.h"
#include "ui/UiTestSupport.h"

namespace larkeen::test {
namespace {

// Fixture for the window tests: each test gets its own scratch folder and a scripted prompts
// object shared with the window. A test sets the answers (Ok, SaveAnswer, TextAnswer) before it
// acts and reads back what the window asked or reported (Questions, Errors, Beeps, Countdowns)
// afterwards.
class MainForm : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeUiTests();
        // Each test starts without the last one's settings and projects.
        for (const std::string& f : {CurrentProjectFileName(), DefaultProjectFileName(), SettingsFileName(),
                                     CurrentBatchFileName(), BatchResultLogFileName()})
            DeleteFile(f);
        // A fresh prompts object for every test, so the counts and lists a test checks hold only
        // the prompts of that test.
        prompts_ = std::make_shared<TScriptedPrompts>();
    }

    // A window on the scripted prompts, shown.
    std::unique_ptr<TMainForm> MakeForm() {
        // The window keeps a shared pointer to the same prompts object the test scripts, so
        // answers set later still reach it.
        auto form = std::make_unique<TMainForm>(prompts_);
        form->resize(760, 640);
        form->show();
        // EXPECT rather than ASSERT, so the form is returned even when exposure times out and the
        // test goes on to report its own failures.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The offscreen window is never active: keep the encodes at normal priority.
        form->Settings().TaskPriority_NonActive = TaskPriority_Normal;
        return form;
    }

    // Builds a project from a clip, a template name and an output path, and writes it into the
    // scratch folder. It returns the full path for OpenProject or Drop.
    std::string SaveProject(const std::string& name, const std::string& clip, const std::string& templateName,
                            const std::string& output) {
        const std::string file = dir_.File(name);
        MakeProject(clip, templateName, output).SaveToFile(file);
        return file;
    }

    // Sends a drag-enter and then a drop, the order the platform uses. The drop is only sent once
    // the enter was accepted; a failed ASSERT here leaves only this helper, and the calling test
    // then goes on.
    void Drop(TMainForm& form, const QStringList& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);
        data.setUrls(urls);
        // (50, 50) lies inside the 760x640 window that MakeForm shows.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        ASSERT_TRUE(drop.isAccepted());
    }

    // Scratch folder that holds the clips, projects and outputs of one test.
    TScratchDir dir_;
    std::shared_ptr<TScriptedPrompts> prompts_;
};

TEST_F(MainForm, OpensAProjectAndShowsItsFirstFrame) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 15);
    const std::string project = SaveProject("p.lkj", clip, "VideoCD_NTSC", dir_.File("out.mpg"));
    auto form = MakeForm();
    form->OpenProject(project);
    EXPECT_EQ(form->VideoEdit()->text().toStdString(), clip);
    EXPECT_EQ(form->AudioEdit()->text().toStdString(), clip);
    EXPECT_EQ(form->OutputEdit()->text().toStdString(), dir_.File("out.mpg"));
    // Compared with the project's own summary text rather than a fixed string, so the field must
    // follow the model.
    EXPECT_EQ(form->SummaryEdit()->text().toStdString(), form->Project().MPEG.GetSummaryText());
    // A project made from the VideoCD_NTSC template opens with the system stream of video and
    // audio chosen.
    EXPECT_TRUE(form->StreamTypeButton(MPEG_OutputStreamType_System_VideoAudio)->isChecked());
    // The preview holds the first frame at the clip's own size.
    EXPECT_EQ(form->Preview()->Image().size(), QSize(352, 240));

    // A project that cannot be loaded leaves the current one.
    WriteWholeFile(dir_.File("bad.lkj"), "not a project");
    // The failed open throws, and the video field still shows the earlier clip.
    EXPECT_ANY_THROW(form->OpenProject(dir_.File("bad.lkj")));
    EXPECT_EQ(form->VideoEdit()->text().toStdString(), clip);

    // Start-up with a project argument opens it; "CurrentCfg.lkj" is written at the end.
    form.reset();
    EXPECT_TRUE(FileExists(CurrentProjectFileName()));
    // The results a batch run left are shown once.
    WriteWholeFile(BatchResultLogFileName(), "Started: today\r\n");
    auto second = MakeForm();
    // The project path is the only argument.
    second->StartUp(TParameter(std::vector<std::string>{project}));
    EXPECT_EQ(second->OutputEdit()->text().toStdString(), dir_.File("out.mpg"));
    EXPECT_FALSE(FileExists(BatchResultLogFileName()));
    QStringList shown;
    // Titles of the visible top-level windows are collected so that a failure message can name
    // them.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) shown << w->windowTitle();
    EXPECT_TRUE(shown.contains("Batch encoding results")) << shown.join(", ").toStdString();
}

TEST_F(MainForm, DroppedFilesFillTheSourceFields) {
    const std::string video = MakeClip(dir_, "video.avi", 352, 240, 15);
    const std::string other = MakeClip(dir_, "other.avi", 352, 240, 15);
    const std::string sound = MakeWave(dir_, "sound.wav", 0.5);
    auto form = MakeForm();
    // Two clips and a wave in one drop: the first clip goes to the video field and the wave to the
    // audio field.
    Drop(*form,
         {QString::fromStdString(video), QString::fromStdString(sound), QString::fromStdString(other)});
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    EXPECT_EQ(form->VideoEdit()->text().toStdString(), video);
    EXPECT_EQ(form->AudioEdit()->text().toStdString(), sound);
    // The dropped wave reaches the project's audio source, not only the field.
    EXPECT_EQ(form->Project().Source().Audio.SourceFileName, sound);
    // other.avi, which is in neither field, is named in the status text.
    EXPECT_NE(form->StatusText().indexOf("other.avi"), -1) << form->StatusText().toStdString();
    EXPECT_FALSE(form->Preview()->Image().isNull());

    // A project dropped first is opened, and only it.
    const std::string project = SaveProject("p.lkj", other, "VideoCD_NTSC", dir_.File("p.mpg"));
    // With the project listed first, the fields take its values (other.avi as both video and
    // audio, p.mpg as output). The clip and the wave after it are ignored.
    Drop(*form,
         {QString::fromStdString(project), QString::fromStdString(video), QString::fromStdString(sound)});
    EXPECT_EQ(form->VideoEdit()->text().toStdString(), other);
    EXPECT_EQ(form->AudioEdit()->text().toStdString(), other);
    EXPECT_EQ(form->OutputEdit()->text().toStdString(), dir_.File("p.mpg"));
}

TEST_F(MainForm, StreamTypeChangesTheSummaryAndTheOutputExtension) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 15);
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "VideoCD_NTSC", dir_.File("clip.mpg")));
    const QString systemSummary = form->SummaryEdit()->text();
    // One stream type and the extension the output name takes when it is chosen.
    struct Case {
        TMPEGConfig_OutputStreamType Type;
        const char* Ext;
    } cases[] = {{MPEG_OutputStreamType_VideoOnly, ".m1v"},
                 {MPEG_OutputStreamType_AudioOnly, ".mp2"},
                 {MPEG_OutputStreamType_System_AudioOnly, ".mpg"},
                 {MPEG_OutputStreamType_System_VideoOnly, ".mpg"}};
    for (const Case& c : cases) {
        QTest::mouseClick(form->StreamTypeButton(c.Type), Qt::LeftButton);
        EXPECT_EQ(form->Project().MPEG.OutputStreamType, c.Type);
        // The folder and the base name "clip" stay; only the extension changes. For example, audio
        // only turns the folder's clip.mpg into clip.mp2.
        EXPECT_EQ(form->OutputEdit()->text().toStdString(), dir_.File("clip") + c.Ext);
        EXPECT_EQ(form->SummaryEdit()->text().toStdString(), form->Project().MPEG.GetSummaryText());
    }
    // Ends on audio only, so the summary must differ from the system-stream one taken at the
    // start.
    QTest::mouseClick(form->StreamTypeButton(MPEG_OutputStreamType_AudioOnly), Qt::LeftButton);
    EXPECT_NE(form->SummaryEdit()->text(), systemSummary);

    // Typing a name without a folder: the type changes, the name stays.
    form->OutputEdit()->setText("clip.m1v");
    // setText alone, without typing, already reaches the project's output name.
    EXPECT_EQ(form->Project().OutputFileName, "clip.m1v");
    QTest::mouseClick(form->StreamTypeButton(MPEG_OutputStreamType_VideoOnly), Qt::LeftButton);
    EXPECT_EQ(form->OutputEdit()->text(), "clip.m1v");

    // A locked stream type cannot be chosen.
    form->Project().MPEG.OutputStreamType_ReadOnly = true;
    form->Refresh();
    EXPECT_FALSE(form->StreamTypeButton(MPEG_OutputStreamType_AudioOnly)->isEnabled());
}

TEST_F(MainForm, EncodeRunsToTheEndWithProgressAndPreview) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 15);
    const std::string output = dir_.File("encoded.mpg");
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "VideoCD_NTSC", output));
    form->Settings().PreviewFrequency = 1;
    // Cleared, so the picture checked after the encode can only have come from the encode.
    form->Preview()->Clear();
    // Finds the log command by its menu text; triggering it opens the log window that is read at
    // the end of the test.
    for (QAction* command : form->MenuCommands())
        if (command->text() == "Show encoding &log") command->trigger();
    ASSERT_NE(form->LogWindow(), nullptr);
    QTest::mouseClick(form->EncodeButton(), Qt::LeftButton);
    // The encode state is set as soon as the click is handled. Encode turns off, Stop turns on and
    // the source fields are locked.
    EXPECT_TRUE(form->Encoding());
    EXPECT_FALSE(form->EncodeButton()->isEnabled());
    EXPECT_TRUE(form->StopButton()->isEnabled());
    EXPECT_FALSE(form->VideoEdit()->isEnabled());
    // Waits at most 120000 ms, two minutes, for the end of the encode.
    ASSERT_TRUE(WaitForEncodeEnd(*form, 120000));
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    EXPECT_EQ(form->Gauge()->value(), form->Gauge()->maximum());
    // Frames done over frames in all, for the 15-frame clip.
    EXPECT_EQ(form->ProgressText(), "15/15");
    // A finished encode beeps exactly once.
    EXPECT_EQ(prompts_->Beeps, 1);
    EXPECT_TRUE(form->EncodeButton()->isEnabled());
    EXPECT_FALSE(form->StopButton()->isEnabled());
    // The preview shows a coded picture, not the black one of the start.
    const QImage shown = form->Preview()->Image();
    ASSERT_EQ(shown.size(), QSize(352, 240));
    // Samples every eighth pixel in both directions. 352x240 gives 44x30 = 1320 samples, and more
    // than 100 of them must have a gray value above 40.
    int lit = 0;
    for (int y = 0; y < shown.height(); y += 8)
        for (int x = 0; x < shown.width(); x += 8) lit += qGray(shown.pixel(x, y)) > 40;
    EXPECT_GT(lit, 100);
    EXPECT_NE(form->LogWindow()->Text().indexOf("Frame="), -1) << form->LogWindow()->Text().toStdString();
    // The output decodes to all 15 pictures at the source size.
    EXPECT_EQ(ExpectDecodes(output, 352, 240, dir_), 15);

    // Encoding again asks before overwriting; Cancel leaves everything.
    prompts_->Ok = false;
    form->Encode();
    EXPECT_FALSE(form->Encoding());
    EXPECT_NE(prompts_->Questions.last().indexOf("already exists"), -1);
}

TEST_F(MainForm, StopHalfWayLeavesAShorterDecodableFile) {
    // 150 frames leave time to stop the encode part of the way through.
    constexpr int kFrames = 150;
    const std::string clip = MakeClip(dir_, "long.avi", 352, 240, kFrames);
    const std::string output = dir_.File("stopped.mpg");
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "VideoCD_NTSC", output));
    QSignalSpy ended(form.get(), &TMainForm::EncodeEnded);
    form->Encode();
    // "Interrupt processing?" answered No: the encode goes on.
    prompts_->Ok = false;
    EXPECT_FALSE(form->Stop());
    prompts_->Ok = true;
    QElapsedTimer clock;
    clock.start();
    // Reads the number before the '/' in the progress text, for example 37 from "37/150".
    auto framesDone = [&] { return form->ProgressText().section('/', 0, 0).toInt(); };
    // Pumps events until a quarter of the frames are done (150 / 4 = 37 in integer division), the
    // encode ends, or 60 seconds pass.
    while (form->Encoding() && framesDone() < kFrames / 4 && clock.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // If the encode ended first, there is nothing left to stop, so the rest of the test would
    // prove nothing.
    ASSERT_TRUE(form->Encoding()) << "the encode ended before it could be stopped";
    std::printf("stop asked at %s\n", form->ProgressText().toStdString().c_str());
    // An accepted stop turns the Stop button off at once, while the encode still has to finish the
    // file.
    EXPECT_TRUE(form->Stop());
    EXPECT_FALSE(form->StopButton()->isEnabled());
    ASSERT_TRUE(WaitForEncodeEnd(*form, 120000));
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    const int pictures = ExpectDecodes(output, 352, 240, dir_);
    std::printf("pictures written: %d of %d\n", pictures, kFrames);
    // The file decodes, with some pictures but fewer than the 150 frames of the clip.
    EXPECT_GT(pictures, 0);
    EXPECT_LT(pictures, kFrames);
}

TEST_F(MainForm, AStopRightAfterTheStartIsNotLost) {
    constexpr int kFrames = 60;
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, kFrames);
    const std::string output = dir_.File("early.mpg");
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "VideoCD_NTSC", output));
    prompts_->Ok = true;
    form->Encode();
    // Stop follows Encode with no event processing in between.
    EXPECT_TRUE(form->Stop()); // before the encode thread has set up
    ASSERT_TRUE(WaitForEncodeEnd(*form, 120000));
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    // The same single beep as a full run, and no error.
    EXPECT_EQ(prompts_->Beeps, 1); // a stop is no failure
    const int pictures = ExpectDecodes(output, 352, 240, dir_);
    EXPECT_GT(pictures, 0);
    // Fewer pictures than the 60 frames show that the early stop took effect.
    EXPECT_LT(pictures, kFrames);
}

TEST_F(MainForm, ClosingDuringAnEncodeStopsItFirst) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 60);
    const std::string output = dir_.File("closing.mpg");
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "VideoCD_NTSC", output));
    form->Encode();
    prompts_->Ok = false; // "Interrupt processing?" No: the window stays
    // Declining makes close return false; the window stays visible and the encode goes on.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Encoding());
    prompts_->Ok = true;
    // Accepting the stop still returns false, because the window only goes after the encode ends.
    // The processEvents call below lets the deferred close happen.
    EXPECT_FALSE(form->close()); // stopping; the window goes once the file is finished
    ASSERT_TRUE(WaitForEncodeEnd(*form, 120000));
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
    const int pictures = ExpectDecodes(output, 352, 240, dir_);
    EXPECT_GT(pictures, 0);
    // At most 60, since the stop may arrive after the last frame was coded.
    EXPECT_LE(pictures, 60);
}

TEST_F(MainForm, SaveAsEncodesToTheChosenFileAndShutsDownOnlyAfterSuccess) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 15);
    const std::string output = dir_.File("project-output.mpg");
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "VideoCD_NTSC", output));

    // Cancelling the destination ends silently.
    form->SaveAs(MPEGEncodeJob_OutputFileType_MPEG);
    EXPECT_FALSE(form->Encoding());
    ASSERT_EQ(prompts_->SaveRequests.size(), 1u);
    // The dialog offers the MPEG-1 system stream filter first, the base name of the project's
    // output and the suffix "mpg".
    EXPECT_EQ(prompts_->SaveRequests[0].Filters.front(), "MPEG-1 system stream (*.mpg *.mpeg)");
    EXPECT_EQ(prompts_->SaveRequests[0].FileName, "project-output.mpg");
    EXPECT_EQ(prompts_->SaveRequests[0].DefaultSuffix, "mpg");

    // A working encode with the box ticked: the countdown (cancelled here), no sound.
    const std::string chosen = dir_.File("saved-as.mpg");
    // From here on the scripted dialog answers with this path.
    prompts_->SaveAnswer = QString::fromStdString(chosen);
    form->SaveAs(MPEGEncodeJob_OutputFileType_MPEG);
    ASSERT_TRUE(form->Encoding());
    // The shutdown box is shown during this Save As encode, and the status line reads "Creating
    // File".
    EXPECT_TRUE(form->ShutdownBox()->isVisible());
    EXPECT_NE(form->StatusText().indexOf("Creating File"), -1);
    form->TickShutdownBox(true);
    ASSERT_TRUE(WaitForEncodeEnd(*form, 120000));
    // The countdown came once, and the scripted countdown did not run out, so there was no
    // shutdown request. A successful run with the box ticked gives no beep.
    EXPECT_EQ(prompts_->Countdowns, 1);
    EXPECT_EQ(prompts_->ShutDowns, 0);
    EXPECT_EQ(prompts_->Beeps, 0);
    EXPECT_FALSE(form->ShutdownBox()->isVisible());
    EXPECT_FALSE(form->ShutdownBox()->isChecked());
    // The chosen path applied to this encode only. The project's output name comes back, and that
    // file was never written.
    EXPECT_EQ(form->Project().OutputFileName, output); // the project's own output is back
    EXPECT_FALSE(FileExists(output));
    EXPECT_EQ(ExpectDecodes(chosen, 352, 240, dir_), 15);

    // The next dialog suggests the project's name in the folder chosen last.
    form->Project().OutputFileName.clear();
    // Cancels the dialog again, so this call only records the request.
    prompts_->SaveAnswer.reset();
    form->SaveAs(MPEGEncodeJob_OutputFileType_MPEG);
    EXPECT_EQ(prompts_->SaveRequests.back().FileName, "Untitled.mpg");
    EXPECT_EQ(QDir::cleanPath(prompts_->SaveRequests.back().Directory),
              QDir::cleanPath(QString::fromStdString(dir_.Path())));

    // A failing encode with the box ticked: no countdown, the sound, and the error shown.
    form->Project().Source().Video.SourceFileName = dir_.File("missing.avi");
    prompts_->SaveAnswer = QString::fromStdString(dir_.File("failed.mpg"));
    form->SaveAs(MPEGEncodeJob_OutputFileType_MPEG);
    // The failure may come before Encoding() is ever true, so the box is ticked and the end
    // awaited only when an encode is running.
    if (form->Encoding()) {
        form->TickShutdownBox(true);
        ASSERT_TRUE(WaitForEncodeEnd(*form, 60000));
    }
    // Countdowns stays at 1 from the earlier run and ShutDowns at 0. Beeps goes from 0 to 1, and
    // exactly one error names the missing file.
    EXPECT_EQ(prompts_->Countdowns, 1);
    EXPECT_EQ(prompts_->ShutDowns, 0);
    EXPECT_EQ(prompts_->Beeps, 1); // the end sound, then the error
    ASSERT_EQ(prompts_->Errors.size(), 1);
    EXPECT_NE(prompts_->Errors[0].indexOf("missing.avi"), -1) << prompts_->Errors[0].toStdString();
    EXPECT_FALSE(form->ShutdownBox()->isVisible());

    // The AVI destination has a dialog of its own; cancelled, nothing runs.
    form->SaveAs(MPEGEncodeJob_OutputFileType_AVI);
    EXPECT_EQ(prompts_->AVIRequests.size(), 1u);
    EXPECT_FALSE(form->Encoding());
}

TEST_F(MainForm, SaveAsShutsDownWhenTheCountdownRunsOut) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 15);
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "VideoCD_NTSC", dir_.File("p.mpg")));
    prompts_->SaveAnswer = QString::fromStdString(dir_.File("night.mpg"));
    // The scripted countdown ends without a cancel, so the shutdown is requested.
    prompts_->CountdownRunsOut = true;
    form->SaveAs(MPEGEncodeJob_OutputFileType_MPEG);
    form->TickShutdownBox(true);
    ASSERT_TRUE(WaitForEncodeEnd(*form, 120000));
    EXPECT_EQ(prompts_->ShutDowns, 1);
    // The shutdown request comes after a complete file: all 15 pictures decode.
    EXPECT_EQ(ExpectDecodes(dir_.File("night.mpg"), 352, 240, dir_), 15);
}

TEST_F(MainForm, EveryMenuCommandRuns) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 15);
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "VideoCD_NTSC", dir_.File("p.mpg")));
    const QList<QAction*> commands = form->MenuCommands();
    // At least 30 commands are expected in the main window's menus.
    ASSERT_GE(commands.size(), 30);
    QStringList names;
    // Triggers each command and pumps events, then closes every other visible top-level window so
    // dialogs and windows do not pile up. The form is shown again in case a command hid it.
    for (QAction* command : commands) {
        names << command->text();
        command->trigger();
        QApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != form.get() && w->isVisible()) w->close();
        form->show();
    }
    EXPECT_TRUE(names.contains("&New project"));
    // "Zoom 2x" belongs to the preview window's menu and must not be in this list.
    EXPECT_TRUE(names.contains("Zoom 2x") == false); // the preview window's own menu
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    EXPECT_EQ(prompts_->Abouts, 1);
    // The help commands count either as opened URLs or as information prompts mentioning "help";
    // three in all.
    EXPECT_EQ(prompts_->Urls.size() + prompts_->Informations.filter("help").size(), 3);

    // With answers: a custom preview size, a project and a configuration saved, one job for the batch list.
    prompts_->TextAnswer = "400 x 300";
    prompts_->SaveAnswer = QString::fromStdString(dir_.File("saved.lkj"));
    prompts_->Ok = true;
    for (QAction* command : commands) {
        const QString text = command->text();
        if (text == "Custom size..." || text == "&Save project" || text == "MPEG file") command->trigger();
    }
    EXPECT_EQ(form->Settings().PreviewWidth, 400);
    EXPECT_EQ(form->Settings().PreviewSizeHistory.front(), "400 x 300");
    EXPECT_TRUE(FileExists(dir_.File("saved.lkj")));
    // The batch list is read back from its file to show that the "MPEG file" command stored
    // exactly one job.
    TBatchEncodeList list;
    list.LoadFromFile(CurrentBatchFileName());
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0].Job.OutputFileName, dir_.File("saved.lkj")); // the destination answered
    EXPECT_EQ(form->Project().OutputFileName, dir_.File("p.mpg")); // and the project's own stays
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
}

TEST_F(MainForm, JobPreviewWindowStepsPlaysAndZooms) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 30);
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "VideoCD_NTSC", dir_.File("p.mpg")));
    // Builds a preview window straight from the current project.
    TJobPreviewForm preview(form->Project(), 1 << 24, false);
    preview.show();
    EXPECT_EQ(preview.FrameCount(), 30);
    EXPECT_EQ(preview.Picture().size(), QSize(352, 240));
    preview.ShowFrame(15);
    EXPECT_EQ(preview.InfoText(), "  352x240 29.97 fps : 15 frames (00:00:00)");
    // A frame past the end is clamped to 29, the last index of the 30 frames.
    preview.ShowFrame(1000);
    EXPECT_EQ(preview.CurrentFrame(), 29);
    // Each mode starts two frames before the end, so playback is short. Events are pumped until
    // playing stops or 10 seconds pass.
    for (TPlayMode mode : {TPlayMode::MaxFps, TPlayMode::TenFps, TPlayMode::RealTime}) {
        preview.ShowFrame(27);
        preview.Play(mode);
        QElapsedTimer clock;
        clock.start();
        while (preview.Playing() != TPlayMode::None && clock.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(preview.Playing(), TPlayMode::None);
        EXPECT_EQ(preview.CurrentFrame(), 29); // stops by itself at the last frame
    }
    const QSize before = preview.size();
    // Zoom 2 makes the window wider than it was.
    preview.SetZoom(2);
    EXPECT_EQ(preview.Zoom(), 2);
    EXPECT_GT(preview.width(), before.width());
    // The clipboard gets the frame at its source size, 352x240, not the zoomed size.
    preview.CopyFrameToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(352, 240));

    // No video in the stream type: no preview.
    form->SetOutputStreamType(MPEG_OutputStreamType_AudioOnly);
    EXPECT_THROW(TJobPreviewForm(form->Project(), 0, false), Exception);
}

TEST_F(MainForm, EncodeOf720x480KeepsTheWindowResponsive) {
    // 45 frames at 720x480 with the DVD_NTSC template; the wait below allows 300000 ms.
    const std::string clip = MakeClip(dir_, "dvd.avi", 720, 480, 45);
    const std::string output = dir_.File("dvd.mpg");
    auto form = MakeForm();
    form->OpenProject(SaveProject("p.lkj", clip, "DVD_NTSC", output));
    form->Settings().PreviewFrequency = 1;
    form->Encode();
    // Collects the timings of the event loop while the encode runs.
    TLoopTimes loop;
    ASSERT_TRUE(WaitForEncodeEnd(*form, 300000, &loop));
    // The window's own work never holds the loop for long; how soon a timer
    // runs also depends on what else the machine does, so it is only shown.
    std::printf(
        "720x480 encode: longest busy event loop %lld ms, longest gap between 10 ms timer runs %lld ms, "
        "window thread %lld ms of processor time in %lld ms\n",
        static_cast<long long>(loop.LongestBusyMs), static_cast<long long>(loop.LongestTimerGapMs),
        static_cast<long long>(loop.WindowCpuMs), static_cast<long long>(loop.WallMs));
    // The only timing that is asserted: no single busy spell of the event loop lasts 100 ms or
    // more.
    EXPECT_LT(loop.LongestBusyMs, 100);
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    EXPECT_EQ(form->ProgressText(), "45/45");
    EXPECT_EQ(ExpectDecodes(output, 720, 480, dir_), 45);
}

TEST_F(MainForm, LoopMeasureSeesABlockedLoop) {
    // The measure of the responsiveness test, checked on a loop held on purpose.
    auto form = MakeForm();
    // After 50 ms a timer holds the window thread for 150 ms.
    QTimer::singleShot(50, [] { QThread::msleep(150); });
    // At 400 ms the end signal is sent by hand, so the wait ends without any encode.
    QTimer::singleShot(400, form.get(), [&form] { emit form->EncodeEnded(); });
    TLoopTimes loop;
    ASSERT_TRUE(WaitForEncodeEnd(*form, 5000, &loop));
    // At least 140 ms for both measures, allowing 10 ms for timer resolution against the 150 ms
    // sleep.
    EXPECT_GE(loop.LongestBusyMs, 140);
    EXPECT_GE(loop.LongestTimerGapMs, 140);
}

TEST(DesktopProgram, DesktopEntryOpensTheThreeFileTypes) {
    const std::string entry = ReadWholeFile(LARKEEN_SOURCE_DIR "/data/desktop/larkeen.desktop");
    // The newline before and after each key makes it match a whole line.
    EXPECT_NE(entry.find("\nExec=larkeen %f\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=larkeen\n"), std::string::npos);
    const std::string types = ReadWholeFile(LARKEEN_SOURCE_DIR "/data/desktop/larkeen-mime.xml");
    for (const char* type : {"x-larkeen-project", "x-larkeen-batch", "x-larkeen-mpeg-config"}) {
        // Each type must be in the entry's list, followed by ';', and declared in quotes in the
        // type file.
        EXPECT_NE(entry.find(std::string("application/") + type + ";"), std::string::npos) << type;
        EXPECT_NE(types.find(std::string("\"application/") + type + "\""), std::string::npos) << type;
    }
    // Each of the three file patterns is declared in the type file.
    for (const char* glob : {"*.lkj", "*.lkb", "*.mcf"})
        EXPECT_NE(types.find(std::string("pattern=\"") + glob + "\""), std::string::npos) << glob;
}

TEST(DesktopProgram, WithoutADisplayItPointsToTheCommandLineProgram) {
    // The program is looked for one folder above the test program's folder. The test is skipped
    // when it is not there.
    const std::string program = ProgramFolder() + "../larkeen";
    if (!FileExists(program)) GTEST_SKIP() << "larkeen is not built beside the tests";
    const TProcessResult r =
        RunProcess({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", program});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Stderr.find("no display"), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("larkeen-cli encode"), std::string::npos) << r.Stderr;
}

} // namespace
} // namespace larkeen::test

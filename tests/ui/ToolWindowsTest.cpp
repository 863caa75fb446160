// The global settings dialog, the batch window, the MPEG tools window and the
// server window, driven as a user drives them on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <cmath>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "app/driver/EncodeDriver.h"
#include "network/NetworkEncode_Client.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "source/plugin/CXPluginList.h"
#include "system/MuxTestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/windows/BatchEncodeForm.h"
#include "ui/windows/MPEGToolForm.h"
#include "ui/windows/OptionForm.h"
#include "ui/windows/ServerMainForm.h"

namespace larkeen::test {
namespace {

// Runs the event loop until done() holds (at most timeoutMs); true when it did.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    // WaitFor polls done() between event-loop passes of at most 10 ms, so signals queued from
    // worker threads get delivered. It tests done() once more after the loop, so a condition met
    // on the last pass still counts.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// This fixture is like the export one but shows the main form. These tests click buttons and test
// widget visibility, which needs an exposed top-level window.
class ToolWindows : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeUiTests();
        for (const std::string& f :
             {CurrentProjectFileName(), SettingsFileName(), CurrentBatchFileName(), BatchResultLogFileName()})
            DeleteFile(f);
        prompts_ = std::make_shared<TScriptedPrompts>();
        form_ = std::make_unique<TMainForm>(prompts_);
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        form_->Settings().TaskPriority_NonActive = TaskPriority_Normal;
    }

    // An MPEG-1 system stream of a few frames, encoded by our encoder.
    std::string EncodePiece(const std::string& name, int frames) {
        // Each piece is a 352x240 VideoCD NTSC encode of a clip with the given number of frames,
        // written next to the clip as name.mpg.
        const std::string clip = MakeClip(dir_, name + ".avi", 352, 240, frames);
        const std::string output = dir_.File(name + ".mpg");
        TMPEGEncodeJob job = MakeProject(clip, "VideoCD_NTSC", output);
        THeadlessEncodeDriverHost host;
        host.Options.PreviewFrequency = 0;
        EncodeJob(job, MPEGEncodeJob_OutputFileType_MPEG, host);
        return output;
    }

    TScratchDir dir_;
    std::shared_ptr<TScriptedPrompts> prompts_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(ToolWindows, OptionsDialogEditsTheSettingsAndCancelLeavesThemAlone) {
    // The copy serves both to check that a cancel left things alone and to restore everything at
    // the end.
    const TEnvironmentSettings before = form_->Settings();
    // The check boxes are toggled rather than set, so each change shows whatever its starting
    // state. Multithreading is turned on only where the box is enabled, and prefetch is made sure
    // to be on.
    auto edit = [&](TOptionForm& dialog) {
        dialog.OutputFolderEdit()->setText(QString::fromStdString(dir_.Path()));
        dialog.BitsPerSecondBox()->setChecked(!dialog.BitsPerSecondBox()->isChecked());
        dialog.EncodeFinishBox()->setChecked(!dialog.EncodeFinishBox()->isChecked());
        if (dialog.MultithreadBox()->isEnabled() && !dialog.MultithreadBox()->isChecked())
            dialog.MultithreadBox()->click();
        if (!dialog.PrefetchBox()->isChecked()) dialog.PrefetchBox()->click();
        // The spin value is in MiB: 7 is stored as 7 * 1048576 bytes, as checked below.
        dialog.PrefetchSizeSpin()->setValue(7);
        ASSERT_GT(dialog.PluginList()->topLevelItemCount(), 0);
        // The plugin list is reordered at once, in the global list, while the dialog is open. A
        // cancel must therefore put the old order back.
        dialog.ChangePluginPriority(0, -100); // the first reader goes last
    };
    // The plugin list is global and outlives the test, so its order is read fresh on each call.
    auto pluginOrder = [] {
        std::vector<std::string> keys;
        for (const auto& item : TCXPluginList::GetPluginList().AllSortedItems())
            keys.push_back(item->KeyName());
        return keys;
    };
    const std::vector<std::string> order = pluginOrder();
    {
        TOptionForm dialog(form_->Settings(), form_->Prompts(), form_.get());
        dialog.show();
        edit(dialog);
        EXPECT_NE(pluginOrder(), order); // re-sorted at once
        dialog.reject();
    }
    // The bits-per-second box stands for MPEGVideoBitRateEditStep, and the prefetch spin for
    // FetchSize.
    EXPECT_EQ(form_->Settings().OutputFolderName, before.OutputFolderName);
    EXPECT_EQ(form_->Settings().MPEGVideoBitRateEditStep, before.MPEGVideoBitRateEditStep);
    EXPECT_EQ(form_->Settings().FetchSize, before.FetchSize);
    EXPECT_EQ(form_->Settings().EnableEncodeFinish, before.EnableEncodeFinish);
    EXPECT_EQ(pluginOrder(), order);

    // A folder that does not exist keeps the dialog open with the reason.
    {
        TOptionForm dialog(form_->Settings(), form_->Prompts(), form_.get());
        dialog.show();
        // The error counter starts at zero in SetUp, so exactly one error here means the refused
        // accept reported once, naming the folder.
        dialog.TempFolderEdit()->setText(QString::fromStdString(dir_.File("missing")));
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(prompts_->Errors.size(), 1);
        EXPECT_TRUE(prompts_->Errors[0].contains("missing")) << prompts_->Errors[0].toStdString();
        dialog.reject();
    }
    {
        TOptionForm dialog(form_->Settings(), form_->Prompts(), form_.get());
        dialog.show();
        edit(dialog);
        dialog.accept();
    }
    const TEnvironmentSettings& after = form_->Settings();
    EXPECT_EQ(after.OutputFolderName, dir_.Path());
    // The toggle maps a step of 1 to 1000 and any other step to 1.
    EXPECT_EQ(after.MPEGVideoBitRateEditStep, before.MPEGVideoBitRateEditStep == 1 ? 1000 : 1);
    EXPECT_EQ(after.EnableEncodeFinish, !before.EnableEncodeFinish);
    // The prefetch box becomes EnableFetchVideo.
    EXPECT_TRUE(after.EnableFetchVideo);
    EXPECT_EQ(after.FetchSize, 7 * 1048576);
    EXPECT_NE(pluginOrder(), order);
    // The plugins' settings are kept for the settings file.
    for (const TPluginSetting& p : after.Plugins)
        EXPECT_EQ(TCXPluginList::GetPluginList().FindByKeyName(p.KeyName)->Priority(), p.Priority);
    // Back as they were, for the other tests.
    ApplyEnvironmentSettings(before, TCXPluginList::GetPluginList());
}

TEST_F(ToolWindows, BatchWindowRunsATwoJobListAndShowsTheResults) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 10);
    // The lambda writes the project file and is called at once; its result is the path that
    // OpenProject loads.
    form_->OpenProject([&] {
        const std::string file = dir_.File("current.lkj");
        MakeProject(clip, "VideoCD_NTSC", dir_.File("current.mpg")).SaveToFile(file);
        return file;
    }());
    TBatchEncodeForm& batch = BatchWindow(*form_);
    batch.show();
    for (const char* name : {"one.mpg", "two.mpg"})
        batch.AddJob(MakeProject(clip, "VideoCD_NTSC", dir_.File(name)));
    ASSERT_EQ(batch.Rows()->topLevelItemCount(), 2);
    EXPECT_EQ(batch.Rows()->topLevelItem(0)->text(0).toStdString(), dir_.File("one.mpg"));
    // The list is kept as it changes.
    TBatchEncodeList kept;
    // The batch file is written as jobs are added, so it already holds both entries before any
    // run.
    kept.LoadFromFile(CurrentBatchFileName());
    EXPECT_EQ(kept.Count(), 2);

    // The spy records RunEnded, and WaitFor polls it, because the run goes on after the click
    // returns.
    QSignalSpy ended(&batch, &TBatchEncodeForm::RunEnded);
    // While running, Start is off, Cancel is on and the main form shows its shutdown box. All of
    // these swap back when the run ends.
    QTest::mouseClick(batch.StartButton(), Qt::LeftButton);
    EXPECT_TRUE(batch.Running());
    EXPECT_FALSE(batch.StartButton()->isEnabled());
    EXPECT_TRUE(batch.CancelButton()->isEnabled());
    EXPECT_TRUE(form_->ShutdownBox()->isVisible());
    // Up to 240 s are allowed for the two encodes.
    ASSERT_TRUE(WaitFor([&] { return !ended.isEmpty(); }, 240000));
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    EXPECT_FALSE(batch.Running());
    EXPECT_TRUE(batch.StartButton()->isEnabled());
    EXPECT_FALSE(batch.CancelButton()->isEnabled());
    EXPECT_FALSE(form_->ShutdownBox()->isVisible());
    EXPECT_EQ(form_->Project().OutputFileName, dir_.File("current.mpg")); // the project is back
    ASSERT_NE(batch.ResultsWindow(), nullptr);
    EXPECT_TRUE(batch.ResultsWindow()->isVisible());
    EXPECT_EQ(batch.ResultsWindow()->windowTitle(), "Batch encoding results");
    const QString results = batch.ResultsWindow()->Text();
    // Each per-job line starts with two spaces, so counting them gives one match per job: two
    // here.
    EXPECT_EQ(results.count("  Status: Normal completion"), 2) << results.toStdString();
    EXPECT_EQ(results.count("  Processing time: "), 2);
    EXPECT_TRUE(results.startsWith("Started: "));
    EXPECT_TRUE(results.contains(QString::fromStdString(dir_.File("two.mpg"))));
    EXPECT_FALSE(results.contains("%")); // the end lines are filled in
    for (int i = 0; i < 2; ++i) {
        // A finished job is marked Encoded and its row's box is ticked, so the row mark follows
        // the item's state.
        EXPECT_TRUE(batch.List()[i].Encoded);
        EXPECT_EQ(batch.List()[i].InfomationText, "Normal completion");
        EXPECT_EQ(batch.Rows()->topLevelItem(i)->checkState(0), Qt::Checked);
    }
    for (const char* name : {"one.mpg", "two.mpg"})
        EXPECT_EQ(ExpectDecodes(dir_.File(name), 352, 240, dir_), 10);
    // The shutdown box was never ticked, so no countdown was shown.
    EXPECT_EQ(prompts_->Countdowns, 0);

    // Everything encoded: Start asks whether to run them again; No leaves them.
    prompts_->Ok = false;
    batch.Start();
    EXPECT_EQ(prompts_->Questions.back().toStdString(),
              "There is nothing to run.  Do you want to rerun all projects?");
    EXPECT_FALSE(batch.Running());
    // Deleting asks first; Clear all empties the list.
    batch.Rows()->topLevelItem(1)->setSelected(true);
    prompts_->Ok = true;
    // Ok = true confirms the delete of the selected second row, leaving one item.
    batch.DeleteSelected();
    EXPECT_EQ(batch.List().Count(), 1);
    batch.ClearAll();
    EXPECT_EQ(batch.List().Count(), 0);
    // On an empty list, Start throws instead of asking.
    EXPECT_THROW(batch.Start(), Exception); // "There is nothing to run"
}

TEST_F(ToolWindows, BatchStopMarksTheRestNotExecutedAndSkipsTheShutDown) {
    // With 40 frames each job lasts long enough for the test to catch the second one running.
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 40);
    TBatchEncodeForm& batch = BatchWindow(*form_);
    for (const char* name : {"a.mpg", "b.mpg", "c.mpg"})
        batch.AddJob(MakeProject(clip, "VideoCD_NTSC", dir_.File(name)));
    QSignalSpy ended(&batch, &TBatchEncodeForm::RunEnded);
    batch.Start();
    // Shutdown is ticked and the countdown is set to run out, yet the user's stop below must still
    // skip both.
    form_->ShutdownBox()->setChecked(true);
    prompts_->CountdownRunsOut = true;
    // The wait ends once the second item is running, which means the first has finished.
    ASSERT_TRUE(WaitFor([&] { return batch.List()[1].Running; }, 120000));
    // The running item can be neither deleted nor edited.
    batch.Rows()->clearSelection();
    batch.Rows()->topLevelItem(1)->setSelected(true);
    prompts_->Ok = true;
    EXPECT_THROW(batch.DeleteSelected(), Exception);
    EXPECT_THROW(batch.SetDestination(MPEGEncodeJob_OutputFileType_MPEG), Exception);
    EXPECT_EQ(batch.List().Count(), 3);
    // Ok is still true from above, which answers the interrupt question with yes.
    batch.Cancel(); // asks "Interrupt processing?" and stops
    ASSERT_TRUE(WaitFor([&] { return !ended.isEmpty(); }, 120000));
    EXPECT_EQ(prompts_->Countdowns, 0);
    EXPECT_EQ(prompts_->ShutDowns, 0);
    const QString results = batch.ResultsWindow()->Text();
    // The statuses follow list order: done, interrupted, never started.
    const QStringList statuses = results.split('\n').filter("  Status: ");
    EXPECT_EQ(statuses, (QStringList{"  Status: Normal completion", "  Status: Interrupted by user",
                                     "  Status: Not executed"}))
        << results.toStdString();
    // Only the two items that ran get a processing time.
    EXPECT_EQ(results.count("  Processing time: "), 2);
    EXPECT_TRUE(batch.List()[0].Encoded);
    EXPECT_FALSE(batch.List()[1].Encoded);
    EXPECT_EQ(batch.List()[2].InfomationText, "Not executed");
    EXPECT_EQ(ExpectDecodes(dir_.File("a.mpg"), 352, 240, dir_), 40);
    // The interrupted file is finished as far as it went.
    if (FileExists(dir_.File("b.mpg"))) ExpectDecodesSilently(dir_.File("b.mpg"));
}

TEST_F(ToolWindows, BatchShutsDownAfterARunThatWorkedAndKeepsTheResults) {
    const std::string clip = MakeClip(dir_, "clip.avi", 352, 240, 20);
    TBatchEncodeForm& batch = BatchWindow(*form_);
    batch.AddJob(MakeProject(clip, "VideoCD_NTSC", dir_.File("first.mpg")));
    QSignalSpy ended(&batch, &TBatchEncodeForm::RunEnded);
    batch.Start();
    // Ticking the box after Start is enough: the shutdown decision is taken when the run ends.
    form_->ShutdownBox()->setChecked(true);
    prompts_->CountdownRunsOut = true;
    // Appended during the run: encoded in the same run.
    batch.AddJob(MakeProject(clip, "VideoCD_NTSC", dir_.File("late.mpg")));
    ASSERT_TRUE(WaitFor([&] { return !ended.isEmpty(); }, 120000));
    // One countdown and one shutdown request are recorded by the scripted prompts, which stand in
    // for the real ones.
    EXPECT_EQ(prompts_->Countdowns, 1);
    EXPECT_EQ(prompts_->ShutDowns, 1);
    // After a shutdown no results window is shown, and the results are kept only in the log file.
    EXPECT_EQ(batch.ResultsWindow(), nullptr);
    const std::string results = ReadWholeFile(BatchResultLogFileName());
    EXPECT_NE(results.find("late.mpg"), std::string::npos) << results;
    size_t completions = 0;
    // Each search resumes one past the last match, so every occurrence is counted once.
    for (size_t at = 0; (at = results.find("Normal completion", at)) != std::string::npos; ++at)
        ++completions;
    // Two completions: the first job and the one appended mid-run.
    EXPECT_EQ(completions, 2u);
    for (const char* name : {"first.mpg", "late.mpg"})
        EXPECT_EQ(ExpectDecodes(dir_.File(name), 352, 240, dir_), 20);
}

TEST_F(ToolWindows, BatchRowsMarksAndOrder) {
    TBatchEncodeForm& batch = BatchWindow(*form_);
    for (const char* name : {"a.mpg", "b.mpg", "c.mpg"}) {
        // These jobs carry only an output name; this test never encodes them.
        TMPEGEncodeJob job;
        job.OutputFileName = dir_.File(name);
        batch.AddJob(job);
    }
    // Ticking a row's mark marks its item encoded.
    batch.Rows()->topLevelItem(1)->setCheckState(0, Qt::Checked);
    QApplication::processEvents();
    EXPECT_TRUE(batch.List()[1].Encoded);
    // Moving row 0 to 2 turns a, b, c into b, c, a and selects the moved row.
    batch.MoveRow(0, 2);
    EXPECT_EQ(batch.List()[2].Job.OutputFileName, dir_.File("a.mpg"));
    EXPECT_TRUE(batch.Rows()->topLevelItem(2)->isSelected());
    QMenu* menu = batch.ContextMenu();
    QStringList entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text() + (a->isEnabled() ? "" : " (off)");
    EXPECT_EQ(entries, (QStringList{"Destinati&on", "Edit &MPEG configuration", "Run upon &completion",
                                    "&Save batch list", "&Delete", "Select &all"}));
    // A list file that cannot be read leaves the window's list.
    WriteWholeFile(dir_.File("bad.lkb"), "not a list");
    // A file that fails to parse throws, and the window keeps its three items.
    EXPECT_ANY_THROW(batch.OpenList(dir_.File("bad.lkb")));
    EXPECT_EQ(batch.List().Count(), 3);
    // Saved and opened again.
    prompts_->SaveAnswer = QString::fromStdString(dir_.File("saved.lkb"));
    batch.SaveListDialog();
    // After the move, the ticked b sits at index 0. Its Encoded mark must survive the save and the
    // reopen.
    batch.List().Clear();
    batch.OpenList(dir_.File("saved.lkb"));
    ASSERT_EQ(batch.List().Count(), 3);
    EXPECT_TRUE(batch.List()[0].Encoded);
}

TEST_F(ToolWindows, ToolsWindowJoinsTwoPieces) {
    // Pieces of 6 and 9 frames join into 15, the count checked after the join and again after the
    // remux.
    const std::string first = EncodePiece("first", 6);
    const std::string second = EncodePiece("second", 9);
    TMPEGToolForm tools(form_->Prompts(), "", form_.get());
    tools.show();
    tools.AddJoinFiles({QString::fromStdString(first), QString::fromStdString(second)});
    ASSERT_EQ(tools.JoinRows()->topLevelItemCount(), 2);
    // Column 2 of the last join row reads "(Last)".
    EXPECT_EQ(tools.JoinRows()->topLevelItem(1)->text(2).toStdString(), "(Last)");
    // Dragging the second onto the first swaps them; back again.
    tools.MoveJoinItem(1, 0);
    EXPECT_EQ(tools.JoinList()[0].FileName, second);
    tools.MoveJoinItem(0, 1);
    EXPECT_EQ(tools.JoinList()[0].FileName, first);

    const std::string output = dir_.File("joined.mpg");
    tools.JoinOutputEdit()->setText(QString::fromStdString(output));
    QSignalSpy ended(&tools, &TMPEGToolForm::WorkEnded);
    QTest::mouseClick(tools.JoinStartButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !ended.isEmpty(); }, 120000));
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    // A completed join ends its result text with the total time.
    EXPECT_TRUE(tools.ResultText().endsWith("sec total")) << tools.ResultText().toStdString();
    EXPECT_EQ(ExpectDecodes(output, 352, 240, dir_), 15);

    // An existing output is overwritten only when the user agrees.
    prompts_->Ok = false;
    tools.StartJoin();
    EXPECT_FALSE(tools.Busy());
    EXPECT_TRUE(prompts_->Questions.back().contains("already exists"));

    // The join's streams listed, each saved, and multiplexed again.
    auto runToEnd = [&](const std::function<void()>& start) {
        const int before = static_cast<int>(ended.size());
        start();
        ASSERT_TRUE(WaitFor([&] { return static_cast<int>(ended.size()) > before; }, 120000));
        EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    };
    // Choosing the input reads the file in the background; its two streams are listed when work
    // ends.
    runToEnd([&] { tools.ChooseDemultiplexInput(output); });
    ASSERT_EQ(tools.DemultiplexRows()->topLevelItemCount(), 2);
    EXPECT_EQ(tools.DemultiplexRows()->topLevelItem(0)->text(0), "video_stream 0x00");
    EXPECT_EQ(tools.DemultiplexRows()->topLevelItem(1)->text(0), "audio_stream 0x00");
    const std::string video = dir_.File("joined.m1v"), audio = dir_.File("joined.mp2");
    prompts_->SaveAnswer = QString::fromStdString(video);
    runToEnd([&] { tools.SaveDemultiplexStream(0); });
    EXPECT_EQ(prompts_->SaveRequests.back().Caption, "\"video_stream 0x00\" stream storage");
    // The default name is the input's base name with the stream's extension.
    EXPECT_EQ(prompts_->SaveRequests.back().FileName, "joined.m1v"); // the default name
    prompts_->SaveAnswer = QString::fromStdString(audio);
    runToEnd([&] { tools.SaveDemultiplexStream(1); });
    // The saved audio must decode; the video is checked through the remux below.
    ExpectDecodesSilently(audio);
    tools.BasicVideoEdit()->setText(QString::fromStdString(video));
    tools.BasicAudioEdit()->setText(QString::fromStdString(audio));
    const std::string remuxed = dir_.File("remuxed.mpg");
    tools.BasicOutputEdit()->setText(QString::fromStdString(remuxed));
    runToEnd([&] { tools.StartBasicMultiplex(); });
    EXPECT_EQ(ExpectDecodes(remuxed, 352, 240, dir_), 15);
}

TEST_F(ToolWindows, ServerWindowShowsAClientAndItsStream) {
    TZOLPServerOptions options;
    options.Port = 0;
    options.BindAddress = "127.0.0.1";
    TServerMainForm server(options);
    server.show();
    // The title shows the port in use.
    EXPECT_TRUE(server.windowTitle().contains(QString::number(server.Server().ListenPort())));
    server.UpdateRows();
    EXPECT_EQ(server.Rows()->topLevelItemCount(), 0);

    const std::string file = dir_.File("remote.mp2");
    {
        TLargeFileStream out(file, fmCreate);
        TMPEGAudioEncoderParams p;
        p.SamplingFrequency = 44100;
        p.BitRate = 192000;
        // The client is given the output stream and the server's address and port; what it gets
        // back goes into out.
        TZOLP_MPEGAudioEncoder client(out, p, "127.0.0.1", server.Server().ListenPort());
        client.SetTotalFrameCount(100);
        client.Start();
        // This is one second of interleaved stereo: the same sine, amplitude 5000, on both
        // channels.
        std::vector<int16_t> samples(2 * 44100);
        for (size_t i = 0; i < samples.size() / 2; ++i)
            samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(5000 * std::sin(i * 0.05));
        TAudioSampleBlock block;
        block.Format = AudioFormat_PCM16;
        block.SamplingRate = 44100;
        block.Channels = 2;
        block.Data = samples.data();
        // Count is in sample frames: 44100 frames at 1152 samples per audio frame make 38 whole
        // frames (43776 samples), with 324 left over.
        block.Count = 44100;
        client.EncodeSamples(block);
        ASSERT_TRUE(WaitFor(
            [&] {
                // The rows change only through UpdateRows, so each poll calls it before reading
                // them.
                server.UpdateRows();
                // The server takes the frames as they arrive: wait for all of
                // the block's 38 frames and the progress they give.
                return server.Rows()->topLevelItemCount() == 1 &&
                       server.Rows()->topLevelItem(0)->text(3).toInt() > 30 &&
                       server.Rows()->topLevelItem(0)->text(5).endsWith("%");
            },
            10000));
        QTreeWidgetItem* row = server.Rows()->topLevelItem(0);
        // Columns: 0 is the client address, 1 the user, 2 the stream kind, 3 the frame count, 4
        // the seconds and 5 the percentage.
        EXPECT_TRUE(row->text(0).startsWith("127.0.0.1")) << row->text(0).toStdString();
        EXPECT_EQ(row->text(1), "anonymous");
        EXPECT_EQ(row->text(2), "MPEG Audio");
        EXPECT_GT(row->text(3).toInt(), 30);
        EXPECT_TRUE(row->text(4).endsWith(" sec"));
        EXPECT_TRUE(row->text(5).endsWith("%")) << row->text(5).toStdString();
        // Finish is called inside the block, so the client is done and the file stream is closed
        // before decoding.
        client.Finish();
    }
    // The client went: its row goes.
    EXPECT_TRUE(WaitFor(
        [&] {
            // The client has gone after Finish, so the row must disappear within 10 s of updates.
            server.UpdateRows();
            return server.Rows()->topLevelItemCount() == 0;
        },
        10000));
    ExpectDecodesSilently(file);
}

} // namespace
} // namespace larkeen::test

// "Save As" and "Add current project to batch list" for the AVI, wave and
// picture-sequence destinations: the save dialog's answer goes into the
// job, the export runs through the driver, and our readers read back what
// it wrote (ffprobe counts the AVI's frames too); a cancelled dialog
// changes nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <cmath>

#include "app/job/BatchEncodeList.h"
#include "app/job/DataReader.h"
#include "output/OutputTestSupport.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/avi/AVIFile.h"
#include "source/avi/RIFFChunk.h"
#include "source/picture/BitmapFile.h"
#include "source/wave/WaveFile.h"
#include "ui/UiTestSupport.h"

namespace larkeen::test {
namespace {

// The generated clip is kWidth x kHeight with kFrames frames. The AVI test requires at least
// kFrames output frames, and the picture test checks every bitmap against kWidth x kHeight.
constexpr int kWidth = 352, kHeight = 240, kFrames = 15;

// Each test starts from deleted settings, project and batch files. It also gets a scripted prompt
// object that answers every dialog, a freshly made clip, and a VideoCD NTSC project opened in a
// main form.
class SaveAsExport : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeUiTests();
        // The form is built after these files are gone, so no state left by another test reaches
        // it. The batch test expects exactly one entry in the batch file, which holds only if that
        // file starts out absent.
        for (const std::string& f : {CurrentProjectFileName(), DefaultProjectFileName(), SettingsFileName(),
                                     CurrentBatchFileName(), BatchResultLogFileName()})
            DeleteFile(f);
        // The form holds the same prompt object. Answers set on it later in a test are seen by the
        // dialogs the form opens, and every request the form makes is recorded there for the
        // checks.
        prompts_ = std::make_shared<TScriptedPrompts>();
        clip_ = MakeClip(dir_, "clip.avi", kWidth, kHeight, kFrames);
        const std::string project = dir_.File("p.lkj");
        // The project's MPEG output is p.mpg. The tests check that exporting elsewhere leaves this
        // name alone, and that the dialogs suggest names built from it (p.avi, p.wav).
        MakeProject(clip_, "VideoCD_NTSC", dir_.File("p.mpg")).SaveToFile(project);
        form_ = std::make_unique<TMainForm>(prompts_);
        form_->Settings().TaskPriority_NonActive = TaskPriority_Normal;
        form_->OpenProject(project);
    }

    // Frames and sample frames the export of the project writes.
    void Expected(int64_t& frames, int64_t& samples) {
        // The reader prepares both video and audio, so its frame count and frame rate are the ones
        // the export works from.
        TMPEGEncodeJob_DataReader reader(form_->Project(), DataReader_PrepareVideo | DataReader_PrepareAudio);
        frames = reader.OutputFrameCount();
        // The sample count is frames / frame rate * sampling frequency, truncated. For example, 15
        // frames at a rate of 29.97 with 44100 Hz gives 22072.07, which becomes 22072. The long
        // double keeps the fraction exact enough before the truncation.
        samples =
            static_cast<int64_t>(std::trunc(static_cast<long double>(frames) / reader.OutputFrameRate() *
                                            form_->Project().MPEG.Audio.SamplingFrequency));
    }

    // SaveAs must have started an encode by the time it returns. The helper then waits up to 120 s
    // for it to end and fails with the text of any error prompt.
    void RunSaveAs(TMPEGEncodeJob_OutputFileType type) {
        form_->SaveAs(type);
        ASSERT_TRUE(form_->Encoding());
        ASSERT_TRUE(WaitForEncodeEnd(*form_, 120000));
        EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    }

    TScratchDir dir_;
    std::shared_ptr<TScriptedPrompts> prompts_;
    std::string clip_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(SaveAsExport, AVIWithALosslessCompressorAndItsSound) {
    int64_t frames = 0, samples = 0;
    Expected(frames, samples);
    ASSERT_GE(frames, kFrames);
    const std::string file = dir_.File("movie.avi");
    // This function answers the AVI save dialog. It sees the settings the form prepared, may edit
    // them, and returns the chosen path; a path accepts the dialog.
    prompts_->AVIAnswer = [&](TAVISaveSettings& s) {
        EXPECT_TRUE(s.HasVideoSource);
        EXPECT_FALSE(s.AudioSourceFormat.empty());
        EXPECT_TRUE(s.VideoEnabled); // the stream type writes both
        EXPECT_TRUE(s.AudioEnabled);
        // The handler is FFV1, with the remaining codec fields zero or empty. The handler is
        // checked again in the job, in the file's stream header and in the next dialog.
        s.CodecInfo = {MakeFourCC("FFV1"), 0, 0, 0, {}};
        s.Interleave = 10;
        return std::optional<QString>(QString::fromStdString(file));
    };
    RunSaveAs(MPEGEncodeJob_OutputFileType_AVI);
    // Exactly one AVI dialog was opened by the single SaveAs.
    ASSERT_EQ(prompts_->AVIRequests.size(), 1u);
    EXPECT_EQ(prompts_->AVIRequests[0].FileName, "p.avi"); // the MPEG output's name
    EXPECT_EQ(prompts_->AVIRequests[0].Filters.front(), "AVI file (*.avi)");
    // The answer lands in the job's AVI output settings, while the MPEG output name stays. The
    // interleave goes to the environment settings, not to the project.
    EXPECT_EQ(form_->Project().OutputConfig_AVI.OutputFileName, file);
    EXPECT_EQ(form_->Project().OutputConfig_AVI.VideoCodecHandler, MakeFourCC("FFV1"));
    EXPECT_EQ(form_->Project().OutputFileName, dir_.File("p.mpg"));
    EXPECT_EQ(form_->Settings().AVIOutput_InterleaveFrames, 10);

    // Stream 0 must hold every video frame and stream 1 every audio sample frame, as computed by
    // Expected.
    TAVIFileReader reader(file);
    ASSERT_EQ(reader.StreamCount(), 2);
    EXPECT_EQ(reader.Length(0), frames);
    EXPECT_EQ(reader.Length(1), samples);
    EXPECT_EQ(reader.Stream(0).Header.fccHandler, MakeFourCC("FFV1"));
    // ffprobe is optional. Without it, the frame count rests on our own reader alone.
    if (HaveProgram("ffprobe")) // and an independent reader decodes every frame
        EXPECT_EQ(ProbeFrameCount(file), frames);

    // The next dialog starts from what the job now holds.
    prompts_->AVIAnswer = nullptr;
    // With no answer function, this second SaveAs is used only to inspect what the dialog was
    // given. It is offered the new file name, codec and interleave.
    form_->SaveAs(MPEGEncodeJob_OutputFileType_AVI);
    EXPECT_EQ(prompts_->AVIRequests.back().FileName, "movie.avi");
    EXPECT_EQ(prompts_->AVISettingsShown.back().CodecInfo.CodecHandler, MakeFourCC("FFV1"));
    EXPECT_EQ(prompts_->AVISettingsShown.back().Interleave, 10);
}

TEST_F(SaveAsExport, WaveHoldsEverySample) {
    int64_t frames = 0, samples = 0;
    Expected(frames, samples);
    const std::string file = dir_.File("sound.wav");
    prompts_->AVIAnswer = [&](TAVISaveSettings& s) {
        // For a wave destination the dialog reports no video source, yet audio stays enabled.
        EXPECT_FALSE(s.HasVideoSource);
        EXPECT_TRUE(s.AudioEnabled);
        return std::optional<QString>(QString::fromStdString(file));
    };
    RunSaveAs(MPEGEncodeJob_OutputFileType_WAVE);
    EXPECT_EQ(prompts_->AVIRequests.back().FileName, "p.wav");
    EXPECT_EQ(form_->Project().OutputConfig_Wave.OutputFileName, file);
    TWaveFileReader reader(file);
    EXPECT_TRUE(reader.Format().IsPCM());
    // PCM data size is sample frames times BlockAlign. For 16-bit stereo, BlockAlign is 4, so
    // 22072 samples give 88288 bytes.
    EXPECT_EQ(reader.DataSize(), samples * reader.Format().BlockAlign());
}

TEST_F(SaveAsExport, PictureSequenceWritesOneFilePerFrame) {
    int64_t frames = 0, samples = 0;
    Expected(frames, samples);
    // The folder must exist before the export writes into it.
    ASSERT_TRUE(ForceDirectories(dir_.File("pics")));
    // SaveAnswer answers the plain save dialog, and SaveFilterIndex picks the first of the filters
    // it offers.
    prompts_->SaveAnswer = QString::fromStdString(dir_.File("pics/shot0000.bmp"));
    prompts_->SaveFilterIndex = 0;
    RunSaveAs(MPEGEncodeJob_OutputFileType_Graphic);
    EXPECT_EQ(prompts_->SaveRequests.back().Filters.size(), 3);
    // The suggested name is the pattern "%.8d.bmp". The answer shot0000.bmp is kept as
    // BMPSaveFileName, and the frames are numbered in its trailing digits at the same width:
    // shot0000, shot0001 and so on.
    EXPECT_EQ(prompts_->SaveRequests.back().FileName, "%.8d.bmp");
    EXPECT_EQ(form_->Settings().BMPSaveFileName, "shot0000.bmp");
    // Every frame index from 0 to frames - 1 must name a readable bitmap at the clip's size.
    for (int64_t i = 0; i < frames; ++i) {
        const std::string name = dir_.File(Format("pics/shot%04d.bmp", static_cast<int>(i)));
        TBitmapImage image;
        LoadPictureFile(name, TPictureKind::BMP, image);
        EXPECT_EQ(image.Width, kWidth) << name;
        EXPECT_EQ(image.Height, kHeight) << name;
    }
    // No file exists past the last index. With 15 frames that means shot0000 to shot0014 and no
    // shot0015, so there is one file per frame and none extra.
    EXPECT_FALSE(FileExists(dir_.File(Format("pics/shot%04d.bmp", static_cast<int>(frames)))));
}

TEST_F(SaveAsExport, CancelLeavesTheJobUnchanged) {
    // Comparing the serialised bytes catches a change to any field of the job, not only the output
    // names.
    const std::vector<uint8_t> before = form_->Project().SaveToBytes();
    prompts_->AVIAnswer = [](TAVISaveSettings& s) {
        // The answer edits the settings and then returns an empty optional, which cancels. The
        // test thus shows that edits made inside a cancelled dialog do not reach the job.
        s.CodecInfo.CodecHandler = MakeFourCC("MJPG"); // edited, then cancelled
        return std::optional<QString>();
    };
    // With no answer, the picture-sequence save dialog is cancelled too.
    prompts_->SaveAnswer.reset();
    for (TMPEGEncodeJob_OutputFileType t :
         {MPEGEncodeJob_OutputFileType_AVI, MPEGEncodeJob_OutputFileType_WAVE,
          MPEGEncodeJob_OutputFileType_Graphic}) {
        form_->SaveAs(t);
        // No encode may start after a cancel.
        EXPECT_FALSE(form_->Encoding());
    }
    EXPECT_EQ(form_->Project().SaveToBytes(), before);
    // A cancel is also silent: no information or error prompt.
    EXPECT_TRUE(prompts_->Informations.isEmpty());
    EXPECT_TRUE(prompts_->Errors.isEmpty());
}

TEST_F(SaveAsExport, AddToBatchListKeepsTheAVIDestination) {
    const std::string file = dir_.File("batch.avi");
    prompts_->AVIAnswer = [&](TAVISaveSettings&) {
        return std::optional<QString>(QString::fromStdString(file));
    };
    QAction* add = nullptr;
    // The action is found by its visible text; if several match, the last one wins.
    for (QAction* a : form_->menuBar()->findChildren<QAction*>())
        if (a->text() == "AVI file") add = a;
    ASSERT_NE(add, nullptr);
    // Triggering the action asks for the AVI destination and stores the current project in the
    // batch list file.
    add->trigger();
    EXPECT_TRUE(prompts_->Errors.isEmpty()) << prompts_->Errors.join("\n").toStdString();
    TBatchEncodeList list;
    // The list is read back from disk, so the check covers what was saved and not only the
    // window's memory.
    list.LoadFromFile(CurrentBatchFileName());
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0].Job.OutputFileType, MPEGEncodeJob_OutputFileType_AVI);
    EXPECT_EQ(list[0].Job.OutputConfig_AVI.OutputFileName, file);
    // The destination lives in the queued job's output type and AVI settings. The open project's
    // MPEG name is left as it was.
    EXPECT_EQ(form_->Project().OutputFileName, dir_.File("p.mpg"));
}

} // namespace
} // namespace larkeen::test

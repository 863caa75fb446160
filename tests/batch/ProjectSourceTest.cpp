// Projects used as sources through the "Lark" reader: chained projects
// deliver the inner project's filtered and resized frames, an audio-only
// project is an audio-only source, and projects that reach themselves are
// refused with the loop they form.
#include "app/job/ProjectReader.h"

#include <gtest/gtest.h>

#include "app/driver/AppInit.h"
#include "app/driver/EncodeDriver.h"
#include "app/job/DataReader.h"
#include "batch/BatchTestSupport.h"
#include "source/plugin/CXPluginList.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen::test {
namespace {

// Before every test, runs InitializeForEncodes and writes clip.avi into this test's own scratch
// folder.
class ProjectSource : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeForEncodes();
        clip_ = MakeBatchClip(dir_, "clip.avi");
    }

    void Encode(const TMPEGEncodeJob& job) {
        THeadlessEncodeDriverHost host;
        // The job's own OutputFileType picks the output format, and the encode runs with no
        // window.
        ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
    }

    TScratchDir dir_;
    std::string clip_;
};

TEST_F(ProjectSource, AChainedProjectDeliversTheInnerProjectsFrames) {
    // The inner project crops, masks and enlarges 352x240 to 720x480.
    TMPEGEncodeJob inner = MakeTemplateJob(clip_, "DVD_NTSC", dir_.File("inner.mpg"));
    auto& clipping = inner.SourceList.Items(0).Video.Clipping;
    clipping.Enabled = true;
    clipping.Left = 16;
    clipping.Top = 8;
    clipping.RightMask = true;
    clipping.Right = 24;
    // Saving the job as .lkj lets the outer job name it as its video source, so outer reads the
    // inner project's processed frames.
    inner.SaveToFile(dir_.File("inner.lkj"));
    TMPEGEncodeJob outer = MakeTemplateJob(dir_.File("inner.lkj"), "DVD_NTSC", dir_.File("outer.mpg"));
    // 720x480 at 29.97 fps is guessed interlaced; the inner project's frames
    // are not, and both encodes must code them alike.
    outer.SourceList.Items(0).Video.InterlaceImage = inner.SourceList.Items(0).Video.InterlaceImage;
    outer.MPEG.Video.Interlace = inner.MPEG.Video.Interlace;
    Encode(inner);
    Encode(outer);

    // The chained encode must give all 15 pictures at 720x480.
    ExpectCleanDecode(dir_.File("outer.mpg"), 720, 480, kBatchClipFrames, dir_);
    // Both outputs are decoded at the same size so their frames can be compared pair by pair.
    const TDecodedVideo direct = DecodeWithFFmpeg(dir_.File("inner.mpg"), 720, 480, 1);
    const TDecodedVideo chained = DecodeWithFFmpeg(dir_.File("outer.mpg"), 720, 480, 1);
    ASSERT_TRUE(direct.Ok && chained.Ok) << direct.Diagnostics << chained.Diagnostics;
    ASSERT_EQ(chained.Frames.size(), direct.Frames.size());
    // A 50 dB floor per frame means the chained encode must reproduce the inner encode's pictures
    // nearly exactly.
    for (size_t i = 0; i < direct.Frames.size(); ++i)
        EXPECT_GE(FramePSNR(chained.Frames[i], direct.Frames[i]), 50.0) << "frame " << i;
}

TEST_F(ProjectSource, AnAudioOnlyProjectIsAnAudioSource) {
    TMPEGEncodeJob audioOnly = MakeTemplateJob(clip_, "VideoCD_NTSC", dir_.File("a.mp2"));
    // Only the output stream type changes. Opening the saved project for audio must then report
    // the audio flag and nothing else.
    audioOnly.MPEG.OutputStreamType = MPEG_OutputStreamType_AudioOnly;
    audioOnly.SaveToFile(dir_.File("audio.lkj"));
    TCXFileRef file = TCXPluginList::GetPluginList().OpenMedia(dir_.File("audio.lkj"), kCX_StreamType_Audio);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->FileInfo().StreamFlags, uint32_t(kCX_StreamType_Audio));
}

TEST_F(ProjectSource, ProjectsThatReachThemselvesAreRefused) {
    TMPEGEncodeJob self = MakeTemplateJob(clip_, "VideoCD_NTSC", dir_.File("self.mpg"));
    // self.lkj names itself as its video source, while a.lkj and b.lkj name each other and form a
    // two-project cycle.
    self.SourceList.Items(0).Video.SourceFileName = dir_.File("self.lkj");
    self.SaveToFile(dir_.File("self.lkj"));
    TMPEGEncodeJob a = MakeTemplateJob(clip_, "VideoCD_NTSC", dir_.File("a.mpg"));
    a.SourceList.Items(0).Video.SourceFileName = dir_.File("b.lkj");
    a.SaveToFile(dir_.File("a.lkj"));
    TMPEGEncodeJob b = MakeTemplateJob(clip_, "VideoCD_NTSC", dir_.File("b.mpg"));
    b.SourceList.Items(0).Video.SourceFileName = dir_.File("a.lkj");
    b.SaveToFile(dir_.File("b.lkj"));

    const struct {
        const TMPEGEncodeJob& Job;
        const char* Loop;
    } cases[] = {{self, "(self.lkj -> self.lkj)"}, {a, "(b.lkj -> a.lkj -> b.lkj)"}};
    for (const auto& c : cases) {
        try {
            // Building the reader must throw; reaching the next line means the cycle was opened.
            TMPEGEncodeJob_DataReader reader(c.Job, DataReader_PrepareVideo | DataReader_PrepareAudio);
            ADD_FAILURE() << "opened " << c.Loop;
        } catch (const std::exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("uses itself as a source"), std::string::npos) << message;
            EXPECT_NE(message.find(c.Loop), std::string::npos) << message;
        }
    }
    // No error message may be left pending for a later open.
    EXPECT_EQ(TakeProjectReaderError(), ""); // the reason went with the error
}

} // namespace
} // namespace larkeen::test

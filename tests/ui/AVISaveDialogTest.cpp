// The AVI and wave save dialog, its compressor chooser and the rules behind
// them: what is enabled with which sources, what comes back after OK, the
// defaults a compressor brings, and what a job and the settings keep.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>

#include "output/AudioCompressor.h"
#include "output/Compressors.h"
#include "platform/Files.h"
#include "source/avi/RIFFChunk.h"
#include "source/wave/WaveFormat.h"
#include "ui/AVISaveDialog.h"
#include "ui/AVISaveRules.h"
#include "ui/AVIVideoCodecChooseForm.h"
#include "ui/UiTestSupport.h"

namespace larkeen::test {
namespace {

// Wave-format bytes for 2-channel 16-bit PCM at the given rate, 44.1 kHz unless another rate is
// given.
std::vector<uint8_t> Pcm(uint32_t rate = 44100) {
    return TWaveFormat::MakePCM(2, rate, 16).Bytes();
}

// Settings with video dimensions of 352x240 set whether or not there is video. A source audio
// format is set only when there is audio, and each stream starts enabled exactly when its source
// exists.
TAVISaveSettings WithSources(bool video, bool audio) {
    TAVISaveSettings s;
    s.HasVideoSource = video;
    s.VideoWidth = 352;
    s.VideoHeight = 240;
    if (audio) s.AudioSourceFormat = Pcm();
    s.VideoEnabled = video;
    s.AudioEnabled = audio;
    return s;
}

// The dialogs built from this request propose out.avi in the given folder, which is why accepted
// dialogs are expected to return folder/out.avi.
TFileDialogRequest Request(const std::string& folder) {
    TFileDialogRequest r;
    r.Caption = "Save AVI file";
    r.Directory = QString::fromStdString(folder);
    r.FileName = "out.avi";
    return r;
}

// AVIPanelState turns source presence and box states into what the panel shows. The last two rows
// show that without video the audio stays on whether or not it was checked. Interleave is offered
// only when both streams are on.
TEST(AVISaveRules, OneStreamIsAlwaysWrittenAndInterleaveNeedsBoth) {
    // The first four fields are inputs; the other five are expected outputs.
    struct Case {
        bool hasVideo, hasAudio, videoChecked, audioChecked;
        bool videoBox, video, audioBox, audio, interleave;
    };
    const Case cases[] = {
        {true, true, true, true, true, true, true, true, true},
        {true, true, true, false, true, true, true, false, false},
        {true, true, false, false, true, false, true, false, false},  // both off: the caller's choice
        {true, false, false, false, true, true, false, false, false}, // no audio: video held on
        {false, true, false, false, false, false, true, true, false}, // the wave output
        {false, true, true, false, false, false, true, true, false},
    };
    // The select buttons are expected to be enabled exactly when their stream ends up checked, so
    // they are compared with `video` and `audio` rather than with the box columns.
    for (const Case& c : cases) {
        const TAVIPanelState s = AVIPanelState(c.hasVideo, c.hasAudio, c.videoChecked, c.audioChecked);
        EXPECT_EQ(s.VideoBoxEnabled, c.videoBox);
        EXPECT_EQ(s.VideoChecked, c.video);
        EXPECT_EQ(s.VideoSelectEnabled, c.video);
        EXPECT_EQ(s.AudioBoxEnabled, c.audioBox);
        EXPECT_EQ(s.AudioChecked, c.audio);
        EXPECT_EQ(s.AudioSelectEnabled, c.audio);
        EXPECT_EQ(s.InterleaveEnabled, c.interleave);
    }
}

// A stored export name wins. Without one, the source name takes the new extension, and with
// neither, "Untitled" is used. CheckSaveTarget gives a false result for a usable path, and a true
// one for an empty name or a path inside a missing folder.
TEST(AVISaveRules, NamesAndSaveTargets) {
    EXPECT_EQ(SuggestExportName("/a/stored.avi", "/a/b.mpg", "avi"), "/a/stored.avi");
    EXPECT_EQ(SuggestExportName("", "/a/b.mpg", "avi"), "/a/b.avi");
    EXPECT_EQ(SuggestExportName("", "/a/b.mpg", "wav"), "/a/b.wav");
    EXPECT_EQ(SuggestExportName("", "", "wav"), "Untitled.wav");
    TScratchDir dir;
    EXPECT_FALSE(CheckSaveTarget(dir.File("x.avi")));
    EXPECT_TRUE(CheckSaveTarget(""));
    EXPECT_TRUE(CheckSaveTarget(dir.File("missing/x.avi")));
}

// CodecChoices lists one row per known compressor with an availability flag. The uncompressed row,
// handler 0, comes last.
TEST(AVISaveRules, CompressorListMarksWhatThisLibavcodecLacks) {
    const uint32_t h264 = MakeFourCC("H264");
    const std::vector<TCodecChoice> all = CodecChoices();
    ASSERT_EQ(all.size(), VideoCompressors().size());
    EXPECT_EQ(all.back().Handler, 0u);
    EXPECT_EQ(all.back().Text, "Uncompressed (24 bit RGB)");
    for (const TCodecChoice& c : all)
        EXPECT_EQ(c.Available, VideoCompressorAvailable(*FindVideoCompressor(c.Handler))) << c.Text;
    // As a build without x264 shows it: listed, marked, not chosen.
    const std::vector<TCodecChoice> without =
        CodecChoices(24, [&](const TVideoCompressorInfo& i) { return i.Handler != h264; });
    // Looking up an unavailable handler gives the uncompressed row, so it is never preselected.
    const size_t row = CodecChoiceIndex(without, h264);
    EXPECT_EQ(without[row].Handler, 0u); // the uncompressed row stands in
    for (const TCodecChoice& c : without)
        if (c.Handler == h264) {
            EXPECT_FALSE(c.Available);
            EXPECT_NE(c.Text.find("not in this libavcodec"), std::string::npos);
        }
}

// CodecDefaults with true keeps the stored values; with false it gives per-compressor defaults and
// clears the option text. CodecControlsFor says which controls a compressor uses.
TEST(AVISaveRules, CompressorDefaultsAndControls) {
    const uint32_t ffv1 = MakeFourCC("FFV1"), mjpg = MakeFourCC("MJPG"), xvid = MakeFourCC("XVID");
    // The fields run handler, key-frame distance, data rate, quality, then option bytes. The
    // chooser test below reads them back the same way.
    TVFWVideoEncoder_CodecInfo stored{xvid, 12, 900, 5500, {'q', '=', '1'}};
    // Reopening keeps the stored values; the defaults replace them and clear the options.
    EXPECT_EQ(CodecDefaults(xvid, stored, true).Quality, 5500);
    const TVFWVideoEncoder_CodecInfo d = CodecDefaults(xvid, stored, false);
    EXPECT_EQ(d.Quality, kDefaultVideoQuality);
    EXPECT_EQ(d.DataRate, 0);
    EXPECT_GT(d.KeyFrameRate, 1);
    EXPECT_TRUE(d.CodecState.empty());
    EXPECT_EQ(CodecDefaults(ffv1, stored, false).Quality, 0);
    EXPECT_EQ(CodecDefaults(ffv1, stored, false).KeyFrameRate, 0);
    struct Case {
        uint32_t handler;
        bool quality, keys, rate;
    };
    // Uncompressed has no controls; FFV1 has only a data rate; MJPG has quality and data rate;
    // XVID has all three.
    for (const Case& c : {Case{0, false, false, false}, Case{ffv1, false, false, true},
                          Case{mjpg, true, false, true}, Case{xvid, true, true, true}}) {
        const TCodecControls k = CodecControlsFor(c.handler);
        EXPECT_EQ(k.Quality, c.quality) << c.handler;
        EXPECT_EQ(k.KeyFrames, c.keys) << c.handler;
        EXPECT_EQ(k.DataRate, c.rate) << c.handler;
    }
    // Options are tried on the compressor: a name it lacks is refused.
    TVFWVideoEncoder_CodecInfo bad{ffv1, 0, 0, 0, {}};
    const std::string text = "no_such_option=3";
    bad.CodecState.assign(text.begin(), text.end());
    EXPECT_TRUE(CheckCodecOptions(bad));
    const std::string good = "level=3";
    bad.CodecState.assign(good.begin(), good.end());
    // The streamed text shows the unexpected error if "level=3" is refused.
    EXPECT_FALSE(CheckCodecOptions(bad)) << *CheckCodecOptions(bad);
}

// AVISaveSettingsFor fills the dialog from the job and the environment. ApplyAVISave writes the
// answer back to both, and picture saving follows the same pattern.
TEST(AVISaveRules, JobAndSettingsTakeTheAnswer) {
    TScratchDir dir;
    TMPEGEncodeJob job;
    job.Source().Video.SourceFileName = dir.File("v.avi");
    job.Source().Audio.SourceFileName = dir.File("v.avi");
    job.OutputFileName = dir.File("movie.mpg");
    // Video-only output, so the settings below enable video and not audio.
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_VideoOnly;
    TEnvironmentSettings env;
    env.AVIOutput_InterleaveFrames = 7;
    env.AVIOutput_EnableForceKeyFrame = true;
    // No AVI name yet: the streams follow the stream type, the marks the last confirmed values.
    TAVISaveSettings s = AVISaveSettingsFor(job, env);
    EXPECT_TRUE(s.VideoEnabled);
    EXPECT_FALSE(s.AudioEnabled);
    EXPECT_EQ(s.Interleave, 7);
    EXPECT_TRUE(s.ForceKeyFrame);
    EXPECT_EQ(s.AudioSourceFormat, job.PCMWaveFormat());

    job.OutputConfig_AVI.VideoCodecHandler = MakeFourCC("MJPG");
    job.OutputConfig_AVI.VideoQuality = 4200;
    s = AVISaveSettingsFor(job, env);
    s.VideoEnabled = false; // video off: its stored compressor stays
    s.AudioEnabled = true;
    s.CodecInfo.CodecHandler = MakeFourCC("FFV1");
    s.AudioTargetFormat = MakeAudioTargetFormat(WAVE_FORMAT_ALAW, TWaveFormat::MakePCM(2, 44100, 16), 0);
    s.Interleave = 3;
    s.ForceKeyFrame = false;
    // Writes the file name, stream switches, audio format and interleave to the job. The
    // interleave and force-key-frame choices also go into the environment as the new remembered
    // values.
    ApplyAVISave(job, env, s, dir.File("a.avi"));
    EXPECT_EQ(job.OutputConfig_AVI.OutputFileName, dir.File("a.avi"));
    EXPECT_FALSE(job.OutputConfig_AVI.EnableVideo);
    EXPECT_TRUE(job.OutputConfig_AVI.EnableAudio);
    EXPECT_EQ(job.OutputConfig_AVI.VideoCodecHandler, MakeFourCC("MJPG"));
    EXPECT_EQ(job.OutputConfig_AVI.VideoQuality, 4200);
    EXPECT_EQ(job.OutputConfig_AVI.AudioFormat, s.AudioTargetFormat);
    EXPECT_EQ(job.OutputConfig_AVI.InterleaveFrames, 3);
    EXPECT_EQ(env.AVIOutput_InterleaveFrames, 3);
    EXPECT_FALSE(env.AVIOutput_EnableForceKeyFrame);
    // With a name the job's own values come back.
    env.AVIOutput_InterleaveFrames = 50;
    EXPECT_EQ(AVISaveSettingsFor(job, env).Interleave, 3);
    EXPECT_FALSE(AVISaveSettingsFor(job, env).VideoEnabled);

    // Wave: audio only.
    const TAVISaveSettings w = WaveSaveSettingsFor(job);
    EXPECT_FALSE(w.HasVideoSource);
    EXPECT_TRUE(w.AudioEnabled);
    // Pictures: the filter of the type, the last bare name.
    EXPECT_EQ(PictureFilterIndex(job), 0);
    EXPECT_EQ(SuggestPictureName(job, env), "%.8d.bmp");
    // Saving as .ppm with filter 1 sets the PPM output type. The environment keeps only the bare
    // file name, while the job keeps the full path that later suggestions return.
    ApplyPictureSave(job, env, dir.File("shot%03d.ppm"), 1);
    EXPECT_EQ(job.OutputConfig_Graphic.OutputType, MPEGEncodeJob_OutputGraphicConfig_OutputType_PPM);
    EXPECT_EQ(PictureFilterIndex(job), 1);
    EXPECT_EQ(env.BMPSaveFileName, "shot%03d.ppm");
    EXPECT_EQ(SuggestPictureName(job, env), dir.File("shot%03d.ppm"));
}

// Each test gets a fresh scratch folder and scripted prompts. The dialogs record errors, questions
// and notices in the prompts and take their Ok and TextAnswer values as the user's answers.
class AVISaveDialogTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeUiTests(); }
    TScratchDir dir_;
    TScriptedPrompts prompts_;
};

// With no audio source the video box cannot be switched off. Unchecking it springs back, and
// interleave stays disabled.
TEST_F(AVISaveDialogTest, WithoutSoundVideoIsHeldOnAndInterleaveIsOff) {
    TAVISaveDialog d(nullptr, &prompts_, Request(dir_.Path()), WithSources(true, false));
    EXPECT_FALSE(d.AudioBox()->isEnabled());
    EXPECT_FALSE(d.AudioBox()->isChecked());
    EXPECT_TRUE(d.VideoBox()->isChecked());
    d.VideoBox()->setChecked(false);
    EXPECT_TRUE(d.VideoBox()->isChecked());
    EXPECT_FALSE(d.InterleaveEdit()->isEnabled());
    // The default codec of WithSources is described as uncompressed with its 352x240 size. Without
    // audio the audio description is empty.
    EXPECT_EQ(d.VideoInfo()->text(), "Uncompressed, 352x240 24bit");
    EXPECT_EQ(d.AudioInfo()->text(), "");
}

// Wave output: the video box and its button are disabled and unchecked, and audio is held on.
TEST_F(AVISaveDialogTest, TheWaveOutputHasNoVideo) {
    TAVISaveSettings s = WithSources(false, true);
    TAVISaveDialog d(nullptr, &prompts_, Request(dir_.Path()), s);
    EXPECT_FALSE(d.VideoBox()->isEnabled());
    EXPECT_FALSE(d.VideoBox()->isChecked());
    EXPECT_TRUE(d.AudioBox()->isChecked());
    EXPECT_FALSE(d.VideoButton()->isEnabled());
    // The audio line shows the description of the source PCM format, since no target format was
    // chosen.
    EXPECT_EQ(d.AudioInfo()->text().toStdString(), DescribeAudioFormat(Pcm()));
}

// After OK the dialog reports the stream switches, interleave and copy-frame choices. A stream
// switched off keeps the settings it had when the dialog opened, not the ones taken while it was
// open.
TEST_F(AVISaveDialogTest, OkReadsBackAndAStreamThatIsOffKeepsItsSettings) {
    TAVISaveSettings s = WithSources(true, true);
    s.CodecInfo = {MakeFourCC("MJPG"), 0, 0, 7000, {}};
    TAVISaveDialog d(nullptr, &prompts_, Request(dir_.Path()), s);
    EXPECT_TRUE(d.InterleaveEdit()->isEnabled());
    // Taking a compressor updates the video description straight away, even though the video
    // stream is later switched off.
    d.TakeCodecInfo({MakeFourCC("FFV1"), 0, 0, 0, {}});
    EXPECT_TRUE(d.VideoInfo()->text().startsWith("FFV1")) << d.VideoInfo()->text().toStdString();
    // TakeAudioFormat returns an empty optional when the format is accepted, so a true result here
    // is an error message.
    ASSERT_FALSE(
        d.TakeAudioFormat(MakeAudioTargetFormat(WAVE_FORMAT_ALAW, TWaveFormat::MakePCM(2, 44100, 16), 0)));
    EXPECT_TRUE(d.AudioInfo()->text().startsWith("CCITT A-Law")) << d.AudioInfo()->text().toStdString();
    // Turning video off disables the interleave and force-key-frame controls. The interleave value
    // set while disabled is still read back as 5.
    d.VideoBox()->setChecked(false);
    EXPECT_FALSE(d.InterleaveEdit()->isEnabled());
    EXPECT_FALSE(d.ForceKeyFrameBox()->isEnabled());
    d.InterleaveEdit()->setValue(5);
    d.ForceCopyFrameBox()->setChecked(true);
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.Settings().VideoEnabled);
    EXPECT_EQ(d.Settings().CodecInfo.CodecHandler, MakeFourCC("MJPG")); // unchanged
    EXPECT_TRUE(d.Settings().AudioEnabled);
    // The chosen target format has to resolve to the same A-law entry as the constant.
    EXPECT_EQ(FindAudioFormat(WAVE_FORMAT_ALAW), FindAudioFormat(d.Settings().AudioTargetFormat[0]));
    EXPECT_EQ(d.Settings().Interleave, 5);
    EXPECT_TRUE(d.Settings().ForceCopyFrame);
    EXPECT_EQ(d.File().toStdString(), dir_.File("out.avi"));
}

// A target format the converter cannot reach from the source is refused with an error, and the
// dialog keeps showing the previous audio format.
TEST_F(AVISaveDialogTest, AnUnreachableAudioFormatIsRefusedAndTheOldOneStays) {
    TAVISaveSettings s = WithSources(true, true);
    s.AudioSourceFormat = Pcm(11025); // MPEG Layer-2 has no 11.025 kHz
    TAVISaveDialog d(nullptr, &prompts_, Request(dir_.Path()), s);
    const QString before = d.AudioInfo()->text();
    const std::optional<std::string> error =
        d.TakeAudioFormat(MakeAudioTargetFormat(WAVE_FORMAT_MPEG, TWaveFormat::MakePCM(2, 11025, 16), 0));
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("Could not open ACM using the selected format."), std::string::npos) << *error;
    EXPECT_EQ(d.AudioInfo()->text(), before);
}

// OK checks the target first. A name inside a missing folder gives one error and the dialog stays
// open. An existing file raises a question, and the dialog is accepted only when that question is
// answered yes.
TEST_F(AVISaveDialogTest, ABadNameOrAnExistingFileIsAskedAbout) {
    TAVISaveDialog d(nullptr, &prompts_, Request(dir_.File("missing")), WithSources(true, true));
    d.accept();
    EXPECT_NE(d.result(), QDialog::Accepted);
    ASSERT_EQ(prompts_.Errors.size(), 1);
    WriteWholeFile(dir_.File("out.avi"), "keep");
    d.FileEdit()->setText(QString::fromStdString(dir_.File("out.avi")));
    prompts_.Ok = false;
    d.accept();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(prompts_.Questions.size(), 1);
    prompts_.Ok = true;
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// The chooser opens on the stored compressor and values. Quality is shown in hundredths, so 5500
// appears as 55 on both the bar and the label.
TEST_F(AVISaveDialogTest, CompressorChooserShowsStoredValuesAndDefaultsOnRequest) {
    const uint32_t xvid = MakeFourCC("XVID");
    const TVFWVideoEncoder_CodecInfo stored{xvid, 12, 900, 5500, {'b', 'f', '=', '0'}};
    TAVIVideoCodecChooseForm f(nullptr, &prompts_, stored);
    EXPECT_EQ(f.windowTitle(), "Video Compression");
    EXPECT_EQ(f.CodecList()->currentData().toUInt(), xvid);
    EXPECT_EQ(f.QualityBar()->value(), 55);
    EXPECT_EQ(f.QualityLabel()->text(), "55");
    EXPECT_EQ(f.KeyFrameEdit()->value(), 12);
    EXPECT_EQ(f.DataRateEdit()->value(), 900);
    EXPECT_TRUE(f.KeyFrameEdit()->isEnabled());
    // SetDefault replaces the working values with the compressor's defaults, clearing options and
    // data rate.
    f.SetDefault();
    EXPECT_EQ(f.Working().Quality, kDefaultVideoQuality);
    EXPECT_TRUE(f.Working().CodecState.empty());
    EXPECT_EQ(f.Working().DataRate, 0);
    // A lossless compressor has no quality and no key-frame distance.
    f.CodecList()->setCurrentIndex(static_cast<int>(CodecChoiceIndex(CodecChoices(), MakeFourCC("FFV1"))));
    EXPECT_FALSE(f.QualityBar()->isEnabled());
    EXPECT_TRUE(f.QualityLabel()->isHidden());
    EXPECT_FALSE(f.KeyFrameEdit()->isEnabled());
    EXPECT_TRUE(f.DataRateEdit()->isEnabled());
    // Setup: the options are tried on the compressor before they are kept.
    prompts_.TextAnswer = "level=3";
    f.Setup();
    EXPECT_EQ(std::string(f.Working().CodecState.begin(), f.Working().CodecState.end()), "level=3");
    f.accept();
    EXPECT_EQ(f.Result().CodecHandler, MakeFourCC("FFV1"));
}

// A stored compressor that is not available is still listed, greyed and marked in its text. The
// list selects the uncompressed row, yet the result keeps the stored handler and key-frame
// distance of 30 until another row is chosen.
TEST_F(AVISaveDialogTest, ACompressorThisLibavcodecLacksIsShownGreyedAndNotChosen) {
    const uint32_t h264 = MakeFourCC("H264");
    const TVFWVideoEncoder_CodecInfo stored{h264, 30, 0, 6000, {}};
    TAVIVideoCodecChooseForm f(
        nullptr, &prompts_, stored,
        CodecChoices(24, [&](const TVideoCompressorInfo& i) { return i.Handler != h264; }));
    const int row = f.CodecList()->findData(h264);
    ASSERT_GE(row, 0);
    EXPECT_NE(f.CodecList()->itemText(row).indexOf("not in this libavcodec"), -1);
    EXPECT_FALSE(qobject_cast<QStandardItemModel*>(f.CodecList()->model())->item(row)->isEnabled());
    EXPECT_EQ(f.CodecList()->currentData().toUInt(), 0u); // the uncompressed row
    f.accept();
    EXPECT_EQ(f.Result().CodecHandler, h264); // until another one is chosen
    EXPECT_EQ(f.Result().KeyFrameRate, 30);
}

} // namespace
} // namespace larkeen::test

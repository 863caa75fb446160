// How the job adapts to a chosen video or audio file.
#include "app/job/SourceChoice.h"
#include "MPEGEncoder/video/FrameRateCodes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "source/plugin/CXPluginList.h"
#include "support/TestFiles.h"

using namespace larkeen;
using larkeen::test::TScratchDir;

namespace {

// Builds a probe result for a video file; an audio rate of zero leaves HasAudio false, so callers
// get video only unless they pass a rate.
TSourceFileInfo Video(int w, int h, double fps, int audioRate = 0, int channels = 2) {
    TSourceFileInfo i;
    i.HasVideo = true;
    i.Width = w;
    i.Height = h;
    i.FrameRate = fps;
    if (audioRate) {
        i.HasAudio = true;
        i.SamplesPerSec = audioRate;
        i.Channels = channels;
    }
    return i;
}

// Probe result for a file with sound and no picture.
TSourceFileInfo Audio(int rate, int channels) {
    TSourceFileInfo i;
    i.HasAudio = true;
    i.SamplesPerSec = rate;
    i.Channels = channels;
    return i;
}

} // namespace

// Each source rate maps to an offered frame rate code, and rates between codes go to the next
// offered rate above. Rates with no close code are expected as EncodeFrameRate values; for
// example, 12 fps pairs code 2 (24 fps in this table) with 2. 0.5 fps gets the same value as 1
// fps, and 100 fps gets 8, the fastest code here.
TEST(SourceChoice, FrameRateChoice) {
    struct Case {
        double fps;
        int value;
    } cases[] = {
        {30000.0 / 1001, 4},
        {29.97, 4}, // slightly below code 4: the next offered rate above
        {25, 3},
        {24, 2},
        {24000.0 / 1001, 1},
        {50, 6},
        {60000.0 / 1001, 7},
        {60, 8},
        {12, EncodeFrameRate(2, 2)},
        {15, EncodeFrameRate(5, 2)},
        {15000.0 / 1001, EncodeFrameRate(4, 2)},
        {10, EncodeFrameRate(5, 3)},
        {12.5, 3}, // 25 is its slowest offered multiple
        {1, EncodeFrameRate(2, 24)},
        {0.5, EncodeFrameRate(2, 24)},
        {100, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseFrameRate(c.fps), c.value) << c.fps;
    // Zero and negative rates give a value that tests false, so callers can tell that no rate was
    // chosen.
    EXPECT_FALSE(ChooseFrameRate(0));
    EXPECT_FALSE(ChooseFrameRate(-1));
}

// Every source rate ends at 32000, 44100 or 48000. Those three stay, 11025, 22050 and 88200 go to
// 44100, 8000 and 16000 go to 32000, and 24000, 96000 and 192000 go to 48000. 37800 lands on 32000
// (5800 below it against 6300 to 44100), and 46000 on 44100 (1900 against 2000 to 48000).
TEST(SourceChoice, SamplingFrequencyChoice) {
    struct Case {
        int source;
        int chosen;
    } cases[] = {{44100, 44100}, {48000, 48000}, {32000, 32000}, {22050, 44100}, {11025, 44100},
                 {16000, 32000}, {8000, 32000},  {24000, 48000}, {96000, 48000}, {88200, 44100},
                 {37800, 32000}, {46000, 44100}, {192000, 48000}};
    for (const auto& c : cases) EXPECT_EQ(ChooseSamplingFrequency(c.source), c.chosen) << c.source;
    // A source without a rate gives 0.
    EXPECT_EQ(ChooseSamplingFrequency(0), 0);
}

TEST(SourceChoice, NTSCDVSourceWithMPEG2) {
    TMPEGEncodeJob job;
    job.MPEG.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    job.MPEG.Video.VideoFormat = MPEGVideoFormat_PAL;
    job.Source().Video.EnableDeinterlaceEx = true;
    job.Source().Video.DeinterlaceEx.Add({});
    job.Source().Video.EnableForceIPict = true;
    job.Source().Video.SourceRange.Enabled = true;
    job.Source().Audio.SourceRange.Enabled = true;
    // The 720x480 size at 30000/1001 fps is taken as interlaced, which sets both the source's
    // InterlaceImage and the encoder's Interlace.
    ChooseVideoSource(job, "/media/dv.avi", Video(720, 480, 30000.0 / 1001, 48000, 2));
    const auto& v = job.MPEG.Video;
    EXPECT_EQ(v.Width, 720);
    EXPECT_EQ(v.Height, 480);
    EXPECT_EQ(v.FrameRate, 4);
    EXPECT_EQ(job.Source().Video.AspectRatio, 44u);
    EXPECT_EQ(v.AspectRatio, 2);
    EXPECT_EQ(v.VideoFormat, MPEGVideoFormat_NTSC);
    EXPECT_TRUE(job.Source().Video.InterlaceImage);
    EXPECT_TRUE(v.Interlace);
    EXPECT_FALSE(job.Source().Video.EnableDeinterlaceEx);
    EXPECT_EQ(job.Source().Video.DeinterlaceEx.Count(), 0);
    EXPECT_FALSE(job.Source().Video.EnableForceIPict);
    EXPECT_FALSE(job.Source().Video.SourceRange.Enabled);
    EXPECT_FALSE(job.Source().Audio.SourceRange.Enabled);
    // The audio of the same file is taken too.
    EXPECT_EQ(job.Source().Audio.SourceFileName, "/media/dv.avi");
    EXPECT_EQ(job.MPEG.Audio.SamplingFrequency, 48000);
    EXPECT_EQ(job.MPEG.OutputStreamType, MPEG_OutputStreamType_System_VideoAudio);
    // The output name keeps the source's folder and base name with .mpg, the extension used here
    // for a system stream carrying video and audio.
    EXPECT_EQ(job.OutputFileName, "/media/dv.mpg");
}

// A fresh job encodes MPEG-1, so the PAL-sized source leaves VideoFormat at NTSC. The 352x288 size
// still picks source aspect 8, and 25 fps picks rate code 3.
TEST(SourceChoice, PALSourceWithMPEG1) {
    TMPEGEncodeJob job;
    // An audio name from an earlier choice, which must be dropped because the new file has no
    // sound.
    job.Source().Audio.SourceFileName = "/old/sound.wav";
    ChooseVideoSource(job, "/media/vcd.avi", Video(352, 288, 25));
    EXPECT_EQ(job.Source().Video.AspectRatio, 8u);
    EXPECT_EQ(job.MPEG.Video.AspectRatio, 8);
    EXPECT_EQ(job.MPEG.Video.FrameRate, 3);
    EXPECT_FALSE(job.Source().Video.InterlaceImage);
    EXPECT_FALSE(job.MPEG.Video.Interlace);
    EXPECT_EQ(job.MPEG.Video.VideoFormat, MPEGVideoFormat_NTSC); // MPEG-1 leaves it
    // No audio in the file: the audio name goes, the output is video only.
    EXPECT_EQ(job.Source().Audio.SourceFileName, "");
    EXPECT_EQ(job.MPEG.OutputStreamType, MPEG_OutputStreamType_VideoOnly);
    // Video only with MPEG-1 gives the .m1v extension.
    EXPECT_EQ(job.OutputFileName, "/media/vcd.m1v");
}

// For each frame size, checks the source aspect value, then what it becomes in MPEG-1 and in
// MPEG-2 output. In MPEG-2 some sources also impose a video format; -1 marks the rows where none
// is imposed, since value_or(-1) turns the empty optional into -1.
TEST(SourceChoice, AspectTables) {
    struct Case {
        int w, h;
        uint32_t source;
        int mpeg1, mpeg2;
        int videoFormat2; // -1: unchanged
    } cases[] = {
        {720, 576, 8, 8, 2, MPEGVideoFormat_PAL},
        {352, 240, 44, 12, 2, MPEGVideoFormat_NTSC},
        {480, 480, 13, 1, 2, -1},
        {640, 480, 1, 1, 1, -1},
        {1024, 576, 1, 1, 1, -1},
        {352, 576, 13, 1, 2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(SourceAspectForSize(c.w, c.h), c.source);
        EXPECT_EQ(OutputAspectForSource(MPEGVideoEncoder_StreamType_MPEG1, c.source).AspectRatio, c.mpeg1);
        auto a2 = OutputAspectForSource(MPEGVideoEncoder_StreamType_MPEG2, c.source);
        EXPECT_EQ(a2.AspectRatio, c.mpeg2);
        EXPECT_EQ(a2.VideoFormat.value_or(-1), c.videoFormat2);
    }
    // Source values that no frame size above produces are mapped too, checked directly.
    EXPECT_EQ(OutputAspectForSource(MPEGVideoEncoder_StreamType_MPEG2, 14).AspectRatio, 3);
    EXPECT_EQ(OutputAspectForSource(MPEGVideoEncoder_StreamType_MPEG2, 15).AspectRatio, 4);
    EXPECT_EQ(OutputAspectForSource(MPEGVideoEncoder_StreamType_MPEG2, 6).VideoFormat, MPEGVideoFormat_NTSC);
    // Interlacing depends on size and rate together: 720x576 counts at 25 fps and 856x480 at 31
    // fps, but 576 lines at 29.97 fps and 480 lines at 25 fps do not.
    EXPECT_TRUE(IsInterlacedSourceFormat(720, 576, 25));
    EXPECT_TRUE(IsInterlacedSourceFormat(856, 480, 31));
    EXPECT_FALSE(IsInterlacedSourceFormat(720, 576, 29.97));
    EXPECT_FALSE(IsInterlacedSourceFormat(720, 480, 25));
}

// Every setting marked read-only keeps its earlier value, though the PAL 720x576 source, its 25
// fps rate and its mono audio would otherwise change them; Height has no lock and follows the
// source.
TEST(SourceChoice, LockedSettingsStay) {
    TMPEGEncodeJob job;
    auto& v = job.MPEG.Video;
    v.Width_ReadOnly = v.FrameRate_ReadOnly = v.AspectRatio_ReadOnly = v.Interlace_ReadOnly = true;
    v.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    v.VideoFormat_ReadOnly = true;
    job.MPEG.Audio.SamplingFrequency_ReadOnly = job.MPEG.Audio.ChannelMode_ReadOnly = true;
    job.MPEG.OutputStreamType_ReadOnly = true;
    ChooseVideoSource(job, "/media/pal.avi", Video(720, 576, 25, 22050, 1));
    EXPECT_EQ(v.Width, 352);
    EXPECT_EQ(v.Height, 576); // not locked
    EXPECT_EQ(v.FrameRate, 4);
    EXPECT_EQ(v.AspectRatio, 12);
    EXPECT_EQ(v.VideoFormat, MPEGVideoFormat_NTSC);
    EXPECT_FALSE(v.Interlace);
    // InterlaceImage belongs to the source, not the encoder, so Interlace_ReadOnly does not stop
    // it following the interlaced source.
    EXPECT_TRUE(job.Source().Video.InterlaceImage); // the source's own setting is not locked
    EXPECT_EQ(job.MPEG.Audio.SamplingFrequency, 44100);
    // The mono source leaves ChannelMode at 0 because the channel mode is locked.
    EXPECT_EQ(job.MPEG.Audio.ChannelMode, 0);
    EXPECT_EQ(job.MPEG.OutputStreamType, MPEG_OutputStreamType_System_VideoAudio);
    EXPECT_EQ(job.OutputFileName, "/media/pal.mpg");
}

// With no video info passed, the audio choice also decides the output type and name.
TEST(SourceChoice, ChoosingAudio) {
    TMPEGEncodeJob job;
    job.Source().Audio.Effect.Enabled = true;
    // No video: the output follows the audio name and is audio only.
    ChooseAudioSource(job, "/music/song.wav", Audio(22050, 1), {});
    EXPECT_EQ(job.MPEG.Audio.SamplingFrequency, 44100);
    // 3 is the mode chosen for the mono source, against 0 below for stereo; the source's audio
    // effect is switched off with the new file.
    EXPECT_EQ(job.MPEG.Audio.ChannelMode, 3);
    EXPECT_FALSE(job.Source().Audio.Effect.Enabled);
    EXPECT_EQ(job.MPEG.OutputStreamType, MPEG_OutputStreamType_AudioOnly);
    EXPECT_EQ(job.OutputFileName, "/music/song.mp2");
    job.MPEG.Audio.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer1;
    ChooseAudioSource(job, "/music/song.wav", Audio(48000, 2), {});
    EXPECT_EQ(job.OutputFileName, "/music/song.mpa");
    EXPECT_EQ(job.MPEG.Audio.ChannelMode, 0);

    // With a video source whose output is in a folder, the name stays.
    TMPEGEncodeJob withVideo;
    ChooseVideoSource(withVideo, "/media/clip.avi", Video(640, 480, 30));
    // The video file's info is passed with the audio, so the output stays a system stream with
    // both.
    ChooseAudioSource(withVideo, "/music/song.wav", Audio(44100, 2), Video(640, 480, 30));
    EXPECT_EQ(withVideo.OutputFileName, "/media/clip.mpg");
    EXPECT_EQ(withVideo.MPEG.OutputStreamType, MPEG_OutputStreamType_System_VideoAudio);

    // Mono cannot be chosen while the configuration forbids it.
    TMPEGEncodeJob noMono;
    noMono.MPEG.Audio.CantUseMono = true;
    ChooseAudioSource(noMono, "/music/mono.wav", Audio(44100, 1), {});
    EXPECT_EQ(noMono.MPEG.Audio.ChannelMode, 0);

    // A mono source brings the bit rate into mono's range (Layer II: at most
    // 192 kbit/s); with the rate locked the sound stays stereo instead.
    TMPEGEncodeJob dvd;
    // 224000 is above the 192000 allowed for mono in Layer II, so choosing the mono file lowers
    // the rate to that limit.
    dvd.MPEG.Audio.SetBitRate(224000);
    ChooseAudioSource(dvd, "/music/mono.wav", Audio(48000, 1), {});
    EXPECT_EQ(dvd.MPEG.Audio.ChannelMode, 3);
    EXPECT_EQ(dvd.MPEG.Audio.BitRate(), 192000);
    TMPEGEncodeJob locked;
    locked.MPEG.Audio.SetBitRate(224000);
    locked.MPEG.Audio.BitRate_ReadOnly = true;
    // With the bit rate locked it cannot come down, so mono is refused and the mode stays 0.
    ChooseAudioSource(locked, "/music/mono.wav", Audio(48000, 1), {});
    EXPECT_EQ(locked.MPEG.Audio.ChannelMode, 0);
    EXPECT_EQ(locked.MPEG.Audio.BitRate(), 224000);

    // A probe result with neither video nor audio makes both choices throw; the message for video
    // names the file.
    EXPECT_THROW(ChooseAudioSource(job, "/x.txt", {}, {}), EMPEGEncodeJobSourceError);
    try {
        ChooseVideoSource(job, "/x.txt", {});
        ADD_FAILURE();
    } catch (const EMPEGEncodeJobSourceError& e) {
        EXPECT_STREQ(e.what(), "The image source is unavailable: /x.txt");
    }
}

TEST(SourceChoice, OutputNamesAndFolders) {
    EXPECT_EQ(DeriveOutputFileName("", "/media/a.avi", ".mpg", ""), "/media/a.mpg");
    EXPECT_EQ(DeriveOutputFileName("old.mpg", "/media/a.avi", ".mpg", "/out"), "/media/a.mpg");
    EXPECT_EQ(DeriveOutputFileName("/prev/old.mpg", "/media/a.avi", ".m2v", "/out"), "/out/a.m2v");
    EXPECT_EQ(DeriveOutputFileName("/prev/old.mpg", "mux:///media/a.mpg", ".mpg", ""), "/prev/a.mpg");

    TMPEGEncodeJob job;
    job.OutputFileName = "/prev/old.mpg";
    // The option's folder "/out/" ends in a slash, yet the result has a single separator; the
    // 352x240 29.97 fps source without audio gives video only and .m1v.
    ChooseVideoSource(job, "/media/a.avi", Video(352, 240, 29.97), TSourceChoiceOptions{"/out/"});
    EXPECT_EQ(job.OutputFileName, "/out/a.m1v");
}

TEST(SourceChoice, DemultiplexedMPEGSources) {
    TMPEGEncodeJob job;
    job.MPEG.System.StreamType = MPEGSystemEncoder_StreamType_MPEG1_VideoCD;
    TSourceFileInfo mpeg2 = Video(720, 576, 25, 48000, 2);
    mpeg2.Demultiplexed = true;
    mpeg2.VideoIsMPEG2 = true;
    ChooseVideoSource(job, "/media/dvd.mpg", mpeg2);
    EXPECT_EQ(job.Source().Video.SourceFileName, "mux:///media/dvd.mpg");
    EXPECT_EQ(job.Source().Audio.SourceFileName, "mux:///media/dvd.mpg");
    EXPECT_EQ(job.MPEG.OutputStreamType, MPEG_OutputStreamType_System_VideoAudio);
    EXPECT_EQ(job.MPEG.System.StreamType, MPEGSystemEncoder_StreamType_MPEG2_Program);
    // The output name derived from dvd.mpg with .mpg is the source name itself.
    EXPECT_EQ(job.OutputFileName, "/media/dvd.mpg");

    // An SVCD type fits MPEG-2 video and stays; MPEG-1 video moves it back.
    job.MPEG.System.StreamType = MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
    // Passing only video info, with empty audio info, gives a video-only system stream; the Super
    // Video CD type already fits MPEG-2 and stays.
    ChooseOutputStreamType(job, mpeg2, {});
    EXPECT_EQ(job.MPEG.OutputStreamType, MPEG_OutputStreamType_System_VideoOnly);
    EXPECT_EQ(job.MPEG.System.StreamType, MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR);
    TSourceFileInfo mpeg1 = mpeg2;
    mpeg1.VideoIsMPEG2 = false;
    // MPEG-1 video does not fit that type, so it returns to MPEG-1; once locked, it stays MPEG-1
    // even for MPEG-2 video.
    ChooseOutputStreamType(job, mpeg1, {});
    EXPECT_EQ(job.MPEG.System.StreamType, MPEGSystemEncoder_StreamType_MPEG1);
    job.MPEG.System.StreamType_ReadOnly = true;
    ChooseOutputStreamType(job, mpeg2, {});
    EXPECT_EQ(job.MPEG.System.StreamType, MPEGSystemEncoder_StreamType_MPEG1);

    // Demultiplexed audio alone gives a system stream with audio only.
    TSourceFileInfo audio = Audio(48000, 2);
    audio.Demultiplexed = true;
    ChooseOutputStreamType(job, {}, audio);
    EXPECT_EQ(job.MPEG.OutputStreamType, MPEG_OutputStreamType_System_AudioOnly);
    // This call leaves the output name as chosen earlier.
    EXPECT_EQ(job.OutputFileName, "/media/dvd.mpg");

    // Prefix matching ignores letter case and leading spaces; stripping also drops the spaces
    // around the name but keeps the one inside it.
    EXPECT_TRUE(HasMuxPrefix("  MUX://x.mpg"));
    EXPECT_EQ(StripMuxPrefix("Mux:// /a b.mpg "), "/a b.mpg");
}

// ---- Through the reader plugins ------------------------------------------------------------

#include "source/plugin/CXReaders.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"

namespace {

using namespace larkeen::test;

// A reader that reports a 16-bit video stream for any file ending in ".fake16".
struct TFake16Reader {
    // Fills the plugin description only when the caller's struct reports the expected size, and
    // announces video streams and the .fake16 file type.
    static TCX_Result Info(TCX_PluginInfo* info) {
        if (!info || info->Size != kCX_PluginInfoSize) return kCX_E_FAIL;
        info->StreamTypes = kCX_StreamType_Video;
        std::snprintf(info->PluginName, sizeof info->PluginName, "16-bit test reader");
        std::snprintf(info->FileType, sizeof info->FileType, "Test (*.fake16)|*.fake16");
        return kCX_S_OK;
    }
    // Fills the function table. The stream reports 320x240 at 25/1 with BitCount 16, which the
    // probe must refuse, and ReadData always fails since no frame is read.
    static TCX_Result Func(TCX_PluginFunc* f) {
        if (!f || f->Size != kCX_PluginFuncSize) return kCX_E_FAIL;
        f->OpenFile = Open;
        f->CloseFile = [](TCX_Handle) { return kCX_S_OK; };
        f->GetFileInfo = [](TCX_Handle, TCX_FileInfo* i) {
            i->StreamFlags = kCX_StreamType_Video;
            return kCX_S_OK;
        };
        f->GetStreamInfo = [](TCX_Handle, int32_t type, TCX_StreamInfo* i) {
            if (type != kCX_StreamType_Video) return kCX_E_FAIL;
            i->Length = 10;
            i->Rate = 25;
            i->Scale = 1;
            i->Width = 320;
            i->Height = 240;
            i->BitCount = 16;
            return kCX_S_OK;
        };
        f->ReadData = [](TCX_Handle, int32_t, void*) { return kCX_E_FAIL; };
        return kCX_S_OK;
    }
    static TCX_Result Open(const char* name, TCX_Handle* handle) {
        std::string n = name;
        // The length check guards substr, which would throw for names under seven characters; any
        // name not ending in .fake16 is refused.
        if (n.size() < 7 || n.substr(n.size() - 7) != ".fake16") return kCX_E_FAIL;
        *handle = 1;
        return kCX_S_OK;
    }
};

// A fresh reader list with the built-in file readers registered.
std::shared_ptr<TCXPluginList> BuiltInReaders() {
    auto list = TCXPluginList::Create(TCXPluginListOptions{});
    RegisterBuiltInFileReaders(*list);
    return list;
}

} // namespace

// Writes a 720x480 AVI at 30000/1001 fps with 48000 Hz stereo PCM and a 22050 Hz mono wave file,
// then probes both and chooses them through the real readers.
TEST(SourceChoiceWithReaders, AVIWithAudioAndAWaveFile) {
    TScratchDir dir;
    TTestAVIWriter w;
    const int v = w.AddStream(MakeVideoStream(720, 480, 24, 0, 30000, 1001));
    const int a = w.AddStream(MakePCMAudioStream(2, 48000, 16));
    w.AddChunk(v, MakeRGBFrame(0, 720, 480, 3));
    w.AddChunk(a, MakeTestSamples(1601, 4));
    WriteWholeFile(dir.File("dv.avi"), w.Finish());
    WriteWholeFile(dir.File("voice.wav"),
                   MakeWaveFile(MakePCMWaveFormat(1, 22050, 16), MakeTestSamples(500, 2)));

    auto readers = BuiltInReaders();
    const TSourceFileInfo dv = ProbeSourceFile(*readers, dir.File("dv.avi"), kCX_StreamType_Video);
    ASSERT_TRUE(dv.HasVideo);
    EXPECT_EQ(dv.Width, 720);
    EXPECT_EQ(dv.Height, 480);
    EXPECT_DOUBLE_EQ(dv.FrameRate, 30000.0 / 1001);
    ASSERT_TRUE(dv.HasAudio);
    EXPECT_EQ(dv.SamplesPerSec, 48000);
    EXPECT_EQ(dv.Channels, 2);

    TMPEGEncodeJob job;
    job.MPEG.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    ChooseVideoSource(job, dir.File("dv.avi"), dv);
    EXPECT_EQ(job.MPEG.Video.FrameRate, 4);
    EXPECT_EQ(job.MPEG.Video.AspectRatio, 2);
    EXPECT_TRUE(job.MPEG.Video.Interlace);
    EXPECT_EQ(job.MPEG.Audio.SamplingFrequency, 48000);
    EXPECT_EQ(job.OutputFileName, dir.File("dv.mpg"));

    // The wave file has no picture; as sound it replaces the AVI's.
    const TSourceFileInfo asVideo = ProbeSourceFile(*readers, dir.File("voice.wav"), kCX_StreamType_Video);
    EXPECT_FALSE(asVideo.HasVideo || asVideo.HasAudio);
    EXPECT_THROW(ChooseVideoSource(job, dir.File("voice.wav"), asVideo), EMPEGEncodeJobSourceError);
    const TSourceFileInfo voice = ProbeSourceFile(*readers, dir.File("voice.wav"), kCX_StreamType_Audio);
    ASSERT_TRUE(voice.HasAudio);
    // Passing the AVI's info as the video keeps the output a system stream with video and audio,
    // while the sound now comes from the wave file.
    ChooseAudioSource(job, dir.File("voice.wav"), voice, dv);
    EXPECT_EQ(job.Source().Audio.SourceFileName, dir.File("voice.wav"));
    EXPECT_EQ(job.MPEG.Audio.SamplingFrequency, 44100);
    EXPECT_EQ(job.MPEG.Audio.ChannelMode, 3);
    EXPECT_EQ(job.MPEG.OutputStreamType, MPEG_OutputStreamType_System_VideoAudio);
    // Every file the probes opened has been closed again.
    EXPECT_EQ(readers->OpenFileCount(), 0);

    // A file that does not exist yields an empty result rather than an exception.
    EXPECT_FALSE(ProbeSourceFile(*readers, dir.File("missing.avi"), kCX_StreamType_Video).HasVideo);
}

TEST(SourceChoiceWithReaders, OddSources) {
    TScratchDir dir;
    // Only the test reader is registered, so no reader takes the .mpg names below.
    auto readers = TCXPluginList::Create(TCXPluginListOptions{});
    const TCX_PluginClass fake{TFake16Reader::Info, TFake16Reader::Func, nullptr, 0, 0, "FAKE16"};
    readers->RegisterClass(fake);
    WriteWholeFile(dir.File("a.fake16"), "x");
    // The 16-bit stream is refused during probing with an exception, not reported as an empty
    // result.
    try {
        ProbeSourceFile(*readers, dir.File("a.fake16"), kCX_StreamType_Video);
        ADD_FAILURE();
    } catch (const EMPEGEncodeJobSourceError& e) {
        EXPECT_STREQ(e.what(), "Invalid color number");
    }

    // MPEG files go to the demultiplexer's probe: "mux://" always, other names
    // when no reader takes them.
    int asked = 0;
    // Counts its calls and describes only m.mpg, as a 352x240 MPEG-1 stream; other names get no
    // result.
    TMPEGSourceProbe probe = [&](const std::string& name) -> std::optional<TSourceFileInfo> {
        ++asked;
        if (name != dir.File("m.mpg")) return std::nullopt;
        TSourceFileInfo i = Video(352, 240, 29.97);
        i.VideoIsMPEG2 = false;
        return i;
    };
    WriteWholeFile(dir.File("m.mpg"), "not a plugin file");
    auto mux = ProbeSourceFile(*readers, "mux://" + dir.File("m.mpg"), kCX_StreamType_Video, probe);
    EXPECT_TRUE(mux.Demultiplexed);
    EXPECT_TRUE(mux.HasVideo);
    auto plain = ProbeSourceFile(*readers, dir.File("m.mpg"), kCX_StreamType_Video, probe);
    EXPECT_TRUE(plain.Demultiplexed);
    // other.mpg also reaches the probe, which returns nothing, so the result has no video; that is
    // the third call counted.
    EXPECT_FALSE(ProbeSourceFile(*readers, dir.File("other.mpg"), kCX_StreamType_Video, probe).HasVideo);
    EXPECT_EQ(asked, 3);
    TMPEGEncodeJob job;
    ChooseVideoSource(job, dir.File("m.mpg"), plain);
    EXPECT_EQ(job.Source().Video.SourceFileName, "mux://" + dir.File("m.mpg"));
    EXPECT_EQ(job.MPEG.OutputStreamType, MPEG_OutputStreamType_System_VideoOnly);
}

// The job data reader on small AVI and wave files: frame counts, frames with
// and without the prefetch thread, audio read directly or converted, the
// effects, and one real clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "app/driver/AppInit.h"
#include "app/job/DataReader.h"
#include "source/plugin/CXReaders.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen {
namespace {

using test::TestFourCC;

// Runs f and returns the message of the std::exception it throws, or an empty string when it
// returns normally; the tests compare that text with the reader's error messages.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The plugin list is built once per suite and shared by every test, while each test instance gets
// its own scratch directory for the AVI and wave files it writes.
class DataReaderTest : public ::testing::Test {
protected:
    // Runs once before the first test: the modules are initialised with a one-word argument list
    // before the plugin list is created, and every reader constructed below takes that list.
    static void SetUpTestSuite() {
        const char* argv[] = {"test_app"};
        InitializeModules(1, argv);
        // The built-in readers only: test plugins may lie beside the program.
        plugins_ = TCXPluginList::Create({});
        RegisterBuiltInFileReaders(*plugins_);
    }
    // Drops the shared list after the last test so the plugins are released before the program
    // ends.
    static void TearDownTestSuite() { plugins_.reset(); }
    static inline std::shared_ptr<TCXPluginList> plugins_;

    // An uncompressed 24-bit AVI of `frames` test frames (or dropped frames).
    std::string WriteAVI(const std::string& name, int frames, uint32_t rate, uint32_t scale, int width = 32,
                         int height = 32, bool dropped = false) {
        // The single uncompressed stream runs at rate / scale frames per second, so 25 and 1 give
        // 25 fps and 2997 and 100 give 29.97; each frame gets its own chunk with a picture that
        // depends on its index, or an empty chunk when dropped, which keeps a 600000-frame file
        // small.
        test::TTestAVIWriter avi;
        const int s = avi.AddStream(test::MakeVideoStream(width, height, 24, 0, rate, scale));
        for (int i = 0; i < frames; ++i)
            avi.AddChunk(s, dropped ? std::vector<uint8_t>{} : test::MakeRGBFrame(i, width, height, 3));
        const std::string file = dir_.File(name);
        test::WriteWholeFile(file, avi.Finish());
        return file;
    }
    std::string WriteWave(const std::string& name, uint16_t channels, uint32_t rate, uint16_t bits,
                          int64_t frames) {
        // The block size is channels × bits / 8, for example 2 × 16 / 8 = 4 bytes per stereo
        // 16-bit frame, and the samples are generated at that size so TestSample can rebuild any
        // single frame.
        const std::vector<uint8_t> format = test::MakePCMWaveFormat(channels, rate, bits);
        const std::string file = dir_.File(name);
        test::WriteWholeFile(file,
                             test::MakeWaveFile(format, test::MakeTestSamples(frames, channels * bits / 8)));
        return file;
    }
    // A 32×32 full-screen job; as the counts below show, FrameRate 3 keeps a 25 fps count and 4
    // converts to 29.97.
    TMPEGEncodeJob Job(const std::string& video, const std::string& audio, int frameRate = 3) {
        TMPEGEncodeJob job;
        job.MPEG.Video.Width = 32;
        job.MPEG.Video.Height = 32;
        job.MPEG.Video.FrameRate = frameRate;
        job.Source().Video.SourceFileName = video;
        job.Source().Audio.SourceFileName = audio;
        job.Source().Video.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_FullScreen;
        return job;
    }

    test::TScratchDir dir_;
};

// ---- Counts ------------------------------------------------------------------------

TEST_F(DataReaderTest, OutputFrameCounts) {
    // 10 frames at 25 fps last 0.4 s, and 88200 stereo frames at 44100 Hz last 2 s; every expected
    // count below follows from these two lengths.
    const std::string video10 = WriteAVI("ten.avi", 10, 25, 1);
    const std::string audio2s = WriteWave("two.wav", 2, 44100, 16, 88200);
    struct Case {
        const char* name;
        std::string video, audio;
        int frameRate; // FrameRate setting
        bool noConvert;
        int64_t source, output;
    };
    // Traced: 0.4 s at 29.97 is 11.988, rounded up to 12; 2 s of sound at 25 fps is 50 frames,
    // more than the 10 of video; 2 s at 29.97 is 59.94, hence 60; the last rate packs 2 in the
    // upper 16 bits and 2 in the lower and, as its name says, gives 12 fps, so 24 frames; with no
    // source at all the count is still 1.
    const Case cases[] = {
        {"video only, same rate", video10, "", 3, false, 10, 10},
        {"25 to 29.97", video10, "", 4, false, 10, 12},
        {"NoConvertFrameRate keeps the count", video10, "", 4, true, 10, 10},
        {"audio longer than video", video10, audio2s, 3, false, 50, 50},
        {"audio only at 29.97", "", audio2s, 4, false, 60, 60},
        {"audio only at 12 (24/2)", "", audio2s, 2 << 16 | 2, false, 24, 24},
        {"nothing at all", "", "", 3, false, 1, 1},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name, since one loop checks every case.
        SCOPED_TRACE(c.name);
        TMPEGEncodeJob job = Job(c.video, c.audio, c.frameRate);
        // With NoConvertFrameRate the 10 source frames pass through one to one although the target
        // rate differs.
        job.Source().Video.NoConvertFrameRate = c.noConvert;
        TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareVideo | DataReader_PrepareAudio, *plugins_);
        EXPECT_EQ(reader.SourceFrameCount(), c.source);
        EXPECT_EQ(reader.OutputFrameCount(), c.output);
        EXPECT_EQ(reader.HasVideoSource(), !c.video.empty());
        EXPECT_EQ(reader.HasAudioSource(), !c.audio.empty());
    }
}

TEST_F(DataReaderTest, NearlyEqualRatesKeepTheFrameCount) {
    // 2997/100 against 30000/1001 differ by one part in a million: enough to
    // add a frame to 600000 frames were the rates taken as they are.
    const std::string video = WriteAVI("ntsc.avi", 600000, 2997, 100, 8, 8, true);
    TMPEGEncodeJob job = Job(video, "", 4);
    TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareVideo, *plugins_);
    EXPECT_EQ(reader.SourceFrameCount(), 600000);
    EXPECT_EQ(reader.OutputFrameCount(), 600000);
    // Besides the count, the mapping from output to source frame stays one to one up to the very
    // last frame.
    EXPECT_EQ(reader.Pipeline()->SourceFrameFor(599999), 599999);
}

TEST_F(DataReaderTest, SourceRangesLimitTheCount) {
    // one.wav holds 8000 mono 8-bit frames at 8000 Hz, exactly 1 s of sound.
    TMPEGEncodeJob job = Job(WriteAVI("ten.avi", 10, 25, 1), WriteWave("one.wav", 1, 8000, 8, 8000));
    job.Source().Video.SourceRange.Enabled = true;
    job.Source().Video.SourceRange.StartTime = 0.1; // frames 3 (0.1 × 25 = 2.5 rounds up) ..
    job.Source().Video.SourceRange.EndTime = 0.32;  // 8
    job.Source().Audio.SourceRange.Enabled = true;
    job.Source().Audio.SourceRange.StartTime = 0.5; // 0.5 s left
    // The source count is the longer of the two ranges: six video frames against the 0.5 s of
    // sound left.
    TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareVideo | DataReader_PrepareAudio, *plugins_);
    // Frames 3 through 8 inclusive are six frames.
    EXPECT_EQ(reader.VideoReader()->RangeLength(), 6);
    EXPECT_EQ(reader.SourceFrameCount(), 13); // ceil(0.5 × 25)
}

// ---- Frames ------------------------------------------------------------------------

std::vector<uint8_t> Bytes(const TDIB& image) {
    // Copies the image's buffer into a vector so frames can be kept and compared byte for byte
    // after the bitmap they came from is reused.
    return std::vector<uint8_t>(image.ConstBits(), image.ConstBits() + image.SizeInBytes());
}

TEST_F(DataReaderTest, FramesThroughThePrefetchThreadEqualDirectReads) {
    // Both the direct and the prefetched reads below then run with every CPU feature this machine
    // offers.
    SetRequestedCPUFeatures(AvailableCPUFeatures());
    TMPEGEncodeJob job = Job(WriteAVI("movie.avi", 12, 25, 1), "");
    TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareVideo, *plugins_);
    std::vector<std::vector<uint8_t>> direct;
    // The reference pass: each output frame is read directly, without a thread, and kept for
    // comparison with the prefetched copies.
    for (int64_t n = 0; n < reader.OutputFrameCount(); ++n) {
        TDIB image;
        TMPEGEncodeJob_FrameRecord record;
        reader.ReadFrame(&image, record, n);
        ASSERT_EQ(image.Width(), 32);
        EXPECT_EQ(record.FrameNumber, n);
        EXPECT_TRUE(record.Settings.Available);
        EXPECT_FALSE(record.SceneChange);
        direct.push_back(Bytes(image));
    }
    // Consecutive frames must differ, or the comparisons below could not tell a frame from its
    // neighbour.
    EXPECT_NE(direct[0], direct[1]);

    // The budget holds three 32×32 frames at 3 bytes per pixel (3072 bytes each), no encoder is
    // given, and the last argument makes frame 2 the first the thread delivers, so frame 0 is
    // refused next.
    reader.BeginPrefetch(3 * 32 * 32 * 3, true, nullptr, 2);
    ASSERT_TRUE(reader.Prefetching());
    TMPEGEncodeJob_FrameRecord record;
    EXPECT_EQ(ErrorOf([&] { reader.ReadFrame(nullptr, record, 0); }), "Cannot read video");
    TDIB mine;
    for (int64_t n = 2; n < reader.OutputFrameCount(); ++n) {
        // Odd frames go into the caller's bitmap and even frames into the reader's own, which
        // LastBitmap then exposes.
        reader.ReadFrame(n % 2 ? &mine : nullptr, record, n);
        EXPECT_EQ(Bytes(n % 2 ? mine : reader.LastBitmap()), direct[n]) << n;
        // No encoder was passed, so no converted picture comes back.
        EXPECT_FALSE(record.Picture);
        // Right after frame 3, asking for 5 skips 4 and is refused; the loop then asks for 4 and
        // carries on, so the refusal leaves the order intact.
        if (n == 3) {
            EXPECT_EQ(ErrorOf([&] { reader.ReadFrame(nullptr, record, 5); }), "Cannot read video");
        }
    }
    reader.EndPrefetch();
    EXPECT_FALSE(reader.Prefetching());

    // Stopped in the middle of the run, and destroyed while prefetching.
    reader.BeginPrefetch(1 << 20, false, nullptr, 0);
    reader.ReadFrame(nullptr, record, 0);
    // A second BeginPrefetch while the first run is still going starts a new run from frame 0, as
    // the read that follows succeeds.
    reader.BeginPrefetch(1 << 20, false, nullptr, 0);
    reader.ReadFrame(nullptr, record, 0);
    // The restarted run delivers the same bytes as the direct read; the reader is then destroyed
    // with its thread still running.
    EXPECT_EQ(Bytes(reader.LastBitmap()), direct[0]);
}

TEST_F(DataReaderTest, FramesPastTheVideoRepeatItsLastFrame) {
    // 10 frames of video, 2 s of sound: 50 output frames.
    TMPEGEncodeJob job = Job(WriteAVI("ten.avi", 10, 25, 1), WriteWave("two.wav", 1, 8000, 8, 16000));
    TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareVideo | DataReader_PrepareAudio, *plugins_);
    ASSERT_EQ(reader.OutputFrameCount(), 50);
    TMPEGEncodeJob_FrameRecord record;
    TDIB last, later;
    // Frame 9 is the last video frame; frame 49 lies 40 frames past the end of the video.
    reader.ReadFrame(&last, record, 9);
    reader.ReadFrame(&later, record, 49);
    EXPECT_TRUE(record.Settings.Available);
    EXPECT_EQ(Bytes(later), Bytes(last));
    // Output frame 49 maps back to source frame 9, the last one.
    EXPECT_EQ(reader.Pipeline()->SourceFrameFor(49), 9);
}

TEST_F(DataReaderTest, PrefetchConvertsForTheEncoder) {
    SetRequestedCPUFeatures(AvailableCPUFeatures());
    TMPEGEncodeJob job = Job(WriteAVI("movie.avi", 4, 25, 1), "");
    // Frames are read at the output size, so the 32×32 source comes out at 352×288.
    job.MPEG.Video.Width = 352;
    job.MPEG.Video.Height = 288;
    TMPEGEncodeJob_DataReader reader(job, DataReader_FeedsMPEGEncoder | DataReader_PrepareVideo, *plugins_);
    TLargeMemoryStream out;
    // The encoder is never started: it only creates images in its format and serves as the
    // conversion target handed to the thread.
    TMPEGVideoEncoder encoder(&out, reader.VideoParams());
    std::vector<TDIB> direct(4);
    // Direct RGB reads made before the thread starts, kept as the reference.
    for (int64_t n = 0; n < 4; ++n) {
        TMPEGEncodeJob_FrameRecord record;
        reader.ReadFrame(&direct[n], record, n);
    }
    // A 16 MiB budget with an encoder: the thread now converts each frame to the encoder's YUV
    // format.
    reader.BeginPrefetch(1 << 24, true, &encoder, 0);
    for (int64_t n = 0; n < 4; ++n) {
        TMPEGEncodeJob_FrameRecord record;
        TDIB untouched;
        reader.ReadFrame(&untouched, record, n);
        // With an encoder the converted picture takes the place of the bitmap, so the caller's
        // bitmap stays empty.
        ASSERT_TRUE(record.Picture);
        EXPECT_TRUE(untouched.IsEmpty());
        // The expectation imports the direct RGB frame through the encoder's own image type, so
        // the thread's conversion must match it byte for byte.
        TMPEGVideoEncoder_YUVImage expected = encoder.CreateImage();
        expected.Import(TImageSource{PixelFormat_RGB24, direct[n].Width(), direct[n].Height(),
                                     const_cast<uint8_t*>(direct[n].ConstBits()), direct[n].Stride(), false});
        ASSERT_EQ(record.Picture.BufferSize(), expected.BufferSize());
        EXPECT_EQ(0, std::memcmp(record.Picture.Buffer(), expected.Buffer(), expected.BufferSize())) << n;
    }
}

TEST_F(DataReaderTest, SceneChangeOnlyThroughTheDecision) {
    TMPEGEncodeJob job = Job(WriteAVI("movie.avi", 3, 25, 1), "");
    TMPEGEncodeJob_DataReader reader(job, DataReader_FeedsMPEGEncoder | DataReader_PrepareVideo, *plugins_);
    TMPEGEncodeJob_FrameRecord record;
    // Without a decision callback no frame is marked, even though the reader feeds an encoder.
    reader.ReadFrame(nullptr, record, 1);
    EXPECT_FALSE(record.SceneChange);
    // The decision sees each frame's record and here marks only frame 1.
    reader.SetSceneChangeDecision([](const TMPEGEncodeJob_FrameRecord& r) { return r.FrameNumber == 1; });
    reader.ReadFrame(nullptr, record, 1);
    EXPECT_TRUE(record.SceneChange);
    reader.ReadFrame(nullptr, record, 2);
    EXPECT_FALSE(record.SceneChange);
    // Disabling automatic I-pictures overrides the decision, which would still mark frame 1.
    reader.DisableAutoIPicture();
    reader.ReadFrame(nullptr, record, 1);
    EXPECT_FALSE(record.SceneChange);

    // Without a video source every frame is black at the output size.
    TMPEGEncodeJob_DataReader empty(Job("", ""), DataReader_PrepareVideo, *plugins_);
    empty.ReadFrame(nullptr, record, 0);
    // 32 is the job's output width.
    EXPECT_EQ(empty.LastBitmap().Width(), 32);
    // Without PrepareVideo there is nothing to read frames through.
    TMPEGEncodeJob_DataReader audioOnly(job, DataReader_PrepareAudio, *plugins_);
    EXPECT_EQ(ErrorOf([&] { audioOnly.ReadFrame(nullptr, record, 0); }), "Cannot read video");
}

TEST_F(DataReaderTest, EncodedFramesPassThroughAsAnMPEGSource) {
    // Frames of the reader coded by our encoder ...
    TMPEGEncodeJob job = Job(WriteAVI("movie.avi", 6, 25, 1), "");
    job.MPEG.Video.Width = 64;
    job.MPEG.Video.Height = 48;
    const std::string coded = dir_.File("movie.m1v");
    {
        TMPEGEncodeJob_DataReader reader(job, DataReader_FeedsMPEGEncoder | DataReader_PrepareVideo,
                                         *plugins_);
        TLargeFileStream out(coded, fmCreate);
        TMPEGVideoEncoder encoder(&out, reader.VideoParams());
        // Start comes before the first EncodePicture and Finish after the last.
        encoder.Start();
        for (int64_t n = 0; n < reader.OutputFrameCount(); ++n) {
            TMPEGEncodeJob_FrameRecord record;
            TDIB image;
            reader.ReadFrame(&image, record, n);
            TFrameSource frame;
            // The picture points into the reader's bitmap, which stays alive until EncodePicture
            // returns.
            frame.Image = {PixelFormat_RGB24, image.Width(),  image.Height(),
                           image.Bits(),      image.Stride(), false};
            encoder.EncodePicture(frame);
        }
        encoder.Finish();
    }
    // The decode check runs only where ffmpeg is installed; the rest of the test runs regardless.
    if (test::HaveFFmpeg()) {
        const test::TDecodedVideo decoded = test::DecodeWithFFmpeg(coded, 64, 48, 1);
        EXPECT_TRUE(decoded.Ok) << decoded.Diagnostics;
        EXPECT_EQ(decoded.Frames.size(), 6u);
    }
    // ... come back untouched as an already-coded source.
    TMPEGEncodeJob again = Job("mux://" + coded, "");
    TMPEGEncodeJob_DataReader reader(again, DataReader_PrepareVideo | DataReader_PrepareAudio, *plugins_);
    EXPECT_TRUE(reader.HasVideoSource());
    ASSERT_NE(reader.VideoStream(), nullptr);
    // The audio name is empty, so no audio stream is offered even with PrepareAudio set.
    EXPECT_EQ(reader.AudioStream(), nullptr);
    // The stream's size equals the file's, so the coded bytes arrive unchanged.
    EXPECT_EQ(reader.VideoStream()->GetSize(), static_cast<int64_t>(test::ReadWholeFile(coded).size()));
    // Without PrepareVideo the stream is not offered.
    TMPEGEncodeJob_DataReader plain(again, DataReader_PrepareAudio, *plugins_);
    EXPECT_EQ(plain.VideoStream(), nullptr);
}

// ---- Audio -------------------------------------------------------------------------

std::vector<int16_t> ReadAudio(TMPEGEncodeJob_DataReader& reader, int32_t frames, int64_t first) {
    // The buffer is pre-filled with 0x5555 so samples the reader leaves unwritten show up as
    // wrong; the size passed is in bytes, two per 16-bit sample, and the call must return the full
    // frame count.
    const int channels = reader.TargetAudioFormat().Channels();
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels, 0x5555);
    EXPECT_EQ(reader.ReadAudio(frames, out.data(), static_cast<int32_t>(out.size() * 2), first), frames);
    return out;
}

// Rebuilds the single test frame at index frame and reads the little-endian 16-bit sample starting
// at the given byte, for example byte 2 for the right channel of a 4-byte stereo frame.
int16_t TestSample(int64_t frame, int blockAlign, int byte) {
    const std::vector<uint8_t> b = test::MakeTestSamples(1, blockAlign, frame);
    return static_cast<int16_t>(b[byte] | b[byte + 1] << 8);
}

TEST_F(DataReaderTest, AudioDirectOrConverted) {
    // 44100 stereo into a 44100 stereo target: the file's own samples.
    TMPEGEncodeJob job = Job("", WriteWave("cd.wav", 2, 44100, 16, 50000));
    {
        TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareAudio, *plugins_);
        // The same generator started at frame 20000 yields the 4000 bytes that reading 1000 frames
        // from there must reproduce exactly.
        const std::vector<uint8_t> expected = test::MakeTestSamples(1000, 4, 20000);
        const std::vector<int16_t> got = ReadAudio(reader, 1000, 20000);
        EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), expected.size()));
    }
    // 48000 stereo: every output frame is an earlier source frame.
    job.Source().Audio.SourceFileName = WriteWave("dat.wav", 2, 48000, 16, 50000);
    {
        TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareAudio, *plugins_);
        const std::vector<int16_t> got = ReadAudio(reader, 3000, 0);
        for (int64_t i : {0, 1, 1000, 2999}) {
            // The step is trunc(48000 / 44100 × 65536) = 71331, so output frame 1000 takes source
            // frame (1000 × 71331) >> 16 = 1088 and frame 2999 takes 3264.
            const int64_t s = (i * 71331) >> 16;
            EXPECT_EQ(got[2 * i], TestSample(s, 4, 0)) << i;
            EXPECT_EQ(got[2 * i + 1], TestSample(s, 4, 2)) << i;
        }
    }
    // 8-bit mono into a mono target.
    job.MPEG.Audio.ChannelMode = 3;
    job.Source().Audio.SourceFileName = WriteWave("phone.wav", 1, 8000, 8, 8000);
    {
        TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareAudio, *plugins_);
        EXPECT_EQ(reader.TargetAudioFormat().Channels(), 1);
        const std::vector<int16_t> got = ReadAudio(reader, 100, 0);
        const std::vector<uint8_t> src = test::MakeTestSamples(20, 1);
        // 8000 to 44100: step trunc(8000 / 44100 × 65536) = 11888.
        for (int64_t i : {0, 5, 50, 99}) EXPECT_EQ(got[i], (src[(i * 11888) >> 16] - 128) * 256) << i;
    }
    // No audio source: silence.
    TMPEGEncodeJob_DataReader silent(Job("", ""), DataReader_PrepareAudio, *plugins_);
    // The target is stereo here, so 10 frames are 20 samples, and each one overwrites the 0x5555
    // fill with 0.
    EXPECT_EQ(ReadAudio(silent, 10, 0), std::vector<int16_t>(20, 0));
}

TEST_F(DataReaderTest, AudioEffectsFollowTheOutputLength) {
    // 50 frames at 25 fps and 88200 frames at 44100 Hz both last 2 s, so the output is 88200
    // sample frames long.
    TMPEGEncodeJob job = Job(WriteAVI("ten.avi", 50, 25, 1), WriteWave("cd.wav", 2, 44100, 16, 88200));
    auto& effect = job.Source().Audio.Effect;
    effect.Enabled = true;
    effect.EnableFadeIn = effect.EnableFadeOut = true;
    // The expected lengths treat these times as milliseconds: 100 ms at 44100 Hz is 4410 frames
    // and 200 ms is 8820.
    effect.FadeInTime = 100;
    effect.FadeOutTime = 200;
    effect.EnableVolume = true;
    effect.Volume = 0.5;
    TMPEGEncodeJob_DataReader reader(job, DataReader_PrepareAudio | DataReader_PrepareVideo, *plugins_);
    EXPECT_EQ(reader.EffectLengths().FadeInLength, 4410);
    EXPECT_EQ(reader.EffectLengths().FadeOutLength, 8820);
    // The fade-out ends with the 2 s output, so it starts at 88200 − 8820 = 79380.
    EXPECT_EQ(reader.EffectLengths().FadeOutStart, 88200 - 8820);
    // Frame 0 is the very start of the fade-in, so both channels are 0.
    EXPECT_EQ(ReadAudio(reader, 1, 0), (std::vector<int16_t>{0, 0}));
    const std::vector<int16_t> middle = ReadAudio(reader, 1, 44100);
    // Frame 44100 lies outside both fades, so only the volume applies: halving rounds halves away
    // from zero, for example 3 becomes 2 and −3 becomes −2.
    EXPECT_EQ(middle[0], (TestSample(44100, 4, 0) + (TestSample(44100, 4, 0) >= 0 ? 1 : -1)) / 2);
}

TEST_F(DataReaderTest, RefusesATargetFormatItCannotMake) {
    TMPEGEncodeJob job = Job("", "");
    // With a sampling frequency of 0 the constructor itself throws, with the message below.
    job.MPEG.Audio.SamplingFrequency = 0;
    EXPECT_EQ(ErrorOf([&] { TMPEGEncodeJob_DataReader r(job, DataReader_PrepareAudio, *plugins_); }),
              "There is no support for this sound format.");
}

TEST_F(DataReaderTest, RealFootageThroughFFmpeg) {
    const char* path = "/usr/share/pymecavideo/data/video/balle-jbart.mp4";
    // The clip lies outside the source tree; the test skips itself when it is absent.
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is missing: install the Debian package python3-mecavideo";
    // One file serves as both the video and the audio source.
    TMPEGEncodeJob job = Job(path, path);
    job.MPEG.Video.Width = 352;
    job.MPEG.Video.Height = 288;
    TMPEGEncodeJob_DataReader reader(
        job, DataReader_FeedsMPEGEncoder | DataReader_PrepareVideo | DataReader_PrepareAudio, *plugins_);
    ASSERT_TRUE(reader.HasVideoSource());
    ASSERT_TRUE(reader.HasAudioSource());
    EXPECT_EQ(reader.SourceFrameRate(), 25);
    // 255 frames; the sound runs a little longer and the count covers it.
    const TAudioReader& audio = *reader.AudioReader();
    // The sound's length converted to 25 fps frames and rounded up, the same way the source counts
    // above are rounded.
    const int64_t audioFrames =
        static_cast<int64_t>(std::ceil(audio.RangeLength() * 25.0L / audio.Format().SamplesPerSec()));
    EXPECT_EQ(reader.OutputFrameCount(), std::max<int64_t>(255, audioFrames));
    // The first, a middle and the last output frame.
    for (int64_t n : {int64_t{0}, int64_t{128}, reader.OutputFrameCount() - 1}) {
        TMPEGEncodeJob_FrameRecord record;
        reader.ReadFrame(nullptr, record, n);
        EXPECT_TRUE(record.Settings.Available) << n;
        const TDIB& image = reader.LastBitmap();
        ASSERT_EQ(image.Width(), 352);
        int64_t sum = 0;
        for (int64_t i = 0; i < image.SizeInBytes(); ++i) sum += image.ConstBits()[i];
        // An average above 10 per byte rules out a black or nearly black frame.
        EXPECT_GT(sum, image.SizeInBytes() * 10) << "frame " << n << " is nearly black";
    }
    std::vector<int16_t> samples(2 * 4410);
    // 4410 frames, a tenth of a second, starting 1 s in; the buffer size is given in bytes for
    // stereo 16-bit samples.
    EXPECT_EQ(reader.ReadAudio(4410, samples.data(), static_cast<int32_t>(samples.size() * 2), 44100), 4410);
}

} // namespace
} // namespace larkeen

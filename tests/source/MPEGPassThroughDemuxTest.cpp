// "mux://" sources through the demultiplexer: a file multiplexed by our own
// system encoder gives its elementary streams back to the frame and sample
// readers, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/system/SystemEncoder.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "filter/reader/FrameReader.h"
#include "filter/reader/SampleReader.h"
#include "source/mpeg/MPEGPassThrough_Demux.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen {
namespace {

constexpr int kFrames = 12;

void EncodeVideo(const std::string& file) {
    TMPEGVideoEncoderParams p;
    p.Width = 176;
    p.Height = 144;
    p.FrameRate = 3; // 25
    p.AspectRatio = 8;
    p.BitRate = 600000;
    p.GOP_SeqHeaderInterval = 1;
    p.GOP_P_FrameCount = 2;
    p.GOP_B_FrameCount = 1;
    p.MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_Fast;
    TLargeFileStream out(file, fmCreate);
    TMPEGVideoEncoder enc(&out, p);
    enc.Start();
    for (int i = 0; i < kFrames; ++i) {
        TFrameSource src;
        src.Picture = enc.CreateImage();
        for (int y = 0; y < src.Picture.Height(); ++y)
            for (int x = 0; x < src.Picture.Width(); ++x)
                src.Picture.Y()[y * src.Picture.Width() + x] =
                    static_cast<uint8_t>(64 + ((x + 3 * i) / 8 + y / 8) % 2 * 96);
        enc.EncodePicture(src);
    }
    enc.Finish();
}

void EncodeAudio(const std::string& file) {
    TMPEGAudioEncoderParams p;
    TLargeFileStream out(file, fmCreate);
    TMPEGAudioEncoder enc(out, p);
    std::vector<int16_t> samples(2 * 44100 / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i / 2) * 0.05));
    TAudioSampleBlock block{AudioFormat_PCM16, 44100, 2, samples.data(),
                            static_cast<int32_t>(samples.size() / 2)};
    enc.EncodeSamples(block);
    enc.Finish();
}

std::string ReadAll(TLargeStream& stream) {
    std::string bytes;
    char buffer[4096];
    stream.SetPosition(0);
    for (int32_t got; (got = stream.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    return bytes;
}

class MPEGPassThroughDemux : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = SetMPEGPassThroughOpener(OpenMPEGPassThrough_Demux);
        video_ = dir_.File("video.m1v");
        audio_ = dir_.File("audio.mpa");
        system_ = dir_.File("both.mpg");
        EncodeVideo(video_);
        EncodeAudio(audio_);
        TLargeFileStream out(system_, fmCreate);
        TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(MPEGSystemEncoder_StreamType_MPEG1));
        enc.TempFolder = dir_.Path();
        TLargeFileStream v(video_, fmOpenRead), a(audio_, fmOpenRead);
        enc.AddStream(MPEGStreamKind_Video, v);
        enc.AddStream(MPEGStreamKind_Audio, a);
        enc.Finish();
    }
    void TearDown() override { SetMPEGPassThroughOpener(previous_); }

    test::TScratchDir dir_;
    TMPEGPassThroughOpener previous_;
    std::string video_, audio_, system_;
};

TEST_F(MPEGPassThroughDemux, ReadersGetTheElementaryStreamsBack) {
    if (test::HaveFFmpeg()) {
        const test::TDecodedVideo decoded = test::DecodeWithFFmpeg(system_, 176, 144, 1);
        EXPECT_TRUE(decoded.Ok) << decoded.Diagnostics;
        EXPECT_EQ(decoded.Frames.size(), static_cast<size_t>(kFrames));
    }
    TVideoReader video("mux://" + system_, false);
    EXPECT_EQ(video.SourceKind(), ReaderSourceKind_MPEGStream);
    EXPECT_TRUE(video.HasAudio());
    EXPECT_FALSE(video.IsMPEG2());
    ASSERT_NE(video.MPEGStream(), nullptr);
    EXPECT_EQ(ReadAll(*video.MPEGStream()), test::ReadWholeFile(video_));
    EXPECT_EQ(video.MPEGStream()->GetSize(), static_cast<int64_t>(test::ReadWholeFile(video_).size()));

    TAudioReader audio("MUX://" + system_, false);
    EXPECT_EQ(audio.SourceKind(), ReaderSourceKind_MPEGStream);
    ASSERT_NE(audio.MPEGStream(), nullptr);
    EXPECT_EQ(ReadAll(*audio.MPEGStream()), test::ReadWholeFile(audio_));
}

TEST_F(MPEGPassThroughDemux, PlainElementaryFilesWhenAllowed) {
    // No reader plugins: FFmpeg's would take the files first.
    const std::shared_ptr<TCXPluginList> none = TCXPluginList::Create({});
    TVideoReader video(video_, true, *none);
    EXPECT_EQ(video.SourceKind(), ReaderSourceKind_MPEGStream);
    EXPECT_FALSE(video.HasAudio());
    EXPECT_EQ(ReadAll(*video.MPEGStream()), test::ReadWholeFile(video_));
    TAudioReader audio(audio_, true, *none);
    EXPECT_EQ(ReadAll(*audio.MPEGStream()), test::ReadWholeFile(audio_));

    // Not MPEG, or the wrong kind: no source.
    const std::string text = dir_.File("notes.txt");
    test::WriteWholeFile(text, "just some text, not a stream");
    for (const std::string& name : {text, audio_}) {
        try {
            TVideoReader r(name, true, *none);
            ADD_FAILURE() << name << " opened";
        } catch (const EVideoError& e) {
            EXPECT_EQ(std::string(e.what()), "The file \"" + name + "\" cannot be opened or is unsupported");
        }
    }
    EXPECT_THROW(OpenMPEGPassThrough_Demux(system_, TMPEGPassThroughKind::Audio, 3), std::exception);
}

} // namespace
} // namespace larkeen

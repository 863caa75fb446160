// Disc and program streams multiplexed from what our own video and audio
// encoders make, checked with FFmpeg, our demultiplexer and vcdimager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/SystemEncoder.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "MuxTestSupport.h"
#include "SystemTestUtil.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

constexpr int kFrames = 45; // three 15-picture GOPs
// 30000/1001 is about 29.97 frames/s, so kFrames / kFrameRate is 45 / 29.97 ≈ 1.5015 s, the length
// the audio is made to match.
constexpr double kFrameRate = 30000.0 / 1001;

// Drifting waves and squares: enough detail for real motion vectors.
void Paint(TMPEGVideoEncoder_YUVImage& image, int t) {
    const int w = image.Width(), h = image.Height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Sampling at x + 1.5t and y + 0.5t shifts the whole picture 1.5 pixels left and 0.5
            // pixels up per frame, so the motion includes half-pixel steps.
            const double u = x + 1.5 * t, v = y + 0.5 * t;
            // Luma is 128 plus a ±50 wave and a ±20 checkerboard of 24-pixel squares, so it spans
            // 58 to 198.
            const double value = 128 + 50 * std::sin(u / 17.0) * std::cos(v / 11.0) +
                                 ((int(u) / 24 + int(v) / 24) % 2) * 40 - 20;
            image.Y()[y * w + x] = static_cast<uint8_t>(std::clamp(value, 16.0, 235.0));
        }
    const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Chroma planes are indexed with their own width cw; Cb drifts with x + t and Cr with
            // y − t, each 128 ± 40, between 88 and 168.
            image.Cb()[y * cw + x] = static_cast<uint8_t>(128 + 40 * std::sin((x + t) / 9.0));
            image.Cr()[y * cw + x] = static_cast<uint8_t>(128 + 40 * std::cos((y - t) / 7.0));
        }
}

void EncodeVideo(const std::string& file, const TMPEGVideoEncoderParams& params) {
    TLargeFileStream out(file, fmCreate);
    TMPEGVideoEncoder enc(&out, params);
    // One lambda serves both passes and repaints the same frames 0..44 each time, so analysis sees
    // exactly what is later encoded; every frame gets a fresh image from the encoder.
    auto feed = [&](bool analysis) {
        for (int i = 0; i < kFrames; ++i) {
            TFrameSource src;
            src.Picture = enc.CreateImage();
            Paint(src.Picture, i);
            if (analysis)
                enc.AnalyzeFrame(src);
            else
                enc.EncodePicture(src);
        }
    };
    // Analysis is an optional first pass; when the encoder asks for it, it is bracketed by
    // BeginAnalysis and EndAnalysis and must finish before Start.
    if (enc.NeedsAnalysis()) {
        enc.BeginAnalysis();
        feed(true);
        enc.EndAnalysis();
    }
    // The encoding order is Start, all pictures, then Finish, and it all completes before out is
    // destroyed at the end of the function.
    enc.Start();
    feed(false);
    enc.Finish();
}

// One multiplex case: the system stream type, the video settings that go with it, the MP2 sampling
// rate and the vcdimager type used to check the result.
struct TOwnCase {
    const char* Name;
    TMPEGSystemEncoder_StreamType Type;
    bool MPEG2;
    int32_t Width, Height;
    int32_t VideoRate;
    int32_t AudioSampling;
    const char* VCDImagerType; // nullptr: not a disc format
};

TMPEGVideoEncoderParams VideoParams(const TOwnCase& c) {
    TMPEGVideoEncoderParams p;
    p.StreamType = c.MPEG2 ? MPEGVideoEncoder_StreamType_MPEG2 : MPEGVideoEncoder_StreamType_MPEG1;
    p.Width = c.Width;
    p.Height = c.Height;
    p.FrameRate = 4;                  // 29.97
    p.AspectRatio = c.MPEG2 ? 2 : 12; // 4:3; MPEG-1 525-line CCIR 601
    // MaxBitRate equal to BitRate under CBR holds the video at exactly the case's rate.
    p.RateControlMode = MPEGVideoEncoder_RateControlMode_CBR;
    p.BitRate = c.VideoRate;
    p.MaxBitRate = c.VideoRate;
    // 40960 bytes is 20 × 16384 bits = 327680 bits, the same buffer size that MuxTest gives ffmpeg
    // for its Video-CD source.
    p.VBVBufferSize = c.MPEG2 ? 0 : 40960; // Video-CD: 20 units of 16 kbit; MPEG-2: the encoder's choice
    p.Quality = 60;
    p.QualityFactor_P = 1 / 1.1;
    p.QualityFactor_B = 1 / 1.2;
    p.GOP_SeqHeaderInterval = 1;
    p.GOP_I_FrameCount = 1;
    p.GOP_P_FrameCount = 4;
    p.GOP_B_FrameCount = 2;
    p.MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_Fast;
    // Only the Super Video CD case asks the encoder for scan fields, which the test later checks
    // were written.
    p.SuperVideoCD = c.Type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
    return p;
}

class MuxOwnStreams : public ::testing::TestWithParam<TOwnCase> {};

// Encodes video and MP2 audio, multiplexes them, then checks the file four ways: ffprobe codecs
// and start times, a silent full decode, byte-exact demultiplexing, and vcdimager for the disc
// formats.
TEST_P(MuxOwnStreams, FFmpegDecodesOurDemuxerSplitsAndDiscToolsAccept) {
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not available";
    const TOwnCase& c = GetParam();
    TScratchDir dir;
    const std::string videoName = dir.File("video.mpv"), audioName = dir.File("audio.mp2");
    const std::string outName = dir.File("out.mpg");
    ASSERT_NO_THROW(EncodeVideo(videoName, VideoParams(c)));
    // The audio lasts as long as the video, about 1.5 s, at 224 kbit/s and the case's sampling
    // rate.
    WriteFileBytes(audioName, EncodeSineMP2(c.AudioSampling, 224000, kFrames / kFrameRate));
    {
        // The scope ends the encoder and all three file streams before the output is probed and
        // read back.
        TLargeFileStream out(outName, fmCreate);
        TMPEGSystemEncoder enc(out, MPEGSystemEncoderType(c.Type));
        enc.TempFolder = dir.Path();
        TLargeFileStream v(videoName, fmOpenRead), a(audioName, fmOpenRead);
        enc.AddStream(MPEGStreamKind_Video, v);
        enc.AddStream(MPEGStreamKind_Audio, a);
        enc.Finish();
        // Any warning fails the case even though a file was written.
        EXPECT_EQ(enc.Warning(), "");
    }

    const TProbeResult probe = ProbeStreams(outName);
    ASSERT_TRUE(probe.Ok) << probe.Text;
    std::vector<std::string> codecs = probe.Codecs;
    std::sort(codecs.begin(), codecs.end());
    // Sorted, "mp2" comes before either video codec name, so the expected list is already in
    // order.
    EXPECT_EQ(codecs, (std::vector<std::string>{"mp2", c.MPEG2 ? "mpeg2video" : "mpeg1video"})) << probe.Text;
    // The two streams must start within one frame, 1 / 29.97 ≈ 33 ms, of each other.
    EXPECT_NEAR(probe.VideoStart, probe.AudioStart, 1 / kFrameRate) << probe.Text;

    ExpectDecodesSilently(outName);

    // Both elementary streams come back whole; a Super Video CD's scan fields
    // are filled in by the multiplexer, so they are left out of the comparison.
    {
        const bool scan = c.Type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
        TMPEGDemultiplexorStream dv(outName, MPEGStreamKind_Video, 0);
        TBytes got = ReadAll(dv), want = ReadFileBytes(videoName);
        if (scan) {
            // Stripping must shrink the encoded video, which shows the encoder wrote scan fields
            // for the multiplexer to fill in.
            EXPECT_LT(WithoutScanFields(want).size(), want.size()) << "the encoder wrote no scan fields";
            got = WithoutScanFields(got);
            want = WithoutScanFields(want);
        }
        EXPECT_FALSE(want.empty());
        EXPECT_TRUE(got == want) << "video differs: " << got.size() << " bytes, " << want.size()
                                 << " expected";
        // Audio is compared whole in every case, with nothing stripped.
        TMPEGDemultiplexorStream da(outName, MPEGStreamKind_Audio, 0);
        const TBytes gotAudio = ReadAll(da), wantAudio = ReadFileBytes(audioName);
        EXPECT_TRUE(gotAudio == wantAudio)
            << "audio differs: " << gotAudio.size() << " bytes, " << wantAudio.size() << " expected";
    }

    // Only the disc formats carry a vcdimager type; the Program case ends before this check.
    if (c.VCDImagerType) ExpectDiscToolAccepts(outName, c.VCDImagerType, dir.Path());
}

// The lambda names each instance after its case, so the instance names end in VideoCD,
// SuperVideoCD or Program.
INSTANTIATE_TEST_SUITE_P(Types, MuxOwnStreams,
                         ::testing::Values(TOwnCase{"VideoCD", MPEGSystemEncoder_StreamType_MPEG1_VideoCD,
                                                    false, 352, 240, 1150000, 44100, "vcd2"},
                                           TOwnCase{"SuperVideoCD",
                                                    MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR, true,
                                                    480, 480, 2000000, 44100, "svcd"},
                                           TOwnCase{"Program", MPEGSystemEncoder_StreamType_MPEG2_Program,
                                                    true, 720, 480, 5000000, 48000, nullptr}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace larkeen::test

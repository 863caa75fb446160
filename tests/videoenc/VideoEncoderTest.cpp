// The video encoder end to end: streams in every rate-control mode decode
// cleanly and match the encoder's own reconstruction, rates land on their
// targets, and the GOP structure and the analysis order behave.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "videoenc/VideoEncoderTestParams.h"

namespace larkeen {
namespace {

using test::TPlanarFrame;

// Smooth waves, hard-edged squares and a little noise, drifting by about a
// pixel per frame.
void Paint(TMPEGVideoEncoder_YUVImage& image, int t) {
    const int w = image.Width(), h = image.Height();
    // The seed depends only on t, so a given frame index always paints the same picture, which the
    // tests comparing two encodes or two passes rely on. It then steps once per luma pixel, so
    // each pixel gets its own noise value.
    uint32_t seed = 12345u + static_cast<uint32_t>(t) * 7919u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const double u = x + 1.5 * t, v = y + 0.5 * t;
            // Luma is a wave of amplitude 50 around 128, plus or minus 20 from a checkerboard of
            // 24-pixel squares, plus noise from -4 to 4. At t = 0, x = 0, y = 0 the wave is 0 and
            // the square term is 0 * 40 - 20, so the value is 108 plus the noise. The sum stays
            // within 54..202, inside the clamp range.
            double value = 128 + 50 * std::sin(u / 17.0) * std::cos(v / 11.0) +
                           ((int(u) / 24 + int(v) / 24) % 2) * 40 - 20 + static_cast<int>((seed >> 16) % 9) -
                           4;
            image.Y()[y * w + x] = static_cast<uint8_t>(std::clamp(value, 16.0, 235.0));
        }
    const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Chroma is 128 plus or minus 40, so 88..168, and the cast truncates the fraction; Cb
            // drifts with x and t, Cr with y and t.
            image.Cb()[y * cw + x] = static_cast<uint8_t>(128 + 40 * std::sin((x + t) / 9.0));
            image.Cr()[y * cw + x] = static_cast<uint8_t>(128 + 40 * std::cos((y - t) / 7.0));
        }
}

// Tests change single fields of the copy this returns.
TMPEGVideoEncoderParams BaseParams(bool mpeg2, TMPEGVideoEncoder_RateControlMode mode) {
    return test::SmallVideoParams(mpeg2, mode);
}

// What one encode leaves behind: log lines, notifications and reconstructions from the callbacks,
// and the size, frame rate and picture count read once Finish has run.
struct TRun {
    std::vector<std::string> Log;
    std::vector<TPlanarFrame> Reconstructions; // display order
    std::vector<TPictureEncodedInfo> Infos;
    int64_t Bytes = 0;
    double FrameRate = 0;
    int32_t Pictures = 0;
};

// The stream is created before the encoder, so it is destroyed after it. Tests that pass
// notifyMode 0 only read the size, rate and log.
TRun Encode(const std::string& file, TMPEGVideoEncoderParams params, int frames, int notifyMode = 1) {
    TRun run;
    auto stream = std::make_unique<TLargeFileStream>(file, 0xFFFF);
    TMPEGVideoEncoder enc(stream.get(), params);
    enc.NotifyMode = notifyMode;
    enc.OnLog = [&](TMPEGBaseEncoder&, const std::string& t) { run.Log.push_back(t); };
    // Every notification is kept, but a reconstruction is copied only when it carries a picture.
    // Each row copies f.Width pixels and steps the source by the picture's own width, so the frame
    // comes out tightly packed whatever the picture's row length.
    enc.OnPictureEncoded = [&](TMPEGBaseVideoEncoder&, const TPictureEncodedInfo& info) {
        run.Infos.push_back(info);
        if (info.Picture) {
            TPlanarFrame f(params.Width, params.Height, params.YUVFormat);
            for (int y = 0; y < f.Height; ++y)
                std::copy_n(info.Picture.Y() + y * info.Picture.Width(), f.Width, f.Y.data() + y * f.Width);
            for (int y = 0; y < f.ChromaHeight; ++y) {
                std::copy_n(info.Picture.Cb() + y * info.Picture.ChromaWidth(), f.ChromaWidth,
                            f.Cb.data() + y * f.ChromaWidth);
                std::copy_n(info.Picture.Cr() + y * info.Picture.ChromaWidth(), f.ChromaWidth,
                            f.Cr.data() + y * f.ChromaWidth);
            }
            run.Reconstructions.push_back(std::move(f));
        }
    };
    // Frame i is painted afresh in each pass, so the analysis pass and the coding pass see
    // identical pictures.
    auto feed = [&](bool analysis) {
        for (int i = 0; i < frames; ++i) {
            TFrameSource src;
            src.Picture = enc.CreateImage();
            Paint(src.Picture, i);
            if (analysis)
                enc.AnalyzeFrame(src);
            else
                enc.EncodePicture(src);
        }
    };
    // BeginAnalysis, feed(true) and EndAnalysis run only when the mode needs analysis; then Start,
    // feed(false) and Finish.
    test::RunEncoderPasses(enc, feed);
    run.FrameRate = static_cast<double>(enc.FrameRate());
    run.Pictures = enc.FrameCount();
    run.Bytes = stream->GetSize();
    return run;
}

// Both decoders read the stream without a complaint.
void ExpectCleanDecode(const std::string& file) {
    // Each decoder is checked only if it is installed, so with neither present nothing is checked.
    if (test::HaveFFmpeg()) {
        const auto d = test::DecodeWithFFmpeg(file, 352, 240, 1);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
    }
    if (test::HaveMpeg2dec()) {
        const auto d = test::DecodeWithMpeg2dec(file, 352, 240, 1);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
    }
}

// Bits per picture times pictures per second: 100,000 bytes over 20 pictures at 30 frames per
// second gives 800,000 / 20 * 30 = 1,200,000 bit/s.
double AverageRate(const TRun& run) {
    return run.Bytes * 8.0 / run.Pictures * run.FrameRate;
}

bool HasVBVError(const TRun& run) {
    return test::HasVBVMessage(run.Log);
}

struct TModeCase {
    TMPEGVideoEncoder_RateControlMode Mode;
    bool MPEG2;
};

class VideoEncoderModes : public ::testing::TestWithParam<TModeCase> {};

// Every picture must be coded and reconstructed, notifications must carry source frame numbers 0,
// 1, 2 and so on in that order, the decoded stream must match the reconstructions, and the log
// must end with the dashed line.
TEST_P(VideoEncoderModes, DecodesToItsReconstruction) {
    test::TScratchDir dir;
    const std::string file = dir.Path() + "out.mpv";
    const TRun run = Encode(file, BaseParams(GetParam().MPEG2, GetParam().Mode), 20);
    ASSERT_EQ(run.Pictures, 20);
    ASSERT_EQ(run.Reconstructions.size(), 20u);
    for (size_t i = 0; i < run.Infos.size(); ++i) EXPECT_EQ(run.Infos[i].SourceFrameNumber, int64_t(i));
    ASSERT_NO_FATAL_FAILURE(test::ExpectDecodesTo(file, run.Reconstructions, 1));
    EXPECT_EQ(run.Log.back(), "-------------------------------------------------------------");
}

// Every listed mode runs once, CBR in both stream types.
INSTANTIATE_TEST_SUITE_P(AllModes, VideoEncoderModes,
                         ::testing::Values(TModeCase{MPEGVideoEncoder_RateControlMode_CBR, false},
                                           TModeCase{MPEGVideoEncoder_RateControlMode_CBR, true},
                                           TModeCase{MPEGVideoEncoder_RateControlMode_VBR_2PASS, true},
                                           TModeCase{MPEGVideoEncoder_RateControlMode_VBR_Manual, false},
                                           TModeCase{MPEGVideoEncoder_RateControlMode_VBR_Auto, true},
                                           TModeCase{MPEGVideoEncoder_RateControlMode_CQ, false},
                                           TModeCase{MPEGVideoEncoder_RateControlMode_Realtime_CBR, true},
                                           TModeCase{MPEGVideoEncoder_RateControlMode_Realtime_CQ, false}));

TEST(VideoEncoder, CBRMeetsItsRateWithoutVBVErrors) {
    test::TScratchDir dir;
    struct TCase {
        TMPEGVideoEncoder_RateControlMode Mode;
        int Frames;
    } cases[] = {
        // Whole GOPs (148) and short last segments of two, three and one pictures.
        {MPEGVideoEncoder_RateControlMode_CBR, 148},
        {MPEGVideoEncoder_RateControlMode_CBR, 150},
        {MPEGVideoEncoder_RateControlMode_CBR, 151},
        {MPEGVideoEncoder_RateControlMode_CBR, 31},
        // Real time: a GOP cut short is not stuffed up to its full share.
        {MPEGVideoEncoder_RateControlMode_Realtime_CBR, 150},
        {MPEGVideoEncoder_RateControlMode_Realtime_CBR, 151},
    };
    for (const auto& c : cases) {
        auto p = BaseParams(false, c.Mode);
        p.BitRate = 1150000;
        p.VBVBufferSize = 40960;
        // Every case rewrites the same file, so it is decoded right after, before the next case
        // overwrites it.
        const TRun run = Encode(dir.Path() + "cbr.mpv", p, c.Frames, 0);
        // A 2 percent tolerance means the average must fall within 1,127,000..1,173,000 bit/s.
        EXPECT_NEAR(AverageRate(run), 1150000, 0.02 * 1150000) << c.Frames << " frames, mode " << int(c.Mode);
        EXPECT_FALSE(HasVBVError(run)) << c.Frames << " frames, mode " << int(c.Mode);
        ExpectCleanDecode(dir.Path() + "cbr.mpv");
    }
}

TEST(VideoEncoder, TwoPassMeetsItsAverage) {
    test::TScratchDir dir;
    // The maximum chosen by the encoder (1.5 x) and one far above the average.
    for (int maxRate : {0, 3600000}) {
        auto p = BaseParams(true, MPEGVideoEncoder_RateControlMode_VBR_2PASS);
        p.BitRate = 1200000;
        p.MaxBitRate = maxRate;
        const TRun run = Encode(dir.Path() + "2pass.mpv", p, 120, 0);
        // 3 percent of 1,200,000 allows 1,164,000..1,236,000 bit/s over the 120 frames.
        EXPECT_NEAR(AverageRate(run), 1200000, 0.03 * 1200000) << "max " << maxRate;
        ExpectCleanDecode(dir.Path() + "2pass.mpv");
    }
}

// A higher Quality must give strictly more bytes than the one before; previous starts at 0, so the
// first run only has to write something. MaxBitRate is lifted from the shared 2,500,000 to
// 20,000,000.
TEST(VideoEncoder, ConstantQualityOrdersSizes) {
    test::TScratchDir dir;
    int64_t previous = 0;
    for (double q : {10.0, 30.0, 50.0, 70.0}) {
        auto p = BaseParams(false, MPEGVideoEncoder_RateControlMode_CQ);
        p.MaxBitRate = 20000000;
        p.Quality = q;
        const TRun run = Encode(dir.Path() + "cq.mpv", p, 15, 0);
        EXPECT_GT(run.Bytes, previous) << "quality " << q;
        previous = run.Bytes;
        ExpectCleanDecode(dir.Path() + "cq.mpv");
    }
}

// The same 40 frames coded once with the defaults and once with two analysis threads and the
// encode pipeline must give byte-identical files.
TEST(VideoEncoder, PipelineThreadsGiveTheSameStream) {
    test::TScratchDir dir;
    auto p = BaseParams(true, MPEGVideoEncoder_RateControlMode_CBR);
    Encode(dir.Path() + "one.mpv", p, 40, 0);
    p.AnalysisThreadCount = 2;
    p.UseEncodePipeline = true;
    Encode(dir.Path() + "two.mpv", p, 40, 0);
    EXPECT_EQ(test::ReadWholeFile(dir.Path() + "one.mpv"), test::ReadWholeFile(dir.Path() + "two.mpv"));
    ExpectCleanDecode(dir.Path() + "two.mpv");
}

// Rebuilds the picture types in display order from the log: a line such as "Frame=  3 [P]" puts
// 'P' at index 3. Indexes with no matching line stay '?', so a missing line fails the comparison.
std::string Types(const TRun& run) {
    static const std::regex line(R"(Frame=\s*(\d+) \[([IPB])\])");
    std::string types(run.Pictures, '?');
    for (const auto& l : run.Log) {
        std::smatch m;
        if (std::regex_search(l, m, line)) types[std::stoi(m[1])] = m[2].str()[0];
    }
    return types;
}

TEST(VideoEncoder, GOPStructureInDisplayOrder) {
    test::TScratchDir dir;
    struct TCase {
        int I, P, B;
        bool Closed;
        const char* Types;
    } cases[] = {
        {1, 4, 2, false, "IBBPBBPBBPBBPBBIBBPBBP"},
        {1, 4, 2, true, "IBBPBBPBBPBBPIBBPBBPBP"},
        {1, 0, 2, false, "IIIIII"},
        {2, 1, 1, true, "IBPBIBPIBPBIBP"},
    };
    for (const auto& c : cases) {
        auto p = BaseParams(false, MPEGVideoEncoder_RateControlMode_CBR);
        p.GOP_I_FrameCount = c.I;
        p.GOP_P_FrameCount = c.P;
        p.GOP_B_FrameCount = c.B;
        p.GOP_BitStreamForEdit = c.Closed;
        const int n = static_cast<int>(std::string(c.Types).size());
        const TRun run = Encode(dir.Path() + "gop.mpv", p, n, 0);
        EXPECT_EQ(Types(run), c.Types) << c.I << " " << c.P << " " << c.B << " " << c.Closed;
        ExpectCleanDecode(dir.Path() + "gop.mpv");
    }
}

// BeginAnalysis on a CBR encoder must throw with this exact message; FAIL() is reached only if
// nothing is thrown. For two-pass, coding during analysis throws, a second EndAnalysis is
// accepted, and analysing after the end throws. Both encoders share one output.
TEST(VideoEncoder, AnalysisOrderIsChecked) {
    test::TScratchDir dir;
    TLargeFileStream out(dir.Path() + "x.mpv", 0xFFFF);
    TMPEGVideoEncoder cbr(&out, BaseParams(false, MPEGVideoEncoder_RateControlMode_CBR));
    EXPECT_FALSE(cbr.NeedsAnalysis());
    try {
        cbr.BeginAnalysis();
        FAIL();
    } catch (const EMPEGVideoEncoderError& e) {
        EXPECT_STREQ(e.what(), "An analysis step is not necessary");
    }
    TMPEGVideoEncoder vbr(&out, BaseParams(false, MPEGVideoEncoder_RateControlMode_VBR_2PASS));
    EXPECT_TRUE(vbr.NeedsAnalysis());
    vbr.BeginAnalysis();
    TFrameSource src;
    EXPECT_THROW(vbr.EncodePicture(src), EMPEGVideoEncoderError);
    vbr.EndAnalysis();
    vbr.EndAnalysis();
    EXPECT_THROW(vbr.AnalyzeFrame(src), EMPEGVideoEncoderError);
}

// Start then Finish with no pictures writes no bytes, a repeated Finish is accepted, and the
// second log line reports zero frames.
TEST(VideoEncoder, FinishWithoutPicturesLogsZero) {
    test::TScratchDir dir;
    TLargeFileStream out(dir.Path() + "x.mpv", 0xFFFF);
    TMPEGVideoEncoder enc(&out, BaseParams(false, MPEGVideoEncoder_RateControlMode_CBR));
    std::vector<std::string> log;
    enc.OnLog = [&](TMPEGBaseEncoder&, const std::string& t) { log.push_back(t); };
    enc.Start();
    enc.Finish();
    enc.Finish();
    EXPECT_EQ(out.GetSize(), 0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "Encoded frame count = 0");
}

} // namespace
} // namespace larkeen

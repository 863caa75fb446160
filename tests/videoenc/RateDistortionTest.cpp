// The rate-distortion tools of the Adaptive model: streams at every speed in
// both stream types decode cleanly to the encoder's own reconstruction, CBR
// still meets its rate, threads do not change the stream, and the Standard
// model writes exactly the bytes it wrote before those tools existed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "videoenc/VideoEncoderTestParams.h"

namespace larkeen {
namespace {

using test::TPlanarFrame;

// Fine texture panning under a moving square, with noise: every macroblock
// mode has a use and most blocks carry several levels.
void Paint(TMPEGVideoEncoder_YUVImage& image, int t) {
    const int w = image.Width(), h = image.Height();
    // The noise seed is fixed per frame, so repeated passes over frame t paint identical pixels.
    uint32_t seed = 4242u + static_cast<uint32_t>(t) * 2654435761u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The texture pans 2.5 pixels right and 0.75 down per frame.
            const double u = x + 2.5 * t, v = y + 0.75 * t;
            double value = 120 + 45 * std::sin(u / 5.0) * std::cos(v / 7.0) + 25 * std::sin((u + v) / 23.0) +
                           static_cast<int>((seed >> 16) % 13) - 6;
            // The 48-pixel square moves 4 across and 2 down per frame and wraps modulo width-48
            // and height-48, so it stays inside; this needs both sizes above 48.
            const int sx = (40 + 4 * t) % (w - 48), sy = (30 + 2 * t) % (h - 48);
            // The square holds 6-pixel stripes: x-sx = 7 gives 7/6 = 1, odd, so 230; x-sx = 3
            // gives 200.
            if (x >= sx && x < sx + 48 && y >= sy && y < sy + 48) value = 200 + ((x - sx) / 6 % 2) * 30;
            image.Y()[y * w + x] = static_cast<uint8_t>(std::clamp(value, 16.0, 235.0));
        }
    const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Cb spans about 78..178 and Cr 88..168; the casts truncate.
            image.Cb()[y * cw + x] = static_cast<uint8_t>(128 + 50 * std::sin((x + 1.25 * t) / 6.0));
            image.Cr()[y * cw + x] = static_cast<uint8_t>(128 + 40 * std::cos((y - 0.5 * t) / 5.0));
        }
}

struct TRun {
    std::vector<std::string> Log;
    std::vector<TPlanarFrame> Reconstructions; // display order
    int64_t Bytes = 0;
    double FrameRate = 0;
    int32_t Pictures = 0;
};

// The whole encode writes to the named file; TRun gathers the log, byte count, frame rate, picture
// count and, when asked, the pictures.
TRun Encode(const std::string& file, const TMPEGVideoEncoderParams& params, int frames, bool keepPictures) {
    TRun run;
    auto stream = std::make_unique<TLargeFileStream>(file, 0xFFFF);
    TMPEGVideoEncoder enc(stream.get(), params);
    // NotifyMode is 1 only when pictures are wanted; callbacks whose info carries no picture add
    // nothing.
    enc.NotifyMode = keepPictures ? 1 : 0;
    enc.OnLog = [&](TMPEGBaseEncoder&, const std::string& t) { run.Log.push_back(t); };
    enc.OnPictureEncoded = [&](TMPEGBaseVideoEncoder&, const TPictureEncodedInfo& info) {
        if (!info.Picture) return;
        // Copies row by row using the picture's own Width and ChromaWidth as the source row
        // length, and only the frame's width per row.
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
    };
    // The runner calls feed with true for an analysis pass and false for an encode pass; each pass
    // repaints the same frames, since Paint depends only on t.
    auto feed = [&](bool analysis) {
        for (int i = 0; i < frames; ++i) {
            TFrameSource src;
            src.Picture = enc.CreateImage();
            Paint(src.Picture, i);
            analysis ? enc.AnalyzeFrame(src) : enc.EncodePicture(src);
        }
    };
    test::RunEncoderPasses(enc, feed);
    run.FrameRate = static_cast<double>(enc.FrameRate());
    run.Pictures = enc.FrameCount();
    // Size of the written file while the stream is still open.
    run.Bytes = stream->GetSize();
    return run;
}

// Unlike the motion search test, a missing decoder is passed over silently and the picture count
// is not checked.
void ExpectCleanDecode(const std::string& file, const TMPEGVideoEncoderParams& p) {
    if (test::HaveFFmpeg()) {
        const auto d = test::DecodeWithFFmpeg(file, p.Width, p.Height, p.YUVFormat);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
    }
    if (test::HaveMpeg2dec()) {
        const auto d = test::DecodeWithMpeg2dec(file, p.Width, p.Height, p.YUVFormat);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
    }
}

uint64_t Fnv1a(const std::string& bytes) {
    // The pinned hashes were taken with this starting value, so changing it would change every
    // hash.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

const char* SpeedName(TMPEGVideoEncoder_MotionSearchSpeed s) {
    // Indexed by the enum value, so the speeds must be numbered 0..4 in this order.
    static const char* names[] = {"fast", "fastwide", "normal", "slow", "highcq"};
    return names[s];
}

struct TStreamCase {
    bool MPEG2;
    bool Interlace;
    TMPEGVideoEncoder_RateControlMode Mode;
    TMPEGVideoEncoder_MotionSearchSpeed Speed;
};

TMPEGVideoEncoderParams CaseParams(const TStreamCase& c, TMPEGVideoEncoder_RateModel model) {
    TMPEGVideoEncoderParams p = test::SmallVideoParams(c.MPEG2, c.Mode);
    p.Interlace = c.Interlace;
    p.MotionSearchSpeed = c.Speed;
    p.RateModel = model;
    // MPEG-1 cases get 1150000 bit/s with a 40960 VBV buffer, the Video-CD rate the CBR test
    // checks against.
    if (!c.MPEG2) {
        p.BitRate = 1150000;
        p.VBVBufferSize = 40960;
    }
    return p;
}

// Stream hashes written by the encoder before the rate-distortion tools:
// the Standard model must keep them byte for byte.
struct TPinnedCase {
    TStreamCase Case;
    uint64_t Hash;
};

// Ten cases: every speed for MPEG-1 CBR, plus MPEG-2 progressive and interlaced in CBR, two-pass
// VBR and CQ.
const TPinnedCase PinnedCases[] = {
    {{false, false, MPEGVideoEncoder_RateControlMode_CBR, MPEGVideoEncoder_MotionSearchSpeed_Fast},
     0xc96e5ffd3735ee4dull},
    {{false, false, MPEGVideoEncoder_RateControlMode_CBR, MPEGVideoEncoder_MotionSearchSpeed_FastWide},
     0x6498a03067b32b52ull},
    {{false, false, MPEGVideoEncoder_RateControlMode_CBR, MPEGVideoEncoder_MotionSearchSpeed_Normal},
     0x305ec5a4e4a9cf5full},
    {{false, false, MPEGVideoEncoder_RateControlMode_CBR, MPEGVideoEncoder_MotionSearchSpeed_Slow},
     0x26bef29eb95e80e5ull},
    {{false, false, MPEGVideoEncoder_RateControlMode_CBR, MPEGVideoEncoder_MotionSearchSpeed_HighCQ},
     0x708ba36a666e625dull},
    {{true, false, MPEGVideoEncoder_RateControlMode_VBR_2PASS, MPEGVideoEncoder_MotionSearchSpeed_Normal},
     0x9a119662be39cd61ull},
    {{true, false, MPEGVideoEncoder_RateControlMode_CBR, MPEGVideoEncoder_MotionSearchSpeed_Slow},
     0x96f65b131e5afc82ull},
    {{true, false, MPEGVideoEncoder_RateControlMode_CQ, MPEGVideoEncoder_MotionSearchSpeed_HighCQ},
     0x52a7c4b8d10d04c6ull},
    {{true, true, MPEGVideoEncoder_RateControlMode_CBR, MPEGVideoEncoder_MotionSearchSpeed_Normal},
     0xbbfe840cb210460full},
    {{true, true, MPEGVideoEncoder_RateControlMode_CQ, MPEGVideoEncoder_MotionSearchSpeed_Slow},
     0xc513113f21c5644dull},
};

TEST(RateDistortion, StandardStreamsKeepTheirBytes) {
    test::TScratchDir dir;
    for (const auto& pinned : PinnedCases) {
        const TStreamCase& c = pinned.Case;
        const auto p = CaseParams(c, MPEGVideoEncoder_RateModel_Standard);
        // Every case overwrites the same file, so the hash and decode must follow this case's
        // encode.
        const std::string file = dir.File("standard.mpv");
        // Twelve frames without keeping pictures.
        Encode(file, p, 12, false);
        const uint64_t hash = Fnv1a(test::ReadWholeFile(file));
        EXPECT_EQ(hash, pinned.Hash) << (c.MPEG2 ? "MPEG-2" : "MPEG-1") << (c.Interlace ? " interlaced" : "")
                                     << " mode " << int(c.Mode) << " speed " << SpeedName(c.Speed) << ": 0x"
                                     << std::hex << hash;
        ExpectCleanDecode(file, p);
    }
}

// Adaptive streams at every speed, progressive and interlaced, MPEG-1 and
// MPEG-2: both decoders read them without a complaint and produce exactly
// the pictures the encoder kept as references (the trellis levels go through
// the same inverse quantiser, mismatch control and oddification included).
TEST(RateDistortion, AdaptiveStreamsDecodeToTheirReconstruction) {
    test::TScratchDir dir;
    const TMPEGVideoEncoder_MotionSearchSpeed speeds[] = {
        MPEGVideoEncoder_MotionSearchSpeed_Fast, MPEGVideoEncoder_MotionSearchSpeed_FastWide,
        MPEGVideoEncoder_MotionSearchSpeed_Normal, MPEGVideoEncoder_MotionSearchSpeed_Slow,
        MPEGVideoEncoder_MotionSearchSpeed_HighCQ};
    for (const auto speed : speeds)
        for (const auto& [mpeg2, interlace] : {std::pair{false, false}, {true, false}, {true, true}}) {
            const TStreamCase c{mpeg2, interlace, MPEGVideoEncoder_RateControlMode_CBR, speed};
            const auto p = CaseParams(c, MPEGVideoEncoder_RateModel_Adaptive);
            const std::string file = dir.File("adaptive.mpv");
            const TRun run = Encode(file, p, 10, true);
            SCOPED_TRACE(std::string(mpeg2 ? "MPEG-2" : "MPEG-1") + (interlace ? " interlaced" : "") +
                         " speed " + SpeedName(speed));
            // One reconstruction per frame is needed before comparing with the decoded pictures.
            ASSERT_EQ(run.Reconstructions.size(), 10u);
            // A fatal failure inside the comparison ends the test here rather than running the
            // remaining cases.
            ASSERT_NO_FATAL_FAILURE(test::ExpectDecodesTo(file, run.Reconstructions, 1));
        }
}

// The quantiser that codes a picture's blocks fewer bits does not upset the
// rate: Video-CD CBR stays within 2 % of its rate without buffer messages.
TEST(RateDistortion, AdaptiveCBRMeetsItsRate) {
    test::TScratchDir dir;
    for (const auto speed :
         {MPEGVideoEncoder_MotionSearchSpeed_Slow, MPEGVideoEncoder_MotionSearchSpeed_HighCQ}) {
        const TStreamCase c{false, false, MPEGVideoEncoder_RateControlMode_CBR, speed};
        const auto p = CaseParams(c, MPEGVideoEncoder_RateModel_Adaptive);
        const std::string file = dir.File("cbr.mpv");
        const TRun run = Encode(file, p, 60, false);
        // Bits per picture times frame rate: 345000 bytes over 60 pictures at 25 fps give
        // 2760000/60*25 = 1150000 bit/s, with 23000 allowed either way.
        const double rate = run.Bytes * 8.0 / run.Pictures * run.FrameRate;
        EXPECT_NEAR(rate, p.BitRate, 0.02 * p.BitRate) << SpeedName(speed);
        // Any message about the video buffer in the encoder's log fails the case.
        EXPECT_FALSE(test::HasVBVMessage(run.Log)) << SpeedName(speed);
        ExpectCleanDecode(file, p);
    }
}

TEST(RateDistortion, AnalysisThreadsGiveTheSameAdaptiveStream) {
    test::TScratchDir dir;
    for (const bool mpeg2 : {false, true}) {
        // The stream-type flag also sets interlace, so the cases are progressive MPEG-1 and
        // interlaced MPEG-2.
        const TStreamCase c{mpeg2, mpeg2, MPEGVideoEncoder_RateControlMode_CBR,
                            MPEGVideoEncoder_MotionSearchSpeed_Slow};
        auto p = CaseParams(c, MPEGVideoEncoder_RateModel_Adaptive);
        p.AnalysisThreadCount = 1;
        Encode(dir.File("one.mpv"), p, 24, false);
        p.AnalysisThreadCount = 2;
        Encode(dir.File("two.mpv"), p, 24, false);
        // The two files are compared whole, byte for byte.
        EXPECT_EQ(test::ReadWholeFile(dir.File("one.mpv")), test::ReadWholeFile(dir.File("two.mpv")))
            << (mpeg2 ? "MPEG-2 interlaced" : "MPEG-1");
        ExpectCleanDecode(dir.File("two.mpv"), p);
    }
}

} // namespace
} // namespace larkeen

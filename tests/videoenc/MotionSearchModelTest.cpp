// The motion search by rate model: the Standard model keeps its streams byte
// for byte (checksums taken before the predictive search existed), and the
// Adaptive model's predictive search writes streams that decode cleanly at
// every speed, progressive and interlaced, the same with one or two analysis
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "MPEGEncoder/video/VideoEncoder.h"
#include "support/TestFiles.h"
#include "support/VectorStream.h"
#include "support/VideoDecodeCheck.h"
#include "videoenc/VideoEncoderTestParams.h"

namespace larkeen {
namespace {

// A textured picture panning diagonally by a few pixels a frame (faster than
// the fast searches reach in one step), with a little noise; the bottom field
// is sampled half a frame later so that field prediction has work.
void PaintPan(TMPEGVideoEncoder_YUVImage& image, int t) {
    // Every value depends only on the picture size and t, so each encode of the same frame sees
    // the same pixels.
    const int w = image.Width(), h = image.Height();
    // The noise seed is fixed per frame: t = 2 starts at 4242 + 15838 = 20080.
    uint32_t seed = 4242u + static_cast<uint32_t>(t) * 7919u;
    for (int y = 0; y < h; ++y) {
        // Odd rows, the bottom field, are sampled half a frame later than even rows.
        const double time = t + ((y & 1) ? 0.5 : 0.0);
        // For an odd row of frame 2, the time is 2.5, so the offsets are 13.75 pixels across and
        // 5.625 down.
        const double ox = 5.5 * time, oy = 2.25 * time;
        for (int x = 0; x < w; ++x) {
            // The generator steps once per luma pixel; its top two bits add 0 to 3 of noise.
            seed = seed * 1664525u + 1013904223u;
            const double u = x + ox, v = y + oy;
            const double value = 128 + 50 * std::sin(u * 0.11) * std::cos(v * 0.07) +
                                 30 * std::sin((u + 2 * v) * 0.031) + 12 * std::sin(u * 0.53 + v * 0.29) +
                                 double(seed >> 30);
            // Clamped to the video range 16..235 after truncation to int.
            image.Y()[y * w + x] = static_cast<uint8_t>(std::clamp(static_cast<int>(value), 16, 235));
        }
    }
    const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Chroma does not pan with the texture: Cb cycles 110..149 shifting 3 columns a frame,
            // and Cr cycles 140 down to 111 shifting one row a frame.
            image.Cb()[y * cw + x] = static_cast<uint8_t>(110 + (x + 3 * t) % 40);
            image.Cr()[y * cw + x] = static_cast<uint8_t>(140 - (y + t) % 30);
        }
}

struct TCase {
    const char* Name;
    bool Mpeg2;
    bool Interlace;
    TMPEGVideoEncoder_MotionSearchSpeed Speed;
};

// Every case is CBR from the small test parameters with GOP_P_FrameCount 3; only interlace, speed
// and rate model vary.
TMPEGVideoEncoderParams Params(const TCase& c, TMPEGVideoEncoder_RateModel model) {
    TMPEGVideoEncoderParams p = test::SmallVideoParams(c.Mpeg2, MPEGVideoEncoder_RateControlMode_CBR);
    p.Interlace = c.Interlace;
    p.MotionSearchSpeed = c.Speed;
    p.RateModel = model;
    p.GOP_P_FrameCount = 3;
    return p;
}

constexpr int kFrames = 13;

// The encoder is destroyed in the inner scope before the bytes are read, so the returned data is
// taken after the encoder is gone.
std::vector<uint8_t> Encode(const TMPEGVideoEncoderParams& params) {
    test::TVectorStream stream;
    {
        TMPEGVideoEncoder enc(&stream, params);
        enc.Start();
        for (int i = 0; i < kFrames; ++i) {
            TFrameSource src;
            src.Picture = enc.CreateImage();
            PaintPan(src.Picture, i);
            enc.EncodePicture(src);
        }
        enc.Finish();
    }
    return stream.Data();
}

uint64_t Checksum(const std::vector<uint8_t>& bytes) {
    // 64-bit FNV-1a with its usual offset basis and prime; the pinned sums below depend on this
    // exact function.
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Both decoders read every picture without a complaint.
void ExpectDecodes(const std::vector<uint8_t>& bytes, const TMPEGVideoEncoderParams& p) {
    // Each call gets its own scratch folder for the stream file.
    test::TScratchDir dir;
    const std::string file = dir.File("stream.m2v");
    test::WriteWholeFile(file, std::string(bytes.begin(), bytes.end()));
    // A missing decoder counts as a failure, and each decoder must give exactly kFrames pictures.
    if (test::HaveFFmpeg()) {
        const test::TDecodedVideo d = test::DecodeWithFFmpeg(file, p.Width, p.Height, 1);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
        EXPECT_EQ(d.Frames.size(), size_t(kFrames));
    } else {
        ADD_FAILURE() << "ffmpeg is missing (Debian package ffmpeg)";
    }
    if (test::HaveMpeg2dec()) {
        const test::TDecodedVideo d = test::DecodeWithMpeg2dec(file, p.Width, p.Height, 1);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
        EXPECT_EQ(d.Frames.size(), size_t(kFrames));
    } else {
        ADD_FAILURE() << "mpeg2dec is missing (Debian package mpeg2dec)";
    }
}

// Five Standard cases cover MPEG-1, MPEG-2 and interlaced MPEG-2 at several speeds, each checked
// against its pinned sum and then decoded.
TEST(MotionSearchModel, StandardStreamsAreUnchanged) {
    struct TPinned {
        TCase Case;
        uint64_t Sum;
    } pinned[] = {
        {{"MPEG1_Fast", false, false, MPEGVideoEncoder_MotionSearchSpeed_Fast}, 0x65573656b30473f0ull},
        {{"MPEG1_Normal", false, false, MPEGVideoEncoder_MotionSearchSpeed_Normal}, 0x9613e94b0fcfd4a8ull},
        {{"MPEG2_Slow", true, false, MPEGVideoEncoder_MotionSearchSpeed_Slow}, 0x1321c6d59527127eull},
        {{"MPEG2_Interlaced_Normal", true, true, MPEGVideoEncoder_MotionSearchSpeed_Normal},
         0x972007fe70cd507eull},
        {{"MPEG2_Interlaced_Fast", true, true, MPEGVideoEncoder_MotionSearchSpeed_Fast},
         0x4e07d34ca26aa405ull},
    };
    for (const TPinned& pin : pinned) {
        SCOPED_TRACE(pin.Case.Name);
        const TMPEGVideoEncoderParams p = Params(pin.Case, MPEGVideoEncoder_RateModel_Standard);
        const std::vector<uint8_t> bytes = Encode(p);
        // On mismatch the message carries the actual sum in hex and the stream size.
        EXPECT_EQ(Checksum(bytes), pin.Sum) << std::hex << Checksum(bytes) << std::dec << " " << bytes.size();
        ExpectDecodes(bytes, p);
    }
}

TEST(MotionSearchModel, AdaptiveStreamsDecodeAtEverySpeed) {
    const TMPEGVideoEncoder_MotionSearchSpeed speeds[] = {
        MPEGVideoEncoder_MotionSearchSpeed_Fast, MPEGVideoEncoder_MotionSearchSpeed_FastWide,
        MPEGVideoEncoder_MotionSearchSpeed_Normal, MPEGVideoEncoder_MotionSearchSpeed_Slow,
        MPEGVideoEncoder_MotionSearchSpeed_HighCQ};
    // Three stream kinds, MPEG-1, MPEG-2 and interlaced MPEG-2, times five speeds give fifteen
    // encodes.
    const std::pair<bool, bool> kinds[] = {{false, false}, {true, false}, {true, true}}; // MPEG-2, interlaced
    for (const auto& [mpeg2, interlace] : kinds)
        for (const auto speed : speeds) {
            const TCase c{"adaptive", mpeg2, interlace, speed};
            SCOPED_TRACE(testing::Message()
                         << "mpeg2 " << mpeg2 << " interlaced " << interlace << " speed " << int(speed));
            const TMPEGVideoEncoderParams p = Params(c, MPEGVideoEncoder_RateModel_Adaptive);
            const std::vector<uint8_t> bytes = Encode(p);
            // A stream of 1000 bytes or fewer ends the whole test at once.
            ASSERT_GT(bytes.size(), 1000u);
            // Not the Standard search's stream.
            EXPECT_NE(bytes, Encode(Params(c, MPEGVideoEncoder_RateModel_Standard)));
            ExpectDecodes(bytes, p);
        }
}

TEST(MotionSearchModel, AdaptiveStreamIsTheSameWithWorkerThreads) {
    // The co-located vectors come from pictures analysed before in the same
    // segment, whichever thread analyses it.
    for (const bool interlace : {false, true}) {
        SCOPED_TRACE(interlace ? "interlaced" : "progressive");
        TMPEGVideoEncoderParams p =
            Params({"threads", true, interlace, MPEGVideoEncoder_MotionSearchSpeed_Normal},
                   MPEGVideoEncoder_RateModel_Adaptive);
        // One thread sets the reference bytes; two threads, then two threads with the encode
        // pipeline on, must match them exactly.
        p.AnalysisThreadCount = 1;
        const std::vector<uint8_t> one = Encode(p);
        p.AnalysisThreadCount = 2;
        EXPECT_TRUE(Encode(p) == one);
        p.UseEncodePipeline = true;
        EXPECT_TRUE(Encode(p) == one);
    }
}

} // namespace
} // namespace larkeen

// The two rate models of the video encoder. Standard streams stay exactly what
// they were (their checksums are pinned), and Adaptive serves every
// rate-control mode with the same promises: clean decodes, rates on target,
// no VBV message, the same stream with any number of analysis threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/video/VideoEncoder.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "videoenc/VideoEncoderTestParams.h"

namespace larkeen {
namespace {

// A fine texture panning two pixels a frame, with a bright square moving
// against it and a little noise: every picture type has work to do.
void Paint(TMPEGVideoEncoder_YUVImage& image, int t) {
    const int w = image.Width(), h = image.Height();
    // The seed depends only on the frame index, so every run paints the same noise for frame t;
    // the pinned checksums below need this.
    uint32_t seed = 4242u + static_cast<uint32_t>(t) * 65537u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The seed advances once per luma sample, and seed >> 29 keeps its top three bits,
            // adding noise of 0 to 7.
            seed = seed * 1664525u + 1013904223u;
            const int u = x + 2 * t;
            // The u = x + 2t term makes the sine texture and the stepped term move two pixels per
            // frame; ((u / 3 + y / 5) % 4) * 6 adds 0, 6, 12 or 18.
            double value = 110 + 35 * std::sin(u / 5.0) * std::cos(y / 7.0) + ((u / 3 + y / 5) % 4) * 6 +
                           static_cast<int>(seed >> 29);
            // Precedence makes this 40 + (3 * t) % 200, so the square jumps back to the left every
            // 200/3 frames; for t = 70, sx = 40 + 10 = 50 and sy = 60 + 70 = 130.
            const int sx = 40 + 3 * t % 200, sy = 60 + t % 80;
            if (x >= sx && x < sx + 48 && y >= sy && y < sy + 48) value = 200 + (x - sx) % 7;
            // Clamping to 16..235 keeps luma inside the nominal video range after the noise and
            // the square are added.
            image.Y()[y * w + x] = static_cast<uint8_t>(std::clamp(value, 16.0, 235.0));
        }
    const int cw = image.ChromaWidth(), ch = image.ChromaHeight();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Chroma needs no clamp: 120 ± 30 and 130 ± 25 stay inside 0..255.
            image.Cb()[y * cw + x] = static_cast<uint8_t>(120 + 30 * std::sin((x + t) / 6.0));
            image.Cr()[y * cw + x] = static_cast<uint8_t>(130 + 25 * std::cos((y - t) / 8.0));
        }
}

// The result of one encode: the bytes written, every log line, and the picture count and frame
// rate the encoder reports after all passes.
struct TRun {
    std::vector<uint8_t> Bytes;
    std::vector<std::string> Log;
    int32_t Pictures = 0;
    double FrameRate = 0;
};

// Frames at which a manual-VBR section starts, with its kind and value.
struct TSectionStart {
    int Frame;
    uint8_t Kind;
    double Value;
};

// The inner block ends the encoder and the stream before the file is read back, so the bytes are
// read only after both objects are destroyed.
TRun Encode(const std::string& file, const TMPEGVideoEncoderParams& params, int frames,
            const std::vector<TSectionStart>& sections = {}) {
    TRun run;
    {
        TLargeFileStream stream(file, 0xFFFF);
        TMPEGVideoEncoder enc(&stream, params);
        // Log lines are kept so a test can look for a VBV message afterwards.
        enc.OnLog = [&](TMPEGBaseEncoder&, const std::string& t) { run.Log.push_back(t); };
        // Each call repaints frames 0 to frames-1 from scratch, so every pass driven by
        // RunEncoderPasses sees identical pictures, sections and forced types.
        auto feed = [&](bool analysis) {
            for (int i = 0; i < frames; ++i) {
                TFrameSource src;
                src.Picture = enc.CreateImage();
                Paint(src.Picture, i);
                // If two section entries named the same frame, the later entry's kind and value
                // would be the ones sent.
                for (const auto& s : sections)
                    if (s.Frame == i) {
                        src.NewSection = true;
                        src.SectionKind = s.Kind;
                        src.SectionValue = s.Value;
                    }
                // A forced I picture off the GOP rhythm.
                if (i == 23) {
                    src.Forced = true;
                    src.ForcedType = MPEGVideoPictureType_I;
                }
                // The flag chooses between the analysis pass and the coding pass for the same
                // source frame.
                analysis ? enc.AnalyzeFrame(src) : enc.EncodePicture(src);
            }
        };
        test::RunEncoderPasses(enc, feed);
        // Read while the encoder still exists, after all passes have run.
        run.Pictures = enc.FrameCount();
        run.FrameRate = static_cast<double>(enc.FrameRate());
    }
    const std::string bytes = test::ReadWholeFile(file);
    run.Bytes.assign(bytes.begin(), bytes.end());
    return run;
}

// Each decoder is optional: when one is absent a note is printed and that check passes; only the
// FFmpeg result is also checked for the picture count.
void ExpectCleanDecode(const std::string& file, int pictures) {
    if (test::HaveFFmpeg()) {
        const auto d = test::DecodeWithFFmpeg(file, 352, 240, 1);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
        EXPECT_EQ(static_cast<int>(d.Frames.size()), pictures);
    } else {
        std::printf("ffmpeg is not installed (Debian package ffmpeg): decode check skipped\n");
    }
    if (test::HaveMpeg2dec()) {
        const auto d = test::DecodeWithMpeg2dec(file, 352, 240, 1);
        EXPECT_TRUE(d.Ok) << d.Diagnostics;
    } else {
        std::printf("mpeg2dec is not installed (Debian package mpeg2dec): decode check skipped\n");
    }
}

// 64-bit FNV-1a over the stream bytes; an empty stream returns the starting offset unchanged.
uint64_t Checksum(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Bits per picture times pictures per second; for example, 359375 bytes over 75 pictures at 30 fps
// give 2875000 / 75 * 30 = 1150000 bit/s.
double AverageRate(const TRun& run) {
    return static_cast<double>(run.Bytes.size()) * 8.0 / run.Pictures * run.FrameRate;
}

struct TModeCase {
    const char* Name;
    bool MPEG2;
    TMPEGVideoEncoder_RateControlMode Mode;
    int64_t Rate;     // target average in bit/s, 0 for the quality modes
    double Tolerance; // of the average against the target
    std::vector<TSectionStart> Sections;
};

TMPEGVideoEncoderParams Params(const TModeCase& c, TMPEGVideoEncoder_RateModel model) {
    TMPEGVideoEncoderParams p = test::SmallVideoParams(c.MPEG2, c.Mode);
    p.RateModel = model;
    if (c.Mode == MPEGVideoEncoder_RateControlMode_CBR ||
        c.Mode == MPEGVideoEncoder_RateControlMode_Realtime_CBR) {
        p.BitRate = 1150000;
        p.VBVBufferSize = 40960;
    }
    if (c.Mode == MPEGVideoEncoder_RateControlMode_VBR_2PASS) {
        p.BitRate = 1200000;
        p.MaxBitRate = 0; // chosen by the encoder
    }
    return p;
}

// The order of these cases is the order of kStandardChecksums, so adding, removing or moving a
// case needs new checksums.
const std::vector<TModeCase>& ModeCases() {
    static const std::vector<TModeCase> cases = {
        {"CBR MPEG-1", false, MPEGVideoEncoder_RateControlMode_CBR, 1150000, 0.02, {}},
        {"CBR MPEG-2", true, MPEGVideoEncoder_RateControlMode_CBR, 1150000, 0.02, {}},
        {"2-pass", true, MPEGVideoEncoder_RateControlMode_VBR_2PASS, 1200000, 0.03, {}},
        {"manual VBR",
         false,
         MPEGVideoEncoder_RateControlMode_VBR_Manual,
         0,
         0,
         {{0, MPEGVideoSectionKind_BitRate, 1000000},
          {30, MPEGVideoSectionKind_Quality, 70},
          {50, MPEGVideoSectionKind_BitRate, 2000000}}},
        {"automatic VBR", true, MPEGVideoEncoder_RateControlMode_VBR_Auto, 0, 0, {}},
        {"CQ", false, MPEGVideoEncoder_RateControlMode_CQ, 0, 0, {}},
        {"real-time CBR", true, MPEGVideoEncoder_RateControlMode_Realtime_CBR, 1150000, 0.02, {}},
        {"real-time CQ", false, MPEGVideoEncoder_RateControlMode_Realtime_CQ, 0, 0, {}},
    };
    return cases;
}

// Checksums of the Standard model's streams of ModeCases() with 75 frames,
// taken before the Adaptive model was added: Standard must never move.
constexpr uint64_t kStandardChecksums[] = {
    0xda62bd893ab476dcull, 0x9b6c6cb74b4d319full, 0xc8222491ffb6de58ull, 0x404c2decd15ae234ull,
    0xb2d6df8506c66a34ull, 0x1c8ab6fc68f67ad7ull, 0x25ebddb164329954ull, 0x158f6b330a667ea0ull,
};

TEST(RateModel, StandardStreamsAreUnchanged) {
    test::TScratchDir dir;
    const auto& cases = ModeCases();
    // Ties the checksum table to the case list, so a mismatch fails before any index runs past the
    // table.
    ASSERT_EQ(cases.size(), std::size(kStandardChecksums));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        // Each case overwrites the same file, which is checksummed and decoded before the next
        // case writes it.
        const std::string file = dir.File("standard.mpv");
        const TRun run =
            Encode(file, Params(cases[i], MPEGVideoEncoder_RateModel_Standard), 75, cases[i].Sections);
        EXPECT_EQ(Checksum(run.Bytes), kStandardChecksums[i]);
        ExpectCleanDecode(file, 75);
    }
}

TEST(RateModel, AdaptiveServesEveryModeWithTheSamePromises) {
    test::TScratchDir dir;
    // Twice the frames of the checksum test, so the average rate has more pictures to settle on.
    constexpr int kFrames = 150;
    for (const auto& c : ModeCases()) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.File("adaptive.mpv");
        const TRun run = Encode(file, Params(c, MPEGVideoEncoder_RateModel_Adaptive), kFrames, c.Sections);
        ASSERT_EQ(run.Pictures, kFrames);
        EXPECT_FALSE(test::HasVBVMessage(run.Log));
        // Only modes with a target are checked; for CBR 1150000 with tolerance 0.02, any average
        // from 1127000 to 1173000 bit/s passes.
        if (c.Rate > 0) EXPECT_NEAR(AverageRate(run), c.Rate, c.Tolerance * c.Rate);
        ExpectCleanDecode(file, kFrames);
        // The Standard encode of the same input must differ, showing the Adaptive setting reaches
        // the encoder.
        const TRun standard = Encode(dir.File("standard.mpv"), Params(c, MPEGVideoEncoder_RateModel_Standard),
                                     kFrames, c.Sections);
        EXPECT_NE(Checksum(run.Bytes), Checksum(standard.Bytes)) << "the model changes nothing";
    }
}

TEST(RateModel, AdaptiveStreamsAreTheSameWithAnyAnalysisThreads) {
    test::TScratchDir dir;
    for (const auto& c : ModeCases()) {
        if (c.Mode == MPEGVideoEncoder_RateControlMode_Realtime_CBR ||
            c.Mode == MPEGVideoEncoder_RateControlMode_Realtime_CQ)
            continue; // the real-time modes code every picture as it comes, without threads
        SCOPED_TRACE(c.Name);
        // p is reused below; each inner iteration sets both thread fields, so no combination leaks
        // a setting from the previous one.
        TMPEGVideoEncoderParams p = Params(c, MPEGVideoEncoder_RateModel_Adaptive);
        const TRun single = Encode(dir.File("single.mpv"), p, 60, c.Sections);
        ExpectCleanDecode(dir.File("single.mpv"), 60);
        // Four combinations of analysis threads and encode pipeline, each compared with the stream
        // made with the Params defaults.
        for (int threads : {1, 2}) {
            for (bool pipeline : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << threads << " analysis threads, encode thread " << pipeline);
                p.AnalysisThreadCount = threads;
                p.UseEncodePipeline = pipeline;
                const TRun threaded = Encode(dir.File("threaded.mpv"), p, 60, c.Sections);
                // Byte-for-byte equality, not a checksum or a size.
                EXPECT_TRUE(threaded.Bytes == single.Bytes);
            }
        }
    }
}

} // namespace
} // namespace larkeen

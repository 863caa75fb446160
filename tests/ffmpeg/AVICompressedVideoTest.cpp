// Compressed AVI video through the built-in "AVI" reader and FFmpeg's
// decoders: frame n is the source's frame n in any order of reading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MediaMaker.h"
#include "source/avi/AVIDecodeOptions.h"
#include "source/plugin/CXReaders.h"
#include "support/CXPluginTestFile.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

using test::TMediaRecipe;

struct TVideoCase {
    const char* Name;
    const char* Encoder;
    TMediaRecipe Media;
    double MinPSNR;
};

std::vector<TVideoCase> VideoCases() {
    TMediaRecipe mjpeg;
    mjpeg.Codecs = {"-c:v", "mjpeg", "-q:v", "2"};
    // Each case names the ffmpeg encoder whose presence decides whether the case runs, plus the
    // minimum PSNR its frames must reach.
    TMediaRecipe mpeg4; // B-frames: the decoder holds pictures back
    mpeg4.Codecs = {"-c:v", "mpeg4", "-q:v", "2", "-bf", "2", "-g", "12"};
    TMediaRecipe h264;
    h264.Codecs = {"-c:v", "libx264", "-crf", "16", "-g", "15", "-bf", "3", "-pix_fmt", "yuv420p"};
    TMediaRecipe dv;
    dv.Width = 720;
    dv.Height = 480;
    dv.Frames = 16;
    dv.FrameRate = "30000/1001";
    // DV uses a fixed 720x480 size at a 30000/1001 frame rate with 4:1:1 chroma, and its PSNR
    // floor is lower (22).
    dv.Codecs = {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"};
    return {{"mjpeg", "mjpeg", mjpeg, 24},
            {"mpeg4", "mpeg4", mpeg4, 24},
            {"h264", "libx264", h264, 24},
            {"dv", "dvvideo", dv, 22}};
}

// The frame read is the source's frame n, clearly closer to it than to its
// neighbours.
void ExpectFrame(const std::vector<uint8_t>& image, int n, const TMediaRecipe& media, double minPSNR,
                 const char* name) {
    ASSERT_FALSE(image.empty()) << name << " frame " << n;
    // A frame passes when it is above the PSNR floor against its own source frame and at least 3
    // dB closer to it than to either neighbour.
    const double own = test::PSNR(image, test::SourceFrame(n, media.Width, media.Height));
    EXPECT_GT(own, minPSNR) << name << " frame " << n;
    for (int other : {n - 1, n + 1}) {
        // The first and last frames have only one neighbour to compare against.
        if (other < 0 || other >= media.Frames) continue;
        EXPECT_GT(own, test::PSNR(image, test::SourceFrame(other, media.Width, media.Height)) + 3)
            << name << " frame " << n << " looks like frame " << other;
    }
}

class AVICompressedVideoTest : public ::testing::TestWithParam<TVideoCase> {};

TEST_P(AVICompressedVideoTest, FrameNIsSourceFrameN) {
    const TVideoCase& c = GetParam();
    // The case is skipped, not failed, when the local ffmpeg cannot make this codec.
    if (!test::HaveFFmpegEncoder(c.Encoder)) GTEST_SKIP() << "ffmpeg has no encoder " << c.Encoder;
    test::TScratchDir dir;
    // MakeMedia reports failure as a non-empty message, so an empty string means the clip was
    // written.
    ASSERT_EQ(test::MakeMedia(dir.Path(), "clip.avi", c.Media), "");

    test::TCXPluginTestFile file(kCXPluginClass_AVI, dir.File("clip.avi"));
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.StreamFlags(), 1u);
    const TCX_StreamInfo info = file.StreamInfo(kCX_StreamType_Video);
    EXPECT_EQ(info.Length, static_cast<uint64_t>(c.Media.Frames));
    EXPECT_EQ(info.Width, static_cast<uint32_t>(c.Media.Width));
    EXPECT_EQ(info.Height, static_cast<uint32_t>(c.Media.Height));
    // Whatever the codec, frames are read back as 24-bit images.
    EXPECT_EQ(info.BitCount, 24u);

    const int last = c.Media.Frames - 1;
    // Jumps back and forth, to frames right after key frames and far from them.
    for (int n : {0, 1, 2, 3, last, last - 1, 7, 13, 12, 4, 14, last / 2, 0}) {
        ExpectFrame(file.ReadFrame(n), n, c.Media, c.MinPSNR, c.Name);
        // Bottom-up rows give the same picture.
        if (n == 7) ExpectFrame(file.ReadFrame(n, true), n, c.Media, c.MinPSNR, c.Name);
    }
    // In order, as an encode reads.
    for (int n = 0; n <= last; ++n) ExpectFrame(file.ReadFrame(n), n, c.Media, c.MinPSNR, c.Name);
    // Indexes past the end or below zero yield an empty frame instead of an error.
    EXPECT_TRUE(file.ReadFrame(c.Media.Frames).empty());
    EXPECT_TRUE(file.ReadFrame(-1).empty());
}

INSTANTIATE_TEST_SUITE_P(Codecs, AVICompressedVideoTest, ::testing::ValuesIn(VideoCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Replaces every "MJPG" in the file's headers by the code given.
void Relabel(const std::string& path, const char* code) {
    std::string bytes = test::ReadWholeFile(path);
    // Only bytes before the first "movi" are searched, so frame data stays untouched; if "movi" is
    // missing, find returns npos and the minimum clamps to the whole file.
    const size_t headers = std::min<size_t>(bytes.find("movi"), bytes.size());
    // The next search starts 4 bytes on, just past the code that was replaced.
    for (size_t at = bytes.find("MJPG"); at < headers; at = bytes.find("MJPG", at + 4))
        std::memcpy(&bytes[at], code, 4);
    test::WriteWholeFile(path, bytes);
}

TEST(AVIDecodeOptionsTest, SubstitutionPicksTheDecoder) {
    if (!test::HaveFFmpegEncoder("mjpeg")) GTEST_SKIP() << "ffmpeg has no encoder mjpeg";
    test::TScratchDir dir;
    TMediaRecipe media;
    media.Frames = 3;
    media.Codecs = {"-c:v", "mjpeg", "-q:v", "2"};
    ASSERT_EQ(test::MakeMedia(dir.Path(), "clip.avi", media), "");
    Relabel(dir.File("clip.avi"), "ZQZQ");
    {
        test::TCXPluginTestFile file(kCXPluginClass_AVI, dir.File("clip.avi"));
        EXPECT_FALSE(file.IsOpen()); // no decoder knows the code
    }
    const TAVIDecodeOptions saved = GetAVIDecodeOptions();
    TAVIDecodeOptions options = saved;
    // Once these entries are set, the relabelled file opens and decodes as MJPEG.
    options.Substitutions = {{"zqzq ", "MJPG", false}, {" ZQZQ", "MJPG", true}};
    SetAVIDecodeOptions(options);
    {
        test::TCXPluginTestFile file(kCXPluginClass_AVI, dir.File("clip.avi"));
        ASSERT_TRUE(file.IsOpen());
        ExpectFrame(file.ReadFrame(2), 2, media, 30, "substituted");
    }
    // The options are global, so the saved set is restored before later tests run.
    SetAVIDecodeOptions(saved);
}

TEST(AVIDecodeOptionsTest, DVConversionChoices) {
    if (!test::HaveFFmpegEncoder("dvvideo")) GTEST_SKIP() << "ffmpeg has no encoder dvvideo";
    test::TScratchDir dir;
    TMediaRecipe media;
    media.Width = 720;
    media.Height = 576;
    media.Frames = 2;
    media.Codecs = {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"};
    ASSERT_EQ(test::MakeMedia(dir.Path(), "dv.avi", media), "");
    const TAVIDecodeOptions saved = GetAVIDecodeOptions();
    // Each read sets the two DV options, opens the file afresh and reads frame 1 with the size
    // read option set to readFlag.
    auto read = [&](bool yuv, bool smooth, uint32_t readFlag) {
        TAVIDecodeOptions options = saved;
        options.DVCodecYUV = yuv;
        options.DVCodec411to444 = smooth;
        SetAVIDecodeOptions(options);
        test::TCXPluginTestFile file(kCXPluginClass_AVI, dir.File("dv.avi"));
        const TCX_ReadOption option{kCX_ReadOptionSize, readFlag, 0, 0};
        return file.ReadFrame(1, false, &option);
    };
    const auto studio = read(false, false, ~0u);
    const auto full = read(true, false, ~0u);
    const auto smooth = read(false, true, ~0u);
    // A read flag of 0 leaves the YUV read option off.
    const auto preview = read(true, false, 0);
    SetAVIDecodeOptions(saved);
    ASSERT_FALSE(studio.empty());
    // Studio range fits the source; taking it as full range flattens the
    // contrast by 219/255.
    EXPECT_GT(test::PSNR(studio, test::SourceFrame(1, media.Width, media.Height)), 24);
    auto spread = [](const std::vector<uint8_t>& image) {
        double sum = 0, squares = 0;
        for (uint8_t v : image) {
            sum += v;
            squares += double(v) * v;
        }
        const double mean = sum / image.size();
        // Standard deviation, computed as the square root of the mean of squares minus the squared
        // mean.
        return std::sqrt(squares / image.size() - mean * mean);
    };
    // Full-range decoding of studio-range data should shrink contrast to about 219 / 255 = 0.859
    // of the studio read, within 0.02.
    EXPECT_NEAR(spread(full) / spread(studio), 219.0 / 255, 0.02);
    EXPECT_NE(smooth, studio);
    // Smoothing 4:1:1 chroma up to 4:4:4 changes the bytes, but the picture stays within 30 dB of
    // the plain read.
    EXPECT_GT(test::PSNR(smooth, studio), 30);
    // Without the YUV read option the picture's own description applies.
    EXPECT_EQ(preview.size(), studio.size());
    EXPECT_GT(test::PSNR(preview, studio), 40);
}

} // namespace
} // namespace larkeen

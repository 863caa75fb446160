// The "DSHOW" reader on FFmpeg: MP4 and Matroska files with H.264 or MPEG-4
// video and AAC or MP3 sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MediaMaker.h"
#include "source/dshow/DSFilter.h"
#include "source/plugin/CXPluginList.h"
#include "source/plugin/CXReaders.h"
#include "support/CXPluginTestFile.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

// Name is both the output file name and, with its dot replaced, the test name; SetUp checks both
// encoders before making the file.
struct TContainerCase {
    const char* Name;
    const char* VideoEncoder;
    const char* AudioEncoder;
    std::vector<std::string> Codecs;
};

class DShowReaderTest : public ::testing::TestWithParam<TContainerCase> {
protected:
    // Each test gets its own scratch directory and a freshly made file, and GTEST_SKIP here keeps
    // the test body from running.
    void SetUp() override {
        const TContainerCase& c = GetParam();
        for (const char* encoder : {c.VideoEncoder, c.AudioEncoder})
            if (!test::HaveFFmpegEncoder(encoder)) GTEST_SKIP() << "ffmpeg has no encoder " << encoder;
        // Video keeps the recipe defaults: 50 frames of 176x144 at 25 per second, with two seconds
        // of sound beside them.
        media_.AudioSeconds = 2;
        media_.Codecs = c.Codecs;
        ASSERT_EQ(test::MakeMedia(dir_.Path(), c.Name, media_), "");
        path_ = dir_.File(c.Name);
        // Some muxers start the video a little after the sound.
        offset_ = test::VideoStartOffset(path_) * 25;
    }

    // The source frame shown at n / 25 seconds.
    int Shown(int64_t n) const {
        // Frame n shows source frame floor(n + 0.1 - offset_), where the 0.1 absorbs rounding in
        // the offset, and the clamp holds frames before the video starts on source frame 0 and
        // those past its end on the last one; with offset_ 1.0, n 0 gives floor(-0.9), clamped to
        // 0, n 1 gives 0, and n 50 gives 49.
        return static_cast<int>(std::clamp<double>(std::floor(n + 0.1 - offset_), 0, media_.Frames - 1));
    }

    std::vector<uint8_t> ReadFrame(TCXData_DShow& reader, int64_t n) {
        std::vector<uint8_t> image(static_cast<size_t>(media_.Width) * media_.Height * 3, 0x55);
        // Rows are packed 24-bit pixels, so the stride is width * 3; the buffer is filled with
        // 0x55 before each read.
        TCX_ReadVideo r{kCX_ReadVideoSize, n, image.data(), media_.Width * 3};
        const TCX_ReadOption option{kCX_ReadOptionSize, ~0u, 0, 0};
        // A failed read returns an empty vector, which the tests check for frames outside the
        // stream.
        if (!reader.ReadVideo(r, option)) return {};
        return image;
    }

    // The source frame the image is most like.
    int BestMatch(const std::vector<uint8_t>& image) {
        // best stays -1 when no frame scores above 0, as happens when the image size differs from
        // the source and PSNR returns 0.
        int best = -1;
        double bestPSNR = 0;
        for (int k = 0; k < media_.Frames; ++k) {
            const double p = test::PSNR(image, test::SourceFrame(k, media_.Width, media_.Height));
            if (p > bestPSNR) {
                bestPSNR = p;
                best = k;
            }
        }
        // The winner must also be close: above 22 dB, so a damaged image fails here even though
        // some frame scores highest.
        EXPECT_GT(bestPSNR, 22);
        return best;
    }

    std::vector<int16_t> ReadSound(TCXData_DShow& reader, int64_t start, uint32_t count,
                                   uint32_t bufferFrames, uint32_t& read) {
        // Eight extra values past bufferFrames * 2, all prefilled with 0x7777, act as a guard; the
        // check below requires every value past read * 2 to stay 0x7777.
        std::vector<int16_t> samples(bufferFrames * 2 + 8, 0x7777);
        // The buffer size is given in bytes, 4 per two-channel 16-bit frame.
        TCX_ReadAudio r{kCX_ReadAudioSize, start, count, 0, bufferFrames * 4, samples.data()};
        EXPECT_TRUE(reader.ReadAudio(r));
        read = r.Read;
        // Nothing beyond what was delivered is touched.
        for (size_t i = read * 2; i < samples.size(); ++i) EXPECT_EQ(samples[i], 0x7777) << i;
        samples.resize(read * 2);
        return samples;
    }

    test::TScratchDir dir_;
    test::TMediaRecipe media_;
    std::string path_;
    // Video start in frames: the seconds from VideoStartOffset times 25, so 0.04 s becomes 1.0.
    double offset_ = 0; // frames
};

TEST_P(DShowReaderTest, FramesInOrderAndAfterJumps) {
    TCXData_DShow reader(path_);
    ASSERT_EQ(reader.StreamFlags(), 3u);
    TCX_StreamInfo info{};
    reader.GetStreamInfo(kCX_StreamType_Video, info);
    // Length covers the offset plus 50 frames, rounded up after a 0.1 allowance: offset 0 gives
    // 50, offset 1.5 gives ceil(51.4) = 52.
    EXPECT_EQ(info.Length, static_cast<uint64_t>(std::ceil(offset_ + 50 - 0.1)));
    EXPECT_EQ(static_cast<double>(info.Rate) / info.Scale, 25.0);
    EXPECT_EQ(info.Width, 176u);
    EXPECT_EQ(info.Height, 144u);
    EXPECT_EQ(info.BitCount, 24u);
    const int64_t frames = static_cast<int64_t>(info.Length);

    // Reading every frame in order must never need a seek.
    for (int64_t n = 0; n < frames; ++n) ASSERT_EQ(BestMatch(ReadFrame(reader, n)), Shown(n)) << n;
    EXPECT_EQ(reader.SeekCount(kCX_StreamType_Video), 0);

    // After frame 5 (6 queued next) frame 12 is reached by reading on, 27 by a seek.
    ReadFrame(reader, 0);
    // Going back to frame 0 may itself seek, so the count is taken afterwards and the jumps below
    // are counted from it.
    const int64_t seeks = reader.SeekCount(kCX_StreamType_Video);
    EXPECT_EQ(BestMatch(ReadFrame(reader, 5)), Shown(5));
    EXPECT_EQ(BestMatch(ReadFrame(reader, 12)), Shown(12));
    EXPECT_EQ(reader.SeekCount(kCX_StreamType_Video), seeks);
    EXPECT_EQ(BestMatch(ReadFrame(reader, 27)), Shown(27));
    EXPECT_EQ(reader.SeekCount(kCX_StreamType_Video), seeks + 1);
    // One back seeks too.
    EXPECT_EQ(BestMatch(ReadFrame(reader, 26)), Shown(26));
    EXPECT_EQ(reader.SeekCount(kCX_StreamType_Video), seeks + 2);
    // Mixed jumps, to the last frame, back near the start, one frame back and forward again, must
    // all land on the right picture.
    for (int64_t n : {frames - 1, int64_t{3}, int64_t{31}, int64_t{30}, int64_t{44}, int64_t{0}})
        EXPECT_EQ(BestMatch(ReadFrame(reader, n)), Shown(n)) << n;
    // One past the last frame and -1 both fail.
    EXPECT_TRUE(ReadFrame(reader, frames).empty());
    EXPECT_TRUE(ReadFrame(reader, -1).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, DShowReaderTest,
    ::testing::Values(TContainerCase{"h264_aac.mp4",
                                     "libx264",
                                     "aac",
                                     {"-c:v", "libx264", "-crf", "16", "-g", "12", "-bf", "2", "-pix_fmt",
                                      "yuv420p", "-c:a", "aac", "-b:a", "192k"}},
                      TContainerCase{"mpeg4_mp3.mkv",
                                     "mpeg4",
                                     "libmp3lame",
                                     {"-c:v", "mpeg4", "-q:v", "2", "-bf", "2", "-g", "12", "-c:a",
                                      "libmp3lame", "-b:a", "192k"}},
                      TContainerCase{"h264_mp3.mkv",
                                     "libx264",
                                     "libmp3lame",
                                     {"-c:v", "libx264", "-crf", "16", "-g", "12", "-pix_fmt", "yuv420p",
                                      "-c:a", "libmp3lame", "-b:a", "192k"}},
                      TContainerCase{"mpeg4_aac.mp4",
                                     "mpeg4",
                                     "aac",
                                     {"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", "-b:a", "192k"}}),
    [](const auto& info) {
        std::string name = info.param.Name;
        // Test names may not contain a dot, so "h264_aac.mp4" becomes "h264_aac_mp4".
        name[name.find('.')] = '_';
        return name;
    });

TEST(DShowReaderVFRTest, FrameNIsThePictureShownAtNOverRate) {
    if (!test::HaveFFmpegEncoder("mpeg4")) GTEST_SKIP() << "ffmpeg has no encoder mpeg4";
    test::TScratchDir dir;
    test::TMediaRecipe media;
    // Every third frame dropped, the others keep their times.
    media.Codecs = {"-vf", "select='not(eq(mod(n\\,3)\\,1))'", "-vsync", "vfr", "-c:v", "mpeg4", "-q:v", "2"};
    ASSERT_EQ(test::MakeMedia(dir.Path(), "vfr.mkv", media), "");
    TCXData_DShow reader(dir.File("vfr.mkv"));
    TCX_StreamInfo info{};
    reader.GetStreamInfo(kCX_StreamType_Video, info);
    ASSERT_GT(info.Rate, 0u);
    const double rate = static_cast<double>(info.Rate) / info.Scale;
    // The expected picture depends only on the time n / rate, so this works whatever nominal rate
    // the reader reports.
    for (int64_t n = 0; n < static_cast<int64_t>(info.Length); ++n) {
        const double t = n / rate;
        int expected = 0; // the last frame kept whose time has come
        // Kept frames are those with k % 3 != 1, shown from k / 25 seconds; at a rate of 25, n 1
        // (t 0.04) expects 0 because frame 1 was dropped, and n 2 expects 2.
        for (int k = 0; k < media.Frames; ++k)
            if (k % 3 != 1 && k / 25.0 <= t + 1e-6) expected = k;
        std::vector<uint8_t> image(176 * 144 * 3);
        TCX_ReadVideo r{kCX_ReadVideoSize, n, image.data(), 176 * 3};
        ASSERT_TRUE(reader.ReadVideo(r, TCX_ReadOption{kCX_ReadOptionSize, ~0u, 0, 0}));
        const double own = test::PSNR(image, test::SourceFrame(expected, 176, 144));
        EXPECT_GT(own, 22) << "frame " << n << " should show source frame " << expected;
    }
}

TEST(DShowReaderPluginTest, RegisteredBelowTheBuiltInReaders) {
    auto list = TCXPluginList::Create({});
    RegisterBuiltInFileReaders(*list);
    const TCXPluginListItemRef item = list->FindByKeyName("DSHOW");
    ASSERT_TRUE(item);
    // With priority -2 the reader sorts after the built-in readers, as the last item of the sorted
    // list shows.
    EXPECT_EQ(item->Priority(), -2);
    ASSERT_TRUE(item->IsUsable());
    const TCX_PluginInfo info = item->GetInfo();
    EXPECT_STREQ(info.PluginName, "DirectShow multimedia file reader");
    EXPECT_EQ(info.StreamTypes, 3u);
    const std::string types = info.FileType;
    // The file type list must stay under 256 characters and still name each of the common
    // extensions below.
    EXPECT_LT(types.size(), 256u);
    for (const char* ext : {"*.avi", "*.mpg", "*.mp4", "*.mkv", "*.mov"})
        EXPECT_NE(types.find(ext), std::string::npos) << types;
    // Last in the priority order.
    EXPECT_EQ(list->SortedItems(list->Count() - 1)->KeyName(), "DSHOW");

    test::TScratchDir dir;
    const std::string junk = dir.File("junk.mp4");
    // 5000 'x' bytes are no media file: the list throws ECXFileError, and opening through the
    // reader directly leaves it unopened.
    test::WriteWholeFile(junk, std::string(5000, 'x'));
    EXPECT_THROW(list->OpenMedia(junk, kCX_StreamType_Both), ECXFileError);
    test::TCXPluginTestFile file(kCXPluginClass_DShow, junk);
    EXPECT_FALSE(file.IsOpen());
}

TEST(DShowReaderPluginTest, OpensWhatTheAVIReaderCannot) {
    if (!test::HaveFFmpegEncoder("mpeg4")) GTEST_SKIP() << "ffmpeg has no encoder mpeg4";
    test::TScratchDir dir;
    test::TMediaRecipe media;
    media.Codecs = {"-c:v", "mpeg4", "-q:v", "2"};
    ASSERT_EQ(test::MakeMedia(dir.Path(), "clip.mkv", media), "");
    auto list = TCXPluginList::Create({});
    RegisterBuiltInFileReaders(*list);
    // The Matroska clip must fall through to DSHOW, and its 50 frames must all be counted.
    TCXFileRef file = list->OpenMedia(dir.File("clip.mkv"), kCX_StreamType_Video);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Item().KeyName(), "DSHOW");
    EXPECT_EQ(file->VideoInfo().Length, 50u);
    list->ReleaseMedia(file);
}

} // namespace
} // namespace larkeen

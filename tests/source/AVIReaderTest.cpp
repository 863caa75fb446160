/*
 * Tests the AVI reader plugin class end to end: each test writes a small AVI file into a scratch
 * directory with the test writer, opens it through the plugin test wrapper or the plugin list, and
 * checks stream info, frames and audio samples against the same generators that built the file.
 * The video test is parameterized over six pixel layouts and compares RGB frames byte for byte and
 * YUV frames against a grey derived from luma. Other tests check the plugin's info and function
 * records, refusal of bad handles and request records, dropped and short frames, streams the
 * reader cannot decode, and opening through the plugin list with its built-in readers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "source/plugin/CXPluginList.h"
#include "source/plugin/CXReaders.h"
#include "source/wave/WaveFormat.h"
#include "support/AVIWriter.h"
#include "support/CXPluginTestFile.h"
#include "support/MediaTestFiles.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

using test::TCXPluginTestFile;
using test::TestFourCC;

constexpr int kWidth = 6; // 18 bytes a 24-bit row: stored rows are padded to 20
constexpr int kHeight = 4;
// Five frames at 30000/1001 fps; the audio track adds 735 samples per frame, since 22050 / 30 =
// 735.
constexpr int kFrames = 5;

// Builds the image the reader should deliver: 24-bit, top row first, rows packed with no padding,
// so 6 * 3 * 4 = 72 bytes, with pixel (x, y) at byte (y * kWidth + x) * 3.
std::vector<uint8_t> ExpectedFrame(int frame) {
    std::vector<uint8_t> image(kWidth * 3 * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) test::TestPixel(frame, x, y, &image[(y * kWidth + x) * 3]);
    return image;
}

// Grey from studio-range luma, to within one step.
void ExpectGreyFrame(const std::vector<uint8_t>& image, int frame) {
    ASSERT_EQ(image.size(), static_cast<size_t>(kWidth * 3 * kHeight));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Maps studio luma 16..235 onto 0..255; for example luma 16 gives 0 and luma 235 gives
            // 255, and the min caps anything above 235.
            const double grey = (test::GreyYUVLuma(frame, x, y) - 16) * 255.0 / 219.0;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(image[(y * kWidth + x) * 3 + c], std::min(grey, 255.0), 1.0)
                    << "pixel " << x << "," << y << " frame " << frame;
        }
}

// One enumerator per source pixel layout under test; each picks both the stream header and the
// frame generator in MakeVideoFile.
enum class TVideoKind { RGB24, RGB24TopDown, RGB32, Bitfields, YUY2, UYVY };

// Name becomes the gtest parameter suffix, so it must be a valid test name.
struct TVideoCase {
    const char* Name;
    TVideoKind Kind;
};

// Returns the bytes of a complete AVI file: stream 0 is video at 30000/1001, optional stream 1 is
// 16-bit stereo PCM at 22050 Hz, and each frame's video chunk is followed by its audio chunk.
std::string MakeVideoFile(TVideoKind kind, bool withAudio = true) {
    test::TTestAVIWriter w;
    switch (kind) {
    case TVideoKind::RGB24:
        w.AddStream(test::MakeVideoStream(kWidth, kHeight, 24, 0, 30000, 1001));
        break;
    case TVideoKind::RGB24TopDown:
        // The negative height goes to both the stream header and the frame generator, so the
        // stored rows run top row first.
        w.AddStream(test::MakeVideoStream(kWidth, -kHeight, 24, 0, 30000, 1001));
        break;
    case TVideoKind::RGB32:
        w.AddStream(test::MakeVideoStream(kWidth, kHeight, 32, 0, 30000, 1001));
        break;
    // The bitfields helper takes no rate, so rate and scale are set on the returned stream to
    // match the other kinds.
    case TVideoKind::Bitfields: {
        auto s = test::MakeBitfieldsVideoStream(kWidth, kHeight);
        s.Rate = 30000;
        s.Scale = 1001;
        w.AddStream(s);
        break;
    }
    case TVideoKind::YUY2:
        w.AddStream(test::MakeVideoStream(kWidth, kHeight, 16, TestFourCC("YUY2"), 30000, 1001));
        break;
    case TVideoKind::UYVY:
        w.AddStream(test::MakeVideoStream(kWidth, kHeight, 16, TestFourCC("UYVY"), 30000, 1001));
        break;
    }
    if (withAudio) w.AddStream(test::MakePCMAudioStream(2, 22050, 16));
    int64_t sample = 0;
    for (int f = 0; f < kFrames; ++f) {
        switch (kind) {
        case TVideoKind::RGB24:
            w.AddChunk(0, test::MakeRGBFrame(f, kWidth, kHeight, 3));
            break;
        case TVideoKind::RGB24TopDown:
            w.AddChunk(0, test::MakeRGBFrame(f, kWidth, -kHeight, 3));
            break;
        case TVideoKind::RGB32:
        // Both 32-bit kinds store four bytes per pixel, so they share the frame generator.
        case TVideoKind::Bitfields:
            w.AddChunk(0, test::MakeRGBFrame(f, kWidth, kHeight, 4));
            break;
        case TVideoKind::YUY2:
        case TVideoKind::UYVY:
            // The last argument selects UYVY byte order; YUY2 and UYVY frames are grey, which is
            // why they are checked with ExpectGreyFrame.
            w.AddChunk(0, test::MakeGreyYUVFrame(f, kWidth, kHeight, kind == TVideoKind::UYVY));
            break;
        }
        if (withAudio) {
            // 4 bytes per sample frame (2 channels of 16 bits); carrying `sample` across chunks
            // makes the whole track one continuous sequence that AudioIsPassedThrough can
            // regenerate from any start.
            w.AddChunk(1, test::MakeTestSamples(735, 4, sample));
            sample += 735;
        }
    }
    return w.Finish();
}

class AVIReaderVideoTest : public ::testing::TestWithParam<TVideoCase> {};

TEST_P(AVIReaderVideoTest, DeliversFramesTopRowFirst) {
    const TVideoKind kind = GetParam().Kind;
    test::TScratchDir dir;
    const std::string path = dir.File("v.avi");
    test::WriteWholeFile(path, MakeVideoFile(kind));
    TCXPluginTestFile file(kCXPluginClass_AVI, path);
    ASSERT_TRUE(file.IsOpen());
    // 3 means both a video and an audio stream, as MakeVideoFile adds audio by default.
    EXPECT_EQ(file.StreamFlags(), 3u);
    const TCX_StreamInfo info = file.StreamInfo(kCX_StreamType_Video);
    EXPECT_EQ(info.Length, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(info.Rate, 30000u);
    EXPECT_EQ(info.Scale, 1001u);
    EXPECT_EQ(info.Width, static_cast<uint32_t>(kWidth));
    EXPECT_EQ(info.Height, static_cast<uint32_t>(kHeight));
    // Every kind, including 32-bit, bitfields and YUV sources, is expected to come out as 24-bit.
    EXPECT_EQ(info.BitCount, 24u);

    // Passed only on the bottom-up reads, so both the plain and the option-carrying read paths are
    // covered.
    const TCX_ReadOption yuvWanted{kCX_ReadOptionSize, 0xFFFFFFFF, 1, 7};
    // Out of order and with a repeat, so the reader has to seek back and can serve the same frame
    // twice.
    for (const int frame : {3, 0, 4, 4, 1}) {
        for (const bool bottomUp : {false, true}) {
            // Either way the result is compared with the top-row-first image, so the bottomUp
            // argument must not change what the caller gets.
            const auto image = file.ReadFrame(frame, bottomUp, bottomUp ? &yuvWanted : nullptr);
            if (kind == TVideoKind::YUY2 || kind == TVideoKind::UYVY)
                ExpectGreyFrame(image, frame);
            else
                EXPECT_EQ(image, ExpectedFrame(frame)) << "frame " << frame;
        }
    }
    // One past the last frame and a negative index both give an empty image instead of a failure
    // the test would assert on.
    EXPECT_TRUE(file.ReadFrame(kFrames).empty());
    EXPECT_TRUE(file.ReadFrame(-1).empty());
}

// The lambda names each instance after its case, giving e.g.
// Formats/AVIReaderVideoTest.DeliversFramesTopRowFirst/RGB24.
INSTANTIATE_TEST_SUITE_P(Formats, AVIReaderVideoTest,
                         ::testing::Values(TVideoCase{"RGB24", TVideoKind::RGB24},
                                           TVideoCase{"RGB24TopDown", TVideoKind::RGB24TopDown},
                                           TVideoCase{"RGB32", TVideoKind::RGB32},
                                           TVideoCase{"Bitfields", TVideoKind::Bitfields},
                                           TVideoCase{"YUY2", TVideoKind::YUY2},
                                           TVideoCase{"UYVY", TVideoKind::UYVY}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(AVIReaderTest, PluginRecords) {
    TCX_PluginInfo info{};
    info.Size = kCX_PluginInfoSize;
    ASSERT_EQ(kCXPluginClass_AVI.GetPluginInfo(&info), kCX_S_OK);
    EXPECT_STREQ(info.PluginName, "AVI2 (OpenDML) file reader");
    EXPECT_STREQ(info.FileType, "AVI file (*.avi)|*.avi");
    EXPECT_EQ(info.StreamTypes, 3u);
    EXPECT_EQ(info.InterfaceVersion, 2u);
    EXPECT_EQ(info.PluginVersion, 1u);
    EXPECT_STREQ(kCXPluginClass_AVI.KeyName, "AVI");
    EXPECT_EQ(kCXPluginClass_AVI.DefaultPriority, 0);

    // The info record must carry exactly kCX_PluginInfoSize; one byte short fails, as does a null
    // pointer.
    info.Size = kCX_PluginInfoSize - 1;
    EXPECT_EQ(kCXPluginClass_AVI.GetPluginInfo(&info), kCX_E_FAIL);
    EXPECT_EQ(kCXPluginClass_AVI.GetPluginInfo(nullptr), kCX_E_FAIL);
    TCX_PluginFunc func{};
    // A function table larger than expected is refused as well, so the size has to match exactly.
    func.Size = kCX_PluginFuncSize + 8;
    EXPECT_EQ(kCXPluginClass_AVI.GetPluginFunc(&func), kCX_E_FAIL);

    // The extended table answers the read and the five table functions.
    func.Size = kCX_PluginFuncSize;
    ASSERT_EQ(kCXPluginClass_AVI.GetPluginFunc(&func), kCX_S_OK);
    // The extended lookup returns the same entry points as the plain records; index 3 has no entry
    // and gives null.
    const auto ex = kCXPluginClass_AVI.GetPluginFuncEx;
    EXPECT_NE(ex(kCX_FuncEx_ReadDataEx), nullptr);
    EXPECT_EQ(ex(kCX_FuncEx_GetPluginInfo), reinterpret_cast<TCX_Proc>(kCXPluginClass_AVI.GetPluginInfo));
    EXPECT_EQ(ex(kCX_FuncEx_OpenFile), reinterpret_cast<TCX_Proc>(func.OpenFile));
    EXPECT_EQ(ex(kCX_FuncEx_ReadData), reinterpret_cast<TCX_Proc>(func.ReadData));
    EXPECT_EQ(ex(3), nullptr);

    // Handles that were never given out, or were closed, are refused.
    TCX_FileInfo fileInfo{kCX_FileInfoSize, 0};
    EXPECT_EQ(func.GetFileInfo(0, &fileInfo), kCX_E_FAIL);
    EXPECT_EQ(func.GetFileInfo(12345, &fileInfo), kCX_E_FAIL);
    EXPECT_EQ(func.CloseFile(12345), kCX_E_FAIL);
    TCX_Handle h = 0;
    EXPECT_EQ(func.OpenFile(nullptr, &h), kCX_E_FAIL);
    // A failed open must leave the handle untouched at 0.
    EXPECT_EQ(func.OpenFile("/nonexistent/x.avi", &h), kCX_E_FAIL);
    EXPECT_EQ(h, 0u);
}

TEST(AVIReaderTest, AudioIsPassedThrough) {
    test::TScratchDir dir;
    const std::string path = dir.File("a.avi");
    test::WriteWholeFile(path, MakeVideoFile(TVideoKind::RGB24));
    TCXPluginTestFile file(kCXPluginClass_AVI, path);
    ASSERT_TRUE(file.IsOpen());
    const TCX_StreamInfo info = file.StreamInfo(kCX_StreamType_Audio);
    // 735 samples in each of 5 chunks: 3675 samples.
    const int64_t total = 735 * kFrames;
    EXPECT_EQ(info.Length, static_cast<uint64_t>(total));
    EXPECT_EQ(info.Rate, 22050u);
    EXPECT_EQ(info.Scale, 1u);
    EXPECT_EQ(info.Channels, 2u);
    EXPECT_EQ(info.BitsPerSample, 16u);
    EXPECT_EQ(info.BlockAlign, 4u);

    std::vector<uint8_t> buffer(4000 * 4);
    uint32_t read = 0;
    // Starts mid-track, at zero and near the end; at total - 100 = 3575 only 100 samples remain,
    // so `read` drops below the 4000 asked for.
    for (const int64_t start : {int64_t{1000}, int64_t{0}, total - 100}) {
        ASSERT_EQ(file.ReadAudio(start, 4000, buffer, read), kCX_S_OK);
        ASSERT_EQ(read, static_cast<uint32_t>(std::min<int64_t>(4000, total - start)));
        // Regenerating from `start` checks that the samples come from the right position, not just
        // that enough were returned.
        const auto expected = test::MakeTestSamples(read, 4, start);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << "start " << start;
    }
    // Starting exactly at the end fails and reports nothing read.
    EXPECT_EQ(file.ReadAudio(total, 10, buffer, read), kCX_E_FAIL);
    EXPECT_EQ(read, 0u);

    // Request records: too large refused; a smaller one without the buffer pointer too.
    TCX_ReadAudio r{};
    r.Size = kCX_ReadAudioSize + 4;
    r.Count = 10;
    r.BufferSize = static_cast<uint32_t>(buffer.size());
    r.Buffer = buffer.data();
    EXPECT_EQ(file.Func().ReadData(file.Handle(), kCX_StreamType_Audio, &r), kCX_E_FAIL);
    r.Size = 20;
    EXPECT_EQ(file.Func().ReadData(file.Handle(), kCX_StreamType_Audio, &r), kCX_E_FAIL);
    // 4 is neither the video nor the audio stream type, so the read is refused.
    EXPECT_EQ(file.Func().ReadData(file.Handle(), 4, &r), kCX_E_FAIL);

    TCX_ReadVideo v{};
    v.Size = kCX_ReadVideoSize;
    v.Buffer = buffer.data();
    v.Pitch = 0; // a pitch of 0 is refused
    EXPECT_EQ(file.Func().ReadData(file.Handle(), kCX_StreamType_Video, &v), kCX_E_FAIL);
    v.Pitch = kWidth * 3 - 1; // rows that would overlap
    EXPECT_EQ(file.Func().ReadData(file.Handle(), kCX_StreamType_Video, &v), kCX_E_FAIL);
    v.Pitch = kWidth * 3;
    // With a valid pitch, a video record larger than expected is still refused.
    v.Size = kCX_ReadVideoSize + 1;
    EXPECT_EQ(file.Func().ReadData(file.Handle(), kCX_StreamType_Video, &v), kCX_E_FAIL);
}

// An empty chunk stands for a dropped frame and is read as the frame before it; a chunk too short
// to hold a frame gives an empty read instead.
TEST(AVIReaderTest, DroppedFrameShowsThePreviousOne) {
    test::TTestAVIWriter w;
    w.AddStream(test::MakeVideoStream(kWidth, kHeight, 24, 0));
    w.AddChunk(0, test::MakeRGBFrame(0, kWidth, kHeight, 3));
    w.AddChunk(0, {});
    w.AddChunk(0, test::MakeRGBFrame(2, kWidth, kHeight, 3));
    w.AddChunk(0, std::vector<uint8_t>(7, 0)); // too short for a frame
    test::TScratchDir dir;
    test::WriteWholeFile(dir.File("d.avi"), w.Finish());
    TCXPluginTestFile file(kCXPluginClass_AVI, dir.File("d.avi"));
    ASSERT_TRUE(file.IsOpen());
    // 1: video only, as no audio stream was added.
    EXPECT_EQ(file.StreamFlags(), 1u);
    EXPECT_EQ(file.ReadFrame(1), ExpectedFrame(0));
    EXPECT_EQ(file.ReadFrame(2), ExpectedFrame(2));
    EXPECT_TRUE(file.ReadFrame(3).empty());
}

TEST(AVIReaderTest, UndecodableStreams) {
    struct TCase {
        const char* Name;
        uint32_t Compression;
        bool Audio;
        std::vector<uint8_t> AudioFormat;
        // Otherwise the stream flags the opened file must report.
        uint32_t Flags; // 0: the open fails
    };
    const std::vector<uint8_t> pcm = test::MakePCMWaveFormat(2, 22050, 16, true);
    std::vector<uint8_t> noAlign = pcm;
    // Bytes 12 and 13 of the wave format record hold the block alignment; zeroing them leaves the
    // format otherwise valid.
    noAlign[12] = noAlign[13] = 0;
    std::vector<uint8_t> unknown = pcm;
    unknown[0] = 0x01; // format tag 0x7001: no decoder knows it
    unknown[1] = 0x70;
    // Video that cannot be decoded fails the whole open, while a bad audio stream only drops audio
    // and leaves flags at 1 (video only).
    const std::vector<TCase> cases = {
        {"compressed video without a decoder", TestFourCC("ZQZQ"), true, pcm, 0},
        {"compressed video with one", TestFourCC("MJPG"), true, pcm, 3},
        {"DV", TestFourCC("dvsd"), true, pcm, 3},
        {"DV upper case", TestFourCC("DVSD"), true, pcm, 3},
        {"DV without audio", TestFourCC("dvsd"), false, pcm, 1},
        {"audio without block alignment", 0, true, noAlign, 1},
        {"audio format too short", 0, true, std::vector<uint8_t>(pcm.begin(), pcm.begin() + 12), 1},
        {"audio without a decoder", 0, true, unknown, 1},
    };
    test::TScratchDir dir;
    for (const TCase& c : cases) {
        test::TTestAVIWriter w;
        w.AddStream(test::MakeVideoStream(kWidth, kHeight, 24, c.Compression));
        if (c.Audio) {
            auto audio = test::MakePCMAudioStream(2, 22050, 16);
            audio.Format = c.AudioFormat;
            w.AddStream(audio);
        }
        w.AddChunk(0, test::MakeRGBFrame(0, kWidth, kHeight, 3));
        // 100 samples of 4 bytes each to match the stereo 16-bit format.
        if (c.Audio) w.AddChunk(1, test::MakeTestSamples(100, 4));
        const std::string path = dir.File(std::string(c.Name) + ".avi");
        test::WriteWholeFile(path, w.Finish());
        TCXPluginTestFile file(kCXPluginClass_AVI, path);
        EXPECT_EQ(file.IsOpen(), c.Flags != 0) << c.Name;
        if (file.IsOpen()) {
            EXPECT_EQ(file.StreamFlags(), c.Flags) << c.Name;
        }
    }
}

// The built-in readers register in the order AVI, GRAPHIC, WAVE, DSHOW, and all four are expected
// to be usable here.
TEST(AVIReaderTest, OpensThroughThePluginManager) {
    auto list = TCXPluginList::Create({});
    RegisterBuiltInFileReaders(*list);
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->Items(0)->KeyName(), "AVI");
    EXPECT_EQ(list->Items(1)->KeyName(), "GRAPHIC");
    EXPECT_EQ(list->Items(2)->KeyName(), "WAVE");
    EXPECT_EQ(list->Items(3)->KeyName(), "DSHOW");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(list->Items(i)->IsUsable()) << i;

    test::TScratchDir dir;
    // The upper-case extension must still select the AVI reader through its *.avi pattern.
    const std::string path = dir.File("clip.AVI");
    test::WriteWholeFile(path, MakeVideoFile(TVideoKind::RGB24));
    TCXFileRef file = list->OpenMedia(path, kCX_StreamType_Both);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Item().KeyName(), "AVI");
    EXPECT_TRUE(file->HasVideo());
    EXPECT_TRUE(file->HasAudio());
    EXPECT_EQ(file->VideoInfo().Length, static_cast<uint64_t>(kFrames));

    std::vector<uint8_t> image(kWidth * 3 * kHeight);
    // Asks for frame 2 into a packed buffer with a pitch of 18 bytes a row.
    TCX_ReadVideo r{kCX_ReadVideoSize, 2, image.data(), kWidth * 3};
    const TCX_ReadOption option{kCX_ReadOptionSize, 0, 0, 0};
    ASSERT_EQ(file->Read(kCX_StreamType_Video, &r, &option), kCX_S_OK);
    EXPECT_EQ(image, ExpectedFrame(2));
    // Releasing the only reference closes the file, so the list has nothing open afterwards.
    list->ReleaseMedia(file);
    EXPECT_EQ(list->OpenFileCount(), 0);

    // The video filter lists readers that handle video; the Wave reader is audio only and must not
    // appear.
    const std::string filter = list->BuildFilter(kCX_StreamType_Video, "All video files (%s)|%s", "");
    EXPECT_NE(filter.find("AVI file (*.avi)|*.avi"), std::string::npos) << filter;
    EXPECT_NE(filter.find("Bitmap file(*.bmp)|*.bmp|PPM file(*.ppm)|*.ppm"), std::string::npos) << filter;
    EXPECT_EQ(filter.find("Wave file"), std::string::npos) << filter;
    UnregisterBuiltInFileReaders(*list);
    EXPECT_EQ(list->Count(), 0);
}

} // namespace
} // namespace larkeen

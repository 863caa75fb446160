#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/plugin/CXReaders.h"
#include "source/wave/WaveFile.h"
#include "source/wave/WaveFormat.h"
#include "support/CXPluginTestFile.h"
#include "support/MediaTestFiles.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

using test::TCXPluginTestFile;

struct TWaveCase {
    const char* Name;
    std::vector<uint8_t> Format;
    uint32_t Rate;
    uint32_t Channels;
    uint32_t Bits;
    uint32_t Align;
    int64_t Frames;
};

class WaveReaderTest : public ::testing::TestWithParam<TWaveCase> {};

TEST_P(WaveReaderTest, ReportsAndReadsPCM) {
    const TWaveCase& c = GetParam();
    test::TScratchDir dir;
    const std::string path = dir.File("w.wav");
    test::WriteWholeFile(path, test::MakeWaveFile(c.Format, test::MakeTestSamples(c.Frames, c.Align)));
    TCXPluginTestFile file(kCXPluginClass_Wave, path);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.StreamFlags(), 2u);
    const TCX_StreamInfo info = file.StreamInfo(kCX_StreamType_Audio);
    EXPECT_EQ(info.Length, static_cast<uint64_t>(c.Frames));
    EXPECT_EQ(info.Rate, c.Rate);
    EXPECT_EQ(info.Scale, 1u);
    EXPECT_EQ(info.Channels, c.Channels);
    EXPECT_EQ(info.BitsPerSample, c.Bits);
    EXPECT_EQ(info.BlockAlign, c.Align);
    EXPECT_EQ(file.StreamInfo(kCX_StreamType_Video).Size, 0u);

    std::vector<uint8_t> buffer(300 * c.Align);
    uint32_t read = 0;
    for (const int64_t start : {int64_t{0}, int64_t{777}, c.Frames - 50}) {
        ASSERT_EQ(file.ReadAudio(start, 300, buffer, read), kCX_S_OK) << start;
        ASSERT_EQ(read, static_cast<uint32_t>(std::min<int64_t>(300, c.Frames - start)));
        const auto expected = test::MakeTestSamples(read, c.Align, start);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << start;
    }
    // The buffer limits the count.
    std::vector<uint8_t> small(11 * c.Align - 1);
    ASSERT_EQ(file.ReadAudio(5, 300, small, read), kCX_S_OK);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(file.ReadAudio(c.Frames, 1, buffer, read), kCX_E_FAIL);
    EXPECT_EQ(file.ReadAudio(-1, 1, buffer, read), kCX_E_FAIL);
    EXPECT_NE(file.ReadDataEx(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WaveReaderTest,
    ::testing::Values(TWaveCase{"PCM8Mono", test::MakePCMWaveFormat(1, 11025, 8), 11025, 1, 8, 1, 5001},
                      TWaveCase{"PCM16Stereo", test::MakePCMWaveFormat(2, 44100, 16, true), 44100, 2, 16, 4,
                                4410},
                      TWaveCase{"PCM16Mono", test::MakePCMWaveFormat(1, 48000, 16), 48000, 1, 16, 2, 2000},
                      TWaveCase{"PCM8Stereo", test::MakePCMWaveFormat(2, 8000, 8), 8000, 2, 8, 2, 1999},
                      TWaveCase{"PCM24Mono", test::MakePCMWaveFormat(1, 96000, 24), 96000, 1, 24, 3, 1500},
                      TWaveCase{"Extensible16Stereo", test::MakeExtensiblePCMWaveFormat(2, 44100, 16, 16, 3),
                                44100, 2, 16, 4, 3000},
                      TWaveCase{"Extensible24In32", test::MakeExtensiblePCMWaveFormat(2, 48000, 32, 24, 3),
                                48000, 2, 32, 8, 1000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(WaveFileTest, SizesBeyondTheFileAreCut) {
    const auto format = test::MakePCMWaveFormat(2, 44100, 16);
    const auto samples = test::MakeTestSamples(1000, 4);
    test::TScratchDir dir;
    struct TCase {
        const char* Name;
        test::TTestWaveOptions Options;
        int64_t Frames;
    };
    std::vector<TCase> cases = {
        {"data size past the file", {true, 0xFFFFFFF0, -1}, 1000},
        {"RIFF size past the file", {false, -1, 0xFFFFFFF0}, 1000},
        {"streamed (0xFFFFFFFF sizes)", {true, 0xFFFFFFFF, 0xFFFFFFFF}, 1000},
        {"odd data size", {true, 3999, -1}, 999}, // whole sample frames only
    };
    for (const TCase& c : cases) {
        const std::string path = dir.File("w.wav");
        test::WriteWholeFile(path, test::MakeWaveFile(format, samples, c.Options));
        TCXPluginTestFile file(kCXPluginClass_Wave, path);
        ASSERT_TRUE(file.IsOpen()) << c.Name;
        EXPECT_EQ(file.StreamInfo(kCX_StreamType_Audio).Length, static_cast<uint64_t>(c.Frames)) << c.Name;
    }
}

TEST(WaveFileTest, RefusedFiles) {
    const auto samples = test::MakeTestSamples(100, 4);
    auto pcm = test::MakePCMWaveFormat(2, 44100, 16, true);
    auto noAlign = pcm;
    noAlign[12] = noAlign[13] = 0;
    auto noChannels = pcm;
    noChannels[2] = 0;
    auto noRate = pcm;
    noRate[4] = noRate[5] = noRate[6] = noRate[7] = 0;
    auto wrongAlign = pcm;
    wrongAlign[12] = 3; // 16-bit stereo needs 4
    auto unknown = test::MakePCMWaveFormat(2, 44100, 16, true);
    unknown[0] = 0x01; // format tag 0x7001: no decoder knows it
    unknown[1] = 0x70;
    auto shortExtensible = test::MakeExtensiblePCMWaveFormat(2, 44100, 16, 16, 3);
    shortExtensible.resize(30);
    shortExtensible[16] = 12;

    const std::vector<std::pair<const char*, std::string>> cases = {
        {"block alignment 0", test::MakeWaveFile(noAlign, samples)},
        {"no channels", test::MakeWaveFile(noChannels, samples)},
        {"no sample rate", test::MakeWaveFile(noRate, samples)},
        {"inconsistent alignment", test::MakeWaveFile(wrongAlign, samples)},
        {"format too short",
         test::MakeWaveFile(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 14), samples)},
        {"short extensible", test::MakeWaveFile(shortExtensible, samples)},
        {"unknown format", test::MakeWaveFile(unknown, samples)},
        {"not RIFF", "RIFX" + test::MakeWaveFile(pcm, samples).substr(4)},
        {"AVI form", test::MakeWaveFile(pcm, samples).replace(8, 4, "AVI ")},
        {"no data", test::MakeWaveFile(pcm, samples).substr(0, 12 + 8 + 18)},
        {"empty", ""},
    };
    test::TScratchDir dir;
    for (const auto& [name, bytes] : cases) {
        const std::string path = dir.File("bad.wav");
        test::WriteWholeFile(path, bytes);
        TCXPluginTestFile file(kCXPluginClass_Wave, path);
        EXPECT_FALSE(file.IsOpen()) << name;
    }
}

TEST(WaveFormatTest, ExtensibleFields) {
    const auto bytes = test::MakeExtensiblePCMWaveFormat(6, 48000, 32, 24, 0x3F);
    const auto f = TWaveFormat::FromBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->IsExtensible());
    EXPECT_TRUE(f->IsPCM());
    EXPECT_EQ(f->EffectiveFormatTag(), WAVE_FORMAT_PCM);
    EXPECT_EQ(f->ValidBitsPerSample(), 24);
    EXPECT_EQ(f->ChannelMask(), 0x3Fu);
    EXPECT_EQ(f->BlockAlign(), 24);
    EXPECT_EQ(f->Bytes(), bytes);

    // A sub-format outside the standard family stands for no known tag.
    auto other = bytes;
    other[24 + 15] ^= 0xFF;
    const auto g = TWaveFormat::FromBytes(other.data(), other.size());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->EffectiveFormatTag(), 0);
    EXPECT_FALSE(g->IsPCM());

    // More valid bits than the container holds.
    auto tooMany = bytes;
    tooMany[18] = 40;
    EXPECT_FALSE(TWaveFormat::FromBytes(tooMany.data(), tooMany.size()));

    // A cbSize beyond the record is cut to what is there.
    auto plain = test::MakePCMWaveFormat(1, 8000, 8, true);
    plain[16] = 200;
    const auto p = TWaveFormat::FromBytes(plain.data(), plain.size());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Header().cbSize, 0);
}

} // namespace
} // namespace larkeen

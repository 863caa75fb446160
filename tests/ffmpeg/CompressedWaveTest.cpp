// Compressed wave files through the "WAVE" reader and TACMDecoder on
// FFmpeg's decoders: samples land at the positions a straight decode of the
// whole file gives them, after any jump forward or back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "MediaMaker.h"
#include "source/plugin/CXReaders.h"
#include "source/wave/ACMDecoder.h"
#include "source/wave/WaveFile.h"
#include "support/CXPluginTestFile.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

// One row of the parameter table: Name also names the test instance, Encoder is looked up with
// HaveFFmpegEncoder so that a missing encoder skips the case instead of failing it, and Codecs
// goes to ffmpeg when the file is made.
struct TWaveCase {
    const char* Name;
    const char* Encoder;
    std::vector<std::string> Codecs;
    int MaxDifference; // largest sample difference to the straight decode
};

class CompressedWaveTest : public ::testing::TestWithParam<TWaveCase> {};

// Asks the plugin for count frames at start with room for 4 bytes each (two 16-bit channels), then
// copies only the read frames that ReadAudio reports, so a short read near the end yields read * 2
// values, e.g. 100 frames give 200.
std::vector<int16_t> Read(const test::TCXPluginTestFile& file, int64_t start, uint32_t count,
                          uint32_t& read) {
    std::vector<uint8_t> buffer(count * 4);
    EXPECT_EQ(file.ReadAudio(start, count, buffer, read), kCX_S_OK) << start;
    std::vector<int16_t> samples(read * 2);
    std::memcpy(samples.data(), buffer.data(), samples.size() * 2);
    return samples;
}

TEST_P(CompressedWaveTest, SamplesKeepTheirPlaceAfterJumps) {
    const TWaveCase& c = GetParam();
    if (!test::HaveFFmpegEncoder(c.Encoder)) GTEST_SKIP() << "ffmpeg has no encoder " << c.Encoder;
    test::TScratchDir dir;
    test::TMediaRecipe media;
    media.Video = false;
    media.AudioSeconds = 8;
    media.Codecs = c.Codecs;
    ASSERT_EQ(test::MakeMedia(dir.Path(), "sound.wav", media), "");
    // ffmpeg's own decode of the whole file, forced to two channels, is the reference; every read
    // below is compared with it from index at * 2.
    const std::vector<int16_t> reference = test::DecodeSound(dir.File("sound.wav"), 2);
    const int64_t referenceFrames = static_cast<int64_t>(reference.size()) / 2;
    // Eight seconds at 44100 make 352800 frames, so requiring more than seven seconds' worth
    // catches an empty or cut-short reference (DecodeSound returns nothing when ffmpeg fails).
    ASSERT_GT(referenceFrames, 44100 * 7);

    test::TCXPluginTestFile file(kCXPluginClass_Wave, dir.File("sound.wav"));
    ASSERT_TRUE(file.IsOpen());
    const TCX_StreamInfo info = file.StreamInfo(kCX_StreamType_Audio);
    EXPECT_EQ(info.Rate, 44100u);
    EXPECT_EQ(info.Channels, 2u);
    EXPECT_EQ(info.BitsPerSample, 16u); // 4-bit and companded formats too
    EXPECT_EQ(info.BlockAlign, 4u);
    // A piece at the end shorter than a block (1152 bytes of MP3 in files
    // that ffmpeg writes) is not read.
    EXPECT_NEAR(static_cast<double>(info.Length), static_cast<double>(referenceFrames), 4000);

    // Forward, a jump far ahead, back, a step just past the window, and the end.
    for (const int64_t at : {int64_t{0}, int64_t{4000}, int64_t{200000}, int64_t{30011}, int64_t{38411},
                             int64_t{42000}, int64_t{150001}, referenceFrames - 5000}) {
        // Each position is read fresh, so positions that go backwards or jump far make the reader
        // seek instead of reading on.
        uint32_t read = 0;
        const auto samples = Read(file, at, 3000, read);
        ASSERT_GT(read, 0u) << at;
        int worst = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            // r is the reference index of sample i, with two interleaved channels: at 4000 starts
            // at index 8000.
            const size_t r = static_cast<size_t>(at * 2) + i;
            // A reader may deliver samples beyond the end of the reference decode, and those are
            // not compared.
            if (r >= reference.size()) break;
            // The int16_t values are promoted to int before subtracting, so the difference cannot
            // wrap.
            worst = std::max(worst, std::abs(samples[i] - reference[r]));
        }
        EXPECT_LE(worst, c.MaxDifference) << c.Name << " at " << at;
        // The value check alone allows the lossy codecs a difference of 1, so a search over ±1200
        // frames must also find the best fit at zero shift, placing the samples exactly where the
        // straight decode has them.
        const test::TAlignment a = test::Align(samples, at, reference, 2, 1200);
        EXPECT_EQ(a.Lag, 0) << c.Name << " at " << at;
    }
    // Reads end with the data.
    uint32_t read = 0;
    // Starting 100 frames before the reported end, a request for 3000 must stop after exactly
    // those 100.
    Read(file, static_cast<int64_t>(info.Length) - 100, 3000, read);
    EXPECT_EQ(read, 100u);
    std::vector<uint8_t> buffer(400);
    // A read starting at Length, one past the last frame, must fail rather than deliver nothing.
    EXPECT_EQ(file.ReadAudio(static_cast<int64_t>(info.Length), 100, buffer, read), kCX_E_FAIL);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CompressedWaveTest,
    ::testing::Values(TWaveCase{"ima_adpcm", "adpcm_ima_wav", {"-c:a", "adpcm_ima_wav"}, 0},
                      TWaveCase{"ms_adpcm", "adpcm_ms", {"-c:a", "adpcm_ms"}, 0},
                      TWaveCase{"mp2", "mp2", {"-c:a", "mp2", "-b:a", "192k"}, 1},
                      TWaveCase{"mp3", "libmp3lame", {"-c:a", "libmp3lame", "-b:a", "128k"}, 1},
                      TWaveCase{"alaw", "pcm_alaw", {"-c:a", "pcm_alaw"}, 0},
                      TWaveCase{"mulaw", "pcm_mulaw", {"-c:a", "pcm_mulaw"}, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CompressedWaveFormatTest, ExtensibleRecordsDecodeLikePlainOnes) {
    if (!test::HaveFFmpegEncoder("pcm_alaw")) GTEST_SKIP() << "ffmpeg has no encoder pcm_alaw";
    test::TScratchDir dir;
    test::TMediaRecipe media;
    media.Video = false;
    media.AudioSeconds = 1;
    media.Codecs = {"-c:a", "pcm_alaw"};
    ASSERT_EQ(test::MakeMedia(dir.Path(), "alaw.wav", media), "");
    TWaveFileReader wave(dir.File("alaw.wav"));
    const TWaveFormat& plain = wave.Format();
    // The same samples described by an extensible record with the A-law sub-format.
    TWaveFormatExtensible ext{};
    // Copying the plain header keeps rate, channels and block sizes the same, so only the way the
    // format is described differs between the two decoders.
    ext.Format = plain.Header();
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext.Format.cbSize = 22;
    ext.wValidBitsPerSample = 8;
    ext.dwChannelMask = 3;
    ext.SubFormat = {6, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    // FromBytes must accept the extensible record as a whole.
    const auto extensible = TWaveFormat::FromBytes(&ext, sizeof(ext));
    ASSERT_TRUE(extensible);

    std::vector<std::vector<uint8_t>> decoded;
    for (const TWaveFormat& format : {plain, *extensible}) {
        TACMDecoder decoder(format, wave.DataSize());
        EXPECT_EQ(decoder.OutputFormat().BitsPerSample(), 16);
        // The decoder asks for whole blocks by block index; the callback turns that into a byte
        // offset and returns the count of whole blocks read, e.g. 3 blocks of 4 bytes at position
        // 10 read 12 bytes from byte 40 and return 3.
        decoder.OnRead = [&](TACMDecoder&, int32_t blocks, int32_t size, void* buffer, int64_t position) {
            return wave.ReadData(position * size, buffer, blocks * size) / size;
        };
        std::vector<uint8_t> out(4 * 1000);
        int32_t delivered = 0;
        // With two 16-bit channels, 1000 frames fill the 4000-byte buffer exactly, and all 1000
        // must be delivered.
        ASSERT_TRUE(decoder.Read(out.data(), 1000, static_cast<int32_t>(out.size()), 20000, delivered));
        EXPECT_EQ(delivered, 1000);
        decoded.push_back(out);
    }
    // Byte-for-byte equal output shows the extensible record decodes just like the plain one.
    EXPECT_EQ(decoded[0], decoded[1]);
}

TEST(CompressedWaveFormatTest, UnknownFormatTagIsRefused) {
    auto bytes =
        std::vector<uint8_t>{0x01, 0x70, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
    // The record itself parses; refusal comes only from the decoder's constructor.
    const auto format = TWaveFormat::FromBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(format);
    try {
        // Construction must throw EACMDecoderError, and reaching FAIL means it did not.
        TACMDecoder decoder(*format, 1000);
        FAIL();
    } catch (const EACMDecoderError& e) {
        EXPECT_STREQ(e.what(), "Unable to open ACM");
    }
}

} // namespace
} // namespace larkeen

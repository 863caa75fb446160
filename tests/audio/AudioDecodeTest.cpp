// Every layer, sampling rate, channel mode and the lowest, a middle and the
// highest bit rate: the stream has the exact frame count and size, ffmpeg and
// mpg123 decode it without complaint, and the decoded audio lines up with
// the input at the codec delay.
#include <gtest/gtest.h>

#include <cmath>

#include "AudioTestUtil.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// Filterbank delay of analysis plus synthesis; Layer I codes its frame 64
// samples late (the analysis sees the samples carried from the last frame).
constexpr int kLayer2Delay = 481;
constexpr int kLayer1Delay = 481 + 64;

struct TDecodeCase {
    int Layer;
    int32_t Rate;
    int32_t Mode;
    int32_t KBit;
    bool Crc;
};

std::string CaseName(const TDecodeCase& c) {
    static const char* kModes[4] = {"stereo", "joint", "dual", "mono"};
    return "L" + std::to_string(c.Layer) + "_" + std::to_string(c.Rate) + "_" + kModes[c.Mode] + "_" +
           std::to_string(c.KBit) + (c.Crc ? "_crc" : "");
}

std::vector<TDecodeCase> AllCases() {
    // lowest, middle, highest rate allowed for the channel count
    const int32_t l1Mono[3] = {32, 128, 224}, l1Stereo[3] = {64, 256, 448};
    const int32_t l2Mono[3] = {32, 96, 192}, l2Stereo[3] = {64, 192, 384};
    std::vector<TDecodeCase> cases;
    int n = 0;
    for (int layer = 1; layer <= 2; ++layer)
        for (int32_t rate : {32000, 44100, 48000})
            for (int32_t mode = 0; mode < 4; ++mode) {
                const int32_t* rates =
                    layer == 1 ? (mode == 3 ? l1Mono : l1Stereo) : (mode == 3 ? l2Mono : l2Stereo);
                for (int i = 0; i < 3; ++i) cases.push_back({layer, rate, mode, rates[i], (n++ % 2) == 1});
            }
    return cases;
}

class AudioDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(AudioDecodeTest, DecodersAgreeWithInput) {
    const TDecodeCase c = GetParam();
    const bool haveFFmpeg = HaveProgram("ffmpeg"), haveMpg123 = HaveProgram("mpg123");

    TMPEGAudioEncoderParams p;
    p.StreamType =
        c.Layer == 1 ? MPEGAudioEncoder_StreamType_MPEG1_Layer1 : MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    p.SamplingFrequency = c.Rate;
    p.ChannelMode = c.Mode;
    p.BitRate = c.KBit * 1000;
    p.CalcCRC = c.Crc;
    const int channels = c.Mode == 3 ? 1 : 2;
    const int32_t frames = c.Rate; // one second
    const std::vector<int16_t> input = MakeTestSignal(c.Rate, frames, channels);
    const std::vector<uint8_t> bytes = EncodePCM16(p, input, channels);

    // Frame count and size follow from the bit rate and the duration alone.
    const int spf = c.Layer == 1 ? 384 : 1152;
    const int slotBytes = c.Layer == 1 ? 4 : 1;
    const int64_t expectedFrames = (frames + spf - 1) / spf;
    const TAudioStreamWalk walk = WalkAudioStream(bytes);
    ASSERT_EQ(walk.Error, "");
    ASSERT_EQ(static_cast<int64_t>(walk.Frames.size()), expectedFrames);
    const long double slots =
        static_cast<long double>(spf) / (c.Rate / 1000.0L) * (c.KBit / (slotBytes * 8.0L));
    const int64_t whole = static_cast<int64_t>(slots);
    int64_t padded = 0;
    for (const auto& f : walk.Frames) {
        padded += f.Padding();
        EXPECT_EQ((f.Header >> 16) & 1, c.Crc ? 0u : 1u);
        if (c.Mode != 1) {
            EXPECT_EQ(f.Mode(), c.Mode);
        }
    }
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), (expectedFrames * whole + padded) * slotBytes);
    // The padding slots keep the average frame length within one slot of the exact one.
    EXPECT_LE(std::fabs(static_cast<double>(padded) - static_cast<double>(expectedFrames * (slots - whole))),
              1.0);

    // Layer I CRCs are checked here as well: FFmpeg's Layer I check always
    // covers 32 allocation fields per channel, which is wrong for joint-stereo
    // frames (one field per subband from the bound on).
    bool jointLayer1Frames = false;
    if (c.Layer == 1 && c.Crc) {
        for (const auto& f : walk.Frames) {
            EXPECT_TRUE(Layer1CrcMatches(bytes, f)) << "frame at " << f.Offset;
            jointLayer1Frames |= f.Mode() == 1;
        }
    }

    if (!haveFFmpeg && !haveMpg123) GTEST_SKIP() << "ffmpeg and mpg123 are not installed: stream not decoded";
    TScratchDir dir;
    const std::string name = dir.File("a.mp" + std::to_string(c.Layer));
    WriteWholeFile(name, std::string(bytes.begin(), bytes.end()));
    const int delay = c.Layer == 1 ? kLayer1Delay : kLayer2Delay;

    std::vector<std::pair<std::string, std::vector<int16_t>>> decoded;
    if (haveFFmpeg) {
        const std::string out = dir.File("ffmpeg.raw");
        const bool crcCheck = c.Crc && !jointLayer1Frames;
        const TProcessResult r = RunProcess({"ffmpeg", "-v", "error", "-nostdin", "-err_detect",
                                             crcCheck ? "crccheck+explode" : "explode", "-i", name, "-f",
                                             "s16le", "-acodec", "pcm_s16le", "-y", out});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr.substr(0, 2000);
        EXPECT_EQ(r.Stderr.substr(0, 2000), "");
        decoded.emplace_back("ffmpeg", ReadRawS16(out));
    } else {
        std::printf("ffmpeg is not installed: skipped its decode\n");
    }
    if (haveMpg123) {
        const std::string out = dir.File("mpg123.raw");
        const TProcessResult r = RunProcess({"mpg123", "-q", "--no-resync", "-e", "s16", "-O", out, name});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr.substr(0, 2000);
        EXPECT_EQ(r.Stderr.substr(0, 2000), "");
        decoded.emplace_back("mpg123", ReadRawS16(out));
    } else {
        std::printf("mpg123 is not installed: skipped its decode\n");
    }

    for (const auto& [decoder, pcm] : decoded) {
        SCOPED_TRACE(decoder);
        EXPECT_EQ(static_cast<int64_t>(pcm.size()), expectedFrames * spf * channels);
        for (int ch = 0; ch < channels; ++ch) {
            const TAlignment a = AlignChannels(input, pcm, channels, ch, 1500);
            EXPECT_EQ(a.Delay, delay) << "channel " << ch << " correlation " << a.Correlation;
            EXPECT_GT(a.Correlation, 0.5) << "channel " << ch;
        }
        const double snr = AlignedSNR(input, pcm, channels, delay, 0);
        RecordProperty(decoder + "_snr_db", std::to_string(snr));
        std::printf("%s %s: SNR %.1f dB\n", CaseName(c).c_str(), decoder.c_str(), snr);
    }
}

INSTANTIATE_TEST_SUITE_P(AllLayersRatesModes, AudioDecodeTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<TDecodeCase>& info) {
                             return CaseName(info.param);
                         });

} // namespace
} // namespace larkeen::test

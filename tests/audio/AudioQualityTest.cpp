// Coding quality of the encoder: three test pieces (a steady tone pair, white
// noise and a music-like mix) at every sampling rate, mono, stereo and joint
// stereo, several bit rates and both layers. Each stream is decoded by ffmpeg
// (-err_detect explode) and its SNR against the input must not fall below the
// floor recorded for the case. The floors are the SNRs the encoder reached
// before its analysis was made faster (vectorised, with approximations of
// log10 and exp), less 0.05 dB: the arithmetic may change, the quality of
// the result may not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "AudioTestUtil.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

constexpr int kLayer2Delay = 481;
constexpr int kLayer1Delay = 481 + 64;
constexpr double kSeconds = 2.0;

enum class TPiece { Tone, Noise, Music };

const char* PieceName(TPiece p) {
    switch (p) {
    case TPiece::Tone:
        return "tone";
    case TPiece::Noise:
        return "noise";
    default:
        return "music";
    }
}

// The pieces, deterministic (a fixed generator, no library noise sources).
// tone: 1 kHz and 5 kHz; noise: white at about -12 dBFS; music: harmonic
// notes changing every half second with vibrato and tremolo, a decaying
// noise hit on every note and a quiet noise bed. Right channels differ from
// the left ones.
std::vector<int16_t> MakePiece(TPiece piece, int32_t rate, int channels) {
    const int32_t frames = static_cast<int32_t>(kSeconds * rate);
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
    const double pi = std::acos(-1.0);
    uint32_t lcg = 0x2545F491u;
    auto noise = [&lcg] {
        lcg = lcg * 1664525u + 1013904223u;
        return (static_cast<int32_t>(lcg >> 8) - (1 << 23)) / double(1 << 23);
    };
    static const double kNotes[4] = {220.0, 277.18, 329.63, 246.94};
    double bed = 0.0;
    for (int32_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        double v[2] = {0.0, 0.0};
        switch (piece) {
        case TPiece::Tone:
            v[0] = 9830.0 * std::sin(2 * pi * 1000.0 * t) + 3277.0 * std::sin(2 * pi * 5000.0 * t);
            v[1] = 9830.0 * std::sin(2 * pi * 1000.0 * t + 0.5) + 3277.0 * std::sin(2 * pi * 5000.0 * t);
            break;
        case TPiece::Noise:
            v[0] = 8192.0 * noise();
            v[1] = 8192.0 * noise();
            break;
        case TPiece::Music: {
            const int note = static_cast<int>(t * 2.0) % 4;
            const double f = kNotes[note] * (1.0 + 0.003 * std::sin(2 * pi * 5.0 * t));
            const double env = 0.6 + 0.4 * std::sin(2 * pi * 0.5 * t);
            double tonal = 0.0;
            const double amp[5] = {1.0, 0.5, 0.3, 0.2, 0.1};
            for (int h = 0; h < 5; ++h) tonal += amp[h] * std::sin(2 * pi * (h + 1) * f * t);
            const double hit = std::exp(-30.0 * std::fmod(t, 0.5)) * noise();
            bed = 0.95 * bed + 0.05 * noise();
            v[0] = 5900.0 * env * tonal + 8000.0 * hit + 3000.0 * bed;
            v[1] =
                4700.0 * env * tonal + 3300.0 * std::sin(2 * pi * 1.5 * f * t) + 8000.0 * hit - 3000.0 * bed;
            break;
        }
        }
        if (channels == 1) {
            out[n] = static_cast<int16_t>(std::lround(v[0]));
        } else {
            out[2 * n] = static_cast<int16_t>(std::lround(v[0]));
            out[2 * n + 1] = static_cast<int16_t>(std::lround(v[1]));
        }
    }
    return out;
}

struct TQualityCase {
    int Layer;
    TPiece Piece;
    int32_t Rate;
    int32_t Mode; // 0 stereo, 1 joint stereo, 3 mono
    int32_t KBit;
    double FloorDb; // SNR the decoded stream must reach
};

std::string CaseName(const TQualityCase& c) {
    static const char* kModes[4] = {"stereo", "joint", "dual", "mono"};
    return "L" + std::to_string(c.Layer) + "_" + PieceName(c.Piece) + "_" + std::to_string(c.Rate) + "_" +
           kModes[c.Mode] + "_" + std::to_string(c.KBit);
}

constexpr TPiece kTone = TPiece::Tone, kNoise = TPiece::Noise, kMusic = TPiece::Music;

// clang-format off
const TQualityCase kCases[] = {
    // layer, piece, rate, mode, kbit/s, floor (dB)
    {2, kTone, 32000, 3, 64, 49.869}, {2, kTone, 32000, 0, 128, 50.349}, {2, kTone, 32000, 1, 112, 46.106},
    {2, kTone, 44100, 3, 64, 43.416}, {2, kTone, 44100, 3, 160, 62.468}, {2, kTone, 44100, 0, 128, 43.853},
    {2, kTone, 44100, 0, 256, 57.655}, {2, kTone, 44100, 1, 112, 40.362}, {2, kTone, 44100, 1, 192, 48.388},
    {2, kTone, 48000, 3, 96, 45.871}, {2, kTone, 48000, 0, 224, 49.381}, {2, kTone, 48000, 1, 64, 25.041},
    {2, kNoise, 32000, 3, 64, 4.833}, {2, kNoise, 32000, 0, 128, 4.919}, {2, kNoise, 32000, 1, 112, 2.633},
    {2, kNoise, 44100, 3, 64, 2.883}, {2, kNoise, 44100, 3, 160, 8.047}, {2, kNoise, 44100, 0, 128, 2.987},
    {2, kNoise, 44100, 0, 256, 6.692}, {2, kNoise, 44100, 1, 112, 0.895}, {2, kNoise, 44100, 1, 192, 4.677},
    {2, kNoise, 48000, 3, 96, 4.328}, {2, kNoise, 48000, 0, 224, 4.958}, {2, kNoise, 48000, 1, 64, 0.607},
    {2, kMusic, 32000, 3, 64, 15.827}, {2, kMusic, 32000, 0, 128, 16.193}, {2, kMusic, 32000, 1, 112, 16.247},
    {2, kMusic, 44100, 3, 64, 14.391}, {2, kMusic, 44100, 3, 160, 19.194}, {2, kMusic, 44100, 0, 128, 14.700},
    {2, kMusic, 44100, 0, 256, 17.755}, {2, kMusic, 44100, 1, 112, 15.400}, {2, kMusic, 44100, 1, 192, 16.589},
    {2, kMusic, 48000, 3, 96, 15.759}, {2, kMusic, 48000, 0, 224, 16.611}, {2, kMusic, 48000, 1, 64, 13.008},
    {1, kTone, 44100, 3, 128, 57.743}, {1, kTone, 44100, 0, 256, 57.533}, {1, kTone, 48000, 1, 192, 49.523},
    {1, kNoise, 44100, 3, 128, 4.854}, {1, kNoise, 44100, 0, 256, 4.985}, {1, kNoise, 48000, 1, 192, 2.422},
    {1, kMusic, 44100, 3, 128, 16.562}, {1, kMusic, 44100, 0, 256, 16.937}, {1, kMusic, 48000, 1, 192, 15.930},
};
// clang-format on

class AudioQualityTest : public ::testing::TestWithParam<TQualityCase> {};

TEST_P(AudioQualityTest, DecodedSNRStaysAtItsFloor) {
    const TQualityCase c = GetParam();
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed: the stream cannot be decoded";

    TMPEGAudioEncoderParams p;
    p.StreamType =
        c.Layer == 1 ? MPEGAudioEncoder_StreamType_MPEG1_Layer1 : MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    p.SamplingFrequency = c.Rate;
    p.ChannelMode = c.Mode;
    p.BitRate = c.KBit * 1000;
    const int channels = c.Mode == 3 ? 1 : 2;
    const std::vector<int16_t> input = MakePiece(c.Piece, c.Rate, channels);
    const std::vector<uint8_t> bytes = EncodePCM16(p, input, channels);

    TScratchDir dir;
    const std::string name = dir.File("a.mp" + std::to_string(c.Layer));
    WriteWholeFile(name, std::string(bytes.begin(), bytes.end()));
    const std::string out = dir.File("decoded.raw");
    const TProcessResult r = RunProcess({"ffmpeg", "-v", "error", "-nostdin", "-err_detect", "explode", "-i",
                                         name, "-f", "s16le", "-acodec", "pcm_s16le", "-y", out});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr.substr(0, 2000);
    EXPECT_EQ(r.Stderr.substr(0, 2000), "");
    const std::vector<int16_t> decoded = ReadRawS16(out);
    const double snr = AlignedSNR(input, decoded, channels, c.Layer == 1 ? kLayer1Delay : kLayer2Delay, 0);
    std::printf("%s: SNR %.3f dB (floor %.3f dB)\n", CaseName(c).c_str(), snr, c.FloorDb);
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_GE(snr, c.FloorDb);
}

INSTANTIATE_TEST_SUITE_P(Pieces, AudioQualityTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TQualityCase>& info) {
                             return CaseName(info.param);
                         });

} // namespace
} // namespace larkeen::test

// Psychoacoustic analysis: construction, FFT, and the behaviour on silence,
// steady tones and transients.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "MPEGEncoder/audio/FFT.h"
#include "MPEGEncoder/audio/Psyc.h"

namespace larkeen {
namespace {

using namespace mpegaudio;

// A real 1024-point FFT yields the 513 bins 0..512, which the test checks against a direct DFT in
// double precision.
TEST(AudioPsyc, RealFFTMatchesDirectTransform) {
    std::vector<float> x(1024);
    // Deterministic integer samples in [-32768, 32767] from a linear congruential generator seeded
    // with 7.
    uint32_t s = 7;
    for (float& v : x) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(s >> 16) - 32768);
    }
    std::vector<float> re(513), im(513);
    RealFFT1024(x.data(), re.data(), im.data());
    const double pi = std::acos(-1.0);
    double maxErr = 0, maxMag = 0;
    // Every 17th bin, 0, 17, ..., 510, is compared: 31 bins.
    for (int k = 0; k <= 512; k += 17) {
        std::complex<double> sum;
        for (int n = 0; n < 1024; ++n) sum += double(x[n]) * std::polar(1.0, -2 * pi * k * n / 1024);
        maxErr = std::max(maxErr, std::abs(sum - std::complex<double>(re[k], im[k])));
        maxMag = std::max(maxMag, std::abs(sum));
    }
    // The error bound is relative to the largest magnitude among the checked bins.
    EXPECT_LT(maxErr, 1e-5 * maxMag);
}

class PsycByRate : public ::testing::TestWithParam<int32_t> {};

TEST_P(PsycByRate, PartitionsCoverAllLines) {
    for (int layer : {1, 2}) {
        TPsycAnalyzer_Layer12 psyc(GetParam(), layer);
        ASSERT_LE(psyc.PartitionCount(), 63);
        ASSERT_GT(psyc.PartitionCount(), 50);
        int lines = 0;
        for (int p = 0; p < psyc.PartitionCount(); ++p) {
            // The partitions must cover the 513 FFT lines with no gap or overlap, and their Bark
            // values must rise strictly.
            lines += psyc.PartitionLines(p);
            if (p > 0) {
                EXPECT_GT(psyc.PartitionBark(p), psyc.PartitionBark(p - 1));
            }
            EXPECT_GE(psyc.PartitionTMN(p), 24.5);
            EXPECT_GT(psyc.SpreadingNorm(p), 0.0);
        }
        EXPECT_EQ(lines, 513);
        EXPECT_EQ(psyc.PartitionOfLine(0), 0);
        EXPECT_EQ(psyc.PartitionOfLine(512), psyc.PartitionCount() - 1);
        EXPECT_FLOAT_EQ(psyc.LineBark(0), 0.0f);
        // Two Bark away, masking reaches much further upwards than downwards.
        EXPECT_GT(psyc.SpreadingFactor(20, 26), 10 * psyc.SpreadingFactor(26, 20));
    }
}

TEST_P(PsycByRate, SilenceGivesStronglyNegativeSMR) {
    for (int layer : {1, 2}) {
        TPsycAnalyzer_Layer12 psyc(GetParam(), layer);
        // The window buffer of the analyser's own length starts zeroed and all-zero input keeps it
        // so for the three frames.
        std::vector<float> input(1152, 0.0f), window(psyc.BufferLength(), 0.0f);
        float smr[32];
        for (int frame = 0; frame < 3; ++frame) psyc.Analyze(input.data(), window.data(), smr, 0);
        for (int sb = 0; sb < 32; ++sb) EXPECT_LT(smr[sb], -30.0f) << "layer " << layer << " sb " << sb;
    }
}

TEST_P(PsycByRate, SteadyToneIsTonalAndStandsOutInItsSubband) {
    const int32_t rate = GetParam();
    TPsycAnalyzer_Layer12 psyc(rate, 2);
    const double f = 1000.0;
    // Subband width is rate / 64 Hz, so 1 kHz falls in subband 2 at 32 kHz (500 Hz wide) and
    // subband 1 at 44.1 and 48 kHz.
    const int sb = static_cast<int>(f / (rate / 64.0));
    std::vector<float> input(1152), window(1056, 0.0f);
    float smr[32];
    int64_t n = 0;
    // Six frames of a continuous sine, with n carried across them, so the prediction has a steady
    // history.
    for (int frame = 0; frame < 6; ++frame) {
        for (float& v : input)
            v = static_cast<float>(16000.0 * std::sin(2 * std::acos(-1.0) * f * n++ / rate));
        psyc.Analyze(input.data(), window.data(), smr, 0);
    }
    // The tone's FFT line: round(1000 × 1024 / rate), for example 23 at 44.1 kHz and 32 at 32 kHz.
    const int line = static_cast<int>(std::lround(f * 1024 / rate));
    EXPECT_LT(psyc.LastUnpredictability()[line], 0.05f);
    // A steady tone should make its partition's SNR come out at the tonal value TMN, within 0.5
    // dB.
    EXPECT_NEAR(psyc.LastPartitionSNR(psyc.PartitionOfLine(line)),
                psyc.PartitionTMN(psyc.PartitionOfLine(line)), 0.5);
    EXPECT_GT(smr[sb], 20.0f);
    // Every subband from sb + 4 upwards must lie at least 20 dB below the tone's subband.
    for (int other = sb + 4; other < 32; ++other) EXPECT_LT(smr[other], smr[sb] - 20.0f) << other;
}

TEST(AudioPsyc, HighLinesAt48kHzReachTheCap) {
    // White noise at 48 kHz: the subbands above 20 kHz see the capped
    // threshold and so a very low SMR.
    TPsycAnalyzer_Layer12 psyc(48000, 2);
    std::vector<float> input(1152), window(1056, 0.0f);
    float smr[32];
    uint32_t s = 3;
    for (int frame = 0; frame < 3; ++frame) {
        for (float& v : input) {
            s = s * 1664525u + 1013904223u;
            // Dividing by 4 keeps the noise within about ±8192.
            v = static_cast<float>((static_cast<int32_t>(s >> 16) - 32768) / 4);
        }
        psyc.Analyze(input.data(), window.data(), smr, 0);
    }
    EXPECT_LT(smr[30], -30.0f);
    EXPECT_LT(smr[31], -30.0f);
    EXPECT_GT(smr[10], -10.0f);
}

TEST(AudioPsyc, Layer1PreEchoLimitLowersTheFirstBlockOfATransient) {
    // The same loud block analysed after quiet and after loud blocks: the
    // pre-echo limit (32 x the previous threshold) makes the first SMR higher.
    auto lastSmr = [](bool loudBefore) {
        TPsycAnalyzer_Layer12 psyc(44100, 1);
        std::vector<float> copy(448), window(1024, 0.0f);
        float smr[32];
        uint32_t s = 11;
        auto fill = [&](float amplitude) {
            for (float& v : copy) {
                s = s * 1664525u + 1013904223u;
                v = amplitude * static_cast<float>((static_cast<int32_t>(s >> 16) - 32768) / 32768.0);
            }
        };
        // Four blocks of either loud or near-silent noise set up the history before the same loud
        // block arrives.
        for (int frame = 0; frame < 4; ++frame) {
            fill(loudBefore ? 20000.0f : 2.0f);
            psyc.Analyze(copy.data(), window.data(), smr, 0);
        }
        fill(20000.0f);
        psyc.Analyze(copy.data(), window.data(), smr, 0);
        double sum = 0;
        for (float v : smr) sum += v;
        return sum / 32;
    };
    // The mean SMR over the 32 subbands after quiet blocks must exceed the one after loud blocks
    // by more than 3 dB.
    EXPECT_GT(lastSmr(false), lastSmr(true) + 3.0);
}

// Every PsycByRate test runs at 32, 44.1 and 48 kHz.
INSTANTIATE_TEST_SUITE_P(Rates, PsycByRate, ::testing::Values(32000, 44100, 48000));

} // namespace
} // namespace larkeen

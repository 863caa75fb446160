// Layer I/II frame coding: filterbank, scale-factor selection, CRC, and the
// decisions of whole frames.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AudioTestUtil.h"
#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/audio/AudioTables.h"
#include "MPEGEncoder/audio/Filterbank.h"
#include "MPEGEncoder/audio/Layer12.h"
#include "support/VectorStream.h"

namespace larkeen {
namespace {

using namespace mpegaudio;

// The filterbank straight from its definition, in double precision.
std::vector<std::array<double, 32>> DirectFilterbank(const std::vector<float>& samples) {
    // The reference scales each sample to full scale 1 by dividing by 32768 and keeps the last 512
    // of them in a FIFO.
    std::vector<double> fifo(512, 0.0);
    std::vector<std::array<double, 32>> out;
    const double pi = std::acos(-1.0);
    for (size_t run = 0; run + 32 <= samples.size(); run += 32) {
        // Shifting by 32 drops the oldest 32 samples, so the FIFO always holds exactly the 512
        // most recent.
        for (int i = 511; i >= 32; --i) fifo[i] = fifo[i - 32];
        // The block enters reversed: its last sample (t = 31) lands at index 0, so the newest
        // sample is fifo[0].
        for (int t = 0; t < 32; ++t) fifo[31 - t] = samples[run + t] / 32768.0; // fifo[n]: n-th most recent
        double z[64];
        // Windowing: each of the 64 partial sums z[k] adds the 8 windowed samples k, k + 64, ...,
        // k + 448, covering all 512 taps once.
        for (int k = 0; k < 64; ++k) {
            z[k] = 0;
            for (int j = 0; j < 8; ++j) z[k] += kAnalysisWindow[k + 64 * j] * fifo[k + 64 * j];
        }
        std::array<double, 32> s{};
        // Matrixing: subband i is the cosine-weighted sum of all 64 partial sums with weight
        // cos((2i + 1)(16 - k)π/64).
        for (int i = 0; i < 32; ++i)
            for (int k = 0; k < 64; ++k) s[i] += std::cos((2 * i + 1) * (16 - k) * pi / 64) * z[k];
        out.push_back(s);
    }
    return out;
}

// The portable filterbank against the definition; the kernel tests hold every
// other variant to the portable one.
TEST(AudioFilterbank, MatchesTheDefinition) {
    // 60 blocks of 32 mono samples give 60 rows of 32 subband samples to compare.
    const std::vector<int16_t> pcm = test::MakeTestSignal(44100, 32 * 60, 1);
    std::vector<float> samples(pcm.begin(), pcm.end());
    const auto expected = DirectFilterbank(samples);
    {
        // The generic variant is called through the same function-pointer type as the other
        // variants.
        const TFilterbankFunc filter = AnalysisFilterbank_Generic;
        TPolyphaseState state;
        std::vector<float> out(60 * 32);
        // In two calls, so the FIFO carries over.
        filter(state, samples.data(), 25, reinterpret_cast<float(*)[32]>(out.data()));
        // The second call starts at sample 25 × 32 and writes from row 25, so its rows must
        // continue the single-pass reference without a seam.
        filter(state, samples.data() + 25 * 32, 35, reinterpret_cast<float(*)[32]>(out.data() + 25 * 32));
        // Absolute error on the 1/32768 scale of the reference, so 2e-6 is relative to full scale.
        double maxErr = 0;
        for (int r = 0; r < 60; ++r)
            for (int i = 0; i < 32; ++i)
                maxErr = std::max(maxErr, std::fabs(out[r * 32 + i] - expected[r][i]));
        EXPECT_LT(maxErr, 2e-6);
    }
}

// Each case lists three block scale factors, the selection code expected back and the factors
// after equalisation.
TEST(AudioLayer2, ScaleFactorSelectionPatterns) {
    struct {
        int Sf[3];
        int Selection;
        int Result[3];
    } const cases[] = {
        {{10, 10, 10}, 2, {10, 10, 10}}, // 0, 0: 111
        {{10, 20, 30}, 0, {10, 20, 30}}, // 1, 1: 123
        {{10, 20, 21}, 3, {10, 20, 20}}, // 1, 2: 122
        {{10, 20, 18}, 3, {10, 18, 18}}, // 1, 4: 133
        {{10, 11, 20}, 1, {10, 10, 20}}, // 2, 5: 113
        {{10, 11, 12}, 2, {10, 10, 10}}, // 2, 2: 111
        {{10, 11, 9}, 2, {9, 9, 9}},     // 2, 4: 444
        {{12, 11, 9}, 2, {9, 9, 9}},     // 4, 4: 333
        {{12, 11, 11}, 2, {11, 11, 11}}, // 4, 3: 222
        {{12, 11, 5}, 0, {12, 11, 5}},   // 4, 5: 123
        {{30, 20, 10}, 0, {30, 20, 10}}, // 5, 5: 123
        {{30, 20, 21}, 3, {30, 20, 20}}, // 5, 2: 122
    };
    for (const auto& c : cases) {
        // Copies, because SelectScaleFactors rewrites its three arguments, which are then checked
        // against Result.
        int a = c.Sf[0], b = c.Sf[1], d = c.Sf[2];
        EXPECT_EQ(TMPEGAudioFrameEncoder_Layer2::SelectScaleFactors(a, b, d), c.Selection)
            << c.Sf[0] << " " << c.Sf[1] << " " << c.Sf[2];
        EXPECT_EQ(a, c.Result[0]);
        EXPECT_EQ(b, c.Result[1]);
        EXPECT_EQ(d, c.Result[2]);
        // Equalisation never lowers a factor below the one of its block.
        EXPECT_LE(a, c.Sf[0]);
        EXPECT_LE(b, c.Sf[1]);
        EXPECT_LE(d, c.Sf[2]);
    }
}

// Feeding the ASCII digits of "123456789" as 8-bit values gives the usual CRC check input.
TEST(AudioCRC, StandardCheckValue) {
    TMPEGAudioCRC crc;
    for (char ch : std::string("123456789")) crc.Add(static_cast<uint8_t>(ch), 8);
    EXPECT_EQ(crc.Value(), 0xAEE7); // CRC-16 with polynomial 0x8005, start 0xFFFF, no inversion
}

// Any layer other than 1 selects Layer II; the rate is given in kbit/s and stored in bit/s.
TMPEGAudioEncoderParams Params(int layer, int32_t rate, int32_t mode, int32_t kbit) {
    TMPEGAudioEncoderParams p;
    p.StreamType =
        layer == 1 ? MPEGAudioEncoder_StreamType_MPEG1_Layer1 : MPEGAudioEncoder_StreamType_MPEG1_Layer2;
    p.SamplingFrequency = rate;
    p.ChannelMode = mode;
    p.BitRate = kbit * 1000;
    return p;
}

// A silence block carries no sample data, only a rate, two channels and a count of sample frames.
void FeedSilence(TMPEGAudioEncoder& e, int32_t rate, int32_t frames) {
    TAudioSampleBlock b;
    b.Format = AudioFormat_Silence;
    b.SamplingRate = rate;
    b.Channels = 2;
    b.Count = frames;
    e.EncodeSamples(b);
}

TEST(AudioLayer12, DigitalSilenceFrames) {
    for (int layer : {1, 2}) {
        SCOPED_TRACE(layer);
        test::TVectorStream s;
        TMPEGAudioEncoder e(s, Params(layer, 44100, 0, layer == 1 ? 384 : 256));
        FeedSilence(e, 44100, 1152 * 3);
        e.Finish();
        const test::TAudioStreamWalk walk = test::WalkAudioStream(s.Data());
        EXPECT_EQ(walk.Error, "");
        EXPECT_EQ(walk.Frames.size(), layer == 1 ? 9u : 3u);
        // After Finish the frame encoder still holds the state of the last frame it coded.
        auto& fe = e.FrameEncoder();
        // The allocation still spends the budget greedily: the scale factors
        // are 62 and the codes mid-scale.
        int allocated = 0;
        // Counts the channel-subband pairs with a nonzero allocation, out of 64.
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb) allocated += fe.Allocation(ch, sb) > 0;
        EXPECT_GT(allocated, 20);
        // Fewer than 40 bits of the frame are left unspent.
        EXPECT_LT(fe.LastUnusedBits(), 40);
        if (layer == 2) {
            auto& l2 = static_cast<TMPEGAudioFrameEncoder_Layer2&>(fe);
            // Scfsi 2 is the selection that sends one scale factor for all three parts, as in the
            // {10, 10, 10} case above.
            for (int sb = 0; sb < l2.SubbandLimit(); ++sb) {
                EXPECT_EQ(l2.ScaleFactor(0, 0, sb), 62);
                EXPECT_EQ(l2.Scfsi(0, sb), 2);
            }
        }
    }
}

TEST(AudioLayer12, JointStereoUsesPlainStereoWhenItFits) {
    for (int layer : {1, 2}) {
        SCOPED_TRACE(layer);
        // A quarter second of stereo test signal: 12000 sample frames.
        const std::vector<int16_t> pcm = test::MakeTestSignal(48000, 48000 / 4, 2);
        // High rate: every frame fits without intensity stereo.
        test::TVectorStream s;
        {
            // Mode 1 asks for joint stereo, yet at these rates each frame header must say plain
            // stereo (mode 0, extension 0).
            TMPEGAudioEncoder e(s, Params(layer, 48000, 1, layer == 1 ? 448 : 384));
            TAudioSampleBlock b{AudioFormat_PCM16, 48000, 2, pcm.data(), 48000 / 4};
            e.EncodeSamples(b);
            e.Finish();
        }
        for (const auto& f : test::WalkAudioStream(s.Data()).Frames) {
            EXPECT_EQ(f.Mode(), 0);
            EXPECT_EQ(f.ModeExtension(), 0);
        }
        // Low rate: joint frames, the bound walked down from 16.
        test::TVectorStream low;
        {
            // At 64 kbit/s the same signal cannot fit in plain stereo, so some headers must carry
            // mode 1.
            TMPEGAudioEncoder e(low, Params(layer, 48000, 1, 64));
            TAudioSampleBlock b{AudioFormat_PCM16, 48000, 2, pcm.data(), 48000 / 4};
            e.EncodeSamples(b);
            e.Finish();
        }
        int joint = 0;
        for (const auto& f : test::WalkAudioStream(low.Data()).Frames) joint += f.Mode() == 1;
        EXPECT_GT(joint, 0);
    }
}

TEST(AudioLayer2, JointBoundAtOrAboveTheLimitCodesSubbandsSeparately) {
    // 48 kHz, 64 kbit/s: table B.2c with 8 subbands; bounds of 8 and more
    // leave every subband coded per channel.
    test::TVectorStream s;
    // At 48 kHz and 64 kbit/s the encoder picks table 'c' with a subband limit of 8.
    TMPEGAudioEncoder e(s, Params(2, 48000, 1, 64));
    auto& l2 = static_cast<TMPEGAudioFrameEncoder_Layer2&>(e.FrameEncoder());
    EXPECT_EQ(l2.SubbandLimit(), 8);
    EXPECT_EQ(l2.Table().Name, 'c');
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb) l2.SetSMR(ch, sb, 30.0f);
    // Bounds of 16 and 12 give the same value as 8; only a bound below the limit, such as 4, gives
    // a smaller one.
    EXPECT_EQ(l2.NoNoiseEstimate(16), l2.NoNoiseEstimate(8));
    EXPECT_EQ(l2.NoNoiseEstimate(12), l2.NoNoiseEstimate(8));
    EXPECT_LT(l2.NoNoiseEstimate(4), l2.NoNoiseEstimate(8));
}

TEST(AudioLayer2, AllocationSpendsTheBudgetOnTheWorstMaskToNoiseRatio) {
    test::TVectorStream s;
    // Mode 3 (mono), so only channel 0 carries an allocation.
    TMPEGAudioEncoder e(s, Params(2, 44100, 3, 192));
    auto& l2 = static_cast<TMPEGAudioFrameEncoder_Layer2&>(e.FrameEncoder());
    // Subband 5 alone has a high SMR (40 dB); every other subband is 10 dB below its mask.
    for (int sb = 0; sb < 32; ++sb) l2.SetSMR(0, sb, sb == 5 ? 40.0f : -10.0f);
    // AllocateBits returns the bits it did not spend, which must not be negative.
    const int32_t left = l2.AllocateBits(2000);
    EXPECT_GE(left, 0);
    EXPECT_GT(l2.Allocation(0, 5), 5);
    int others = 0;
    // More than 10 other subbands below the limit must also get bits, so the budget goes on past
    // subband 5.
    for (int sb = 0; sb < l2.SubbandLimit(); ++sb) others += sb != 5 && l2.Allocation(0, sb) > 0;
    EXPECT_GT(others, 10);
}

// Each case gives a rate, mode and bit rate with the subband limit of the table the encoder must
// pick.
TEST(AudioLayer2, TableChoiceByRateAndMode) {
    struct {
        int32_t Rate, Mode, KBit;
        int Limit;
    } const cases[] = {{48000, 0, 64, 8},  {44100, 0, 192, 30}, {48000, 0, 192, 27},
                       {44100, 3, 96, 30}, {32000, 3, 32, 12},  {44100, 2, 112, 27}};
    for (const auto& c : cases) {
        test::TVectorStream s;
        TMPEGAudioEncoder e(s, Params(2, c.Rate, c.Mode, c.KBit));
        EXPECT_EQ(static_cast<TMPEGAudioFrameEncoder_Layer2&>(e.FrameEncoder()).SubbandLimit(), c.Limit)
            << c.Rate << " " << c.KBit;
    }
}

TEST(AudioLayer1, AllocationEndsWhenNothingIsBelowSubbandZerosRatioPlusOneDecibel) {
    // Subband 0 needs far more than the maximum allocation; once it is full,
    // every other entry's MNR is above its MNR + 1 dB, so the search ends and
    // the remaining budget becomes zero fill.
    test::TVectorStream s;
    TMPEGAudioEncoder e(s, Params(1, 44100, 3, 224));
    auto& l1 = static_cast<TMPEGAudioFrameEncoder_Layer1&>(e.FrameEncoder());
    for (int sb = 0; sb < 32; ++sb) l1.SetSMR(0, sb, sb == 0 ? 200.0f : -10.0f);
    // With a budget of 1000 the search returns 1000 - 186 = 814 unspent bits.
    EXPECT_EQ(l1.AllocateBits(1000), 1000 - (30 + 13 * 12));
    EXPECT_EQ(l1.Allocation(0, 0), 14);
    for (int sb = 1; sb < 32; ++sb) EXPECT_EQ(l1.Allocation(0, sb), 0);
    // A starved budget: subband 0 closes at its first step and nothing else fits.
    EXPECT_EQ(l1.AllocateBits(29), 29);
}

} // namespace
} // namespace larkeen

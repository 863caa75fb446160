// Volume normalisation: the peak scan over the source's own samples (8, 16
// and 24 bits), the factor it proposes, and the job's wave stream that plays
// the result as it will be encoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/job/DataReaderError.h"
#include "app/job/FilterAnalysis.h"
#include "app/job/JobWaveStream.h"
#include "support/MediaTestFiles.h"
#include "support/RealFrames.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

constexpr uint32_t kRate = 44100;
constexpr int kFrames = 44100; // one second

// A quiet stereo sine: peak `peak` (in the sample size's own units), the
// highest magnitude on a negative sample of the right channel.
std::string QuietWave(int bits, int32_t peak) {
    // The sample size in bytes is used for the little-endian packing below.
    const int bytes = bits / 8;
    std::vector<uint8_t> data;
    for (int i = 0; i < kFrames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            // The sine reaches only half of peak, so the single sample forced to -peak is the one
            // largest magnitude.
            int32_t s = int32_t(std::lround(0.5 * peak * std::sin(i * 0.01 + ch)));
            if (ch == 1 && i == kFrames / 2) s = -peak;
            if (bits == 8) {
                // 8-bit WAV samples are unsigned with 128 as zero. Other sizes are written as the
                // low bytes of the two's-complement value.
                data.push_back(uint8_t(s + 128));
                continue;
            }
            for (int b = 0; b < bytes; ++b) data.push_back(uint8_t(uint32_t(s) >> (8 * b)));
        }
    return test::MakeWaveFile(test::MakePCMWaveFormat(2, kRate, uint16_t(bits)), data);
}

class NormalizeTest : public ::testing::Test {
protected:
    void SetUp() override { test::InitializeReadersOnce(); }
    TMPEGEncodeJob JobFor(const std::string& wav) {
        TMPEGEncodeJob job;
        job.Source().Audio.SourceFileName = wav;
        return job;
    }
    test::TScratchDir dir_;
};

TEST_F(NormalizeTest, ThePeakAndFullScaleOfEverySampleSize) {
    struct TCase {
        int Bits;
        int32_t Peak;
        int64_t FullScale;
    } cases[] = {{8, 20, 128}, {16, 1000, 32768}, {24, 300000, 1 << 23}, {32, 50000000, int64_t(1) << 31}};
    for (const auto& c : cases) {
        const std::string wav = dir_.File("quiet" + std::to_string(c.Bits) + ".wav");
        test::WriteWholeFile(wav, QuietWave(c.Bits, c.Peak));
        int64_t calls = 0;
        // The progress callback counts its calls and returns true, which lets the scan go on.
        const TAudioPeak peak = MeasureAudioPeak(JobFor(wav), [&](int64_t, int64_t) { return ++calls > 0; });
        EXPECT_TRUE(peak.Completed);
        EXPECT_EQ(peak.Peak, c.Peak) << c.Bits;
        EXPECT_EQ(peak.FullScale, c.FullScale) << c.Bits;
        EXPECT_EQ(peak.SampleFrames, kFrames);
        EXPECT_GT(calls, 1) << "blocks of 32768 bytes";
        // The factor is percent/100 * FullScale/Peak. For the 16-bit case at 50% that is
        // 0.5*32768/1000 = 16.384.
        EXPECT_DOUBLE_EQ(NormalizedVolume(peak, 50), 0.5 * double(c.FullScale) / c.Peak);
    }
}

TEST_F(NormalizeTest, FactorRulesAndInterruption) {
    TAudioPeak peak;
    peak.FullScale = 32768;
    peak.Peak = 16384;
    // A peak at half of full scale, normalised to 100%, gives a factor of 2.
    EXPECT_DOUBLE_EQ(NormalizedVolume(peak, 100), 2.0);
    peak.Peak = 0;
    // A silent source has no peak to scale, so the factor is just the percentage: 0.75.
    EXPECT_DOUBLE_EQ(NormalizedVolume(peak, 75), 0.75);
    // Percentages outside 0..100 are refused.
    EXPECT_THROW(NormalizedVolume(peak, 101), EMPEGEncodeJobDataReaderError);
    EXPECT_THROW(NormalizedVolume(peak, -1), EMPEGEncodeJobDataReaderError);

    const std::string wav = dir_.File("quiet.wav");
    test::WriteWholeFile(wav, QuietWave(16, 1000));
    // A callback that returns false stops the scan, and the result reports it as incomplete.
    const TAudioPeak stopped = MeasureAudioPeak(JobFor(wav), [](int64_t, int64_t) { return false; });
    EXPECT_FALSE(stopped.Completed);
    // A job without a source fails outright, even with no callback.
    EXPECT_THROW(MeasureAudioPeak(TMPEGEncodeJob{}, nullptr), EMPEGEncodeJobDataReaderError);
}

// The normalised sound, read through the job's wave stream, peaks at the target ±1 LSB.
TEST_F(NormalizeTest, TheNormalisedWavePeaksAtTheTarget) {
    const std::string wav = dir_.File("quiet.wav");
    test::WriteWholeFile(wav, QuietWave(16, 1000));
    for (double percent : {75.0, 100.0, 30.0}) {
        TMPEGEncodeJob job = JobFor(wav);
        // A null callback is accepted and the scan runs to the end.
        const TAudioPeak peak = MeasureAudioPeak(job, nullptr);
        StoreNormalizedVolume(job.Source().Audio.Effect, NormalizedVolume(peak, percent));
        TJobWaveStream stream(job);
        ASSERT_EQ(stream.Format().BitsPerSample(), 16);
        ASSERT_EQ(stream.Format().Channels(), 2);
        const int64_t size = stream.GetSize();
        // Each 16-bit stereo frame takes 4 bytes. The length may differ from the source by up to
        // 1/25 second.
        EXPECT_NEAR(double(size) / 4, kFrames, 44100.0 / 25) << "whole output frames";
        std::vector<int16_t> samples(size_t(size / 2));
        int64_t got = 0;
        // The stream is read in chunks of at most 10000 bytes until it is exhausted.
        while (got < size) {
            const int32_t n = stream.Read(reinterpret_cast<uint8_t*>(samples.data()) + got,
                                          int32_t(std::min<int64_t>(size - got, 10000)));
            if (n <= 0) break;
            got += n;
        }
        EXPECT_EQ(got, size);
        int32_t loudest = 0;
        for (int16_t s : samples) loudest = std::max(loudest, std::abs(int32_t(s)));
        const double target = percent / 100 * 32768;
        // At 100% the target of 32768 cannot be held in int16, so it is compared against 32767.
        EXPECT_NEAR(loudest, std::min(target, 32767.0), 1.0) << percent << "%";
        EXPECT_EQ(stream.Read(samples.data(), 4), 0) << "nothing past the end";
        // Byte 4 is the start of the second stereo frame, whose left sample is samples[2].
        stream.SetPosition(4);
        int16_t second[2];
        EXPECT_EQ(stream.Read(second, 4), 4);
        EXPECT_EQ(second[0], samples[2]);
    }
}

} // namespace
} // namespace larkeen

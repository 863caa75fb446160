// The standard's tables as data: sizes, sums and known entries.
#include <gtest/gtest.h>

#include <cmath>

#include "MPEGEncoder/audio/AudioTables.h"

namespace larkeen::mpegaudio {
namespace {

TEST(AudioTables, AnalysisWindowKnownEntriesSymmetryAndSmoothness) {
    // Entry 0 is exactly zero, so it is compared exactly. The other entries are float literals and
    // go through EXPECT_FLOAT_EQ.
    EXPECT_EQ(kAnalysisWindow[0], 0.0f);
    EXPECT_FLOAT_EQ(kAnalysisWindow[1], -0.000000477f);
    EXPECT_FLOAT_EQ(kAnalysisWindow[64], 0.000101566f);
    EXPECT_FLOAT_EQ(kAnalysisWindow[255], -0.035758972f);
    EXPECT_FLOAT_EQ(kAnalysisWindow[256], 0.035780907f);
    EXPECT_FLOAT_EQ(kAnalysisWindow[511], 0.000000477f);
    double sum = 0;
    // The sum is kept in a double, so rounding over 512 float terms stays well inside the 1e-8
    // tolerance.
    for (float c : kAnalysisWindow) sum += c;
    EXPECT_NEAR(sum, 0.044196127, 1e-8);
    // The window is odd about entry 256, C[512-i] = -C[i], except at multiples of 64, where the
    // sign is kept. For example, i = 1 pairs -0.000000477 with +0.000000477 at 511, while i = 64
    // requires C[448] == C[64].
    for (int i = 1; i < 256; ++i) {
        const float mirrored = (i % 64 == 0) ? kAnalysisWindow[i] : -kAnalysisWindow[i];
        EXPECT_EQ(kAnalysisWindow[512 - i], mirrored) << i;
    }
    // With the sign of every other block of 64 undone the window is the smooth
    // low-pass prototype: a mistyped entry shows up as a kink.
    auto h = [](int n) { return ((n / 64) % 2 ? -1.0 : 1.0) * kAnalysisWindow[n]; };
    // The second difference of the sign-corrected window must stay under 5e-5 at every interior
    // point.
    for (int n = 1; n < 511; ++n) EXPECT_LT(std::fabs(h(n + 1) - 2 * h(n) + h(n - 1)), 5e-5) << n;
}

TEST(AudioTables, MatrixIsRoundedCosine) {
    // MT is indexed [k][i], with k in 0..63 and i in 0..31.
    const TFilterMatrix& m = FilterMatrix();
    // For k = 16 the factor (16 - k) is zero, so the whole row is cos 0 = 1.
    EXPECT_FLOAT_EQ(m.MT[16][0], 1.0f);
    EXPECT_FLOAT_EQ(m.MT[0][1], -0.707106781f); // cos(3 * 16 * pi / 64)
    // For i = 5 and k = 48: (2*5+1)*(16-48) = -352, and -352*pi/64 = -11*pi/2, whose cosine is 0.
    EXPECT_FLOAT_EQ(m.MT[48][5], 0.0f);
    // Checks every entry against the closed form within 1e-7. acos(-1) supplies pi.
    for (int i = 0; i < 32; ++i)
        for (int k = 0; k < 64; ++k)
            EXPECT_NEAR(m.MT[k][i], std::cos((2 * i + 1) * (16 - k) * std::acos(-1.0) / 64), 1e-7);
}

TEST(AudioTables, ScaleFactors) {
    const auto& sf = ScaleFactors();
    // The known entries fit 2^(1 - n/3). For n = 0 this gives 2, for n = 1 it gives 2^(2/3) ≈
    // 1.5874, and for n = 3 it gives 1.
    EXPECT_DOUBLE_EQ(sf[0], 2.0);
    EXPECT_NEAR(sf[1], 1.58740105196820, 1e-14);
    EXPECT_NEAR(sf[3], 1.0, 1e-15);
    EXPECT_NEAR(sf[62], 0.00000120155435, 1e-14);
    // Entry 63 is zero and not part of the progression, so the decreasing check below stops at 62.
    EXPECT_EQ(sf[63], 0.0);
    for (int n = 1; n < 63; ++n) EXPECT_LT(sf[n], sf[n - 1]);
}

TEST(AudioTables, SNRAndQuantisationClasses) {
    EXPECT_EQ(kLayer1SNR[0], 0.0);
    EXPECT_EQ(kLayer1SNR[3], 25.28);
    EXPECT_EQ(kLayer1SNR[14], 92.01);
    EXPECT_EQ(kLayer2SNR[1], 7.00);
    EXPECT_EQ(kLayer2SNR[4], 20.84);
    EXPECT_EQ(kLayer2SNR[17], 98.01);
    int grouped = 0;
    // A grouped class packs three samples into one codeword, so Levels cubed must fit in Bits. An
    // ungrouped class uses every code but one, so Levels = 2^Bits - 1.
    for (int c = 0; c < 17; ++c) {
        const TQuantClass& q = kQuantClasses[c];
        if (q.Grouping == 1) {
            ++grouped;
            EXPECT_LE(q.Levels * q.Levels * q.Levels, 1 << q.Bits) << c;
        } else {
            EXPECT_EQ(q.Levels, (1 << q.Bits) - 1) << c;
        }
    }
    // Exactly three of the 17 classes are grouped.
    EXPECT_EQ(grouped, 3);
    // The last class has 16 bits and is ungrouped: 2^16 - 1 = 65535.
    EXPECT_EQ(kQuantClasses[16].Levels, 65535);
}

TEST(AudioTables, Layer2AllocationTables) {
    struct {
        char Name;
        int Limit;
        int NbalSum;
        int LevelsOfIndex1AtSb0;
        int LastLevelsAtSb0;
    } const cases[] = {
        {'a', 27, 88, 3, 65535}, {'b', 30, 94, 3, 65535}, {'c', 8, 26, 3, 32767}, {'d', 12, 38, 3, 32767}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TAllocTable& t = Layer2AllocTable(c.Name);
        EXPECT_EQ(t.SubbandLimit, c.Limit);
        int nbal = 0;
        // NbalSum is the total width of the allocation fields over the table's subbands, for one
        // channel.
        for (int sb = 0; sb < t.SubbandLimit; ++sb) nbal += t.Nbal(sb);
        EXPECT_EQ(nbal, c.NbalSum);
        EXPECT_EQ(t.Entries[0][1].Levels, c.LevelsOfIndex1AtSb0);
        EXPECT_EQ(t.Entries[0][15].Levels, c.LastLevelsAtSb0);
        // Within a subband, allocation indexes from 1 up to 2^Nbal - 1 must map to strictly rising
        // quantisation classes. Index 0 is left out of the comparison.
        for (int sb = 0; sb < t.SubbandLimit; ++sb)
            for (int a = 2; a < (1 << t.Nbal(sb)); ++a)
                EXPECT_GT(t.Entries[sb][a].QuantClass, t.Entries[sb][a - 1].QuantClass) << sb << " " << a;
    }
    // B.2a, subbands 3..10: 3 5 7 9 15 31 ... 8191 65535
    const TAllocTable& a = Layer2AllocTable('a');
    EXPECT_EQ(a.Entries[3][2].Levels, 5);
    EXPECT_EQ(a.Entries[10][14].Levels, 8191);
    EXPECT_EQ(a.Entries[10][15].Levels, 65535);
    EXPECT_EQ(a.Entries[22][7].Levels, 65535);
    EXPECT_EQ(a.Entries[26][3].Levels, 65535);
    EXPECT_EQ(Layer2AllocTable('d').Entries[11][7].Levels, 127);
}

TEST(AudioTables, Layer2TableChoice) {
    struct {
        int32_t Rate, KBitPerChannel;
        char Table;
    } const cases[] = {{48000, 32, 'c'}, {44100, 96, 'b'},  {48000, 96, 'a'},  {44100, 56, 'a'},
                       {32000, 80, 'a'}, {32000, 32, 'd'},  {44100, 48, 'c'},  {44100, 32, 'c'},
                       {48000, 48, 'c'}, {32000, 192, 'b'}, {44100, 192, 'b'}, {48000, 192, 'a'}};
    // Each case pairs a sampling rate with the bit rate per channel and the allocation table
    // expected for it.
    for (const auto& c : cases)
        EXPECT_EQ(ChooseLayer2AllocTable(c.Rate, c.KBitPerChannel).Name, c.Table)
            << c.Rate << " " << c.KBitPerChannel;
}

TEST(AudioTables, AbsoluteThresholdReferenceRows) {
    // These are FFT lines sampled across the range, so that one row of dB values serves each
    // sampling rate.
    const int lines[] = {0, 1, 8, 32, 64, 128, 256, 384, 448};
    const double db[3][9] = {{86.9, 67.7, 49.6, 43.8, 37.7, 43.6, 59.1, 111.0, 111.0}, // 44100
                             {83.9, 66.0, 49.1, 43.4, 37.1, 44.1, 65.8, 109.8, 137.8}, // 48000
                             {100.1, 75.3, 51.8, 45.1, 41.3, 39.0, 47.1, 64.8, 83.5}}; // 32000
    // Index s follows the same rate order as the rows of db. From these lines on, every entry is
    // clamped to kThresholdCap.
    const int capFrom[3] = {464, 428, 480};
    for (int s = 0; s < 3; ++s) {
        const auto& t = AbsoluteThreshold(s);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(10 * std::log10(t[lines[i]]), db[s][i], 0.05) << s << " line " << lines[i];
        for (int j = 0; j < kFftLines; ++j) {
            // The 1.0001 factor allows for float rounding of the clamped entries.
            EXPECT_LE(t[j], kThresholdCap * 1.0001) << j;
            if (j >= capFrom[s]) {
                EXPECT_FLOAT_EQ(t[j], static_cast<float>(kThresholdCap)) << j;
            }
        }
        // The clamp must start exactly at capFrom, so the line just before it still lies below the
        // cap.
        EXPECT_LT(t[capFrom[s] - 1], static_cast<float>(kThresholdCap)) << s;
    }
}

TEST(AudioTables, PsychoacousticConstants) {
    EXPECT_EQ(kBarkEdges[26], 30000);
    EXPECT_EQ(kMinSNR[9], 4.4);
    EXPECT_EQ(kMinSNR[23], 4.5);
    EXPECT_EQ(kMinSNR[24], 3.5);
    EXPECT_EQ(kJointBound[0], 4);
    EXPECT_EQ(kJointBound[3], 16);
    EXPECT_EQ(SamplingIndex(44100), 0);
    EXPECT_EQ(SamplingIndex(32000), 2);
    // A rate outside the three supported ones gives -1.
    EXPECT_EQ(SamplingIndex(22050), -1);
}

} // namespace
} // namespace larkeen::mpegaudio

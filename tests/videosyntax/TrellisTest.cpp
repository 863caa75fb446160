// Trellis quantisation: its bit counts are those the block writer spends,
// its levels always fit the escapes, and on small blocks it finds the
// cheaper codings a plain quantiser misses.
#include "MPEGEncoder/video/Trellis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "MPEGEncoder/stream/BitStreamWriter.h"
#include "MPEGEncoder/video/SyntaxBlocks.h"
#include "MPEGEncoder/video/SyntaxState.h"

using namespace larkeen;

namespace {

struct TCodingCase {
    bool MPEG2;
    bool Intra;
    bool Alternate;
};

TTrellisBlockCoding Coding(const TCodingCase& c) {
    TTrellisBlockCoding coding;
    coding.MPEG2 = c.MPEG2;
    coding.Intra = c.Intra;
    coding.Scan = c.Alternate ? ScanOrder_Alternate.data() : ScanOrder_ZigZag.data();
    coding.ScanPosition = c.Alternate ? ScanPosition_Alternate.data() : ScanPosition_ZigZag.data();
    coding.LevelLimit = c.MPEG2 ? 2047 : 255;
    return coding;
}

// What the writer spends on the block's AC part.
int64_t WrittenBits(const TTrellisBlockCoding& coding, const int16_t* levels) {
    TLargeBitStreamWriter w;
    if (coding.Intra) {
        if (coding.MPEG2)
            videosyntax::PutIntraAC<true>(w, levels, coding.Scan, coding.ScanPosition,
                                          DCTCoefficientLookupOne, DCTEndOfBlockOneVLC);
        else
            videosyntax::PutIntraAC<false>(w, levels, coding.Scan, coding.ScanPosition,
                                           DCTCoefficientLookupZero, DCTEndOfBlockZeroVLC);
    } else {
        if (std::none_of(levels, levels + 64, [](int16_t v) { return v != 0; })) return 0;
        if (coding.MPEG2)
            videosyntax::PutNonIntraBlock<true>(w, levels, coding.Scan, coding.ScanPosition);
        else
            videosyntax::PutNonIntraBlock<false>(w, levels, coding.Scan, coding.ScanPosition);
    }
    return w.BitCount();
}

const TCodingCase AllCodings[] = {
    {false, true, false}, {false, false, false}, {true, true, false},
    {true, false, false}, {true, true, true},    {true, false, true},
};

std::string Describe(const TCodingCase& c) {
    return std::string(c.MPEG2 ? "MPEG-2" : "MPEG-1") + (c.Intra ? " intra" : " non-intra") +
           (c.Alternate ? " alternate scan" : " zig-zag");
}

// Nearest-level quantisation as the encoder hands it to the trellis.
void QuantiseNearest(const TTrellisBlockCoding& coding, const int16_t* coef, int16_t* levels,
                     const int16_t* mul) {
    for (int j = 0; j < 64; ++j) {
        if (coding.Intra && j == 0) continue;
        const int32_t m = std::abs(coef[j]);
        int32_t l = coding.Intra ? (m * 16 + mul[j] / 2) / mul[j] : (m * 32 / mul[j] + 1) / 2;
        l = std::min(l, coding.LevelLimit);
        levels[j] = int16_t(coef[j] < 0 ? -l : l);
    }
}

TEST(Trellis, BitCountsMatchTheWriter) {
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (const auto& c : AllCodings) {
        const TTrellisBlockCoding coding = Coding(c);
        for (int trial = 0; trial < 400; ++trial) {
            int16_t levels[64] = {};
            const int count = int(rng() % 20);
            const int32_t big = trial % 3 == 0 ? coding.LevelLimit : 45;
            for (int i = 0; i < count; ++i) {
                const int32_t magnitude = 1 + int32_t(rng() % uint32_t(big));
                levels[rng() % 64] = int16_t(rng() % 2 ? magnitude : -magnitude);
            }
            ASSERT_EQ(BlockCoefficientBits(coding, levels), WrittenBits(coding, levels))
                << Describe(c) << ", seed " << seed << ", trial " << trial;
        }
    }
}

TEST(Trellis, LevelsAlwaysFitTheEscapes) {
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (const auto& c : AllCodings) {
        const TTrellisBlockCoding coding = Coding(c);
        for (int trial = 0; trial < 300; ++trial) {
            // Large coefficients against the smallest multipliers push every
            // level to the limit; the quantiser's levels arrive cut to it.
            alignas(32) int16_t coef[64], levels[64], mul[64];
            for (int j = 0; j < 64; ++j) {
                coef[j] = int16_t(int32_t(rng() % 4095) - 2047);
                mul[j] = int16_t(1 + rng() % (trial % 2 ? 3 : 200));
            }
            levels[0] = 17;
            QuantiseNearest(coding, coef, levels, mul);
            const double lambda = double(rng() % 1000) / 10.0;
            TrellisQuantize(coding, coef, levels, mul, lambda);
            for (int j = 0; j < 64; ++j) {
                if (coding.Intra && j == 0) {
                    EXPECT_EQ(levels[0], 17) << "the DC is the caller's";
                    continue;
                }
                ASSERT_LE(std::abs(levels[j]), coding.LevelLimit)
                    << Describe(c) << ", seed " << seed << ", trial " << trial << ", index " << j;
            }
            // The writer takes every level as it is.
            EXPECT_GT(WrittenBits(coding, levels), -1);
        }
    }
}

// Small blocks with a known best coding: one or two coefficients, an exact
// multiplier, and a lambda that makes the choice clear.
struct TSmallBlockCase {
    const char* What;
    TCodingCase Coding;
    int ScanPositions[2]; // where the coefficients lie (-1: none)
    int16_t Values[2];
    int16_t Multiplier; // the same at every position
    double Lambda;
    int16_t Expected[2]; // the levels the trellis must choose
};

const TSmallBlockCase SmallBlocks[] = {
    // Non-intra MPEG-1, step 32 (recon 2l + 1): 83 is exactly level 41,
    // which needs the 20-bit escape; 40 (recon 81) has a 16-bit code.
    {"escape avoided", {false, false, false}, {0, -1}, {83, 0}, 32, 2.0, {40, 0}},
    {"escape kept when bits are cheap", {false, false, false}, {0, -1}, {83, 0}, 32, 0.1, {41, 0}},
    // MPEG-2 non-intra, step 32 (recon 2l + 1): a lone 3 deep in the scan
    // is level 1 exactly, but its escape and end of block cost more than the
    // distortion it saves.
    {"isolated one dropped", {true, false, false}, {40, -1}, {-3, 0}, 32, 30.0, {0, 0}},
    {"isolated one kept at a low lambda", {true, false, false}, {40, -1}, {-3, 0}, 32, 0.1, {-1, 0}},
    // Intra MPEG-2 (table one, alternate scan), step 16 (recon l): a trailing
    // one after a big level goes, the big level stays.
    {"trailing one of an intra block dropped", {true, true, true}, {1, 50}, {300, 1}, 16, 40.0, {300, 0}},
    {"trailing one kept at a low lambda", {true, true, true}, {1, 50}, {300, 1}, 16, 0.01, {300, 1}},
    // The first coefficient of a non-intra block has the 2-bit code '1s' for
    // +-1: worth keeping at lambda 2 (8 < 9), while the same one one
    // position later ('011s', 12 > 9) is not.
    {"first coefficient one kept", {true, false, false}, {0, -1}, {3, 0}, 32, 2.0, {1, 0}},
    {"second coefficient one dropped", {true, false, false}, {1, -1}, {3, 0}, 32, 2.0, {0, 0}},
};

TEST(Trellis, PicksTheCheaperCodingOfSmallBlocks) {
    for (const auto& t : SmallBlocks) {
        const TTrellisBlockCoding coding = Coding(t.Coding);
        alignas(32) int16_t coef[64] = {}, levels[64] = {}, mul[64];
        std::fill_n(mul, 64, t.Multiplier);
        for (int i = 0; i < 2; ++i)
            if (t.ScanPositions[i] >= 0) coef[coding.Scan[t.ScanPositions[i]]] = t.Values[i];
        QuantiseNearest(coding, coef, levels, mul);
        TrellisQuantize(coding, coef, levels, mul, t.Lambda);
        for (int i = 0; i < 2; ++i)
            if (t.ScanPositions[i] >= 0)
                EXPECT_EQ(levels[coding.Scan[t.ScanPositions[i]]], t.Expected[i])
                    << t.What << ", coefficient " << i;
        int nonzero = 0;
        for (int j = t.Coding.Intra ? 1 : 0; j < 64; ++j) nonzero += levels[j] != 0;
        const int expected = (t.Expected[0] != 0) + (t.Expected[1] != 0);
        EXPECT_EQ(nonzero, expected) << t.What;
    }
}

// Against every choice of the same candidates tried one by one: the trellis
// never ends above the best of them (two coefficients, all level combinations).
TEST(Trellis, NoWorseThanAnyCandidateCombination) {
    const unsigned seed = getenv("TSEED") ? unsigned(atoll(getenv("TSEED"))) : std::random_device{}();
    std::mt19937 rng(seed);
    for (const auto& c : AllCodings) {
        const TTrellisBlockCoding coding = Coding(c);
        for (int trial = 0; trial < 200; ++trial) {
            alignas(32) int16_t coef[64] = {}, levels[64] = {}, mul[64];
            const int16_t m = int16_t(8 + rng() % 60);
            std::fill_n(mul, 64, m);
            const int p0 = 1 + int(rng() % 30), p1 = p0 + 1 + int(rng() % 30);
            coef[coding.Scan[p0]] = int16_t(int32_t(rng() % 401) - 200);
            coef[coding.Scan[p1]] = int16_t(int32_t(rng() % 201) - 100);
            const double lambda = 0.16 * m * m / 16.0;
            QuantiseNearest(coding, coef, levels, mul);
            int16_t start[64];
            std::copy_n(levels, 64, start);
            TrellisQuantize(coding, coef, levels, mul, lambda);
            auto cost = [&](const int16_t* l) {
                double d = 0;
                for (int j = c.Intra ? 1 : 0; j < 64; ++j) {
                    const double e = std::abs(coef[j]) - ReconstructMagnitude(coding, std::abs(l[j]), mul[j]);
                    d += e * e;
                }
                return d + lambda * BlockCoefficientBits(coding, l);
            };
            const double chosen = cost(levels);
            // The trellis's candidates: the level of the nearest reconstruction
            // (ties to the lower), one less, and zero.
            auto nearest = [&](int p) {
                const int32_t magnitude = std::abs(coef[coding.Scan[p]]);
                const int q = std::abs(start[coding.Scan[p]]);
                if (q == 0) return 0; // zero levels stay zero
                auto error = [&](int l) { return std::abs(magnitude - ReconstructMagnitude(coding, l, m)); };
                int level = std::max(1, q - 1);
                for (int l = level + 1; l <= std::min(q + 1, coding.LevelLimit); ++l)
                    if (error(l) < error(level)) level = l;
                return level;
            };
            const int q0 = nearest(p0), q1 = nearest(p1);
            for (int a : {q0, q0 - 1, 0})
                for (int b : {q1, q1 - 1, 0}) {
                    if (a < 0 || b < 0) continue;
                    int16_t l[64];
                    std::copy_n(start, 64, l);
                    l[coding.Scan[p0]] = int16_t(coef[coding.Scan[p0]] < 0 ? -a : a);
                    l[coding.Scan[p1]] = int16_t(coef[coding.Scan[p1]] < 0 ? -b : b);
                    EXPECT_LE(chosen, cost(l) + 1e-6)
                        << Describe(c) << ", seed " << seed << ", trial " << trial << ": " << a << ", " << b
                        << " against " << levels[coding.Scan[p0]] << ", " << levels[coding.Scan[p1]] << " (m "
                        << m << ", positions " << p0 << ", " << p1 << ", coefficients "
                        << coef[coding.Scan[p0]] << ", " << coef[coding.Scan[p1]] << ")";
                }
        }
    }
}

} // namespace

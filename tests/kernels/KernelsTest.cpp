// Behaviour of the portable kernels, the quantiser and colour tables and the
// processor option rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "MPEGEncoder/dsp/ColorTables.h"
#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/dsp/QuantTables.h"
#include "kernels/KernelReference.h"

namespace larkeen {
namespace {

// Built once, so every check in this file measures the portable Normal kernels whatever options
// the process has enabled.
const TMPEGEncoderFuncSet& K() {
    static const TMPEGEncoderFuncSet set = GetFuncSet_Normal();
    return set;
}

// Blocks are 32-byte aligned and start zeroed, so a case sets only the coefficients it needs.
struct alignas(32) TBlock {
    int16_t V[64] = {};
};

// ---- transforms ----

TEST(Kernels, ConstantBlockThroughBothTransforms) {
    // A flat block of 100 has only a DC term, 8 × 100 = 800. The inverse restores every pixel:
    // (800 × 8 + 32) >> 6 = 100. For -5, (-40 + 32) >> 6 is -1, since the shift rounds toward
    // minus infinity.
    TBlock b;
    for (auto& v : b.V) v = 100;
    K().ForwardDCTInt(b.V);
    EXPECT_EQ(b.V[0], 800);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(b.V[i], 0) << i;
    K().InverseDCT(b.V);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b.V[i], 100) << i;
    EXPECT_EQ(K().InverseDCTDC(800), 100);
    EXPECT_EQ(K().InverseDCTDC(-4), 0); // (-32 + 32) >> 6
    EXPECT_EQ(K().InverseDCTDC(-5), -1);
}

// Both forward transforms are compared with the double reference over 20000 blocks. The first two
// blocks alternate 255 with 0, then 255 with -255. The rest are random in 0..255 or -255..255 by
// parity.
TEST(Kernels, ForwardDCTsStayCloseToTheExactTransform) {
    std::mt19937 rng(5);
    int worstInt = 0;
    double worstFloat = 0;
    for (int it = 0; it < 20000; ++it) {
        const int lo = it & 1 ? -255 : 0;
        TBlock a, f;
        double in[64], exact[64];
        for (int i = 0; i < 64; ++i) {
            a.V[i] = int16_t(it < 2 ? (i & 1 ? 255 : lo) : std::uniform_int_distribution<int>(lo, 255)(rng));
            in[i] = a.V[i];
        }
        std::memcpy(f.V, a.V, sizeof a.V);
        test::ReferenceForwardDCT(in, exact);
        K().ForwardDCTInt(a.V);
        K().ForwardDCTFloat(f.V);
        for (int i = 0; i < 64; ++i) {
            // The error is rounded up, so 1.2 counts as 2 against the integer limit of 2.
            worstInt = std::max(worstInt, int(std::ceil(std::abs(a.V[i] - exact[i]))));
            worstFloat = std::max(worstFloat, std::abs(f.V[i] - exact[i]));
        }
    }
    EXPECT_LE(worstInt, 2);
    EXPECT_LT(worstFloat, 1.01);
}

TEST(Kernels, ForwardDCTUsesTransposedOrder) {
    // A horizontal ramp has only horizontal frequencies: u = 0, so indices 8*v.
    TBlock b;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) b.V[8 * y + x] = int16_t(16 * x);
    // Index 8 (v = 1, u = 0) holds the ramp's first horizontal frequency; every index off a
    // multiple of 8 must come out exactly zero.
    K().ForwardDCTInt(b.V);
    EXPECT_NE(b.V[8], 0);
    for (int i = 0; i < 64; ++i)
        if (i % 8 != 0) {
            EXPECT_EQ(b.V[i], 0) << i;
        }
}

// IEEE 1180-1990 accuracy procedure for the inverse transform.
TEST(Kernels, InverseDCTMeetsIEEE1180) {
    struct TRange {
        int L, H;
    };
    // Each range gives pixels in -L..H before the sign is applied: the full 9-bit span, then the
    // narrow and wide spans. Each range and sign gets its own seed, so the six runs see different
    // blocks.
    for (TRange r : {TRange{256, 255}, TRange{5, 5}, TRange{300, 300}}) {
        for (int sign : {1, -1}) {
            std::mt19937 rng(r.L * 7 + sign);
            double sumErr[64] = {}, sumSq[64] = {};
            int peak = 0;
            constexpr int Blocks = 10000;
            for (int n = 0; n < Blocks; ++n) {
                double pixels[64], coefs[64], exact[64];
                for (double& p : pixels) p = sign * std::uniform_int_distribution<int>(-r.L, r.H)(rng);
                test::ReferenceForwardDCT(pixels, coefs);
                TBlock b;
                for (int i = 0; i < 64; ++i) {
                    // The exact coefficients are rounded and clamped to -2048..2047 so they fit
                    // the integer input. The same rounded values feed the double inverse, so only
                    // the kernel's own error is measured.
                    coefs[i] = std::clamp(std::nearbyint(coefs[i]), -2048.0, 2047.0);
                    b.V[i] = int16_t(coefs[i]);
                }
                test::ReferenceInverseDCT(coefs, exact);
                K().InverseDCT(b.V);
                for (int i = 0; i < 64; ++i) {
                    // Both sides are clamped to -256..255 before comparing, so only in-range
                    // disagreement counts.
                    const int want = int(std::clamp(std::nearbyint(exact[i]), -256.0, 255.0));
                    const int got = std::clamp<int>(b.V[i], -256, 255);
                    const int e = got - want;
                    peak = std::max(peak, std::abs(e));
                    sumErr[i] += e;
                    sumSq[i] += e * e;
                }
            }
            double totalErr = 0, totalSq = 0;
            for (int i = 0; i < 64; ++i) {
                // Each pixel's mean square error must stay at or below 0.06 and its mean error at
                // or below 0.015. Over the whole block the limits are 0.02 and 0.0015, and the
                // peak error is 1.
                EXPECT_LE(sumSq[i] / Blocks, 0.06) << "pixel " << i;
                EXPECT_LE(std::abs(sumErr[i]) / Blocks, 0.015) << "pixel " << i;
                totalErr += sumErr[i];
                totalSq += sumSq[i];
            }
            EXPECT_LE(peak, 1) << r.L << " " << sign;
            EXPECT_LE(totalSq / (64.0 * Blocks), 0.02) << r.L << " " << sign;
            EXPECT_LE(std::abs(totalErr) / (64.0 * Blocks), 0.0015) << r.L << " " << sign;
        }
    }
    // An all-zero block must stay all zero.
    TBlock zero;
    K().InverseDCT(zero.V);
    for (int16_t v : zero.V) EXPECT_EQ(v, 0);
}

// 2047 everywhere drives the sums far past int16, and the check only asks that the call finishes.
// A DC of 32767 must come out as (32767 + 32) >> 6 = 512, so the row pass saturates instead of
// wrapping negative.
TEST(Kernels, InverseDCTSaturatesInsteadOfWrapping) {
    TBlock b;
    for (auto& v : b.V) v = 2047;
    K().InverseDCT(b.V);
    for (int16_t v : b.V) EXPECT_GE(v, -32768); // defined, no crash
    TBlock dc;
    dc.V[0] = 32767; // row pass: 8 * DC saturates
    K().InverseDCT(dc.V);
    EXPECT_EQ(dc.V[0], (32767 + 32) >> 6);
}

// ---- quantiser tables ----

TQuantizerSettings FlatSettings(bool mpeg2, int w = 16) {
    TQuantizerSettings s;
    s.MPEG2 = mpeg2;
    std::memset(s.IntraMatrix, w, 64);
    std::memset(s.NonIntraMatrix, w, 64);
    return s;
}

TEST(QuantTables, StepsForBothStandards) {
    const int nonLinear[31] = {1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22, 24,
                               28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
    // MPEG-1 steps are 2 × code. MPEG-2 uses the non-linear table, where code 31 gives 112.
    for (int c = 1; c <= 31; ++c) {
        EXPECT_EQ(QuantizerStep(c, false), 2 * c);
        EXPECT_EQ(QuantizerStep(c, true), nonLinear[c - 1]);
    }
}

TEST(QuantTables, EntriesFollowTheMatricesAndFactors) {
    auto t = std::make_unique<TQuantizerTables>();
    TQuantizerSettings s = FlatSettings(false);
    s.IntraMatrix[0] = 99;   // forced to 8
    s.IntraMatrix[2] = 50;   // row 0, column 2: horizontal frequency 2 -> index 16
    s.NonIntraMatrix[5] = 0; // counts as 255, at index 40
    s.IntraRounding = 0.5;
    // For MPEG-1 code c the step is a = 2c, and an AC intra divisor is a × weight; IntraMul holds
    // the same product. At code 1 a weight of 16 gives 32, and the moved 50 gives 100.
    BuildQuantizerTables(*t, s);
    // code 1, MPEG-1: a = 2
    EXPECT_EQ(t->IntraDiv[1][16], 100);
    EXPECT_EQ(t->IntraDiv[1][1], 32);
    EXPECT_EQ(t->IntraRound[1][1], 7); // trunc(0.5 * 0.4999999 * 32)
    EXPECT_EQ(t->IntraMul[1][16], 100);
    EXPECT_EQ(t->IntraDiv[1][0], 128); // DC: 16 * 8
    EXPECT_EQ(t->IntraRound[1][0], 63);
    EXPECT_EQ(t->IntraMul[1][0], 0);
    // The DC limit is the fixed 10000000 with a float reciprocal of 0, while AC limits are 255 ×
    // weight.
    EXPECT_EQ(t->IntraLimit[0], 10000000);
    EXPECT_EQ(t->IntraLimit[16], 255 * 50);
    // At code 31, a = 62. The zero weight counts as 255, and the non-intra divisor carries a
    // further factor of 8: 8 × 62 × 255.
    EXPECT_EQ(t->NonIntraDiv[31][40], 8 * 62 * 255);
    EXPECT_EQ(t->NonIntraMul[31][40], 62 * 255);
    EXPECT_EQ(t->NonIntraRound[1], 31); // trunc(0.4999999 * 64)
    EXPECT_EQ(t->NonIntraLimit[40], 255 * 255);
    EXPECT_FLOAT_EQ(t->IntraDivRecip[1][1], 0.5f);
    EXPECT_FLOAT_EQ(t->NonIntraMulF[1][1], 1.0f);
    EXPECT_FLOAT_EQ(t->IntraLimitRecip[0], 0.0f);

    TQuantizerSettings s2 = FlatSettings(true);
    s2.DCPrecision = 3;
    s2.NonIntraRounding = 7.0; // clamped to 1
    BuildQuantizerTables(*t, s2);
    // With DCPrecision 3 the DC divisor is 16 at code 5. AC at code 31 uses the non-linear step:
    // 112 × 16.
    EXPECT_EQ(t->IntraDiv[5][0], 16);
    EXPECT_EQ(t->IntraDiv[31][1], 112 * 16);
    EXPECT_EQ(t->NonIntraLimit[3], 2047 * 16);
    // The clamped rounding leaves NonIntraRound[1] at 31, the same as in the MPEG-1 build.
    EXPECT_EQ(t->NonIntraRound[1], 31);
}

// ---- quantisation ----

struct TQuantCase {
    // Each case gives one coefficient, the divisor and rounding placed in all 64 slots, a Scale
    // that picks the kernel (16 intra, otherwise non-intra), and the expected level.
    int Coef, Div, Round, Scale, Level;
};

TEST(Quantize, RoundingAndDeadZone) {
    const TQuantCase cases[] = {
        {1000, 128, 63, 16, 125}, {1004, 128, 63, 16, 125}, // a DC exactly half-way rounds down
        {1005, 128, 63, 16, 126}, {-1004, 128, 63, 16, -125}, {17, 32, 15, 16, 8},    {18, 32, 15, 16, 9},
        {100, 256, 31, 128, 50},  {1, 256, 31, 128, 0},       {-3, 256, 31, 128, -1},
    };
    // The cases fit level = (|coef| × Scale + round) / div, truncated, with the sign restored:
    // 1004 × 16 + 63 = 16127, and 16127 / 128 gives 125. With a single nonzero coefficient, the
    // return value equals its absolute level.
    for (const TQuantCase& c : cases) {
        TBlock b;
        int32_t div[64], round[64];
        for (int i = 0; i < 64; ++i) div[i] = c.Div, round[i] = c.Round;
        b.V[9] = int16_t(c.Coef);
        const auto fn = c.Scale == 16 ? K().QuantizeIntra : K().QuantizeNonIntra;
        EXPECT_EQ(fn(b.V, div, round), std::abs(c.Level)) << c.Coef;
        EXPECT_EQ(b.V[9], c.Level) << c.Coef;
    }
}

TEST(Quantize, EmptyAndDCOnlyBlocks) {
    auto t = std::make_unique<TQuantizerTables>();
    BuildQuantizerTables(*t, FlatSettings(false));
    TBlock b;
    // An all-zero block returns 0. A DC of -1000 gives -125 at code 4, as with the code-1 divisor
    // of 128 traced above.
    EXPECT_EQ(K().QuantizeIntra(b.V, t->IntraDiv[4], t->IntraRound[4]), 0);
    b.V[0] = -1000;
    EXPECT_EQ(K().QuantizeIntra(b.V, t->IntraDiv[4], t->IntraRound[4]), 125);
    EXPECT_EQ(b.V[0], -125);
}

TEST(Quantize, MinQuantizerBoundsTheLevels) {
    int32_t limit[64];
    for (auto& l : limit) l = 255 * 16;
    TBlock b[2];
    // Each limit is 255 × 16 = 4080. 2040 gives 16 and 2041 gives 17, so the result rounds up. The
    // sign is ignored: -2041 gives 17.
    b[1].V[7] = 2040;
    EXPECT_EQ(K().MinQuantizer(b[0].V, limit, 2), 16);
    b[0].V[3] = -2041;
    EXPECT_EQ(K().MinQuantizer(b[0].V, limit, 2), 17);
    // The count decides how many blocks are scanned: with 1, only the first block, which holds
    // -2041. An all-zero block gives 0.
    EXPECT_EQ(K().MinQuantizer(b[0].V, limit, 1), 17);
    TBlock zero;
    EXPECT_EQ(K().MinQuantizer(zero.V, limit, 1), 0);
}

TEST(Quantize, FloatFormsAgreeWithIntegerOnes) {
    TMPEGEncoderFuncSet f = GetFuncSet_Normal();
    // The float entries are added to a copy, so K() keeps its integer-only set.
    AddScalarFloatQuantOps(f);
    auto t = std::make_unique<TQuantizerTables>();
    BuildQuantizerTables(*t, FlatSettings(true));
    std::mt19937 rng(3);
    int differences = 0;
    for (int it = 0; it < 2000; ++it) {
        TBlock a, b;
        for (int i = 0; i < 64; ++i)
            a.V[i] = b.V[i] = int16_t(std::uniform_int_distribution<int>(-2048, 2047)(rng));
        const int code = 1 + it % 31;
        K().QuantizeNonIntra(a.V, t->NonIntraDiv[code], t->NonIntraRound);
        f.QuantizeFloat(b.V, t->NonIntraDivRecip[code], t->NonIntraRoundF);
        // Over every MPEG-2 code, each float level may differ from the integer one by at most 1.
        // Fewer than 1% of all coefficients may differ at all.
        for (int i = 0; i < 64; ++i) {
            EXPECT_LE(std::abs(a.V[i] - b.V[i]), 1);
            differences += a.V[i] != b.V[i];
        }
    }
    EXPECT_LT(differences, 2000 * 64 / 100);
}

// ---- inverse quantisation ----

TEST(Dequant, MPEG1OddificationAndSaturation) {
    int16_t mul[64];
    for (auto& m : mul) m = 32;
    TBlock b;
    b.V[0] = 77;
    b.V[1] = 1;  // 2 -> 1
    b.V[2] = 3;  // 6 -> 5
    b.V[3] = -3; // -6 -> -5
    b.V[4] = 2047;
    // DC stays as it is. Each AC value becomes level × 32 / 16 and is then made odd toward zero: 3
    // becomes 6, then 5. 2047 saturates at 2047.
    K().DequantIntra1(b.V, mul);
    EXPECT_EQ(b.V[0], 77);
    EXPECT_EQ(b.V[1], 1);
    EXPECT_EQ(b.V[2], 5);
    EXPECT_EQ(b.V[3], -5);
    EXPECT_EQ(b.V[4], 2047);

    for (auto& m : mul) m = 28560;
    TBlock n;
    n.V[0] = 2047;
    n.V[1] = -2048;
    n.V[2] = 1;
    K().DequantNonIntra1(n.V, mul);
    EXPECT_EQ(n.V[0], 2047);
    EXPECT_EQ(n.V[1], -2048);
    EXPECT_EQ(n.V[2], 2047); // 3 * 28560 / 32 = 2677, saturated

    // The single-coefficient forms use (2 × level + 1) × mul / 32: level 1 at 32 gives 3.
    // DequantCoef2 skips the odd step, so level 2 at 16 stays 2.
    EXPECT_EQ(K().DequantCoef1(1, 32), 3);
    EXPECT_EQ(K().DequantCoef1(2, 16), 1); // 2.5 -> 2 -> made odd
    EXPECT_EQ(K().DequantCoef2(2, 16), 2);
    EXPECT_EQ(K().DequantCoef2(-1, 32), -3);
    EXPECT_EQ(K().DequantCoef2(-2048, 28560), -2048);
}

// MPEG-2 mismatch control: the dequantised sum must end odd, so an even sum toggles the lowest bit
// of the last coefficient.
TEST(Dequant, MPEG2MismatchControl) {
    int16_t mul[64];
    for (auto& m : mul) m = 32;
    TBlock even;
    even.V[0] = 8;
    even.V[1] = 1; // 2: the sum 10 is even
    K().DequantIntra2(even.V, mul);
    EXPECT_EQ(even.V[1], 2);
    EXPECT_EQ(even.V[63], 1);

    TBlock odd;
    odd.V[0] = 9;
    odd.V[1] = 1;
    K().DequantIntra2(odd.V, mul);
    // The sum 9 + 2 = 11 is already odd, so the last coefficient stays 0.
    EXPECT_EQ(odd.V[63], 0);

    TBlock last;
    last.V[63] = 1; // 3 * 32 / 32 = 3: odd, unchanged
    last.V[5] = 1;  // 3 more: sum 6 even -> 3 becomes 2
    K().DequantNonIntra2(last.V, mul);
    EXPECT_EQ(last.V[5], 3);
    EXPECT_EQ(last.V[63], 2);
}

// ---- matching and prediction ----

TEST(Kernels, HalfPelInterpolationRoundsUp) {
    // Reference rows alternate 0 and 1 with stride 17 and the current block is zero, so each SAD
    // counts the interpolated values. Full-pel sees 8 rows of ones: 128. The vertical half-pel
    // averages rounds 0 and 1 up to 1: 256. Horizontal neighbours are equal: 128. The 16×8
    // vertical form covers half the rows: 128.
    std::vector<uint8_t> cur(17 * 17, 0), ref(17 * 17);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x) ref[17 * y + x] = uint8_t(y & 1);
    EXPECT_EQ(K().Sad16x16(cur.data(), ref.data(), 17), 128);
    EXPECT_EQ(K().Sad16x16HalfV(cur.data(), ref.data(), 17), 256); // (0 + 1 + 1) >> 1
    EXPECT_EQ(K().Sad16x16HalfH(cur.data(), ref.data(), 17), 128);
    EXPECT_EQ(K().Sad16x16HalfHV(cur.data(), ref.data(), 17), 256); // (0 + 0 + 1 + 1 + 2) >> 2
    EXPECT_EQ(K().Sad16x8HalfV(cur.data(), ref.data(), 17), 128);

    uint8_t dst[16 * 2];
    std::memset(dst, 10, sizeof dst);
    uint8_t src[17 * 3];
    std::memset(src, 13, sizeof src);
    // Both destination rows, each of 16 bytes, become the rounded-up average with the source.
    K().AvgInto16(dst, 16, src, 17, 2);
    EXPECT_EQ(dst[0], 12); // (10 + 13 + 1) >> 1
    EXPECT_EQ(dst[31], 12);
}

// For identical pictures the result is the square root of the sum, over whole 8×8 blocks, of 1 /
// (energy + 2), where energy is the sum of squared pixels. Width 16 by height 9 holds two blocks,
// and the ninth row belongs to none.
TEST(Kernels, PictureDifferenceOfIdenticalPictures) {
    std::vector<uint8_t> a(16 * 9);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7);
    long double expect = 0;
    for (int bx = 0; bx < 16; bx += 8) {
        long double e = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) e += a[16 * y + bx + x] * a[16 * y + bx + x];
        expect += 1.0L / (e + 2);
    }
    EXPECT_DOUBLE_EQ(K().PictureDifference(a.data(), a.data(), 16, 16, 9), double(std::sqrt(expect)));
    EXPECT_GT(K().PictureDifference(a.data(), a.data(), 16, 16, 9), 0.0);
    // Height 7 holds no whole block, so the sum is empty and the result is 0.
    EXPECT_EQ(K().PictureDifference(a.data(), a.data(), 16, 16, 7), 0.0);
}

// ---- colour conversion ----

struct TPicture {
    // Luma is W×H. Chroma is half width and half or full height. Planes passes luma stride W and
    // chroma stride W/2.
    int W, H;
    std::vector<uint8_t> Y, Cb, Cr;
    TPicture(int w, int h, bool is420)
        : W(w), H(h), Y(w * h), Cb(w / 2 * (is420 ? h / 2 : h)), Cr(Cb.size()) {}
    TYUVPlanes Planes() { return {Y.data(), Cb.data(), Cr.data(), W, W / 2}; }
};

std::vector<uint8_t> SolidRGB24(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> img(w * h * 3);
    // Pixels are stored in B, G, R byte order.
    for (int i = 0; i < w * h; ++i) img[3 * i] = b, img[3 * i + 1] = g, img[3 * i + 2] = r;
    return img;
}

TEST(Color, KnownValues) {
    struct TCase {
        const TColorTables* Tables;
        uint8_t R, G, B, Y, Cb, Cr;
    } cases[] = {
        {&ColorTables_StudioRange(), 255, 255, 255, 234, 128, 128},
        {&ColorTables_StudioRange(), 0, 0, 0, 16, 128, 128},
        {&ColorTables_FullRange(), 255, 255, 255, 255, 128, 128},
        {&ColorTables_FullRange(), 0, 0, 0, 0, 128, 128},
        {&ColorTables_FullRange(), 255, 0, 0, 76, 85, 255},
        {&ColorTables_FullRange(), 0, 0, 255, 29, 255, 107},
    };
    // The pitch is 8 × 3 = 24 bytes. The last luma sample and the last chroma sample are read, so
    // conversion must reach the end of the picture.
    for (const TCase& c : cases) {
        TPicture p(8, 8, true);
        const auto img = SolidRGB24(8, 8, c.R, c.G, c.B);
        K().RGB24ToYUV420(p.Planes(), img.data(), 24, 8, 8, false, c.Tables);
        EXPECT_EQ(p.Y[63], c.Y) << int(c.R) << "," << int(c.G) << "," << int(c.B);
        EXPECT_EQ(p.Cb[15], c.Cb) << int(c.R) << "," << int(c.G) << "," << int(c.B);
        EXPECT_EQ(p.Cr[15], c.Cr) << int(c.R) << "," << int(c.G) << "," << int(c.B);
    }
}

TEST(Color, GreyRoundTrip) {
    for (const TColorTables* t : {&ColorTables_StudioRange(), &ColorTables_FullRange()}) {
        for (int v = 0; v < 256; v += 5) {
            TPicture p(8, 4, false);
            const auto img = SolidRGB24(8, 4, uint8_t(v), uint8_t(v), uint8_t(v));
            K().RGB24ToYUV422(p.Planes(), img.data(), 24, 8, 4, false, t);
            std::vector<uint8_t> back(8 * 4 * 4);
            K().YUV422ToRGB32(back.data(), 32, p.Planes(), 8, 4, false, t);
            // Grey must survive the trip through 4:2:2 within ±1 for both tables, with alpha
            // written as 255.
            EXPECT_NEAR(back[0], v, 1);
            EXPECT_NEAR(back[1], v, 1);
            EXPECT_NEAR(back[2], v, 1);
            EXPECT_EQ(back[3], 255);
        }
    }
}

TEST(Color, InterlacedChromaPairsRowsOfOneField) {
    // Top field red, bottom field blue.
    std::vector<uint8_t> img(4 * 4 * 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = &img[(4 * y + x) * 3];
            p[0] = y & 1 ? 255 : 0;
            p[1] = 0;
            p[2] = y & 1 ? 0 : 255;
        }
    const TColorTables& t = ColorTables_FullRange();
    TPicture field(4, 4, true), frame(4, 4, true);
    // In field mode chroma is built from rows of one field; in frame mode from adjacent rows. The
    // pitch is 4 × 3 = 12.
    K().RGB24ToYUV420(field.Planes(), img.data(), 12, 4, 4, true, &t);
    K().RGB24ToYUV420(frame.Planes(), img.data(), 12, 4, 4, false, &t);
    EXPECT_EQ(field.Cr[0], 255); // row 0 pairs with row 2: red
    EXPECT_EQ(field.Cb[2], 255); // row 1 pairs with row 3: blue
    EXPECT_EQ(frame.Cr[0], frame.Cr[2]);
    EXPECT_EQ(frame.Cb[0], 170); // purple (127, 0, 127): 128 - 21.43 + 63.5 + 0.5

    // Back again, each field's rows take their own chroma row.
    std::vector<uint8_t> back(4 * 4 * 3);
    K().YUV420ToRGB24(back.data(), 12, field.Planes(), 4, 4, true, &t);
    EXPECT_GT(back[2], 200);          // row 0 red
    EXPECT_GT(back[12 * 3 + 0], 200); // row 3 blue
}

TEST(Color, PackedYUVByteOrder) {
    const uint8_t yuy2[8] = {10, 100, 20, 200, 30, 110, 40, 210}; // Y0 U Y1 V
    const uint8_t uyvy[8] = {100, 10, 200, 20, 110, 30, 210, 40}; // U Y0 V Y1
    TPicture a(2, 2, true), b(2, 2, true);
    // No colour table is passed, since packed YUV needs no RGB conversion. Both byte orders must
    // give the same planes, with chroma averaged over the two rows: (100 + 110) / 2 = 105 and (200
    // + 210) / 2 = 205.
    K().YUY2ToYUV420(a.Planes(), yuy2, 4, 2, 2, false, nullptr);
    K().UYVYToYUV420(b.Planes(), uyvy, 4, 2, 2, false, nullptr);
    for (TPicture* p : {&a, &b}) {
        EXPECT_EQ(p->Y, (std::vector<uint8_t>{10, 20, 30, 40}));
        EXPECT_EQ(p->Cb[0], 105);
        EXPECT_EQ(p->Cr[0], 205);
    }
    uint8_t out[8];
    // On the way back, both rows repeat the one averaged chroma pair.
    K().YUV420ToYUY2(out, 4, a.Planes(), 2, 2, false, nullptr);
    const uint8_t expect[8] = {10, 105, 20, 205, 30, 105, 40, 205};
    EXPECT_EQ(0, std::memcmp(out, expect, 8));
}

// ---- processor options ----

TEST(CPUFeatures, DetectionBits) {
    constexpr uint32_t MMX = 1u << 23, XMM = 1u << 25;
    // With no feature bits, nothing is set. A last argument of 4 adds MultiProcessor, while 1 does
    // not.
    EXPECT_EQ(CPUFeaturesFromCpuid(0, 0, true, 1), 0u);
    EXPECT_EQ(CPUFeaturesFromCpuid(MMX, 0, true, 1), CPUFeature_MMX);
    EXPECT_EQ(CPUFeaturesFromCpuid(MMX | XMM, 0, true, 4),
              CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE | CPUFeature_MultiProcessor);
    // The system does not save SSE state: MMX2 but not SSE.
    EXPECT_EQ(CPUFeaturesFromCpuid(MMX | XMM, 0, false, 1), CPUFeature_MMX | CPUFeature_MMX2);
    // These three bits of the second word give MMX2, 3DNow and 3DNowExt on top of MMX.
    EXPECT_EQ(CPUFeaturesFromCpuid(MMX, (1u << 22) | (1u << 31) | (1u << 30), true, 1),
              CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_3DNow | CPUFeature_3DNowExt);
}

TEST(CPUFeatures, RequestsNeedTheirPrerequisites) {
    const uint32_t all = 63;
    struct TCase {
        uint32_t Requested, Available, Enabled;
    } cases[] = {
        {all, all, all},
        {CPUFeature_MMX | CPUFeature_SSE, all, CPUFeature_MMX}, // SSE without MMX2: neither
        {CPUFeature_SSE | CPUFeature_MMX2, all, 0},
        {CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE, CPUFeature_MMX | CPUFeature_MMX2,
         CPUFeature_MMX | CPUFeature_MMX2},
        {CPUFeature_MMX | CPUFeature_3DNow | CPUFeature_3DNowExt, all, CPUFeature_MMX | CPUFeature_3DNow},
        {CPUFeature_MultiProcessor, CPUFeature_MultiProcessor, CPUFeature_MultiProcessor},
        {all, CPUFeature_MultiProcessor, CPUFeature_MultiProcessor},
    };
    // Each feature needs its prerequisites. SSE needs MMX2, MMX2 needs MMX, and 3DNowExt is
    // dropped without MMX2. Anything unavailable is dropped, while MultiProcessor stands alone.
    for (const TCase& c : cases)
        EXPECT_EQ(ResolveCPUFeatureRequest(c.Requested, c.Available), c.Enabled) << c.Requested;
}

TEST(CPUFeatures, ChoiceOfTheSet) {
#if defined(__x86_64__)
    // AVX2 is chosen only for the full SSE set with AVX2 usable. MMX alone already selects SSE2 on
    // x86-64.
    EXPECT_STREQ(ChooseFuncSetVariant(CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE, true), "AVX2");
    EXPECT_STREQ(ChooseFuncSetVariant(CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE, false), "SSE2");
    EXPECT_STREQ(ChooseFuncSetVariant(CPUFeature_MMX, true), "SSE2");
#endif
    EXPECT_STREQ(ChooseFuncSetVariant(CPUFeature_MultiProcessor, true), "Normal");
    EXPECT_STREQ(ChooseFuncSetVariant(0, false), "Normal");

    // The float quantisation comes with the SSE bit only.
    EXPECT_EQ(MPEGEncoderFuncSetFor(CPUFeature_MMX).QuantizeFloat, nullptr);
    EXPECT_EQ(MPEGEncoderFuncSetFor(0).QuantizeFloat, nullptr);
    const uint32_t sse = CPUFeature_MMX | CPUFeature_MMX2 | CPUFeature_SSE;
    // The non-null check runs only when the current state has SSE enabled.
    if (EnabledCPUFeatures() & CPUFeature_SSE) {
        EXPECT_NE(MPEGEncoderFuncSetFor(sse).QuantizeFloat, nullptr);
    }
}

TEST(CPUFeatures, StateFollowsTheRequests) {
    const uint32_t before = EnabledCPUFeatures();
    // MultiProcessor is always available on top of the detected bits.
    EXPECT_EQ(AvailableCPUFeatures(), DetectedCPUFeatures() | CPUFeature_MultiProcessor);
#if defined(__x86_64__)
    EXPECT_EQ(DetectedCPUFeatures() & 14u, 14u); // MMX, MMX2 and SSE
    EXPECT_EQ(DetectedCPUFeatures() & 48u, 0u);  // no 3DNow
#endif
    SetRequestedCPUFeatures(CPUFeature_MMX | CPUFeature_SSE);
    // SSE is dropped for lack of MMX2, so the float dequantiser goes with it.
    EXPECT_EQ(EnabledCPUFeatures(), DetectedCPUFeatures() & CPUFeature_MMX);
    EXPECT_EQ(GetMPEGEncoderFuncSet().DequantIntra2Float, nullptr);
    SetRequestedCPUFeatures(0);
    EXPECT_EQ(EnabledCPUFeatures(), 0u);
    EXPECT_EQ(GetMPEGEncoderFuncSet().Sad16x16, GetFuncSet_Normal().Sad16x16);
    // The earlier request is restored, so later tests run with the bits they started with.
    SetRequestedCPUFeatures(before);
    EXPECT_EQ(EnabledCPUFeatures(), before);
}

TEST(CPUFeatures, VariantListStartsWithNormal) {
    const auto variants = AvailableFuncSetVariants();
    ASSERT_FALSE(variants.empty());
    EXPECT_EQ(variants[0].Name, "Normal");
    // Every variant must provide at least the full-pel SAD.
    for (const auto& v : variants) EXPECT_NE(v.Set.Sad16x16, nullptr) << v.Name;
}

} // namespace
} // namespace larkeen

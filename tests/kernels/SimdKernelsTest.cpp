// The SIMD variants on inputs their own arithmetic makes delicate: coefficient
// blocks across the whole 16-bit range (the inverse DCT's wrapping products,
// saturating quantisers), row widths and heights that leave vector tails,
// colour tables with and without a closed form, and the float quantisation
// family against the portable float code.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "MPEGEncoder/dsp/ColorFormula.h"
#include "MPEGEncoder/dsp/ColorTables.h"
#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/dsp/QuantTables.h"
#include "kernels/KernelHarness.h"

namespace larkeen {
namespace {

using TSet = TMPEGEncoderFuncSet;
using test::KernelRng;
using test::Rand;
using test::TRng;

// The 32-byte alignment covers any aligned 256-bit loads a vector kernel may use. Room for 12
// blocks of 64 coefficients matches the most blocks MinQuantizer and MinQuantizerFloat are given
// below. The single-block tests compare only the first 128 bytes.
struct alignas(32) TBlocks {
    int16_t V[64 * 12];
};

// Full-range, extreme and sparse coefficient blocks.
void FillWide(TRng& rng, int16_t* v, int count, int it) {
    // The pattern follows it % 4. 0 puts every coefficient at an extreme, 1 makes roughly one
    // coefficient in eight nonzero (anywhere in the range), and 2 and 3 draw uniformly over the
    // whole 16-bit range.
    for (int i = 0; i < count; ++i) {
        switch (it % 4) {
        case 0:
            v[i] = int16_t(Rand(rng, 0, 1) ? 32767 : -32768);
            break;
        case 1:
            v[i] = int16_t(Rand(rng, 0, 7) == 0 ? Rand(rng, -32768, 32767) : 0);
            break;
        default:
            v[i] = int16_t(Rand(rng, -32768, 32767));
        }
    }
}

// Both sides transform the same 64 coefficients in place, and the bytes must match exactly. With
// extreme inputs, any wrapped intermediate products must wrap the same way in both.
TEST(SimdKernels, InverseDCTWrapsLikeThePortableCode) {
    const TSet normal = GetFuncSet_Normal();
    for (const auto& variant : test::VectorKernelVariants()) {
        KERNEL_SEED_TRACE();
        TRng rng = KernelRng(1);
        for (int it = 0; it < 4000; ++it) {
            TBlocks a, b;
            FillWide(rng, a.V, 64, it);
            // 128 bytes is one block of 64 int16 coefficients.
            std::memcpy(b.V, a.V, 128);
            normal.InverseDCT(a.V);
            variant.Set.InverseDCT(b.V);
            ASSERT_EQ(0, std::memcmp(a.V, b.V, 128)) << variant.Name << " iteration " << it;
        }
    }
}

TEST(SimdKernels, QuantisersOverTheWholeCoefficientRange) {
    const TSet normal = GetFuncSet_Normal();
    // Pointers to members let one loop drive all four dequantisers, since they share a signature.
    const TDequantFunc TSet::*dequant[] = {&TSet::DequantIntra1, &TSet::DequantIntra2,
                                           &TSet::DequantNonIntra1, &TSet::DequantNonIntra2};
    for (const auto& variant : test::VectorKernelVariants()) {
        KERNEL_SEED_TRACE();
        TRng rng = KernelRng(2);
        // The divisor, rounding and multiplier tables are rebuilt each iteration and shared by the
        // portable and vector calls.
        alignas(32) int32_t div[64], round[64];
        alignas(32) int16_t mul[64];
        for (int it = 0; it < 2000; ++it) {
            for (int j = 0; j < 64; ++j) {
                // it % 3 cycles the divisors: all 1 (quotients as large as the inputs), all 2^18,
                // or random in between. Rounding stays within half the divisor. Every fifth
                // iteration sets each multiplier to 28560, the largest value drawn, to reach the
                // saturating cases.
                div[j] = it % 3 == 0 ? 1 : it % 3 == 1 ? 1 << 18 : Rand(rng, 1, 1 << 18);
                round[j] = Rand(rng, 0, div[j] / 2);
                mul[j] = int16_t(it % 5 == 0 ? 28560 : Rand(rng, 0, 28560));
            }
            TBlocks a, b;
            // A quantiser must agree on its return value and on the block it rewrites.
            for (auto fn : {&TSet::QuantizeIntra, &TSet::QuantizeNonIntra}) {
                FillWide(rng, a.V, 64, it);
                std::memcpy(b.V, a.V, 128);
                ASSERT_EQ((normal.*fn)(a.V, div, round), (variant.Set.*fn)(b.V, div, round)) << variant.Name;
                ASSERT_EQ(0, std::memcmp(a.V, b.V, 128)) << variant.Name << " iteration " << it;
            }
            for (auto fn : dequant) {
                FillWide(rng, a.V, 64, it);
                std::memcpy(b.V, a.V, 128);
                (normal.*fn)(a.V, mul);
                (variant.Set.*fn)(b.V, mul);
                ASSERT_EQ(0, std::memcmp(a.V, b.V, 128)) << variant.Name << " iteration " << it;
            }
            // MinQuantizer sees 1 to 12 blocks with fresh divisors. Odd iterations use divisors up
            // to 100, even ones up to 2^30. Both implementations get the same buffer a.
            const int count = Rand(rng, 1, 12);
            FillWide(rng, a.V, 64 * count, it);
            for (int j = 0; j < 64; ++j) div[j] = Rand(rng, 1, it % 2 ? 100 : 1 << 30);
            ASSERT_EQ(normal.MinQuantizer(a.V, div, count), variant.Set.MinQuantizer(a.V, div, count))
                << variant.Name << " iteration " << it;
        }
    }
}

// AddScalarFloatQuantOps gives the portable set float entries to compare against. Variants without
// QuantizeFloat are skipped.
TEST(SimdKernels, FloatQuantisationMatchesThePortableFloatCode) {
    TSet normal = GetFuncSet_Normal();
    AddScalarFloatQuantOps(normal);
    const TDequantFloatFunc TSet::*dequant[] = {&TSet::DequantIntra1Float, &TSet::DequantIntra2Float,
                                                &TSet::DequantNonIntra1Float, &TSet::DequantNonIntra2Float};
    static TQuantizerTables t;
    for (const auto& variant : test::VectorKernelVariants()) {
        if (!variant.Set.QuantizeFloat) continue;
        KERNEL_SEED_TRACE();
        TRng rng = KernelRng(3);
        // Four rounds alternate the MPEG2 flag with random matrices and a non-intra rounding
        // between 0 and 1 in steps of 0.01. BuildQuantizerTables refills t each round.
        for (int round = 0; round < 4; ++round) {
            TQuantizerSettings s;
            s.MPEG2 = round & 1;
            for (int i = 0; i < 64; ++i) {
                s.IntraMatrix[i] = uint8_t(Rand(rng, 0, 255));
                s.NonIntraMatrix[i] = uint8_t(Rand(rng, 0, 255));
            }
            s.NonIntraRounding = Rand(rng, 0, 100) / 100.0;
            BuildQuantizerTables(t, s);
            // Odd scale codes test the intra tables, even ones the non-intra tables. The non-intra
            // rounding is a single row shared by every code.
            for (int code = 1; code <= QuantizerScaleCodeCount; ++code) {
                TBlocks a, b;
                const bool intra = code & 1;
                const float* recip = intra ? t.IntraDivRecip[code] : t.NonIntraDivRecip[code];
                const float* r = intra ? t.IntraRoundF[code] : t.NonIntraRoundF;
                // Passing the code as the pattern index cycles FillWide's patterns across codes.
                FillWide(rng, a.V, 64, code);
                std::memcpy(b.V, a.V, 128);
                ASSERT_EQ(normal.QuantizeFloat(a.V, recip, r), variant.Set.QuantizeFloat(b.V, recip, r));
                ASSERT_EQ(0, std::memcmp(a.V, b.V, 128)) << variant.Name << " code " << code;
                // MinQuantizerFloat always sees 12 blocks, the whole TBlocks buffer.
                const float* limit = intra ? t.IntraLimitRecip : t.NonIntraLimitRecip;
                FillWide(rng, a.V, 64 * 12, code);
                ASSERT_EQ(normal.MinQuantizerFloat(a.V, limit, 12),
                          variant.Set.MinQuantizerFloat(a.V, limit, 12));
                for (auto fn : dequant) {
                    // The first two dequantisers are the intra ones, so they take IntraMulF. The
                    // others take NonIntraMulF.
                    const float* m =
                        fn == dequant[0] || fn == dequant[1] ? t.IntraMulF[code] : t.NonIntraMulF[code];
                    // code + 1 shifts the fill pattern relative to the quantiser's fill for the
                    // same code.
                    FillWide(rng, a.V, 64, code + 1);
                    std::memcpy(b.V, a.V, 128);
                    (normal.*fn)(a.V, m);
                    (variant.Set.*fn)(b.V, m);
                    ASSERT_EQ(0, std::memcmp(a.V, b.V, 128)) << variant.Name << " code " << code;
                }
            }
        }
    }
}

// Both studio and full-range tables must fit forward and inverse formulas. The analogue YUV table
// is checked only in the forward direction. Moving a single YG entry by one is enough to make the
// forward fit fail.
TEST(SimdKernels, BuiltInColourTablesHaveClosedForms) {
    // Without them the SIMD conversions fall back to the portable code.
    TForwardColorFormulas forward;
    TInverseColorFormulas inverse;
    for (const TColorTables* t : {&ColorTables_StudioRange(), &ColorTables_FullRange()}) {
        EXPECT_TRUE(FitForwardColorFormulas(*t, forward));
        EXPECT_TRUE(FitInverseColorFormulas(*t, inverse));
    }
    EXPECT_TRUE(FitForwardColorFormulas(ColorTables_AnalogueYUV(), forward));
    TColorTables bent = ColorTables_StudioRange();
    bent.YG[100] += 1;
    EXPECT_FALSE(FitForwardColorFormulas(bent, forward));
}

// The tables include the bent one, which has no forward closed form, and a custom one built from
// parameters. The vector code must match the portable code on both.
TEST(SimdKernels, ColourConversionsOnAnyGeometryAndTable) {
    const TSet normal = GetFuncSet_Normal();
    static TColorTables custom, bent;
    bent = ColorTables_StudioRange();
    bent.YG[100] += 1;
    bent.RCr[3] -= 1;
    BuildColorTables(custom,
                     {12, 0.3, 0.55, 0.15, -0.2, -0.3, 0.5, 0.5, -0.4, -0.1, 1.5, -0.3, -0.7, 1.9, 1.1});
    const TColorTables* tables[] = {&ColorTables_StudioRange(), &ColorTables_FullRange(),
                                    &ColorTables_AnalogueYUV(), &bent, &custom};
    // Each entry pairs a to-planar member with its from-planar counterpart. Bpp is the packed
    // source's bytes per pixel: 3 for RGB24, 4 for RGB32, 2 for UYVY and YUY2.
    const struct {
        TToYUVFunc TSet::*To;
        TFromYUVFunc TSet::*From;
        int Bpp;
    } conversions[] = {
        {&TSet::RGB24ToYUV420, &TSet::YUV420ToRGB24, 3}, {&TSet::RGB24ToYUV422, &TSet::YUV422ToRGB24, 3},
        {&TSet::RGB32ToYUV420, &TSet::YUV420ToRGB32, 4}, {&TSet::RGB32ToYUV422, &TSet::YUV422ToRGB32, 4},
        {&TSet::UYVYToYUV420, &TSet::YUV420ToUYVY, 2},   {&TSet::UYVYToYUV422, &TSet::YUV422ToUYVY, 2},
        {&TSet::YUY2ToYUV420, &TSet::YUV420ToYUY2, 2},   {&TSet::YUY2ToYUV422, &TSet::YUV422ToYUY2, 2},
    };
    for (const auto& variant : test::VectorKernelVariants()) {
        KERNEL_SEED_TRACE();
        TRng rng = KernelRng(4);
        for (int it = 0; it < 800; ++it) {
            // it % 8 steps through all eight pairs in turn.
            const auto& c = conversions[it % 8];
            // Widths past several vector lengths, odd heights, interlaced heights
            // that are not multiples of 4 (the last rows pair with themselves).
            const int width = 2 * Rand(rng, 1, it % 5 == 0 ? 150 : 40), height = Rand(rng, 1, 21);
            const bool interlaced = Rand(rng, 0, 1);
            const TColorTables* table = tables[Rand(rng, 0, 4)];
            // Each stride gets 0 to 9 spare bytes. Whole buffers are compared, padding included,
            // so both implementations must treat the padding alike.
            const ptrdiff_t srcStride = width * c.Bpp + Rand(rng, 0, 9), yStride = width + Rand(rng, 0, 9);
            // Chroma planes get a full height of rows, which is enough for both 4:2:2 and 4:2:0
            // output.
            const ptrdiff_t cStride = width / 2 + Rand(rng, 0, 9);
            std::vector<uint8_t> src(srcStride * height), y(yStride * height), cb(cStride * height),
                cr(cStride * height);
            for (auto* plane : {&src, &y, &cb, &cr})
                for (auto& v : *plane) v = uint8_t(Rand(rng, 0, 255));
            // The copies start identical to the originals, so bytes neither implementation writes
            // still compare equal.
            auto y2 = y, cb2 = cb, cr2 = cr;
            (normal.*c.To)({y.data(), cb.data(), cr.data(), yStride, cStride}, src.data(), srcStride, width,
                           height, interlaced, table);
            (variant.Set.*c.To)({y2.data(), cb2.data(), cr2.data(), yStride, cStride}, src.data(), srcStride,
                                width, height, interlaced, table);
            ASSERT_TRUE(y == y2 && cb == cb2 && cr == cr2)
                << variant.Name << " to planar, iteration " << it << ", " << width << "x" << height;
            // Both outputs start as the same filler byte 7, so unwritten bytes must agree too. The
            // from-planar calls read the planes the portable to-planar call produced.
            std::vector<uint8_t> out(srcStride * height, 7), out2 = out;
            (normal.*c.From)(out.data(), srcStride, {y.data(), cb.data(), cr.data(), yStride, cStride}, width,
                             height, interlaced, table);
            (variant.Set.*c.From)(out2.data(), srcStride, {y.data(), cb.data(), cr.data(), yStride, cStride},
                                  width, height, interlaced, table);
            ASSERT_EQ(out, out2) << variant.Name << " from planar, iteration " << it << ", " << width << "x"
                                 << height;
        }
    }
}

} // namespace
} // namespace larkeen

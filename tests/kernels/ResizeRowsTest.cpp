// The resampler's row kernels and the fast bilinear enlargement: every
// variant gives the portable bytes, on random pictures with runs of extremes
// (which drive the negative lobes into both clamps), taps beyond 16 bits and
// rows that end right before an inaccessible page.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "filter/GuardedImage.h"
#include "filter/ResizeSizePairs.h"
#include "filter/resize/CopyRect.h"
#include "filter/resize/ResizeImage.h"
#include "kernels/KernelHarness.h"

namespace larkeen {
namespace {

using test::KernelRng;
using test::TRng;

void Fill(TGuardedImage& image, TRng& rng) {
    for (int32_t y = 0; y < image.Height(); ++y)
        for (size_t i = 0; i < image.RowBytes(); ++i) {
            // Bits 8 and 9 of the draw pick 0 or 255 in two of their four cases, so runs of
            // extremes drive the filters' negative lobes into both clamps.
            const uint32_t r = rng();
            image.Row(y)[i] = (r & 0x300) == 0 ? 0 : (r & 0x300) == 0x100 ? 255 : uint8_t(r);
        }
}

std::string SizeText(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    return std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(dw) + "x" +
           std::to_string(dh);
}

TEST(ResizeRows, EveryVariantGivesThePortableBytes) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(101);
    // Every filter against every size pair: the scalar path gives the reference, then each vector
    // variant's path must give the same bytes.
    for (const auto& f : ResizeFilters())
        for (const test::TSizePair& s : test::kResizeSizePairs) {
            TGuardedImage source(s.SrcW, s.SrcH);
            Fill(source, rng);
            TGuardedImage expected(s.DstW, s.DstH);
            SharedResizeImage().Resample(expected.View(), source.ConstView(), f, f,
                                         TResizeKernelPath::Scalar);
            for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
                TGuardedImage got(s.DstW, s.DstH);
                SharedResizeImage().Resample(got.View(), source.ConstView(), f, f,
                                             ResizeKernelPathFor(v.Isa));
                EXPECT_TRUE(got.SameBytes(expected))
                    << f.Name << " " << SizeText(s.SrcW, s.SrcH, s.DstW, s.DstH) << " " << v.Name;
            }
        }
}

// Strong negative lobes give taps beyond 16 bits; every variant must then
// fall back to wide sums.
double SpikyKernel(double x) {
    // 3 within half a pixel, -1.2 out to 1.5, zero beyond; the support of 1.5 is given with it
    // below.
    const double a = std::fabs(x);
    return a < 0.5 ? 3.0 : a < 1.5 ? -1.2 : 0.0;
}

TEST(ResizeRows, TapsBeyondSixteenBitsAndMixedKernels) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(102);
    const TResizeFilterInfo spiky{SpikyKernel, 1.5, "spiky"};
    // Precondition: these contributors must not be the narrow kind, or the test would not reach
    // the wide sums.
    ASSERT_FALSE(BuildResizeContributors(40, 13, spiky).Narrow);
    // The first case enlarges with the spiky filter both ways; the second mixes Lanczos3
    // vertically with Bell horizontally, shrinking width 45 to 20 while growing height 30 to 61.
    const struct {
        const TResizeFilterInfo &Vertical, &Horizontal;
        int32_t SrcW, SrcH, DstW, DstH;
    } cases[] = {
        {spiky, spiky, 13, 11, 40, 30},
        {ResizeFilter(ResizeFilter_Lanczos3), ResizeFilter(ResizeFilter_Bell), 45, 30, 20, 61},
    };
    // Each case also resamples a flat grey picture of value 130.
    for (const auto& c : cases) {
        TGuardedImage source(c.SrcW, c.SrcH), grey(c.SrcW, c.SrcH);
        Fill(source, rng);
        // Every output byte must stay 130 for every variant.
        for (int32_t y = 0; y < c.SrcH; ++y) std::memset(grey.Row(y), 130, grey.RowBytes());
        TGuardedImage expected(c.DstW, c.DstH);
        SharedResizeImage().Resample(expected.View(), source.ConstView(), c.Vertical, c.Horizontal,
                                     TResizeKernelPath::Scalar);
        // Uses KernelVariants rather than VectorKernelVariants, so every entry of that list must
        // match the scalar reference.
        for (const TFuncSetVariant& v : test::KernelVariants()) {
            const TResizeKernelPath path = ResizeKernelPathFor(v.Isa);
            TGuardedImage got(c.DstW, c.DstH), greyOut(c.DstW, c.DstH);
            SharedResizeImage().Resample(got.View(), source.ConstView(), c.Vertical, c.Horizontal, path);
            EXPECT_TRUE(got.SameBytes(expected)) << c.Vertical.Name << " " << v.Name;
            SharedResizeImage().Resample(greyOut.View(), grey.ConstView(), c.Vertical, c.Horizontal, path);
            for (int32_t y = 0; y < c.DstH; ++y)
                for (size_t i = 0; i < greyOut.RowBytes(); ++i) ASSERT_EQ(greyOut.Row(y)[i], 130) << v.Name;
        }
    }
}

TEST(BilinearRows, EveryVariantGivesThePortableBytes) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(103);
    // Includes a doubling from 352x240 to 720x480, one-column and one-row sources, an unchanged
    // width, an unchanged height and a 3-to-704 width stretch.
    const int32_t sizes[][4] = {{352, 240, 720, 480}, {1, 7, 9, 8},  {5, 1, 16, 3},
                                {17, 13, 33, 13},     {9, 9, 9, 31}, {3, 2, 704, 5}};
    for (const auto& s : sizes) {
        TGuardedImage source(s[0], s[1]), expected(s[2], s[3]);
        Fill(source, rng);
        // The scalar path gives the reference each vector variant must match.
        BilinearScale(expected.View(), source.ConstView(), TResizeKernelPath::Scalar);
        for (const TFuncSetVariant& v : test::VectorKernelVariants()) {
            TGuardedImage got(s[2], s[3]);
            BilinearScale(got.View(), source.ConstView(), ResizeKernelPathFor(v.Isa));
            EXPECT_TRUE(got.SameBytes(expected)) << SizeText(s[0], s[1], s[2], s[3]) << " " << v.Name;
        }
    }
}

} // namespace
} // namespace larkeen

/*
 * Checks the resize kernels and the Resample path shared through SharedResizeImage. It covers the
 * table of eleven filters with their names, supports and lookup, and point values of each kernel
 * function. It checks the contributor lists whose fixed-point taps, summing to 16384, weight
 * source pixels for each output pixel. Resampling is checked on the scalar path and the best
 * available path with guarded images, for grey preservation, box enlargement, equal-size copies,
 * empty views and concurrent use.
 */
#include "filter/resize/ResizeImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "GuardedImage.h"
#include "ResizeSizePairs.h"

namespace larkeen {
namespace {

using test::kResizeSizePairs;
using test::TSizePair;

TEST(ResizeFiltersTest, TableHoldsTheElevenKernelsInOrder) {
    const char* names[] = {"Filter", "Box",    "Triangle",  "Bell",     "B-Spline",      "Sine",
                           "Sine-2", "Sine-3", "Lanczos-3", "Mitchell", "Battle-Lemarie"};
    // Each support is the kernel's reach in source pixels on either side of the centre, in table
    // order.
    const double supports[] = {1.0, 0.5, 1.0, 1.5, 2.0, 1.0, 1.0, 1.5, 3.0, 2.0, 12.0};
    ASSERT_EQ(ResizeFilters().size(), 11u);
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_STREQ(ResizeFilters()[i].Name, names[i]);
        EXPECT_EQ(ResizeFilters()[i].Support, supports[i]) << names[i];
        // FindResizeFilter returns a pointer into the same table and null for any name not in it.
        EXPECT_EQ(FindResizeFilter(names[i]), &ResizeFilters()[i]);
    }
    EXPECT_EQ(FindResizeFilter("Gaussian"), nullptr);
}

TEST(ResizeFiltersTest, KernelValues) {
    struct TCase {
        TResizeFilterType Type;
        double X, Value;
    };
    // Box is 1 at +0.5 but 0 at -0.5, so its two ends are treated differently; the other cases pin
    // values at the centre, at one point inside and at each kernel's support.
    const TCase cases[] = {
        {ResizeFilter_Box, 0.5, 1},          {ResizeFilter_Box, -0.5, 0},
        {ResizeFilter_Triangle, 0, 0.8},     {ResizeFilter_Triangle, 0.8, 0},
        {ResizeFilter_Triangle, -0.3, 0.5},  {ResizeFilter_Filter, 0.5, 0.5},
        {ResizeFilter_Bell, 1.0, 0.125},     {ResizeFilter_BSpline, 0, 2.0 / 3},
        {ResizeFilter_Sine, 0.5, 2 / M_PI},  {ResizeFilter_Sine2, 0, 2},
        {ResizeFilter_Sine3, 1.5, 0},        {ResizeFilter_Lanczos3, 1, 0},
        {ResizeFilter_Mitchell, 0, 8.0 / 9}, {ResizeFilter_Mitchell, 2, 0},
        {ResizeFilter_BattleLemarie, 6, 0},
    };
    for (const TCase& c : cases)
        EXPECT_NEAR(ResizeFilter(c.Type).Function(c.X), c.Value, 1e-12)
            << ResizeFilter(c.Type).Name << " " << c.X;
    // Near the centre the Battle-Lemarie kernel is the B-spline mean of its first coefficients.
    EXPECT_NEAR(ResizeFilter(ResizeFilter_BattleLemarie).Function(0),
                (0.7665037508062175 * 4 + 0.4341635636485402 * 2) / 6, 1e-12);
}

TEST(ResizeContributorsTest, CentresWithoutHalfPixelOffsetAndMirrorAtEdges) {
    // 4 -> 2 with Box: x = 0.5, reach 1; entry 0 sees j = -1 (mirrored to 1) and 0.
    const auto list = BuildResizeContributors(2, 4, ResizeFilter(ResizeFilter_Box));
    ASSERT_EQ(list.Entries.size(), 2u);
    EXPECT_EQ(list.Entries[0].First, 0);
    ASSERT_EQ(list.Entries[0].Count, 2);
    // Taps are fixed point with 16384 as 1.0, so two equal taps of 8192 each weigh one half.
    EXPECT_EQ(list.Taps[0], 8192);
    EXPECT_EQ(list.Taps[1], 8192);
    EXPECT_EQ(list.Entries[1].First, 1);
    ASSERT_EQ(list.Entries[1].Count, 3);
    const int32_t* t = list.Taps.data() + list.Entries[1].TapOffset;
    EXPECT_EQ(t[0], 8192);
    EXPECT_EQ(t[1], 8192);
    // The third source pixel gets weight 0 because the Box kernel is 0 at that end of its reach.
    EXPECT_EQ(t[2], 0);
}

// Each filter is tried on each size pair, shrinking, enlarging and one-pixel sizes alike; every
// entry must stay within the source and its taps must sum to exactly 16384.
TEST(ResizeContributorsTest, EveryEntrySumsToOneAndStaysInside) {
    const int32_t sizes[][2] = {{1, 1},      {7, 1},     {1, 7},     {3, 5},    {5, 3},   {480, 576},
                                {720, 1920}, {704, 720}, {720, 352}, {2, 1080}, {1, 1920}};
    for (const auto& f : ResizeFilters())
        for (const auto& s : sizes) {
            const auto list = BuildResizeContributors(s[0], s[1], f);
            ASSERT_EQ(list.Entries.size(), size_t(s[0]));
            for (const auto& e : list.Entries) {
                ASSERT_GE(e.First, 0) << f.Name;
                ASSERT_LE(e.First + e.Count, s[1]) << f.Name;
                int64_t sum = 0;
                for (int32_t k = 0; k < e.Count; ++k) sum += list.Taps[e.TapOffset + k];
                ASSERT_EQ(sum, 16384) << f.Name << " " << s[0] << " from " << s[1];
            }
        }
}

// A fixed seed gives the same bytes on every run, so results can be compared byte for byte.
void Fill(TGuardedImage& image, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < image.Height(); ++y)
        for (size_t i = 0; i < image.RowBytes(); ++i) image.Row(y)[i] = uint8_t(rng());
}

TEST(ResizeImageTest, UniformGreyStaysGrey) {
    for (const auto& f : ResizeFilters())
        for (const TSizePair& s : kResizeSizePairs)
            for (TResizeKernelPath path : {TResizeKernelPath::Scalar, BestResizeKernelPath()}) {
                TGuardedImage source(s.SrcW, s.SrcH), dest(s.DstW, s.DstH);
                for (int32_t y = 0; y < s.SrcH; ++y) std::memset(source.Row(y), 77, source.RowBytes());
                SharedResizeImage().Resample(dest.View(), source.ConstView(), f, f, path);
                for (int32_t y = 0; y < s.DstH; ++y)
                    for (size_t i = 0; i < dest.RowBytes(); ++i)
                        ASSERT_EQ(dest.Row(y)[i], 77) << f.Name << " " << s.SrcW << "x" << s.SrcH << " -> "
                                                      << s.DstW << "x" << s.DstH << " at " << i << "," << y;
            }
}

// Enlarging 1 × 1 to 9 × 6 with Box must repeat the single pixel's three bytes everywhere.
TEST(ResizeImageTest, OnePixelEnlargedWithBoxIsConstant) {
    TGuardedImage source(1, 1), dest(9, 6);
    const uint8_t bgr[3] = {10, 200, 45};
    std::memcpy(source.Row(0), bgr, 3);
    SharedResizeImage().Resample(dest.View(), source.ConstView(), ResizeFilter(ResizeFilter_Box),
                                 ResizeFilter(ResizeFilter_Box));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 9; ++x)
            ASSERT_EQ(std::memcmp(dest.Row(y) + x * 3, bgr, 3), 0) << x << "," << y;
}

TEST(ResizeImageTest, EqualSizesCopyAndEmptyViewsDoNothing) {
    TGuardedImage source(5, 4), dest(5, 4);
    Fill(source, 3);
    const auto& f = ResizeFilter(ResizeFilter_Mitchell);
    // At equal sizes even Mitchell must give a byte-identical copy of the source.
    SharedResizeImage().Resample(dest.View(), source.ConstView(), f, f);
    EXPECT_TRUE(dest.SameBytes(source));

    TGuardedImage untouched(5, 4);
    TImageView empty = untouched.View();
    // A zero-height target and, below, a zero-width source must leave the target's zero bytes
    // untouched.
    empty.Height = 0;
    SharedResizeImage().Resample(empty, source.ConstView(), f, f);
    TConstImageView emptySource = source.ConstView();
    emptySource.Width = 0;
    SharedResizeImage().Resample(untouched.View(), emptySource, f, f);
    for (int32_t y = 0; y < 4; ++y)
        for (size_t i = 0; i < untouched.RowBytes(); ++i) ASSERT_EQ(untouched.Row(y)[i], 0);
}

TEST(ResizeImageTest, ThreadsResamplingDifferentSizesAtOnceAgree) {
    TGuardedImage source(90, 70);
    Fill(source, 5);
    const TSizePair pairs[] = {{90, 70, 40, 33}, {90, 70, 61, 80}};
    const auto& f = ResizeFilter(ResizeFilter_Sine3);
    std::vector<std::unique_ptr<TGuardedImage>> expected;
    for (const auto& p : pairs) {
        expected.push_back(std::make_unique<TGuardedImage>(p.DstW, p.DstH));
        // The expected pictures are made on this thread alone before any concurrent use.
        SharedResizeImage().Resample(expected.back()->View(), source.ConstView(), f, f);
    }
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Two threads share each size, so both output sizes are resampled at the same time.
            const TSizePair& p = pairs[t % 2];
            TGuardedImage out(p.DstW, p.DstH);
            for (int i = 0; i < 20; ++i) {
                SharedResizeImage().Resample(out.View(), source.ConstView(), f, f);
                if (!out.SameBytes(*expected[t % 2])) ++mismatches;
            }
            // Each thread calls FreeLists when its loop ends, while other threads may still be
            // resampling.
            SharedResizeImage().FreeLists();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace larkeen

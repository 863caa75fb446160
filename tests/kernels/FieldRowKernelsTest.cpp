// The deinterlace, telecine and scene-change row kernels: every variant
// gives the portable bytes and sums, on random rows, rows of extremes and
// every length around the vector widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "filter/deinterlace/FieldRowKernels.h"
#include "kernels/KernelHarness.h"

namespace larkeen {
namespace {

using test::KernelRng;
using test::TRng;

// Random bytes, a third of them 0 or 255 (drives every clamp and threshold).
std::vector<uint8_t> Row(TRng& rng, size_t n, int mode) {
    std::vector<uint8_t> row(n);
    for (auto& b : row) {
        const uint32_t r = rng();
        switch (mode) {
        case 0:
            b = (r & 0x300) == 0 ? 0 : (r & 0x300) == 0x100 ? 255 : uint8_t(r);
            break;
        case 1: // near a common level: differences around the thresholds
            b = uint8_t(120 + int(r % 41) - 20);
            break;
        default:
            b = (r & 1) ? 255 : 0;
            break;
        }
    }
    return row;
}

const size_t kLengths[] = {0,  1,  2,  3,  15, 16,  17,  31,      32,      33,
                           47, 63, 64, 65, 96, 127, 129, 720 * 3, 1921 * 3};

TEST(FieldRowKernels, EveryVariantGivesThePortableResults) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(231);
    const TFieldRowKernels& ref = PortableFieldRowKernels();
    for (const auto& v : test::VectorKernelVariants()) {
        const TFieldRowKernels& k = FieldRowKernelsFor(v.Isa);
        for (size_t n : kLengths)
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(std::string(k.Name) + " length " + std::to_string(n) + " mode " +
                             std::to_string(mode));
                const auto a = Row(rng, n, mode), b = Row(rng, n, mode), c = Row(rng, n, mode),
                           d = Row(rng, n, mode);
                std::vector<uint8_t> want(n), got(n);
                ref.AverageRow(want.data(), a.data(), b.data(), n);
                k.AverageRow(got.data(), a.data(), b.data(), n);
                EXPECT_EQ(got, want) << "average";
                ref.MedianRow(want.data(), a.data(), b.data(), c.data(), d.data(), n);
                k.MedianRow(got.data(), a.data(), b.data(), c.data(), d.data(), n);
                EXPECT_EQ(got, want) << "median";
                ref.BlendRow(want.data(), a.data(), b.data(), c.data(), n);
                k.BlendRow(got.data(), a.data(), b.data(), c.data(), n);
                EXPECT_EQ(got, want) << "blend";
                // In place, as the filters call them.
                got = b;
                k.BlendRow(got.data(), a.data(), got.data(), c.data(), n);
                EXPECT_EQ(got, want) << "blend in place";
                EXPECT_EQ(k.SceneRowSum(a.data(), b.data(), n), ref.SceneRowSum(a.data(), b.data(), n));
                EXPECT_EQ(k.CombRowSum(a.data(), b.data(), c.data(), n),
                          ref.CombRowSum(a.data(), b.data(), c.data(), n));
                EXPECT_EQ(k.MotionRowSum(a.data(), b.data(), n), ref.MotionRowSum(a.data(), b.data(), n));
            }
    }
}

// The portable median is the third of the five sorted values.
TEST(FieldRowKernels, MedianIsTheMiddleOfFive) {
    KERNEL_SEED_TRACE();
    TRng rng = KernelRng(232);
    const TFieldRowKernels& ref = PortableFieldRowKernels();
    for (int i = 0; i < 20000; ++i) {
        uint8_t up = uint8_t(rng()), down = uint8_t(rng()), x = uint8_t(rng()), y = uint8_t(rng());
        if (i % 3 == 0) x = up;
        std::array<int, 5> v{up, down, x, y, (up + down + 1) >> 1};
        std::sort(v.begin(), v.end());
        uint8_t out = 0;
        ref.MedianRow(&out, &up, &down, &x, &y, 1);
        ASSERT_EQ(out, v[2]) << int(up) << " " << int(down) << " " << int(x) << " " << int(y);
    }
}

TEST(FieldRowKernels, ThresholdsAndRules) {
    const TFieldRowKernels& ref = PortableFieldRowKernels();
    const uint8_t a[] = {100, 100, 100, 100}, b[] = {116, 117, 76, 75};
    // |d| > 16 for the scene sum: 17² + 25²; > 24 for the motion sum: 25².
    EXPECT_EQ(ref.SceneRowSum(a, b, 4), uint64_t(17 * 17 + 24 * 24 + 25 * 25));
    EXPECT_EQ(ref.MotionRowSum(a, b, 4), uint64_t(25 * 25));
    // A combed byte: up = down = 0, mid = 200 -> w = min(400, 255) - 0 = 255.
    const uint8_t up[] = {0, 10}, mid[] = {200, 20}, down[] = {0, 30};
    EXPECT_EQ(ref.CombRowSum(up, mid, down, 2), uint64_t(255 * 255)); // the ramp gives w = 20 - 20 = 0
}

} // namespace
} // namespace larkeen

/*
 * Tests CopyRect. It copies a source rectangle {Left, Top, Right, Bottom} of one TDIB into a
 * destination rectangle of another, scaling as needed. With the resample flag it enlarges
 * bilinearly and shrinks with a resampler; without it, it takes the nearest pixel. A separate flag
 * scales the two interlaced fields apart. Test order: the 8.8 bilinear step, white on the scalar
 * and best kernel paths, nearest positions, field separation, an unscaled copy, rejected
 * rectangles, and an overlapping copy within one picture.
 */
#include "filter/resize/CopyRect.h"

#include <gtest/gtest.h>

#include <cstring>

#include "GuardedImage.h"
#include "filter/reader/Bitmap24.h"

namespace larkeen {
namespace {

// Only Width × 3 bytes of each row are filled. The padding keeps whatever it held.
void FillGrey(TDIB& image, uint8_t value) {
    for (int32_t y = 0; y < image.Height(); ++y)
        std::memset(image.ScanLine(y), value, size_t(image.Width()) * 3);
}

// Even rows `even`, odd rows `odd`: an interlaced picture whose fields differ.
TDIB Striped(int32_t width, int32_t height, uint8_t even, uint8_t odd) {
    TDIB image(width, height);
    for (int32_t y = 0; y < height; ++y)
        std::memset(image.ScanLine(y), y % 2 ? odd : even, size_t(width) * 3);
    return image;
}

TEST(CopyRectTest, BilinearStepsAreEightEightFixedPoint) {
    // 2 -> 4: step 128, so columns take p, the mean of p and q, then q twice.
    TDIB source(2, 2), dest(4, 4);
    // Pixel 0 is black and pixel 1 is 200 in all three bytes. Row 1 repeats row 0.
    std::memset(source.ScanLine(0), 0, 3);
    std::memset(source.ScanLine(0) + 3, 200, 3);
    std::memcpy(source.ScanLine(1), source.ScanLine(0), 6);
    CopyRect(dest, source, {0, 0, 4, 4}, false, true, {0, 0, 2, 2});
    const uint8_t expected[4] = {0, 100, 200, 200};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(dest.ScanLine(y)[x * 3 + 1], expected[x]) << x << "," << y;
}

TEST(CopyRectTest, WhiteStaysWhiteWhenEnlarged) {
    // Each entry is source width and height, then destination width and height. The set includes a
    // 1×1 source and odd widths with padded rows.
    const int32_t sizes[][4] = {{352, 240, 720, 480}, {1, 1, 5, 3}, {7, 3, 8, 9}, {3, 3, 720, 576}};
    for (const auto& s : sizes)
        for (TResizeKernelPath path : {TResizeKernelPath::Scalar, BestResizeKernelPath()}) {
            TGuardedImage source(s[0], s[1]), dest(s[2], s[3]);
            for (int32_t y = 0; y < s[1]; ++y) std::memset(source.Row(y), 255, source.RowBytes());
            // Each case runs on both the scalar path and the path BestResizeKernelPath picks. A
            // bilinear weight sum below full scale would turn 255 into 254 here.
            BilinearScale(dest.View(), source.ConstView(), path);
            for (int32_t y = 0; y < s[3]; ++y)
                for (size_t i = 0; i < dest.RowBytes(); ++i)
                    ASSERT_EQ(dest.Row(y)[i], 255) << s[2] << "x" << s[3];
        }
}

TEST(CopyRectTest, NearestTakesTheStepPositions) {
    TDIB source(4, 4), big(8, 8), small(2, 2);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) std::memset(source.ScanLine(y) + x * 3, y * 4 + x, 3);
    CopyRect(big, source, {0, 0, 8, 8}, false, false, {0, 0, 4, 4});
    CopyRect(small, source, {0, 0, 2, 2}, false, false, {0, 0, 4, 4});
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(big.ScanLine(y)[x * 3], (y / 2) * 4 + x / 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(small.ScanLine(y)[x * 3], y * 8 + x * 2);
}

TEST(CopyRectTest, SplitFieldsScaleEachFieldByItself) {
    const TDIB source = Striped(16, 12, 200, 50);
    // Shrink (resampler), enlarge (bilinear) and nearest.
    const struct {
        int32_t W, H;
        bool Resample;
    } cases[] = {{10, 8, true}, {20, 16, true}, {12, 8, false}};
    for (const auto& c : cases) {
        TDIB dest(c.W, c.H);
        CopyRect(dest, source, {0, 0, c.W, c.H}, true, c.Resample, {0, 0, 16, 12});
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t i = 0; i < c.W * 3; ++i)
                ASSERT_EQ(dest.ScanLine(y)[i], y % 2 ? 50 : 200) << c.W << "x" << c.H << " row " << y;
    }
    // Without the split the shrink blends the fields.
    TDIB mixed(10, 8);
    CopyRect(mixed, source, {0, 0, 10, 8}, false, true, {0, 0, 16, 12});
    bool blended = false;
    for (int32_t y = 0; y < 8; ++y) blended |= mixed.ScanLine(y)[0] != 200 && mixed.ScanLine(y)[0] != 50;
    EXPECT_TRUE(blended);
}

TEST(CopyRectTest, SameSizeCopiesIntoPlaceAndLeavesTheRest) {
    TDIB source(6, 5), dest(10, 8);
    FillGrey(source, 90);
    FillGrey(dest, 7);
    // Both rectangles are 4×3, so the pixels are copied straight into place.
    CopyRect(dest, source, {3, 2, 7, 5}, false, true, {1, 1, 5, 4});
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
            ASSERT_EQ(dest.ScanLine(y)[x * 3 + 2], inside ? 90 : 7) << x << "," << y;
        }
}

TEST(CopyRectTest, RectanglesOutsideTheirPicturesDoNothing) {
    TDIB source(6, 5), dest(10, 8);
    FillGrey(source, 90);
    // These destination rectangles have a negative left, a right beyond 10, a bottom beyond 8,
    // zero width, or right before left. The shifted copies in the loop make matching bad source
    // rectangles, such as {0, 0, 7, 1} with a right edge beyond 6.
    const TImageRect bad[] = {{-1, 0, 4, 4}, {0, 0, 11, 4}, {0, 0, 4, 9}, {3, 3, 3, 5}, {4, 4, 2, 6}};
    for (const TImageRect& r : bad) {
        CopyRect(dest, source, r, false, true, {0, 0, 6, 5});
        CopyRect(dest, source, {0, 0, 4, 4}, false, true, {r.Left, r.Top, r.Right - 4, r.Bottom - 3});
    }
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t i = 0; i < 30; ++i) ASSERT_EQ(dest.ScanLine(y)[i], 0);
}

TEST(CopyRectTest, CopyWithinOnePicture) {
    TDIB image(8, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x) std::memset(image.ScanLine(y) + x * 3, x * 10 + y, 3);
    // Overlapping rectangles: the source is read as it was before the copy.
    CopyRect(image, image, {2, 0, 8, 4}, false, true, {0, 0, 6, 4});
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 2; x < 8; ++x) EXPECT_EQ(image.ScanLine(y)[x * 3], (x - 2) * 10 + y);
}

} // namespace
} // namespace larkeen

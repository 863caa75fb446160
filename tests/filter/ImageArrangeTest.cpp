/*
 * Tests the picture arrangement: pixel-aspect lookups by code, size and MPEG version; ClipFrame,
 * which turns the clipping settings into a source rectangle and paints masked edges black in the
 * image itself; ArrangeFrame, which takes that rectangle and places it into the target frame as
 * Dest and Source rectangles, or reports a black frame; and ClipAndArrangeFrame, which does both
 * and builds the output picture. ClipFrame has to run first, because ArrangeFrame takes its
 * rectangle. The table test checks rectangles only, and the other tests check the output pixels.
 */
#include "app/job/ImageArrange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "filter/resize/PixelShape.h"

namespace larkeen {

// Declared in larkeen, next to TImageRect, so argument lookup finds it and gtest prints rectangles
// in failure messages.
std::ostream& operator<<(std::ostream& os, const TImageRect& r) {
    return os << "{" << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom << "}";
}

namespace {

TEST(PixelAspectTest, SourceCodes) {
    struct TCase {
        int32_t W, H;
        uint32_t Code;
        long double Aspect;
    };
    const TCase cases[] = {
        {720, 480, 1, 1},      {720, 480, 12, 1.125},  {720, 480, 44, 1.1},
        {720, 576, 8, 0.9375}, {720, 480, 6, 0.8437},  {720, 576, 3, 0.7031},
        {720, 480, 13, 1.1L},  {720, 480, 14, 0.825L}, {640, 480, 15, 640.0L / 480 / 2.11L},
        {640, 480, 13, 1},     {720, 480, 99, 1},      {352, 240, 13, 352.0L / 240 / (4.0L / 3)},
    };
    // Each expected aspect must match to 1e-12, so a code with a rounded table value, such as
    // 0.8437, must come out exactly that.
    for (const TCase& c : cases)
        EXPECT_NEAR(double(SourcePixelAspect(c.W, c.H, c.Code)), double(c.Aspect), 1e-12) << c.Code;
    // The display rule snaps square pixels to exactly 1.
    EXPECT_EQ(SourcePixelAspect(640, 480, 13), 1.0L);
}

TEST(PixelAspectTest, OutputCodes) {
    struct TCase {
        int32_t W, H;
        uint32_t Code;
        bool MPEG2;
        long double Aspect;
    };
    const long double active = 704.0L / 720;
    const TCase cases[] = {
        {720, 480, 1, true, 1},
        {720, 480, 2, true, 1.1L},
        {720, 480, 3, true, 0.825L},
        {720, 576, 4, true, 704.0L / 576 / 2.11L},
        {720, 480, 9, true, 704.0L / 480},
        {640, 480, 2, true, 1},
        {352, 240, 12, false, 1.1L},
        {352, 240, 1, false, 1},
        {720, 480, 1, false, active},
        {400, 300, 8, false, 0.9375L},
        {720, 576, 20, false, active},
        {704, 576, 8, false, 0.9375L * active},
    };
    // The same code can give different aspects for MPEG-1 and MPEG-2, so each case carries its
    // version.
    for (const TCase& c : cases)
        EXPECT_NEAR(double(OutputPixelAspect(c.W, c.H, c.Code, c.MPEG2)), double(c.Aspect), 1e-12)
            << c.W << "x" << c.H << " code " << c.Code << (c.MPEG2 ? " MPEG-2" : " MPEG-1");
}

TEST(PixelAspectTest, SizePairsAndGuesses) {
    // An aspect of 1 or more keeps width 1 and puts the aspect in the height; below 1, width
    // becomes 1 / aspect (0.8 gives 1.25) and height stays 1.
    const TPixelSize tall = PixelSizeFromAspect(1.1L), wide = PixelSizeFromAspect(0.8L);
    EXPECT_EQ(tall.Width, 1);
    EXPECT_NEAR(double(tall.Height), 1.1, 1e-15);
    EXPECT_NEAR(double(wide.Width), 1.25, 1e-15);
    EXPECT_EQ(wide.Height, 1);
    EXPECT_EQ(SourceAspectForSize(720, 480), 44u);
    EXPECT_EQ(SourceAspectForSize(640, 480), 1u);
    EXPECT_TRUE(IsInterlacedSourceFormat(720, 576, 25.2));
    EXPECT_FALSE(IsInterlacedSourceFormat(720, 576, 29.97));
}

// Type is a raw number cast to the arrange type, so the table can hold 7, which no named type
// uses; when Black is expected, Dest and Source are left empty and are not compared.
struct TArrangeCase {
    const char* Name;
    uint8_t Type;
    int32_t W, H;
    uint32_t Code;
    int32_t ClipLeft, ClipTop, ClipRight, ClipBottom; // all 0: clipping off
    bool Interlaced;
    TArrangeTarget Target;
    int32_t CustomW, CustomH;
    bool Black;
    TImageRect Dest, Source;
};

TMPEGEncodeJob_Source_Video SourceFor(const TArrangeCase& c) {
    TMPEGEncodeJob_Source_Video s;
    s.AspectRatio = c.Code;
    s.ImageArrange.ArrangeType = static_cast<TMPEGEncodeJob_Source_Video_ImageArrangeType>(c.Type);
    s.ImageArrange.Width = c.CustomW;
    s.ImageArrange.Height = c.CustomH;
    // Clipping is enabled only when some side is non-zero, so a case of all zeros runs without
    // clipping.
    s.Clipping.Enabled = c.ClipLeft || c.ClipTop || c.ClipRight || c.ClipBottom;
    s.Clipping.Left = c.ClipLeft;
    s.Clipping.Top = c.ClipTop;
    s.Clipping.Right = c.ClipRight;
    s.Clipping.Bottom = c.ClipBottom;
    return s;
}

const TArrangeTarget kNTSC1{720, 480, 1, false};
const TArrangeTarget kNTSC2Square{720, 480, 1, true};
// Target fields are width, height, output aspect code and MPEG-2.
const TArrangeTarget kNTSC2Wide{720, 480, 2, true}; // 4:3, pixel aspect 1.1

// Worked rows: centre puts 352x240 at ((720 - 352) / 2, (480 - 240) / 2) = (184, 120). The
// interlaced custom 100x50 would start at row 215 and moves to the even row 214. The 1000-wide
// custom keeps 720 output columns, so it takes 720 / 1000 of 352, about 254 source columns,
// centred as 49..303. The 578-line centre cut of 49 rows becomes 48. The interlaced top crop of 3
// starts at row 4.
const TArrangeCase kArrangeCases[] = {
    {"centre",
     0,
     352,
     240,
     1,
     0,
     0,
     0,
     0,
     false,
     kNTSC1,
     0,
     0,
     false,
     {184, 120, 536, 360},
     {0, 0, 352, 240}},
    {"fit to frame",
     3,
     352,
     240,
     1,
     0,
     0,
     0,
     0,
     false,
     kNTSC1,
     0,
     0,
     false,
     {0, 0, 720, 480},
     {0, 0, 352, 240}},
    {"custom, interlaced top even",
     2,
     352,
     240,
     1,
     0,
     0,
     0,
     0,
     true,
     kNTSC1,
     100,
     50,
     false,
     {310, 214, 410, 264},
     {0, 0, 352, 240}},
    {"custom wider than the frame",
     2,
     352,
     240,
     1,
     0,
     0,
     0,
     0,
     false,
     kNTSC1,
     1000,
     100,
     false,
     {0, 190, 720, 290},
     {49, 0, 303, 240}},
    {"custom taller, interlaced cuts",
     2,
     720,
     300,
     1,
     0,
     0,
     0,
     0,
     true,
     kNTSC1,
     720,
     590,
     false,
     {0, 0, 720, 480},
     {0, 28, 720, 272}},
    {"centre taller, interlaced",
     0,
     720,
     578,
     1,
     0,
     0,
     0,
     0,
     true,
     kNTSC1,
     0,
     0,
     false,
     {0, 0, 720, 480},
     {0, 48, 720, 528}},
    // 0.9375 wide pixels into 1.1 tall ones; the 22.5-pixel cut rounds away from zero.
    {"keep aspect, PAL into NTSC",
     1,
     720,
     576,
     8,
     0,
     0,
     0,
     0,
     false,
     {720, 480, 12, false},
     0,
     0,
     false,
     {0, 0, 720, 480},
     {23, 24, 697, 552}},
    {"fit keeping aspect, NTSC 4:3",
     4,
     720,
     480,
     12,
     0,
     0,
     0,
     0,
     false,
     kNTSC2Wide,
     0,
     0,
     false,
     {8, 0, 712, 480},
     {0, 0, 720, 480}},
    {"fit keeping aspect zooms the crop",
     4,
     720,
     480,
     1,
     40,
     40,
     40,
     40,
     false,
     kNTSC2Square,
     0,
     0,
     false,
     {0, 15, 720, 465},
     {40, 40, 680, 440}},
    {"fit keeping aspect 2 scales by the picture",
     5,
     720,
     480,
     1,
     40,
     40,
     40,
     40,
     false,
     kNTSC2Square,
     0,
     0,
     false,
     {40, 40, 680, 440},
     {40, 40, 680, 440}},
    {"cover",
     6,
     1920,
     1080,
     1,
     0,
     0,
     0,
     0,
     false,
     kNTSC2Wide,
     0,
     0,
     false,
     {0, 0, 720, 480},
     {223, 0, 1695, 1080}},
    {"interlaced crop keeps parity",
     3,
     720,
     480,
     1,
     0,
     3,
     0,
     0,
     true,
     kNTSC1,
     0,
     0,
     false,
     {0, 0, 720, 480},
     {0, 4, 720, 480}},
    {"crop leaves nothing", 3, 720, 480, 1, 400, 0, 400, 0, false, kNTSC1, 0, 0, true, {}, {}},
    {"custom size zero", 2, 720, 480, 1, 0, 0, 0, 0, false, kNTSC1, 0, 480, true, {}, {}},
    {"unknown type", 7, 720, 480, 1, 0, 0, 0, 0, false, kNTSC1, 0, 0, true, {}, {}},
};

TEST(ImageArrangeTest, ArrangementTable) {
    for (const TArrangeCase& c : kArrangeCases) {
        const auto source = SourceFor(c);
        TDIB image(c.W, c.H);
        const TImageRect clip = ClipFrame(image, c.Interlaced, source.Clipping);
        const TArrangement a = ArrangeFrame(c.W, c.H, clip, c.Interlaced, source, c.Target);
        EXPECT_EQ(a.Black, c.Black) << c.Name;
        // Skips the rectangles whenever either side is black; a mismatch of Black itself has
        // already failed above.
        if (c.Black || a.Black) continue;
        EXPECT_EQ(a.Dest, c.Dest) << c.Name;
        EXPECT_EQ(a.Source, c.Source) << c.Name;
    }
}

TDIB Grey(int32_t width, int32_t height, uint8_t value) {
    TDIB image(width, height);
    for (int32_t y = 0; y < height; ++y) std::memset(image.ScanLine(y), value, size_t(width) * 3);
    return image;
}

// Checks bytes from column from up to, but not including, column to.
bool RowIs(const TDIB& image, int32_t y, int32_t from, int32_t to, uint8_t value) {
    for (int32_t i = from * 3; i < to * 3; ++i)
        if (image.ScanLine(y)[i] != value) return false;
    return true;
}

TEST(ImageArrangeTest, NTSCSquareToFourThreeLeavesEightBlackColumnsEachSide) {
    TMPEGEncodeJob_Source_Video source;
    source.AspectRatio = 12;
    source.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio;
    TDIB image = Grey(720, 480, 255), out;
    // The 704 columns of picture are centred, leaving (720 - 704) / 2 = 8 black columns each side.
    ClipAndArrangeFrame(image, false, source, kNTSC2Wide, out);
    ASSERT_EQ(out.Width(), 720);
    ASSERT_EQ(out.Height(), 480);
    for (int32_t y : {0, 239, 479}) {
        EXPECT_TRUE(RowIs(out, y, 0, 8, 0)) << y;
        EXPECT_TRUE(RowIs(out, y, 8, 712, 255)) << y;
        EXPECT_TRUE(RowIs(out, y, 712, 720, 0)) << y;
    }
}

TDIB NumberedRows(int32_t width, int32_t height) {
    TDIB image(width, height);
    for (int32_t y = 0; y < height; ++y) std::memset(image.ScanLine(y), 10 + y, size_t(width) * 3);
    return image;
}

TEST(ImageArrangeTest, InterlacedTopCropStartsOnAnEvenRowUnlessMasked) {
    TMPEGEncodeJob_Source_Video source;
    source.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_Center;
    source.Clipping.Enabled = true;
    source.Clipping.Top = 3;
    const TArrangeTarget target{16, 12, 1, true};

    TDIB image = NumberedRows(16, 12), out;
    // Interlaced, so the 3-row top crop starts at row 4; rows 4..11 hold values 14..21.
    ClipAndArrangeFrame(image, true, source, target, out);
    // Rows 4..11 centred: top = 6 - 4 = 2.
    EXPECT_TRUE(RowIs(out, 1, 0, 16, 0));
    EXPECT_TRUE(RowIs(out, 2, 0, 16, 14));
    EXPECT_TRUE(RowIs(out, 9, 0, 16, 21));

    // A mask paints the rows black instead of cropping them, and it paints exactly 3 rows, not
    // rounded to 4.
    source.Clipping.TopMask = true;
    image = NumberedRows(16, 12);
    ClipAndArrangeFrame(image, true, source, target, out);
    for (int32_t y = 0; y < 3; ++y) {
        // The mask is painted into the input picture itself, not only into the output.
        EXPECT_TRUE(RowIs(image, y, 0, 16, 0)) << y;
        EXPECT_TRUE(RowIs(out, y, 0, 16, 0)) << y;
    }
    EXPECT_TRUE(RowIs(out, 3, 0, 16, 13));
    EXPECT_TRUE(RowIs(out, 11, 0, 16, 21));
}

TEST(ImageArrangeTest, MasksPaintBlackWithoutCropping) {
    TMPEGEncodeJob_Source_Video source;
    source.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_FullScreen;
    auto& c = source.Clipping;
    c.Enabled = c.LeftMask = c.RightMask = c.TopMask = c.BottomMask = true;
    c.Left = 2;
    c.Right = 3;
    c.Top = 1;
    // A mask larger than the picture covers all of it.
    c.Bottom = 40; // more than the picture: all of it
    TDIB image = Grey(10, 8, 200), out;
    // Masks leave the rectangle at the full picture.
    EXPECT_EQ(ClipFrame(image, false, c), (TImageRect{0, 0, 10, 8}));
    for (int32_t y = 0; y < 8; ++y) EXPECT_TRUE(RowIs(image, y, 0, 10, 0)) << y;

    c.Bottom = 2;
    image = Grey(10, 8, 200);
    ClipAndArrangeFrame(image, false, source, {10, 8, 1, true}, out);
    for (int32_t y = 0; y < 8; ++y) {
        // Rows 1..5 survive: row 0 is masked at the top and rows 6..7 at the bottom, while columns
        // 0..1 and 7..9 are masked at the sides.
        const bool band = y >= 1 && y < 6;
        EXPECT_TRUE(RowIs(out, y, 0, 2, 0)) << y;
        EXPECT_TRUE(RowIs(out, y, 2, 7, band ? 200 : 0)) << y;
        EXPECT_TRUE(RowIs(out, y, 7, 10, 0)) << y;
    }
}

TEST(ImageArrangeTest, CoverCutsBothSidesAlike) {
    TMPEGEncodeJob_Source_Video source;
    source.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio3;
    const int32_t widths[] = {1920, 1280, 1000, 853};
    for (int32_t w : widths) {
        TDIB image(w, 480);
        const TImageRect clip = ClipFrame(image, false, source.Clipping);
        // Every width here is wider than the target's shape, so something is cut on both sides.
        const TArrangement a = ArrangeFrame(w, 480, clip, false, source, {720, 576, 2, true});
        ASSERT_FALSE(a.Black);
        EXPECT_EQ(a.Dest, (TImageRect{0, 0, 720, 576}));
        // Centring an odd width leaves at most one output pixel more on one side.
        const double sourcePerOutput = double(a.Source.Width()) / 720;
        EXPECT_LE(std::abs(a.Source.Left - (w - a.Source.Right)), sourcePerOutput + 1) << w;
        EXPECT_GT(a.Source.Left, 0) << w;
    }
}

TEST(ImageArrangeTest, FastPathSharesThePicture) {
    TMPEGEncodeJob_Source_Video source;
    source.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_FullScreen;
    TDIB image = Grey(720, 480, 33), out;
    ClipAndArrangeFrame(image, false, source, kNTSC1, out);
    // The source has the target's size and needs no change, so the output shares its pixels rather
    // than copying them.
    EXPECT_TRUE(out.SharesPixelsWith(image));
    // The same object as input and output.
    ClipAndArrangeFrame(image, false, source, {352, 240, 1, false}, image);
    EXPECT_EQ(image.Width(), 352);
    EXPECT_TRUE(RowIs(image, 100, 0, 352, 33));
    EXPECT_TRUE(RowIs(out, 100, 0, 720, 33));
}

TEST(ImageArrangeTest, InterlacedFramesOfFourHundredEightyLinesKeepTheirFields) {
    TMPEGEncodeJob_Source_Video source;
    source.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_FullScreen;
    TDIB image(720, 576), out;
    for (int32_t y = 0; y < 576; ++y) std::memset(image.ScanLine(y), y % 2 ? 40 : 220, 720 * 3);
    ClipAndArrangeFrame(image, true, source, kNTSC1, out);
    // At 480 output lines the fields stay apart, so the rows keep alternating 220 and 40 with no
    // blending.
    for (int32_t y = 0; y < 480; ++y) ASSERT_TRUE(RowIs(out, y, 0, 720, y % 2 ? 40 : 220)) << y;
    // A 240-line frame is below the limit: its rows blend.
    ClipAndArrangeFrame(image, true, source, {352, 240, 1, false}, out);
    EXPECT_FALSE(RowIs(out, 0, 0, 352, 220) || RowIs(out, 0, 0, 352, 40));
}

TEST(ImageArrangeTest, EmptyRectangleGivesABlackFrame) {
    TMPEGEncodeJob_Source_Video source;
    source.Clipping.Enabled = true;
    source.Clipping.Left = 500;
    source.Clipping.Right = 500;
    TDIB image = Grey(720, 480, 90), out = Grey(16, 16, 90);
    // The 1000 columns cropped from 720 leave nothing, so out becomes an all-black 720x480 frame,
    // replacing its old 16x16 size and content.
    ClipAndArrangeFrame(image, false, source, kNTSC1, out);
    ASSERT_EQ(out.Width(), 720);
    for (int32_t y : {0, 240, 479}) EXPECT_TRUE(RowIs(out, y, 0, 720, 0));
}

} // namespace
} // namespace larkeen

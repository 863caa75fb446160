// The deinterlace types on a woven two-field picture of a moving edge, the
// field reader's positions and the 2x-rate types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "filter/deinterlace/Deinterlace.h"
#include "filter/deinterlace/FieldReader.h"
#include "filter/engine/FilterTypes.h"
#include "filter/engine/VideoFilter.h"

namespace larkeen {
namespace {

constexpr int kW = 96, kH = 64;

// A still vertical gradient with a bright bar moving right by 6 pixels a field.
uint8_t Scene(int x, int y, int field, int c) {
    const int left = 20 + 6 * field;
    if (x >= left && x < left + 24) return uint8_t(220 - 10 * c);
    return uint8_t(40 + y + 5 * c);
}

// Interlaced frame k of a top-field-first source: even rows from field 2k, odd rows from 2k + 1.
TDIB InterlacedFrame(int k, bool topFieldFirst = true) {
    TDIB image(kW, kH);
    for (int y = 0; y < kH; ++y) {
        const bool first = (y % 2 == 0) == topFieldFirst;
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                image.ScanLine(y)[x * 3 + c] = Scene(x, y, 2 * k + (first ? 0 : 1), c);
    }
    return image;
}

// Vertical high-frequency energy (each row against the mean of its neighbours)
// over columns [x0, x1), rows 2 .. h − 3.
double CombingEnergy(const TDIB& image, int x0, int x1) {
    double e = 0;
    for (int y = 2; y < image.Height() - 2; ++y)
        for (int i = x0 * 3; i < x1 * 3; ++i) {
            const double d =
                image.ScanLine(y)[i] - (image.ScanLine(y - 1)[i] + image.ScanLine(y + 1)[i]) / 2.0;
            e += d * d;
        }
    return e;
}

int MaxStillDifference(const TDIB& a, const TDIB& b) {
    int worst = 0;
    // Columns no field of the frames around touches: the bar covers 20 .. 73.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (x >= 8 && x < 74) continue;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(a.ScanLine(y)[x * 3 + c] - b.ScanLine(y)[x * 3 + c]));
        }
    return worst;
}

struct TTypeCase {
    uint8_t Type;
    bool Adaptive;
};
const TTypeCase kPerFrameTypes[] = {
    {VideoFilter_Deinterlace_TopField, false},
    {VideoFilter_Deinterlace_TopFieldEx, true},
    {VideoFilter_Deinterlace_TopFieldEx_Anime, true},
    {VideoFilter_Deinterlace_TopFieldEx_Anime2, true},
    {VideoFilter_Deinterlace_BottomField, false},
    {VideoFilter_Deinterlace_BottomFieldEx, true},
    {VideoFilter_Deinterlace_BottomFieldEx_Anime, true},
    {VideoFilter_Deinterlace_BottomFieldEx_Anime2, true},
    {VideoFilter_Deinterlace_Double, false},
    {VideoFilter_Deinterlace_DoubleEx, true},
};

TEST(Deinterlace, EveryTypeRemovesTheCombingAndTheAdaptiveOnesLeaveStillAreas) {
    const TDIB previous = InterlacedFrame(0), current = InterlacedFrame(1), next = InterlacedFrame(2);
    // Where the two fields of frame 1 disagree: the bar's left edges at 32 and 38, right edges at 56 and 62.
    const double before = CombingEnergy(current, 32, 38) + CombingEnergy(current, 56, 62);
    ASSERT_GT(before, 0);
    for (const auto& c : kPerFrameTypes) {
        SCOPED_TRACE("type " + std::to_string(c.Type));
        for (bool withNeighbours : {true, false}) {
            if (!c.Adaptive && !withNeighbours) continue;
            TDIB image = current;
            DeinterlaceFrame(c.Type, image, withNeighbours ? &previous : nullptr,
                             withNeighbours ? &next : nullptr, true);
            const double after = CombingEnergy(image, 32, 38) + CombingEnergy(image, 56, 62);
            EXPECT_LE(after, 0.1 * before)
                << "neighbours " << withNeighbours << ": " << after << " of " << before;
            const int still = MaxStillDifference(image, current);
            if (c.Adaptive && withNeighbours) {
                EXPECT_LE(still, 1);
            }
            RecordProperty("type" + std::to_string(c.Type) + (withNeighbours ? "" : "alone") +
                               "_drop_permille",
                           int(1000 * (1 - after / before)));
            RecordProperty("type" + std::to_string(c.Type) + (withNeighbours ? "" : "alone") + "_still",
                           still);
        }
    }
}

TEST(Deinterlace, TheFilterAppliesTheTypeForTheSourcesFieldOrder) {
    // A bottom-field-first source asks for "even field": the filter keeps the first (odd) rows.
    const TDIB source = InterlacedFrame(1, false);
    TVideoFilter filter;
    filter.Deinterlace = VideoFilter_Deinterlace_TopField;
    filter.TopFieldFirst = false;
    TDIB image = source;
    TVideoFilter_Request request;
    filter.Apply(image, request);
    for (int y = 1; y < kH; y += 2)
        EXPECT_EQ(std::memcmp(image.ScanLine(y), source.ScanLine(y), kW * 3), 0) << y;
    TDIB expected = source;
    DeinterlaceFrame(VideoFilter_Deinterlace_BottomField, expected, nullptr, nullptr, false);
    EXPECT_EQ(std::memcmp(image.ConstBits(), expected.ConstBits(), size_t(expected.SizeInBytes())), 0);
}

TEST(Deinterlace, EdgeCases) {
    // Height 1 stays as it is for types 1, 5 and 9.
    for (uint8_t type : {1, 5, 9}) {
        TDIB line(5, 1);
        for (int i = 0; i < 15; ++i) line.ScanLine(0)[i] = uint8_t(i * 17);
        const TDIB before = line.Clone();
        DeinterlaceFrame(type, line, nullptr, nullptr, true);
        EXPECT_EQ(std::memcmp(line.ConstBits(), before.ConstBits(), 15), 0) << int(type);
    }
    // Odd heights: types 1 and 5 keep the extra last row.
    TDIB odd(2, 5);
    for (int y = 0; y < 5; ++y) std::memset(odd.ScanLine(y), 10 * (y + 1), 6);
    for (uint8_t type : {1, 5}) {
        TDIB image = odd.Clone();
        DeinterlaceFrame(type, image, nullptr, nullptr, true);
        EXPECT_EQ(image.ScanLine(4)[0], 50) << int(type);
        if (type == 1) {
            EXPECT_EQ(image.ScanLine(1)[0], 20); // (10 + 30 + 1) >> 1
            EXPECT_EQ(image.ScanLine(3)[0], 30); // copy of row 2
        } else {
            EXPECT_EQ(image.ScanLine(0)[0], 20); // copy of row 1
            EXPECT_EQ(image.ScanLine(2)[0], 30); // (20 + 40 + 1) >> 1
        }
    }
    // Type 2 on a first frame (no previous frame): X = Y = the frame's own row,
    // so a rebuilt row is its own value clamped between its neighbours.
    TDIB first(1, 3), next(1, 3);
    const uint8_t rows[3] = {100, 200, 110};
    for (int y = 0; y < 3; ++y) std::memset(first.ScanLine(y), rows[y], 3);
    std::memset(next.ScanLine(1), 105, 3);
    DeinterlaceFrame(VideoFilter_Deinterlace_TopFieldEx, first, nullptr, &next, true);
    EXPECT_EQ(first.ScanLine(1)[0], 110); // median {100, 110, 200, 200, 105}
    // Type 9: the [1 2 1] rule with rounding, the edges averaged, row h − 2 kept.
    TDIB blend(1, 5);
    const uint8_t b[5] = {0, 40, 80, 200, 0};
    for (int y = 0; y < 5; ++y) std::memset(blend.ScanLine(y), b[y], 3);
    DeinterlaceFrame(VideoFilter_Deinterlace_Double, blend, nullptr, nullptr, true);
    const uint8_t want[5] = {20, 40, 100, 200, 100};
    for (int y = 0; y < 5; ++y) EXPECT_EQ(blend.ScanLine(y)[0], want[y]) << y;
}

// Frames whose every byte tells the frame number and the row, with a record of reads.
struct TRecordingSource {
    int64_t Count = 3;
    std::vector<int64_t> Reads;
    TFieldFrameFetch Fetch() {
        return [this](int64_t n, TDIB& image) {
            Reads.push_back(n);
            if (n < 0 || n >= Count) return false;
            image = TDIB(4, 6);
            for (int y = 0; y < 6; ++y) std::memset(image.ScanLine(y), int(n * 50 + y), 12);
            return true;
        };
    }
};

uint8_t RowValue(const TDIB& image, int y) {
    return image.ScanLine(y)[0];
}

TEST(FieldReader, PositionsWeavesAndTheTwoRateTypes) {
    TVideoFilter filter;
    TRecordingSource src;
    src.Count = 6;
    TDIB image;
    // Type 1 at position 5 reads frame 3; type 5 at position 5 reads frame 2.
    ASSERT_TRUE(
        ReadFieldPosition(src.Fetch(), src.Count, filter, VideoFilter_Deinterlace_TopField, image, 5, true));
    EXPECT_EQ(src.Reads, std::vector<int64_t>{3});
    src.Reads.clear();
    ASSERT_TRUE(ReadFieldPosition(src.Fetch(), src.Count, filter, VideoFilter_Deinterlace_BottomField, image,
                                  5, true));
    EXPECT_EQ(src.Reads, std::vector<int64_t>{2});
    // Type 0 at an odd position weaves: odd rows (the second field) of frame 1, even rows of frame 2.
    src.Reads.clear();
    ASSERT_TRUE(
        ReadFieldPosition(src.Fetch(), src.Count, filter, VideoFilter_Deinterlace_None, image, 3, true));
    for (int y = 0; y < 6; ++y) EXPECT_EQ(RowValue(image, y), y % 2 ? 50 + y : 100 + y) << y;
    // Bottom field first: the even rows are the second field.
    ASSERT_TRUE(
        ReadFieldPosition(src.Fetch(), src.Count, filter, VideoFilter_Deinterlace_None, image, 3, false));
    for (int y = 0; y < 6; ++y) EXPECT_EQ(RowValue(image, y), y % 2 ? 100 + y : 50 + y) << y;
    // Type 11 at position 3 weaves frames 1 and 2 and blends with type 9.
    TDIB woven, expected;
    ASSERT_TRUE(
        ReadFieldPosition(src.Fetch(), src.Count, filter, VideoFilter_Deinterlace_None, woven, 3, true));
    expected = woven.Clone();
    DeinterlaceFrame(VideoFilter_Deinterlace_Double, expected, nullptr, nullptr, false);
    ASSERT_TRUE(ReadFieldPosition(src.Fetch(), src.Count, filter, VideoFilter_Deinterlace_Field_Double, image,
                                  3, true));
    EXPECT_EQ(std::memcmp(image.ConstBits(), expected.ConstBits(), size_t(image.SizeInBytes())), 0);
    // Outside the source: false.
    EXPECT_FALSE(ReadFieldPosition(src.Fetch(), src.Count, filter, 0, image, -1, true));
    EXPECT_FALSE(ReadFieldPosition(src.Fetch(), src.Count, filter, 0, image, 2 * src.Count - 1, true));
}

TEST(FieldReader, TheTwoRateTypesShowEachFieldOfEachFrame) {
    TVideoFilter filter;
    TRecordingSource src;
    src.Count = 3;
    // Frames 0, 1, 2 give positions 0..5: even positions the first (top) field
    // of frame P div 2, odd positions its second field.
    for (uint8_t type :
         {VideoFilter_Deinterlace_Field_TopBottomField, VideoFilter_Deinterlace_Field_TopBottomFieldEx,
          VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime,
          VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2})
        for (int64_t p = 0; p < 2 * src.Count; ++p) {
            TDIB image;
            ASSERT_TRUE(ReadFieldPosition(src.Fetch(), src.Count, filter, type, image, p, true));
            const int64_t frame = p / 2;
            const int kept = p % 2; // row parity of the field shown
            for (int y = kept; y < 6; y += 2)
                EXPECT_EQ(RowValue(image, y), frame * 50 + y) << "type " << int(type) << " position " << p;
        }
}

} // namespace
} // namespace larkeen

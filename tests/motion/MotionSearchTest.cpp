// Every strategy on pictures translated by known vectors: exact vectors for
// the interior macroblocks, no search on a still picture, and no block ever
// read outside the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "MotionTestUtil.h"

using namespace larkeen;
using namespace larkeen::test;

namespace {

// Gives 22 by 18 macroblocks, 396 in all.
constexpr int32_t Width = 352;
constexpr int32_t Height = 288;

// One search strategy, either progressive or interlaced, with the vectors it is expected to
// recover exactly.
struct TStrategy {
    const char* Name;
    TMPEGVideoEncoder_MotionSearchSpeed Speed;
    bool Interlaced;
    // Translations (half-pels) the strategy reaches from the zero vector.
    std::vector<std::pair<int, int>> Vectors;
};

// What each strategy reaches on the test picture. Fast: grid steps of 2
// and 1 pixels. FastWide: the quarter-picture descent adds up to 12 pixels,
// here into the f_code 2 range (up to 15 half-pels). The zoom searches scan
// 8 quarter samples around the macroblock, into the f_code 3 range (up to 62
// half-pels); their coarse step settles on whole quarter samples, so the
// larger vectors lie within a pixel of one.
const std::vector<std::pair<int, int>> FastVectors = {{1, 0},  {0, -1}, {2, 2},   {-5, -3}, {5, -5},
                                                      {-5, 5}, {3, 6},  {-3, -6}, {7, 3},   {-7, -3}};
// The largest entries, ±15 half-pels, are 7.5 pixels.
const std::vector<std::pair<int, int>> FastWideVectors = {{-5, 5},  {5, 5},    {0, -15},  {15, 0},
                                                          {-15, 0}, {15, -15}, {-15, 15}, {-15, -15}};
// Every entry is even, so every vector is whole-pixel. For example, 58 half-pels is 29 pixels, one
// pixel from 28, which is 7 quarter samples of 4 pixels.
const std::vector<std::pair<int, int>> ZoomVectors = {{2, -6},    {-6, 2},   {-46, -6}, {58, -14},
                                                      {-14, -62}, {18, -62}, {50, -62}, {-62, -62},
                                                      {-54, 50},  {10, 58},  {-38, 58}};

// Supplies each instance's Name as the test name suffix.
std::string Name(const testing::TestParamInfo<TStrategy>& info) {
    return info.param.Name;
}

class Strategies : public testing::TestWithParam<TStrategy> {
protected:
    // MotionParams enables MotionSearch_AlwaysHalfPel for these searches.
    TMPEGVideoEncoderParams Params() const {
        return MotionParams(true, Width, Height, GetParam().Interlaced, GetParam().Speed);
    }
    // A still luma texture at time zero with flat chroma (colour is off, so Cb and Cr are 128).
    TMPEGVideoEncoder_YUVImage Reference(uint32_t seed = 7) const {
        TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, Width, Height, GetParam().Interlaced));
        PaintTexture(image, seed, 0, 0, 0, false, false);
        return image;
    }
    // Empties the global plane list so later tests never match blocks against planes whose buffers
    // have been freed.
    void TearDown() override { ClearPlanes(); }
};

TEST_P(Strategies, FindTranslationsExactly) {
    const TStrategy& s = GetParam();
    const TMPEGVideoEncoderParams params = Params();
    const TMPEGEncoderFuncSet funcs = CheckedFuncSet(GetMPEGEncoderFuncSet());
    const TMPEGVideoEncoder_YUVImage ref = Reference();
    const TMotionSearchBufferKind kind = MotionSearchBufferKind(s.Speed, s.Interlaced);
    // The reference buffer is built once; each vector gets a fresh current buffer.
    const auto refBuffer = CreateMotionSearchBuffer(kind, ref, false, funcs);
    for (const auto& [hx, hy] : s.Vectors) {
        SCOPED_TRACE(testing::Message() << "vector (" << hx << ", " << hy << ")");
        // Translate sets cur(x, y) to ref at (x + hx/2, y + hy/2), so the vector leading back into
        // the reference is exactly (hx, hy).
        const auto curBuffer = CreateMotionSearchBuffer(kind, Translate(ref, hx, hy), false, funcs);
        // Re-registers the plane list for this pair, because the previous current buffer has been
        // destroyed.
        ClearPlanes();
        RegisterBuffer(*refBuffer);
        RegisterBuffer(*curBuffer);
        // Resetting here means any violation belongs to this vector alone.
        ResetKernelCounts();
        auto search = CreateMotionSearch(s.Speed, s.Interlaced, funcs, *refBuffer, *curBuffer, params);
        // Macroblocks whose content comes whole from inside the reference.
        const int32_t mx = std::abs(hx) / 2 + 1, my = std::abs(hy) / 2 + 1;
        int interior = 0, exact = 0;
        for (int32_t y = 0; y < Height; y += 16)
            for (int32_t x = 0; x < Width; x += 16) {
                // Every macroblock is searched, including the border, so that boundary reads are
                // checked, but only interior ones are scored.
                const TMotionSearchFieldsResult r = search->SearchFields(x, y);
                if (x < mx || y < my || x + 16 + mx > Width || y + 16 + my > Height) continue;
                ++interior;
                if (r.Frame.DX == hx && r.Frame.DY == hy && r.Frame.Cost == 0) {
                    ++exact;
                } else if (interior - exact <= 3) {
                    ADD_FAILURE() << "macroblock (" << x << ", " << y << ") found (" << r.Frame.DX << ", "
                                  << r.Frame.DY << ") at cost " << r.Frame.Cost;
                }
                // A perfect frame match leaves the fields alone.
                if (r.Frame.Cost == 0) {
                    // A zero-cost frame match must leave both field results unsearched.
                    EXPECT_FALSE(r.Field[0].Searched() || r.Field[1].Searched());
                }
            }
        EXPECT_EQ(exact, interior);
        // FirstViolation names the kernel, position and shape of the first bad read.
        EXPECT_EQ(KernelCounts().Violations, 0) << KernelCounts().FirstViolation;
    }
}

// An identical current picture must end every search at the zero vector after a single full-pel
// measure.
TEST_P(Strategies, StillPictureNeedsNoSearch) {
    const TStrategy& s = GetParam();
    const TMPEGEncoderFuncSet funcs = CheckedFuncSet(GetMPEGEncoderFuncSet());
    const TMPEGVideoEncoder_YUVImage ref = Reference();
    const TMotionSearchBufferKind kind = MotionSearchBufferKind(s.Speed, s.Interlaced);
    const auto refBuffer = CreateMotionSearchBuffer(kind, ref, false, funcs);
    // Translate with (0, 0) copies every sample through the whole-pel case of HalfPel.
    const auto curBuffer = CreateMotionSearchBuffer(kind, Translate(ref, 0, 0), false, funcs);
    auto search = CreateMotionSearch(s.Speed, s.Interlaced, funcs, *refBuffer, *curBuffer, Params());
    // Counting starts after construction, so only the searches are counted. The plane list is
    // empty here, so no violation can be recorded.
    ResetKernelCounts();
    for (int32_t y = 0; y < Height; y += 16)
        for (int32_t x = 0; x < Width; x += 16) {
            const TMotionSearchFieldsResult r = search->SearchFields(x, y);
            EXPECT_EQ(r.Frame.DX, 0);
            EXPECT_EQ(r.Frame.DY, 0);
            EXPECT_EQ(r.Frame.Cost, 0);
        }
    // One zero-position measure per macroblock and nothing else.
    EXPECT_EQ(KernelCounts().FullPel, (Width / 16) * (Height / 16));
    EXPECT_EQ(KernelCounts().HalfPel, 0);
    EXPECT_EQ(KernelCounts().Reduced, 0);
}

// Unrelated pictures make every strategy wander as far as it can: it must
// still stay inside the reference (the checked kernels count every read).
TEST_P(Strategies, NeverReadOutsideTheReference) {
    const TStrategy& s = GetParam();
    const TMPEGEncoderFuncSet funcs = CheckedFuncSet(GetMPEGEncoderFuncSet());
    const TMotionSearchBufferKind kind = MotionSearchBufferKind(s.Speed, s.Interlaced);
    // Seed 11 gives unrelated content. Seed 7 is the reference texture shifted by about 32 pixels
    // diagonally in both directions.
    for (const auto& [seed, hx, hy] : {std::tuple{11u, 0, 0}, {7u, 63, -63}, {7u, -64, 64}}) {
        TMPEGVideoEncoder_YUVImage other(MakeYUVImageFormat(1, Width, Height, s.Interlaced));
        PaintTexture(other, seed, 0, 0, 0, false, false);
        const auto refBuffer = CreateMotionSearchBuffer(kind, Reference(), false, funcs);
        const auto curBuffer = CreateMotionSearchBuffer(kind, Translate(other, hx, hy), true, funcs);
        ClearPlanes();
        RegisterBuffer(*refBuffer);
        RegisterBuffer(*curBuffer);
        ResetKernelCounts();
        auto search = CreateMotionSearch(s.Speed, s.Interlaced, funcs, *refBuffer, *curBuffer, Params());
        for (int32_t y = 0; y < Height; y += 16)
            for (int32_t x = 0; x < Width; x += 16) search->SearchFields(x, y);
        // A nonzero count proves the checked kernels actually ran, so a zero violation count means
        // something.
        EXPECT_GT(KernelCounts().FullPel, 0);
        EXPECT_EQ(KernelCounts().Violations, 0) << KernelCounts().FirstViolation;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Motion, Strategies,
    testing::Values(
        TStrategy{"Fast", MPEGVideoEncoder_MotionSearchSpeed_Fast, false, FastVectors},
        TStrategy{"FastWide", MPEGVideoEncoder_MotionSearchSpeed_FastWide, false, FastWideVectors},
        TStrategy{"Normal", MPEGVideoEncoder_MotionSearchSpeed_Normal, false, ZoomVectors},
        TStrategy{"Slow", MPEGVideoEncoder_MotionSearchSpeed_Slow, false, ZoomVectors},
        TStrategy{"HighCQ", MPEGVideoEncoder_MotionSearchSpeed_HighCQ, false, ZoomVectors},
        TStrategy{"FieldFast", MPEGVideoEncoder_MotionSearchSpeed_Fast, true, FastVectors},
        TStrategy{"FieldFastWide", MPEGVideoEncoder_MotionSearchSpeed_FastWide, true, FastWideVectors},
        TStrategy{"FieldNormal", MPEGVideoEncoder_MotionSearchSpeed_Normal, true, ZoomVectors},
        TStrategy{"FieldSlow", MPEGVideoEncoder_MotionSearchSpeed_Slow, true, ZoomVectors},
        TStrategy{"FieldHighCQ", MPEGVideoEncoder_MotionSearchSpeed_HighCQ, true, ZoomVectors}),
    Name);

// Interlaced strategies: the two current fields move on their own. The
// reference's bottom field is brighter, so no frame vector fits both fields
// and the fields are searched; each field vector must come out exact.
struct TFieldMotion {
    // Selects the reference field each current field reads: 0 for the even rows, 1 for the odd
    // rows.
    int32_t Select[2];
    int32_t DX[2]; // half-pels
    int32_t DY[2]; // half-pels of the field
};

// An interlaced strategy with the field motions it must recover exactly.
struct TFieldStrategy {
    const char* Name;
    TMPEGVideoEncoder_MotionSearchSpeed Speed;
    std::vector<TFieldMotion> Motions;
};

// TearDown clears the plane list for the same reason as in Strategies.
class FieldStrategies : public testing::TestWithParam<TFieldStrategy> {
protected:
    void TearDown() override { ClearPlanes(); }
};

// Each case moves the two fields separately against a reference whose fields differ in brightness.
// Every field-searched interior macroblock must then return both field vectors exactly.
TEST_P(FieldStrategies, FindFieldVectorsExactly) {
    const TFieldStrategy& s = GetParam();
    const TMPEGVideoEncoderParams params = MotionParams(true, Width, Height, true, s.Speed);
    const TMPEGEncoderFuncSet funcs = CheckedFuncSet(GetMPEGEncoderFuncSet());
    TMPEGVideoEncoder_YUVImage ref(MakeYUVImageFormat(1, Width, Height, true));
    PaintTexture(ref, 7, 0, 0, 0, false, false);
    // Adds 60 to every odd row, capped at 255, so a single frame vector cannot match both fields.
    for (int32_t row = 1; row < Height; row += 2)
        for (int32_t x = 0; x < Width; ++x) {
            uint8_t& p = ref.Y()[row * Width + x];
            p = uint8_t(std::min(255, p + 60));
        }
    const TMotionSearchBufferKind kind = MotionSearchBufferKind(s.Speed, true);
    const auto refBuffer = CreateMotionSearchBuffer(kind, ref, false, funcs);
    for (const TFieldMotion& m : s.Motions) {
        SCOPED_TRACE(testing::Message() << "fields from " << m.Select[0] << m.Select[1] << " by (" << m.DX[0]
                                        << ", " << m.DY[0] << ") and (" << m.DX[1] << ", " << m.DY[1] << ")");
        const auto curBuffer =
            CreateMotionSearchBuffer(kind, TranslateFields(ref, m.Select, m.DX, m.DY), false, funcs);
        ClearPlanes();
        RegisterBuffer(*refBuffer);
        RegisterBuffer(*curBuffer);
        ResetKernelCounts();
        auto search = CreateMotionSearch(s.Speed, true, funcs, *refBuffer, *curBuffer, params);
        // A field DY in field half-pels equals the same number of frame rows. DY = -8 is 4 field
        // rows, or 8 frame rows, so my = 10.
        const int32_t mx = std::max(std::abs(m.DX[0]), std::abs(m.DX[1])) / 2 + 1;
        const int32_t my = std::max(std::abs(m.DY[0]), std::abs(m.DY[1])) + 2;
        int searched = 0, exact = 0;
        for (int32_t y = 0; y < Height; y += 16)
            for (int32_t x = 0; x < Width; x += 16) {
                const TMotionSearchFieldsResult r = search->SearchFields(x, y);
                // Fields are searched as a pair or not at all.
                EXPECT_EQ(r.Field[0].Searched(), r.Field[1].Searched());
                // Skips the border and any macroblock whose frame match was good enough to leave
                // the fields unsearched.
                if (x < mx || y < my || x + 16 + mx > Width || y + 16 + my > Height || !r.Field[0].Searched())
                    continue;
                ++searched;
                bool ok = true;
                for (int f = 0; f < 2; ++f)
                    ok &= r.Field[f].FieldSelect == m.Select[f] && r.Field[f].DX == m.DX[f] &&
                          r.Field[f].DY == m.DY[f] && r.Field[f].Cost == 0;
                exact += ok;
                if (!ok && searched - exact <= 3)
                    ADD_FAILURE() << "macroblock (" << x << ", " << y << ") found " << r.Field[0].FieldSelect
                                  << " (" << r.Field[0].DX << ", " << r.Field[0].DY << ") and "
                                  << r.Field[1].FieldSelect << " (" << r.Field[1].DX << ", " << r.Field[1].DY
                                  << ")";
            }
        // At least 80 of the 396 macroblocks must be scored, so the test cannot pass by searching
        // almost nothing.
        EXPECT_GE(searched, 80);
        EXPECT_EQ(exact, searched);
        EXPECT_EQ(KernelCounts().Violations, 0) << KernelCounts().FirstViolation;
    }
}

// Each motion reads {Select}, {DX}, {DY}. For example, {{1, 1}, {0, 0}, {8, -8}} takes both fields
// from the odd reference rows and moves them vertically by 8 and -8 field half-pels.
INSTANTIATE_TEST_SUITE_P(
    Motion, FieldStrategies,
    testing::Values(TFieldStrategy{"FieldFast",
                                   MPEGVideoEncoder_MotionSearchSpeed_Fast,
                                   {{{0, 0}, {4, -3}, {-2, 0}}, {{0, 0}, {-3, 5}, {2, -2}}}},
                    TFieldStrategy{"FieldFastWide",
                                   MPEGVideoEncoder_MotionSearchSpeed_FastWide,
                                   {{{0, 0}, {16, -16}, {0, 0}}, {{1, 1}, {0, 0}, {8, -8}}}},
                    TFieldStrategy{"FieldNormal",
                                   MPEGVideoEncoder_MotionSearchSpeed_Normal,
                                   {{{0, 0}, {8, -8}, {4, -4}}, {{0, 0}, {1, -1}, {-4, 4}}}},
                    TFieldStrategy{"FieldSlow",
                                   MPEGVideoEncoder_MotionSearchSpeed_Slow,
                                   {{{0, 0}, {-3, 5}, {2, -2}}, {{1, 1}, {-8, 8}, {-4, 4}}}},
                    TFieldStrategy{"FieldHighCQ",
                                   MPEGVideoEncoder_MotionSearchSpeed_HighCQ,
                                   {{{0, 0}, {4, -3}, {-2, 0}}, {{1, 1}, {-12, 9}, {6, -8}}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The half-pel step is skipped when it cannot gain 256 over the zero
// position, unless it is asked for always.
TEST(MotionSearchRefinement, HalfPelOnlyWhenWorthIt) {
    const TMPEGEncoderFuncSet funcs = CheckedFuncSet(GetMPEGEncoderFuncSet());
    TMPEGVideoEncoder_YUVImage ref(MakeYUVImageFormat(1, Width, Height, false));
    PaintTexture(ref, 7, 0, 0, 0, false, false);
    // A faint disturbance: the co-located block stays the best whole-pel match.
    TMPEGVideoEncoder_YUVImage cur = Translate(ref, 0, 0);
    // Adds -1, 0 or +1 by index modulo 3, clamped to the byte range.
    for (size_t i = 0; i < size_t(Width) * Height; ++i)
        cur.Y()[i] = uint8_t(std::clamp(cur.Y()[i] + int(i % 3) - 1, 0, 255));
    for (const auto speed :
         {MPEGVideoEncoder_MotionSearchSpeed_Fast, MPEGVideoEncoder_MotionSearchSpeed_Normal,
          MPEGVideoEncoder_MotionSearchSpeed_HighCQ}) {
        // Each speed is tried with half-pel forced and with it left to the search.
        for (const bool always : {false, true}) {
            TMPEGVideoEncoderParams params = MotionParams(true, Width, Height, false, speed);
            params.MotionSearch_AlwaysHalfPel = always;
            const TMotionSearchBufferKind kind = MotionSearchBufferKind(speed, false);
            const auto refBuffer = CreateMotionSearchBuffer(kind, ref, false, funcs);
            const auto curBuffer = CreateMotionSearchBuffer(kind, cur, false, funcs);
            auto search = CreateMotionSearch(speed, false, funcs, *refBuffer, *curBuffer, params);
            // Counts only the searches, not the buffer setup.
            ResetKernelCounts();
            int whole = 0;
            for (int32_t y = 0; y < Height; y += 16)
                for (int32_t x = 0; x < Width; x += 16) {
                    const TMotionSearchResult r = search->SearchFrame(x, y);
                    // Vectors are in half-pels, so (0, 0) means no half-pel offset was chosen.
                    whole += r.DX == 0 && r.DY == 0;
                }
            // Forcing must produce some half-pel measures. Otherwise there must be none, and every
            // macroblock must keep the zero vector.
            if (always) {
                EXPECT_GT(KernelCounts().HalfPel, 0) << int(speed);
            } else {
                EXPECT_EQ(KernelCounts().HalfPel, 0) << int(speed);
                EXPECT_EQ(whole, (Width / 16) * (Height / 16)) << int(speed);
            }
        }
    }
}

// Fields are searched only when the frame match is poor: on a flat picture
// every position costs the same, exactly the threshold or one below.
TEST(MotionSearchRefinement, FieldSearchThreshold) {
    // Uses unchecked kernels, because this test needs no counts or plane checks.
    const TMPEGEncoderFuncSet funcs = GetMPEGEncoderFuncSet();
    const TYUVImageFormat format = MakeYUVImageFormat(1, Width, Height, true);
    TMPEGVideoEncoder_YUVImage ref(format);
    std::fill_n(ref.Y(), size_t(Width) * Height, uint8_t(100));
    struct TCase {
        TMPEGVideoEncoder_MotionSearchSpeed Speed;
        // Whether fields are searched at frame costs 4095 and 4096; only Slow searches at both.
        bool SearchedAt4095, SearchedAt4096;
    };
    for (const TCase c : {TCase{MPEGVideoEncoder_MotionSearchSpeed_Fast, false, true},
                          TCase{MPEGVideoEncoder_MotionSearchSpeed_FastWide, false, true},
                          TCase{MPEGVideoEncoder_MotionSearchSpeed_Normal, false, true},
                          TCase{MPEGVideoEncoder_MotionSearchSpeed_Slow, true, true}}) {
        for (const int32_t cost : {4095, 4096}) {
            // 16 levels brighter; one pixel per macroblock only 15 for 4095.
            TMPEGVideoEncoder_YUVImage cur(format);
            // 256 luma samples each differing by 16 gives 4096. The one sample at 115 lowers the
            // total to 4095.
            std::fill_n(cur.Y(), size_t(Width) * Height, uint8_t(116));
            if (cost == 4095)
                for (int32_t y = 0; y < Height; y += 16)
                    for (int32_t x = 0; x < Width; x += 16) cur.Y()[(y + 5) * Width + x + 7] = 115;
            const TMotionSearchBufferKind kind = MotionSearchBufferKind(c.Speed, true);
            const auto refBuffer = CreateMotionSearchBuffer(kind, ref, false, funcs);
            const auto curBuffer = CreateMotionSearchBuffer(kind, cur, false, funcs);
            auto search = CreateMotionSearch(c.Speed, true, funcs, *refBuffer, *curBuffer,
                                             MotionParams(true, Width, Height, true, c.Speed));
            // Column 10, row 8 of the macroblock grid, well inside the picture.
            const TMotionSearchFieldsResult r = search->SearchFields(160, 128);
            // On flat pictures every position costs the same, so the search must stay at zero with
            // exactly this cost.
            EXPECT_EQ(r.Frame.Cost, cost);
            EXPECT_EQ(r.Frame.DX, 0);
            EXPECT_EQ(r.Frame.DY, 0);
            const bool searched = cost == 4095 ? c.SearchedAt4095 : c.SearchedAt4096;
            EXPECT_EQ(r.Field[0].Searched(), searched) << int(c.Speed) << " at " << cost;
            EXPECT_EQ(r.Field[1].Searched(), searched) << int(c.Speed) << " at " << cost;
        }
    }
}

// Creation must throw std::invalid_argument for mismatched buffer kinds, mismatched sizes and an
// empty image.
TEST(MotionSearchSetup, WrongBuffersAreRefused) {
    const TMPEGEncoderFuncSet funcs = GetMPEGEncoderFuncSet();
    const TMPEGVideoEncoderParams params =
        MotionParams(true, Width, Height, false, MPEGVideoEncoder_MotionSearchSpeed_Normal);
    TMPEGVideoEncoder_YUVImage picture(MakeYUVImageFormat(1, Width, Height, false));
    TMPEGVideoEncoder_YUVImage small(MakeYUVImageFormat(1, 176, 144, false));
    const auto plain = CreateMotionSearchBuffer(TMotionSearchBufferKind::Plain, picture, false, funcs);
    const auto zoom = CreateMotionSearchBuffer(TMotionSearchBufferKind::FrameZoom, picture, false, funcs);
    const auto smallZoom = CreateMotionSearchBuffer(TMotionSearchBufferKind::FrameZoom, small, false, funcs);
    // A Plain reference paired with a FrameZoom current buffer.
    EXPECT_THROW(
        CreateMotionSearch(MPEGVideoEncoder_MotionSearchSpeed_Normal, false, funcs, *plain, *zoom, params),
        std::invalid_argument);
    // A 176x144 reference against a 352x288 current picture.
    EXPECT_THROW(CreateMotionSearch(MPEGVideoEncoder_MotionSearchSpeed_Normal, false, funcs, *smallZoom,
                                    *zoom, params),
                 std::invalid_argument);
    // A default-constructed image.
    EXPECT_THROW(
        CreateMotionSearchBuffer(TMotionSearchBufferKind::Plain, TMPEGVideoEncoder_YUVImage(), false, funcs),
        std::invalid_argument);
}

// The colour-matching search reads RGB copies: every chroma format has one.
TEST(MotionSearchSetup, ColourMatchingForEveryChromaFormat) {
    const TMPEGEncoderFuncSet funcs = GetMPEGEncoderFuncSet();
    const auto speed = MPEGVideoEncoder_MotionSearchSpeed_HighCQ;
    // Chroma stays flat at 128 because colour is off, so luma alone decides the match in each
    // format.
    for (const int32_t chroma : {ChromaFormat_420, ChromaFormat_422, ChromaFormat_444}) {
        TMPEGVideoEncoder_YUVImage ref(MakeYUVImageFormat(chroma, Width, Height, false));
        PaintTexture(ref, 7, 0, 0, 0, false, false);
        const auto refBuffer = CreateMotionSearchBuffer(TMotionSearchBufferKind::HighCQ, ref, false, funcs);
        const auto curBuffer =
            CreateMotionSearchBuffer(TMotionSearchBufferKind::HighCQ, Translate(ref, 8, -4), false, funcs);
        auto search = CreateMotionSearch(speed, false, funcs, *refBuffer, *curBuffer,
                                         MotionParams(true, Width, Height, false, speed));
        const TMotionSearchResult r = search->SearchFrame(160, 128);
        EXPECT_EQ(r.DX, 8) << chroma;
        EXPECT_EQ(r.DY, -4) << chroma;
        EXPECT_EQ(r.Cost, 0) << chroma;
    }
}

TEST(MotionSearchTables, SpiralRingsInRasterOrder) {
    const auto s = MotionSearchSpiral();
    // 3969 = 63 × 63: every point with |X| and |Y| up to 31, each exactly once.
    ASSERT_EQ(s.size(), 3969u);
    EXPECT_EQ(s[0].X, 0);
    EXPECT_EQ(s[0].Y, 0);
    // Ring 1 in raster order.
    const int ring1[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s[1 + i].X, ring1[i][0]);
        EXPECT_EQ(s[1 + i].Y, ring1[i][1]);
    }
    // Rings grow outwards, each point once; within a ring rows never go back up.
    std::set<std::pair<int, int>> seen;
    // ring holds the largest |X| or |Y| seen so far, and row holds the last Y. Entering a new ring
    // d resets row to -d, so Y may not decrease within a ring.
    int ring = 0, row = -1;
    for (const auto p : s) {
        const int d = std::max(std::abs(p.X), std::abs(p.Y));
        ASSERT_GE(d, ring);
        if (d > ring) row = -d;
        ring = d;
        EXPECT_GE(p.Y, row);
        row = p.Y;
        EXPECT_TRUE(seen.insert({p.X, p.Y}).second);
    }
    EXPECT_EQ(ring, 31);
    // Only the count and the first and last neighbours are pinned.
    const auto n = MotionSearchHalfPelNeighbours();
    ASSERT_EQ(n.size(), 8u);
    EXPECT_EQ(n[0].X, 1);
    EXPECT_EQ(n[0].Y, 0);
    EXPECT_EQ(n[7].X, 1);
    EXPECT_EQ(n[7].Y, -1);
}

} // namespace

// The predictive search of the Adaptive model: it follows translations from
// the neighbours' vectors, keeps every vector inside the reference and
// within its reach (so pictures keep their f_codes), never reads outside the
// reference, and weighs vectors by their motion_code lengths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "MPEGEncoder/video/MotionPredictive.h"
#include "MotionTestUtil.h"

using namespace larkeen;
using namespace larkeen::test;

namespace {

constexpr int32_t Width = 352;
constexpr int32_t Height = 288;

struct TSpeedCase {
    const char* Name;
    TMPEGVideoEncoder_MotionSearchSpeed Speed;
    bool Interlaced;
};

class Predictive : public testing::TestWithParam<TSpeedCase> {
protected:
    TMPEGVideoEncoderParams Params() const {
        TMPEGVideoEncoderParams p =
            MotionParams(true, Width, Height, GetParam().Interlaced, GetParam().Speed);
        p.RateModel = MPEGVideoEncoder_RateModel_Adaptive;
        return p;
    }
    TMPEGVideoEncoder_YUVImage Picture(uint32_t seed) const {
        TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, Width, Height, GetParam().Interlaced));
        PaintTexture(image, seed, 0, 0, 0, false, false);
        return image;
    }
    void TearDown() override { ClearPlanes(); }
};

// Whole-picture translations, including ones beyond a single pattern walk
// from the zero vector: the macroblocks that find them hand them on.
TEST_P(Predictive, FollowsTranslations) {
    const TSpeedCase& s = GetParam();
    const TMPEGEncoderFuncSet funcs = CheckedFuncSet(GetMPEGEncoderFuncSet());
    const TMPEGVideoEncoder_YUVImage ref = Picture(7);
    const auto refBuffer = CreateMotionSearchBuffer(TMotionSearchBufferKind::Plain, ref, false, funcs);
    for (const auto& [hx, hy] : {std::pair{3, -1}, {-10, 6}, {25, -14}, {-41, 33}}) {
        SCOPED_TRACE(testing::Message() << "vector (" << hx << ", " << hy << ")");
        const auto curBuffer =
            CreateMotionSearchBuffer(TMotionSearchBufferKind::Plain, Translate(ref, hx, hy), false, funcs);
        ClearPlanes();
        RegisterBuffer(*refBuffer);
        RegisterBuffer(*curBuffer);
        ResetKernelCounts();
        auto search = CreateMotionSearch(s.Speed, s.Interlaced, funcs, *refBuffer, *curBuffer, Params());
        ASSERT_EQ(search->BufferKind(), TMotionSearchBufferKind::Plain);
        const int32_t mx = std::abs(hx) / 2 + 1, my = std::abs(hy) / 2 + 1;
        int interior = 0, exact = 0;
        for (int32_t y = 0; y < Height; y += 16)
            for (int32_t x = 0; x < Width; x += 16) {
                const TMotionSearchFieldsResult r = search->SearchFields(x, y);
                if (x < mx || y < my || x + 16 + mx > Width || y + 16 + my > Height) continue;
                ++interior;
                exact += r.Frame.DX == hx && r.Frame.DY == hy && r.Frame.Cost == 0;
            }
        // A few macroblocks of flat texture may settle on a cheaper-to-code
        // vector of equal match before the right one has come along.
        EXPECT_GE(exact, interior * 9 / 10);
        EXPECT_EQ(KernelCounts().Violations, 0) << KernelCounts().FirstViolation;
    }
}

// Unrelated pictures (the search wanders as far as it may) and content that
// moves out of the picture: every vector stays inside the reference, within
// the reach, and no read leaves the reference.
TEST_P(Predictive, VectorsStayInsideAndWithinReach) {
    const TSpeedCase& s = GetParam();
    const TMPEGEncoderFuncSet funcs = CheckedFuncSet(GetMPEGEncoderFuncSet());
    constexpr int32_t reach = 2 * MotionPredictiveRange + 1; // half-pels
    for (const auto& [seed, hx, hy] :
         {std::tuple{11u, 0, 0}, {7u, 63, -63}, {7u, -64, 64}, {7u, 90, 0}, {7u, 0, -90}}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " vector (" << hx << ", " << hy << ")");
        const auto refBuffer =
            CreateMotionSearchBuffer(TMotionSearchBufferKind::Plain, Picture(7), false, funcs);
        const auto curBuffer = CreateMotionSearchBuffer(TMotionSearchBufferKind::Plain,
                                                        Translate(Picture(seed), hx, hy), true, funcs);
        ClearPlanes();
        RegisterBuffer(*refBuffer);
        RegisterBuffer(*curBuffer);
        ResetKernelCounts();
        auto search = CreateMotionSearch(s.Speed, s.Interlaced, funcs, *refBuffer, *curBuffer, Params());
        int fields = 0;
        for (int32_t y = 0; y < Height; y += 16)
            for (int32_t x = 0; x < Width; x += 16) {
                // Hints as far out as they come: the search must hold its
                // reach whatever it is told.
                TMotionSearchHints h;
                h.PredictorX[0] = h.PredictorX[1] = 2 * reach;
                h.PredictorY[0] = h.PredictorY[1] = -2 * reach;
                h.HaveColocated = true;
                h.ColocatedX = -3 * reach;
                h.ColocatedY = 3 * reach;
                search->SetHints(h);
                const TMotionSearchFieldsResult r = search->SearchFields(x, y);
                const int32_t fx = 2 * x + r.Frame.DX, fy = 2 * y + r.Frame.DY;
                EXPECT_LE(std::abs(r.Frame.DX), reach);
                EXPECT_LE(std::abs(r.Frame.DY), reach);
                EXPECT_TRUE(fx >= 0 && fy >= 0 && fx / 2 + 16 + (fx & 1) <= Width &&
                            fy / 2 + 16 + (fy & 1) <= Height)
                    << "frame vector of (" << x << ", " << y << ")";
                for (int f = 0; f < 2; ++f) {
                    if (!r.Field[f].Searched()) continue;
                    ++fields;
                    const int32_t gx = 2 * x + r.Field[f].DX, gy = y + r.Field[f].DY;
                    EXPECT_LE(std::abs(r.Field[f].DX), reach);
                    EXPECT_LE(std::abs(r.Field[f].DY), MotionPredictiveRange + 1);
                    EXPECT_TRUE(r.Field[f].FieldSelect == 0 || r.Field[f].FieldSelect == 1);
                    EXPECT_TRUE(gx >= 0 && gy >= 0 && gx / 2 + 16 + (gx & 1) <= Width &&
                                gy / 2 + 8 + (gy & 1) <= Height / 2)
                        << "field vector " << f << " of (" << x << ", " << y << ")";
                }
            }
        if (s.Interlaced && seed != 7) {
            EXPECT_GT(fields, 0);
        }
        EXPECT_EQ(KernelCounts().Violations, 0) << KernelCounts().FirstViolation;
    }
}

TEST_P(Predictive, StillPictureKeepsTheZeroVector) {
    const TSpeedCase& s = GetParam();
    const TMPEGEncoderFuncSet funcs = GetMPEGEncoderFuncSet();
    const auto refBuffer = CreateMotionSearchBuffer(TMotionSearchBufferKind::Plain, Picture(5), false, funcs);
    const auto curBuffer = CreateMotionSearchBuffer(TMotionSearchBufferKind::Plain, Picture(5), false, funcs);
    auto search = CreateMotionSearch(s.Speed, s.Interlaced, funcs, *refBuffer, *curBuffer, Params());
    for (int32_t y = 0; y < Height; y += 16)
        for (int32_t x = 0; x < Width; x += 16) {
            const TMotionSearchFieldsResult r = search->SearchFields(x, y);
            EXPECT_EQ(r.Frame.DX, 0);
            EXPECT_EQ(r.Frame.DY, 0);
            EXPECT_EQ(r.Frame.Cost, 0);
            EXPECT_FALSE(r.Field[0].Searched() || r.Field[1].Searched());
        }
}

INSTANTIATE_TEST_SUITE_P(
    Motion, Predictive,
    testing::Values(TSpeedCase{"Fast", MPEGVideoEncoder_MotionSearchSpeed_Fast, false},
                    TSpeedCase{"FastWide", MPEGVideoEncoder_MotionSearchSpeed_FastWide, false},
                    TSpeedCase{"Normal", MPEGVideoEncoder_MotionSearchSpeed_Normal, false},
                    TSpeedCase{"Slow", MPEGVideoEncoder_MotionSearchSpeed_Slow, false},
                    TSpeedCase{"HighCQ", MPEGVideoEncoder_MotionSearchSpeed_HighCQ, false},
                    TSpeedCase{"FieldFast", MPEGVideoEncoder_MotionSearchSpeed_Fast, true},
                    TSpeedCase{"FieldNormal", MPEGVideoEncoder_MotionSearchSpeed_Normal, true},
                    TSpeedCase{"FieldHighCQ", MPEGVideoEncoder_MotionSearchSpeed_HighCQ, true}),
    [](const testing::TestParamInfo<TSpeedCase>& info) { return std::string(info.param.Name); });

// The lengths of motion_code and motion_residual: one bit for no change,
// then the code lengths, with the residual bits of larger f_codes beyond 16.
TEST(PredictiveVectorCost, MotionCodeLengths) {
    const std::tuple<int, int> cases[] = {{0, 1},   {1, 3},    {-1, 3},  {2, 4},   {3, 5},   {4, 7},
                                          {16, 11}, {-16, 11}, {17, 11}, {18, 11}, {32, 12}, {33, 12}};
    for (const auto& [delta, bits] : cases) EXPECT_EQ(MotionVectorDeltaBits(delta), bits) << delta;
    // Never cheaper for a larger difference.
    for (int d = 1; d < 160; ++d) EXPECT_LE(MotionVectorDeltaBits(d), MotionVectorDeltaBits(d + 1)) << d;
}

} // namespace

// The macroblock decision: prediction choice per picture type, the zero-vector
// and intra fallbacks, field motion and DCT type in interlaced pictures, copy
// pictures, moving flags, measures and f_codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "MotionTestUtil.h"

using namespace larkeen;
using namespace larkeen::test;

namespace {

// CIF size: 22 × 18 = 396 macroblocks, numbered in raster order.
constexpr int32_t Width = 352;
constexpr int32_t Height = 288;
constexpr int32_t MBCount = (Width / 16) * (Height / 16);

// Maps a raster index to its pixel corner and checks that the block plus margin lies inside the
// picture. Index 23 is at (16, 16), so it is interior for margin 16 but not for margin 17.
bool Interior(int32_t index, int32_t margin) {
    const int32_t x = (index % (Width / 16)) * 16, y = (index / (Width / 16)) * 16;
    return x >= margin && y >= margin && x + 16 + margin <= Width && y + 16 + margin <= Height;
}

// Each test calls Use first to build the parameters, function set and decision. Buffer then makes
// reference and current buffers from that decision, and Decide runs one picture.
class Decision : public testing::Test {
protected:
    // Calling Use again replaces the decision, as the DCT-type test does to switch to progressive.
    // Interlacing applies only to MPEG-2, so MPEG-1 pictures stay progressive.
    void Use(bool interlaced,
             TMPEGVideoEncoder_MotionSearchSpeed speed = MPEGVideoEncoder_MotionSearchSpeed_Normal,
             bool mpeg2 = true) {
        ClearPlanes();
        params_ = MotionParams(mpeg2, Width, Height, interlaced, speed);
        funcs_ = CheckedFuncSet(GetMPEGEncoderFuncSet());
        decision_ = std::make_unique<TMPEGVideoMacroblockDecision>(params_, funcs_);
        interlaced_ = interlaced && mpeg2;
    }
    TMPEGVideoEncoder_YUVImage Picture(uint32_t seed) const {
        TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, Width, Height, interlaced_));
        PaintTexture(image, seed);
        return image;
    }
    // Pass b = true for the current picture of a B picture, as every B test here does.
    std::shared_ptr<const TMotionSearchBuffer> Buffer(const TMPEGVideoEncoder_YUVImage& image,
                                                      bool b = false) {
        auto buffer = decision_->CreateBuffer(image, b);
        RegisterBuffer(*buffer);
        return buffer;
    }
    // records_ is reset to MBCount default macroblocks on each call, so no result carries over.
    // The kernel counts are reset so KernelCounts afterwards describes only this decision, and it
    // must report no violations.
    TMPEGVideoPictureAnalysis Decide(uint8_t type, const TMotionSearchBuffer* cur,
                                     const TMotionSearchBuffer* fwd, const TMotionSearchBuffer* bwd,
                                     bool copy = false) {
        records_.assign(MBCount, TMPEGVideoMacroblock{});
        TMPEGVideoDecisionPicture p;
        p.Type = type;
        p.Copy = copy;
        p.Current = cur;
        p.Forward = fwd;
        p.Backward = bwd;
        p.Macroblocks = records_;
        ResetKernelCounts();
        const TMPEGVideoPictureAnalysis a = decision_->Decide(p);
        EXPECT_EQ(KernelCounts().Violations, 0) << KernelCounts().FirstViolation;
        return a;
    }
    void TearDown() override { ClearPlanes(); }

    TMPEGVideoEncoderParams params_;
    TMPEGEncoderFuncSet funcs_{};
    std::unique_ptr<TMPEGVideoMacroblockDecision> decision_;
    bool interlaced_ = false;
    std::vector<TMPEGVideoMacroblock> records_;
};

// The loop checks that each component fits under the f_code's bound. For example, 127 gives f_code
// 5, whose bound is 16 · 16 − 1 = 255. Negative components behave like their magnitude: −15 gives
// 2, the same as 15.
TEST(MotionFCode, CoversTheLargestComponent) {
    // Components up to 14 half-pels need f_code 1, 15 already 2, and so on.
    const std::pair<int, int> cases[] = {{0, 1},  {14, 1}, {15, 2},  {30, 2},  {31, 3},
                                         {62, 3}, {63, 4}, {-15, 2}, {126, 4}, {127, 5}};
    for (const auto& [component, fcode] : cases) EXPECT_EQ(MotionFCode(component), fcode) << component;
    for (int v = 0; v < 1024; ++v) {
        const int f = MotionFCode(v);
        EXPECT_LE(v, 16 * (1 << (f - 1)) - 1) << v; // inside the range the f_code codes
    }
}

TEST_F(Decision, IPicturesStayIntra) {
    for (bool interlaced : {false, true}) {
        Use(interlaced);
        const auto cur = Buffer(Picture(3));
        const TMPEGVideoPictureAnalysis a = Decide(MPEGVideoPictureType_I, cur.get(), nullptr, nullptr);
        EXPECT_EQ(a.IntraMacroblocks, MBCount);
        EXPECT_EQ(a.FCode[0][0], 15);
        EXPECT_EQ(a.FCode[1][1], 15);
        EXPECT_EQ(KernelCounts().FullPel, 0); // no search at all
        double mean = 0;
        for (const auto& mb : records_) {
            EXPECT_EQ(mb.Mode, MacroblockFlag_Intra);
            EXPECT_GE(mb.IntraActivityMin, 1.f);
            EXPECT_LE(mb.IntraActivityMin, mb.IntraActivityMean);
            EXPECT_LE(mb.IntraActivityMean, mb.IntraActivityMax);
            EXPECT_EQ(mb.ActivityMean, mb.IntraActivityMean);
            mean += mb.ActivityMean;
        }
        EXPECT_NEAR(a.ActivityMeanSum, mean, 1e-3 * mean);
    }
}

// An exact copy yields zero vectors, zero cost and zero residual. NoResidual is still false,
// because only copy pictures set it here.
TEST_F(Decision, StillPictureIsPredictedWithoutMotion) {
    for (bool interlaced : {false, true}) {
        Use(interlaced);
        const auto image = Picture(3);
        const auto ref = Buffer(image);
        const auto cur = Buffer(Translate(image, 0, 0));
        const TMPEGVideoPictureAnalysis a = Decide(MPEGVideoPictureType_P, cur.get(), ref.get(), nullptr);
        EXPECT_EQ(a.IntraMacroblocks, 0);
        EXPECT_EQ(a.MovingMacroblocks, 0);
        EXPECT_EQ(a.FCode[0][0], 1);
        EXPECT_EQ(a.FCode[0][1], 1);
        EXPECT_EQ(a.FCode[1][0], 15); // P pictures have no backward vectors
        for (const auto& mb : records_) {
            EXPECT_EQ(mb.Mode, MacroblockFlag_Forward);
            EXPECT_EQ(mb.MotionType, MPEGVideoMotionType_Frame);
            EXPECT_EQ(mb.Vector[0][0], TMPEGVideoMotionVector{});
            EXPECT_EQ(mb.Cost, 0);
            EXPECT_EQ(mb.ResidualTotal, 0);
            EXPECT_FALSE(mb.NoResidual);
        }
    }
}

// HX and HY are in half-pels, and Moving must be set when either component exceeds 2. For example,
// (−14, 15) gives f_codes 1 and 2 under MPEG-2. MPEG-1 takes the larger component, so (58, −14)
// gives 3 and 3.
TEST_F(Decision, TranslationGivesItsVectorMovingFlagsAndFCodes) {
    struct TCase {
        bool MPEG2;
        int HX, HY;
        uint8_t FCodeX, FCodeY;
    };
    // MPEG-1 has one f_code per direction: the larger component decides.
    for (const TCase c : {TCase{true, 5, -2, 1, 1}, TCase{true, -14, 15, 1, 2}, TCase{true, 58, -14, 3, 1},
                          TCase{false, 58, -14, 3, 3}, TCase{true, 2, -1, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "vector (" << c.HX << ", " << c.HY << ")");
        Use(false, MPEGVideoEncoder_MotionSearchSpeed_HighCQ, c.MPEG2);
        TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, Width, Height, false));
        PaintTexture(image, 7, 0, 0, 0, false, false);
        const auto ref = Buffer(image);
        const auto cur = Buffer(Translate(image, c.HX, c.HY));
        const TMPEGVideoPictureAnalysis a = Decide(MPEGVideoPictureType_P, cur.get(), ref.get(), nullptr);
        const bool moving = std::abs(c.HX) > 2 || std::abs(c.HY) > 2;
        int interior = 0;
        for (int32_t i = 0; i < MBCount; ++i) {
            // Halving the half-pel vector gives the pixel shift, plus one for rounding. For 58
            // half-pels the margin is 30 pixels, which keeps out blocks whose match falls off the
            // picture.
            if (!Interior(i, std::max(std::abs(c.HX), std::abs(c.HY)) / 2 + 1)) continue;
            ++interior;
            const TMPEGVideoMacroblock& mb = records_[i];
            ASSERT_EQ(mb.Mode, MacroblockFlag_Forward) << i;
            EXPECT_EQ(mb.Vector[0][0], (TMPEGVideoMotionVector{int16_t(c.HX), int16_t(c.HY)})) << i;
            EXPECT_EQ(mb.Moving, moving) << i;
            EXPECT_EQ(mb.ResidualTotal, 0) << i;
        }
        EXPECT_GT(interior, 100);
        // The edge macroblocks may find other vectors: the f_codes cover them all.
        int largest[2] = {};
        for (const auto& mb : records_)
            if (mb.Mode & MacroblockFlag_Forward) {
                largest[0] = std::max(largest[0], std::abs(int(mb.Vector[0][0].X)));
                largest[1] = std::max(largest[1], std::abs(int(mb.Vector[0][0].Y)));
            }
        // MPEG-1 has one f_code per direction, so the larger component is used for both.
        if (!c.MPEG2) largest[0] = largest[1] = std::max(largest[0], largest[1]);
        EXPECT_EQ(a.FCode[0][0], MotionFCode(largest[0]));
        EXPECT_EQ(a.FCode[0][1], MotionFCode(largest[1]));
        // Edge vectors can only raise the f_codes above the interior ones.
        EXPECT_GE(a.FCode[0][0], c.FCodeX);
        EXPECT_GE(a.FCode[0][1], c.FCodeY);
        EXPECT_EQ(a.FCode[1][0], 15);
    }
}

// The negative of the reference: no prediction nearby helps.
TEST_F(Decision, UnpredictableContentIsCodedIntra) {
    // Only luma is inverted. More than 9/10 of the macroblocks, at least 357 of 396, must fall
    // back to intra, and intra macroblocks report no residual and are never moving.
    for (bool interlaced : {false, true}) {
        Use(interlaced, MPEGVideoEncoder_MotionSearchSpeed_Fast);
        const auto image = Picture(3);
        TMPEGVideoEncoder_YUVImage negative = Translate(image, 0, 0);
        for (size_t i = 0; i < size_t(Width) * Height; ++i) negative.Y()[i] = uint8_t(255 - image.Y()[i]);
        const auto ref = Buffer(image);
        const auto cur = Buffer(negative);
        const TMPEGVideoPictureAnalysis a = Decide(MPEGVideoPictureType_P, cur.get(), ref.get(), nullptr);
        EXPECT_GT(a.IntraMacroblocks, MBCount * 9 / 10);
        for (const auto& mb : records_)
            if (mb.Mode & MacroblockFlag_Intra) {
                EXPECT_EQ(mb.ResidualTotal, 0);
                EXPECT_EQ(mb.ActivityMean, mb.IntraActivityMean);
                EXPECT_FALSE(mb.Moving);
            }
    }
}

// A brightness change: some shifted block may match with a smaller SAD, but
// the co-located one leaves only a flat residual, the cheaper one to code.
TEST_F(Decision, BrightnessChangeKeepsTheZeroVector) {
    // Luma is squeezed into 20..211, so adding 12 reaches at most 223 and never wraps.
    // ResidualTotal behaves as a sum of squared differences: 256 pixels each off by 12 give 256 ·
    // 144.
    for (bool interlaced : {false, true}) {
        Use(interlaced);
        TMPEGVideoEncoder_YUVImage image = Picture(3);
        TMPEGVideoEncoder_YUVImage brighter = Translate(image, 0, 0);
        for (size_t i = 0; i < size_t(Width) * Height; ++i) {
            image.Y()[i] = uint8_t(20 + image.Y()[i] * 3 / 4); // room for the change
            brighter.Y()[i] = uint8_t(image.Y()[i] + 12);
        }
        const auto ref = Buffer(image);
        const auto cur = Buffer(brighter);
        const TMPEGVideoPictureAnalysis a = Decide(MPEGVideoPictureType_P, cur.get(), ref.get(), nullptr);
        EXPECT_EQ(a.IntraMacroblocks, 0);
        for (const auto& mb : records_) {
            EXPECT_EQ(mb.Mode, MacroblockFlag_Forward);
            EXPECT_EQ(mb.MotionType, MPEGVideoMotionType_Frame);
            EXPECT_EQ(mb.Vector[0][0], TMPEGVideoMotionVector{});
            EXPECT_EQ(mb.ResidualTotal, 256 * 144);
        }
    }
}

// The current picture is refB shifted by (4, −2) half-pels, so interior macroblocks (margin 4)
// must pick backward prediction with that vector. The second decision uses an exact copy of refA,
// which every macroblock must predict forward.
TEST_F(Decision, BPicturesChooseTheMatchingReference) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        Use(interlaced);
        const auto a = Picture(3), b = Picture(4);
        const auto refA = Buffer(a), refB = Buffer(b);
        // The current picture is the backward reference moved by (4, -2).
        const auto cur = Buffer(Translate(b, 4, -2), true);
        const TMPEGVideoPictureAnalysis r = Decide(MPEGVideoPictureType_B, cur.get(), refA.get(), refB.get());
        for (int32_t i = 0; i < MBCount; ++i) {
            if (!Interior(i, 4)) continue;
            EXPECT_EQ(records_[i].Mode, MacroblockFlag_Backward) << i;
            EXPECT_EQ(records_[i].MotionType, MPEGVideoMotionType_Frame) << i;
            EXPECT_EQ(records_[i].Vector[1][0], (TMPEGVideoMotionVector{4, -2})) << i;
        }
        EXPECT_EQ(r.FCode[1][0], 1);
        EXPECT_NE(r.FCode[0][0], 15); // B pictures code both directions
        // The current picture is the forward reference: no backward search at all.
        const auto same = Buffer(Translate(a, 0, 0), true);
        ResetKernelCounts();
        Decide(MPEGVideoPictureType_B, same.get(), refA.get(), refB.get());
        for (const auto& mb : records_) EXPECT_EQ(mb.Mode, MacroblockFlag_Forward);
    }
}

// Two noisy takes of one scene: their average is the best prediction of the
// picture between them.
TEST_F(Decision, BidirectionalPredictionForAnAverage) {
    // mix is built with the same rounded average of a and b that bidirectional prediction forms.
    // At zero vectors it reproduces mix exactly, so those macroblocks must cost 0, and over 9/10
    // of them must choose both directions.
    for (bool interlaced : {false, true}) {
        Use(interlaced);
        const auto scene = Picture(3);
        TMPEGVideoEncoder_YUVImage a = Translate(scene, 0, 0), b = Translate(scene, 0, 0),
                                   mix = Translate(scene, 0, 0);
        for (size_t i = 0; i < size_t(Width) * Height; ++i) {
            const int noise = int((i * 2654435761u) >> 27) - 16;
            a.Y()[i] = uint8_t(std::clamp(scene.Y()[i] + noise, 0, 255));
            b.Y()[i] = uint8_t(std::clamp(scene.Y()[i] - noise, 0, 255));
            mix.Y()[i] = uint8_t((a.Y()[i] + b.Y()[i] + 1) >> 1);
        }
        const auto refA = Buffer(a), refB = Buffer(b);
        const auto cur = Buffer(mix, true);
        Decide(MPEGVideoPictureType_B, cur.get(), refA.get(), refB.get());
        int both = 0;
        for (const auto& mb : records_) {
            if (mb.Mode != (MacroblockFlag_Forward | MacroblockFlag_Backward)) continue;
            ++both;
            EXPECT_EQ(mb.Cost, 0);
            EXPECT_EQ(mb.Vector[0][0], TMPEGVideoMotionVector{});
            EXPECT_EQ(mb.Vector[1][0], TMPEGVideoMotionVector{});
        }
        EXPECT_GT(both, MBCount * 9 / 10);
    }
}

// The leading B pictures of a closed GOP have only a backward reference:
// interlaced pictures search it as progressive ones do.
TEST_F(Decision, BackwardOnlyPicturesArePredicted) {
    // With no forward reference, every macroblock must be predicted backward. Those at least 3
    // pixels from the edge must find the vector (−3, 2).
    for (bool interlaced : {false, true}) {
        Use(interlaced);
        const auto b = Picture(4);
        const auto refB = Buffer(b);
        const auto cur = Buffer(Translate(b, -3, 2), true);
        const TMPEGVideoPictureAnalysis r = Decide(MPEGVideoPictureType_B, cur.get(), nullptr, refB.get());
        EXPECT_EQ(r.IntraMacroblocks, 0);
        for (int32_t i = 0; i < MBCount; ++i) {
            EXPECT_EQ(records_[i].Mode, MacroblockFlag_Backward) << i;
            if (Interior(i, 3)) {
                EXPECT_EQ(records_[i].Vector[1][0], (TMPEGVideoMotionVector{-3, 2})) << i;
            }
        }
    }
}

// The current picture differs from the reference, yet a copy picture runs no search. Every
// macroblock repeats the reference with a zero vector, zero cost and NoResidual set.
TEST_F(Decision, CopyPicturesRepeatTheForwardReference) {
    for (bool interlaced : {false, true}) {
        Use(interlaced);
        const auto ref = Buffer(Picture(3));
        const auto cur = Buffer(Picture(4));
        const TMPEGVideoPictureAnalysis a =
            Decide(MPEGVideoPictureType_P, cur.get(), ref.get(), nullptr, true);
        EXPECT_EQ(a.IntraMacroblocks, 0);
        EXPECT_EQ(KernelCounts().FullPel + KernelCounts().HalfPel, 0); // nothing searched
        for (const auto& mb : records_) {
            EXPECT_EQ(mb.Mode, MacroblockFlag_Forward);
            EXPECT_TRUE(mb.NoResidual);
            EXPECT_EQ(mb.Vector[0][0], TMPEGVideoMotionVector{});
            EXPECT_EQ(mb.Cost, 0);
        }
    }
}

// Fields that move apart are predicted field by field.
TEST_F(Decision, InterlacedFieldMotion) {
    // The odd rows are brightened by 60, clamped at 255, so the two fields differ and one field
    // cannot stand in for the other. TranslateFields moves each field by its own vector, and both
    // fields select reference field 0.
    Use(true, MPEGVideoEncoder_MotionSearchSpeed_Slow);
    TMPEGVideoEncoder_YUVImage ref(MakeYUVImageFormat(1, Width, Height, true));
    PaintTexture(ref, 7, 0, 0, 0, false, false);
    for (int32_t row = 1; row < Height; row += 2)
        for (int32_t x = 0; x < Width; ++x)
            ref.Y()[row * Width + x] = uint8_t(std::min(255, ref.Y()[row * Width + x] + 60));
    const int32_t select[2] = {0, 0}, dx[2] = {-3, 5}, dy[2] = {2, -2};
    const auto refBuffer = Buffer(ref);
    const auto cur = Buffer(TranslateFields(ref, select, dx, dy));
    const TMPEGVideoPictureAnalysis a = Decide(MPEGVideoPictureType_P, cur.get(), refBuffer.get(), nullptr);
    int fieldPredicted = 0;
    for (int32_t i = 0; i < MBCount; ++i) {
        const TMPEGVideoMacroblock& mb = records_[i];
        if (!Interior(i, 4) || mb.MotionType != MPEGVideoMotionType_Field) continue;
        ++fieldPredicted;
        EXPECT_EQ(mb.Mode, MacroblockFlag_Forward);
        for (int f = 0; f < 2; ++f) {
            EXPECT_EQ(mb.FieldSelect[0][f], select[f]);
            EXPECT_EQ(mb.Vector[0][f], (TMPEGVideoMotionVector{int16_t(dx[f]), int16_t(dy[f])}));
        }
        EXPECT_EQ(mb.ResidualTotal, 0);
        // dy = ±2 field half-pels are 4 frame half-pels, which passes the moving threshold of more
        // than 2.
        EXPECT_TRUE(mb.Moving); // field rows count double: 2 field half-pels are 4 frame half-pels
    }
    EXPECT_GT(fieldPredicted, 150);
    EXPECT_GT(a.MovingMacroblocks, 150);
}

// Rows alternating 200 and 40 make each field flat, which calls for field DCT. Copying every even
// row into the next odd row makes the fields equal, which calls for frame DCT. After Use(false),
// even the striped picture must use frame DCT.
TEST_F(Decision, DCTTypeFollowsTheFieldStructure) {
    Use(true);
    // Fields of very different brightness: field blocks are far flatter.
    TMPEGVideoEncoder_YUVImage striped = Picture(3);
    for (int32_t row = 0; row < Height; ++row)
        for (int32_t x = 0; x < Width; ++x) striped.Y()[row * Width + x] = uint8_t((row & 1) ? 200 : 40);
    const auto cur = Buffer(striped);
    Decide(MPEGVideoPictureType_I, cur.get(), nullptr, nullptr);
    for (const auto& mb : records_) EXPECT_EQ(mb.DCTType, MPEGVideoDCTType_Field);
    // The same content in both fields: frame blocks.
    TMPEGVideoEncoder_YUVImage doubled = Picture(3);
    for (int32_t row = 1; row < Height; row += 2)
        std::copy_n(doubled.Y() + (row - 1) * Width, Width, doubled.Y() + row * Width);
    const auto flat = Buffer(doubled);
    Decide(MPEGVideoPictureType_I, flat.get(), nullptr, nullptr);
    for (const auto& mb : records_) EXPECT_EQ(mb.DCTType, MPEGVideoDCTType_Frame);
    // Progressive streams never use field DCT.
    Use(false);
    const auto progressive = Buffer(striped);
    Decide(MPEGVideoPictureType_I, progressive.get(), nullptr, nullptr);
    for (const auto& mb : records_) EXPECT_EQ(mb.DCTType, MPEGVideoDCTType_Frame);
}

// Decide must throw invalid_argument in three cases: no current picture, only 10 macroblock
// records instead of 396, and a forward reference of another size. The 176×144 picture is never
// painted, because only its size matters.
TEST_F(Decision, BadInputIsRefused) {
    Use(false);
    const auto cur = Buffer(Picture(3));
    TMPEGVideoDecisionPicture p;
    p.Type = MPEGVideoPictureType_P;
    EXPECT_THROW(decision_->Decide(p), std::invalid_argument); // no current picture
    p.Current = cur.get();
    std::vector<TMPEGVideoMacroblock> few(10);
    p.Macroblocks = few;
    EXPECT_THROW(decision_->Decide(p), std::invalid_argument);
    // A reference of another size.
    TMPEGVideoEncoder_YUVImage small(MakeYUVImageFormat(1, 176, 144, false));
    const auto other = decision_->CreateBuffer(small, false);
    std::vector<TMPEGVideoMacroblock> all(MBCount);
    p.Macroblocks = all;
    p.Forward = other.get();
    EXPECT_THROW(decision_->Decide(p), std::invalid_argument);
}

} // namespace

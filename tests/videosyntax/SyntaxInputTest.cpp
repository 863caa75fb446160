// What the writer refuses from its caller, and the counting-only pass.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "MPEGEncoder/video/VideoParamCheck.h"
#include "SyntaxTestUtil.h"
#include "support/TestFiles.h"

using namespace larkeen;
using namespace larkeen::test;

namespace {

// Fixture for a 64x48 picture, which is 4 by 3 macroblocks, so records_ holds 12 entries. The
// writer codes into bits_, which has no file and only counts. bits_ is declared before writer_, so
// it is destroyed after the writer that points to it.
class SyntaxInput : public ::testing::Test {
protected:
    SyntaxInput() {
        TStreamSetup setup;
        setup.Width = 64;
        setup.Height = 48;
        params_ = MakeParams(setup);
        values_ = CheckParams(params_);
        writer_ = std::make_unique<TMPEGVideoSyntaxWriter>(params_, values_, GetMPEGEncoderFuncSet(), &bits_);
        format_ = writer_->State().PictureFormat;
        records_.resize(size_t(writer_->State().MBWidth * writer_->State().MBHeight));
        reference_ = TMPEGVideoEncoder_YUVImage(format_);
        // The reference is painted at time 0 and each source at time 1, so the content has moved
        // between them by the default drift of 1.5 by 0.5 pixels.
        PaintPicture(reference_, 0);
    }

    // A P picture predicting every macroblock from the reference.
    TMPEGVideoPicture PPicture() {
        // Every record is reset here, so a vector a test wrote for an earlier picture does not
        // carry into the next one.
        for (auto& mb : records_) {
            mb = TMPEGVideoMacroblock{};
            mb.Mode = MacroblockFlag_Forward;
        }
        TMPEGVideoPicture p;
        p.Type = MPEGVideoPictureType_P;
        p.DisplayFrameNumber = 1;
        p.Source = TMPEGVideoEncoder_YUVImage(format_);
        PaintPicture(p.Source, 1);
        p.Forward = reference_;
        // With f_code 2, vectors from -32 to 31 half-pels can be coded.
        p.FCode[0][0] = p.FCode[0][1] = 2;
        // The picture keeps a view of records_, not a copy. Edits made to records_ after this call
        // still reach the returned picture.
        p.Macroblocks = records_;
        return p;
    }

    TMPEGVideoEncoderParams params_;
    TMPEGVideoStreamValues values_;
    TLargeBitStreamWriter bits_; // counts only
    std::unique_ptr<TMPEGVideoSyntaxWriter> writer_;
    TYUVImageFormat format_;
    std::vector<TMPEGVideoMacroblock> records_;
    TMPEGVideoEncoder_YUVImage reference_;
};

TEST_F(SyntaxInput, RefusesPicturesThatDoNotFit) {
    TMPEGVideoPicture p = PPicture();
    // A P picture with no forward reference.
    p.Forward = {};
    EXPECT_THROW(writer_->EncodePictureData(p), std::invalid_argument);

    p = PPicture();
    // A source 80 wide, against the writer's 64-wide format.
    p.Source = TMPEGVideoEncoder_YUVImage(MakeYUVImageFormat(1, 80, 48, false));
    EXPECT_THROW(writer_->EncodePictureData(p), std::invalid_argument);

    p = PPicture();
    p.Reconstruction = reference_; // would overwrite its own prediction
    EXPECT_THROW(writer_->EncodePictureData(p), std::invalid_argument);

    p = PPicture();
    // Eleven records for twelve macroblocks.
    p.Macroblocks = std::span(records_).first(records_.size() - 1);
    EXPECT_THROW(writer_->EncodePictureData(p), std::invalid_argument);
}

TEST_F(SyntaxInput, RefusesVectorsOutsideThePictureOrTheFCode) {
    TMPEGVideoPicture p = PPicture();
    records_[0].Vector[0][0] = {-1, 0}; // half a pixel left of the picture
    // std::invalid_argument derives from std::logic_error, so either exception type passes this
    // check.
    EXPECT_THROW(writer_->EncodePictureData(p), std::logic_error);

    p = PPicture();
    // Macroblock 5 sits at (16, 16). 32 half-pels moves it 16 pixels, so its right edge ends at
    // 48, inside the 64-wide picture; only the f_code range rules it out.
    records_[5].Vector[0][0] = {32, 0}; // f_code 2 reaches 31 half-pels
    EXPECT_THROW(writer_->EncodePictureData(p), std::logic_error);
}

// The analysis pass codes with a writer that only counts: the same bits.
TEST_F(SyntaxInput, CountingWriterSeesTheSameBits) {
    // Small vectors of -2..2 by -1..1 half-pels, clamped to the picture. For example, i = 0 asks
    // for (-2, -1) at (0, 0), and FitVector returns (0, 0).
    auto vary = [&] {
        const int mbWidth = format_.Width / 16;
        for (size_t i = 0; i < records_.size(); ++i) {
            const int x = int(i) % mbWidth * 16, y = int(i) / mbWidth * 16;
            records_[i].Vector[0][0] =
                FitVector({int16_t(i % 5 - 2), int16_t(i % 3 - 1)}, x, y, format_.Width, format_.Height);
        }
    };
    TMPEGVideoPicture p = PPicture();
    // vary runs after PPicture because PPicture clears every vector.
    vary();
    const auto counted = writer_->EncodePictureData(p);

    TScratchDir dir;
    // Same parameters, but the bit writer now writes to a real file.
    TSyntaxTestStream stream(params_, dir.File("c.m2v"));
    TMPEGVideoPicture q = PPicture();
    vary();
    const auto written = stream.Writer().EncodePictureData(q);
    EXPECT_EQ(counted.Bits, written.Bits);
    EXPECT_GT(counted.Bits, 0);
}

} // namespace

// The frame pipeline's field work: composed 3:2 pulldown pictures, the
// 2x-rate deinterlace types and inverse-telecine lists read through the
// field reader.
#include <gtest/gtest.h>

#include <cstring>

#include "ScriptedReader.h"
#include "app/job/TelecineFrame.h"
#include "app/job/VideoFramePipeline.h"
#include "filter/deinterlace/Deinterlace.h"
#include "filter/deinterlace/FieldReader.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

using test::Script;

constexpr int kW = 6, kH = 4, kFrames = 10;

TDIB SourceFrame(int64_t frame) {
    TDIB image(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) image.ScanLine(y)[x * 3 + c] = test::ScriptedPixel(frame, x, y, c);
    return image;
}

bool SameRow(const TDIB& a, int ya, const TDIB& b, int yb) {
    return std::memcmp(a.ScanLine(ya), b.ScanLine(yb), kW * 3) == 0;
}

class FieldPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugins_ = test::MakeScriptedPluginList();
        Script().Video = TCX_StreamInfo{kCX_StreamInfoSize, kFrames, 25, 1, {kW}, {kH}, {24}};
        const std::string path = dir_.File("source.scr");
        test::WriteWholeFile(path, "x");
        reader_ = std::make_unique<TVideoReader>(path, false, *plugins_);
    }
    TMPEGEncodeJob_Source_Video Source() const {
        TMPEGEncodeJob_Source_Video v;
        v.AutoForceIPict = false;
        v.TopFieldFirst = true;
        v.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_Center;
        return v;
    }
    TVideoFramePipelineSetup Setup(long double sourceRate, long double outputRate,
                                   int64_t outputFrames) const {
        TVideoFramePipelineSetup s;
        s.SourceFrameRate = sourceRate;
        s.SourceFrameCount = kFrames;
        s.OutputFrameRate = outputRate;
        s.OutputFrameCount = outputFrames;
        s.Target = {kW, kH, 1, false};
        return s;
    }

    test::TScratchDir dir_;
    std::shared_ptr<TCXPluginList> plugins_;
    std::unique_ptr<TVideoReader> reader_;
};

TEST_F(FieldPipelineTest, PulldownPicturesMixTheFieldsOfNeighbouringFrames) {
    auto source = Source();
    source.Enable32Pulldown = true;
    TVideoFramePipeline pipeline(reader_.get(), source, Setup(24, 30, 12));
    // A, A/B, B/C, C, D: rows of parity TopFieldFirst (odd rows) from the next picture.
    const int base[5] = {0, 0, 1, 2, 3};
    for (int n = 0; n < 10; ++n) {
        TDIB out;
        TVideoFrameSettings settings;
        pipeline.ReadFrame(n, out, settings);
        const int b = 4 * (n / 5) + base[n % 5];
        const bool mixed = n % 5 == 1 || n % 5 == 2;
        const TDIB first = SourceFrame(b), second = SourceFrame(b + 1);
        for (int y = 0; y < kH; ++y)
            EXPECT_TRUE(SameRow(out, y, mixed && y % 2 == 1 ? second : first, y))
                << "picture " << n << " row " << y;
    }
}

TEST_F(FieldPipelineTest, TwoRateTypesGiveEveryFieldAsAPicture) {
    auto source = Source();
    source.EnableDeinterlace = true;
    source.Deinterlace = VideoFilter_Deinterlace_Field_TopBottomField;
    TVideoFramePipeline pipeline(reader_.get(), source, Setup(25, 50, 2 * kFrames));
    EXPECT_EQ(pipeline.MappedSourceFrameCount(), 2 * kFrames - 1);
    for (int n = 0; n < 2 * kFrames - 1; ++n) {
        TDIB out;
        TVideoFrameSettings settings;
        pipeline.ReadFrame(n, out, settings);
        // Picture n keeps field n mod 2 (top first) of frame n div 2.
        const TDIB frame = SourceFrame(n / 2);
        for (int y = n % 2; y < kH; y += 2)
            EXPECT_TRUE(SameRow(out, y, frame, y)) << "picture " << n << " row " << y;
    }
}

TEST_F(FieldPipelineTest, InverseTelecineReadsFieldPositionsAndRepeats) {
    reader_->SetTopFieldFirst(true);
    TMPEGEncodeJob_Source_Video_DeinterlaceEx list;
    list.Add({3, 0, DeinterlaceEx_Flag_Repeat}); // a first entry with the repeat flag shows itself
    list.Add({4, 0, 0});
    list.Add({7, 0, DeinterlaceEx_Flag_Repeat}); // shows entry 1
    TDIB image, expected;
    ASSERT_TRUE(BuildTelecineFrame(list, *reader_, image, 0));
    WeaveFields(SourceFrame(1), SourceFrame(2), true, expected);
    EXPECT_EQ(std::memcmp(image.ConstBits(), expected.ConstBits(), size_t(image.SizeInBytes())), 0);
    ASSERT_TRUE(BuildTelecineFrame(list, *reader_, image, 2));
    expected = SourceFrame(2);
    EXPECT_EQ(std::memcmp(image.ConstBits(), expected.ConstBits(), size_t(image.SizeInBytes())), 0);
    EXPECT_FALSE(BuildTelecineFrame(list, *reader_, image, 3));
    EXPECT_FALSE(BuildTelecineFrame(list, *reader_, image, -1));
}

} // namespace
} // namespace larkeen

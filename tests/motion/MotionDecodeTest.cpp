// P and B pictures coded with the decided macroblocks decode cleanly in
// FFmpeg and libmpeg2 to the encoder's reconstruction, for MPEG-1 and for
// progressive and interlaced MPEG-2, and the decisions pay off: most
// macroblocks of moving pictures are predicted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MotionTestUtil.h"
#include "support/TestFiles.h"

using namespace larkeen;
using namespace larkeen::test;

namespace {

// Describes one coded stream: stream type, picture size, interlace, search strategy and how far
// the painted content moves per frame. Fractional moves such as 2.5 shift the texture by a
// non-whole number of pixels between frames.
struct TStreamCase {
    const char* Name;
    bool MPEG2;
    int32_t Width, Height;
    bool Interlace;
    TMPEGVideoEncoder_MotionSearchSpeed Speed;
    double DX, DY; // motion of the content per frame, pixels
};

class DecidedStreams : public testing::TestWithParam<TStreamCase> {};

// Codes seven frames with the decided macroblocks and checks the decision statistics and PSNR of
// each picture. It then decodes the written file and compares the result with the encoder's
// reconstructions in display order.
TEST_P(DecidedStreams, DecodeToTheReconstruction) {
    const TStreamCase& c = GetParam();
    TScratchDir dir;
    const std::string file = dir.File("motion.m2v");
    TMotionTestStream stream(MotionParams(c.MPEG2, c.Width, c.Height, c.Interlace, c.Speed), file);
    const TMPEGVideoMacroblockDecision decision(stream.Params(), GetMPEGEncoderFuncSet());
    // Every macroblock of every picture is coded with this one value, because Code passes it
    // through a lambda that ignores its arguments.
    const int32_t quantiser = c.MPEG2 ? 6 : 4;

    // Display order 0..6, coded I0 P3 B1 B2 P6 B4 B5.
    constexpr int Frames = 7;
    std::vector<TMPEGVideoEncoder_YUVImage> source;
    for (int n = 0; n < Frames; ++n) {
        source.push_back(stream.NewImage());
        // Frame n is painted at time n, so pixel x shows texture point x + n·DX. For MPEG1_Normal,
        // frame 3 is offset by (7.5, -4.5) pixels. Interlaced cases paint the odd rows half a
        // frame later.
        PaintTexture(source.back(), 5, n, c.DX, c.DY, c.Interlace);
    }
    struct TCoding {
        int Frame;
        uint8_t Type;
        int Forward, Backward; // display numbers, -1 none
    };
    // Forward and Backward name anchors by display number. Each anchor is coded before the B
    // pictures that use it, so its buffer and reconstruction already exist when they are looked up
    // below.
    const TCoding order[] = {{0, MPEGVideoPictureType_I, -1, -1}, {3, MPEGVideoPictureType_P, 0, -1},
                             {1, MPEGVideoPictureType_B, 0, 3},   {2, MPEGVideoPictureType_B, 0, 3},
                             {6, MPEGVideoPictureType_P, 3, -1},  {4, MPEGVideoPictureType_B, 3, 6},
                             {5, MPEGVideoPictureType_B, 3, 6}};

    // Both vectors are indexed by display number and filled as each picture is coded.
    std::vector<std::shared_ptr<const TMotionSearchBuffer>> buffers(Frames);
    std::vector<TMPEGVideoEncoder_YUVImage> reconstruction(Frames);
    // Decide writes one record per macroblock here, and the same records are then handed to Code
    // for the same picture.
    std::vector<TMPEGVideoMacroblock> records(size_t(stream.MacroblockCount()));
    // These counters add up over all seven pictures and are checked once after the loop.
    int fieldMotion = 0, fieldDCT = 0, bidirectional = 0;
    for (const TCoding& k : order) {
        SCOPED_TRACE(testing::Message() << "frame " << k.Frame);
        // Anchors keep their buffer for the pictures that search in them.
        buffers[k.Frame] = decision.CreateBuffer(source[k.Frame], k.Type == MPEGVideoPictureType_B);
        TMPEGVideoDecisionPicture d;
        d.Type = k.Type;
        d.Current = buffers[k.Frame].get();
        d.Forward = k.Forward >= 0 ? buffers[k.Forward].get() : nullptr;
        d.Backward = k.Backward >= 0 ? buffers[k.Backward].get() : nullptr;
        d.Macroblocks = records;
        const TMPEGVideoPictureAnalysis a = decision.Decide(d);
        for (const auto& mb : records) {
            // Intra macroblocks carry no motion, so their MotionType is not counted.
            fieldMotion += !(mb.Mode & MacroblockFlag_Intra) && mb.MotionType == MPEGVideoMotionType_Field;
            fieldDCT += mb.DCTType == MPEGVideoDCTType_Field;
            // A macroblock counts only when its mode is exactly forward plus backward, with no
            // other flag set.
            bidirectional += mb.Mode == (MacroblockFlag_Forward | MacroblockFlag_Backward);
        }
        if (k.Type != MPEGVideoPictureType_I) {
            // The bound uses integer division; for a count of 330 it is 82.
            EXPECT_LT(a.IntraMacroblocks, stream.MacroblockCount() / 4);
        }
        if (k.Type == MPEGVideoPictureType_P) {
            // A P picture needs more than half of its macroblocks to have moved.
            EXPECT_GT(a.MovingMacroblocks, stream.MacroblockCount() / 2);
        }

        TMPEGVideoPicture p;
        p.Type = k.Type;
        p.DisplayFrameNumber = k.Frame;
        p.TopFieldFirst = c.Interlace;
        p.ProgressiveFrame = !c.Interlace;
        // Copies the two-by-two f_code array chosen by Decide into the picture.
        std::copy(&a.FCode[0][0], &a.FCode[0][0] + 4, &p.FCode[0][0]);
        p.Source = source[k.Frame];
        // Predictions use the encoder's reconstructions, not the sources, so they match what a
        // decoder holds.
        if (k.Forward >= 0) p.Forward = reconstruction[k.Forward];
        if (k.Backward >= 0) p.Backward = reconstruction[k.Backward];
        p.Macroblocks = records;
        // The returned reconstruction becomes the reference for pictures coded later.
        reconstruction[k.Frame] = stream.Code(p, quantiser);
        // A sound decision keeps the picture close to its source.
        EXPECT_GT(PicturePSNR(reconstruction[k.Frame], source[k.Frame], c.Width, c.Height), 33.0);
    }
    // Writes the sequence end and closes the file; this must happen before the file is decoded
    // below.
    stream.Finish();
    // Every kind of prediction the stream type allows was exercised.
    EXPECT_GT(bidirectional, 0);
    // Interlaced streams must use both field motion and field DCT somewhere, while progressive
    // streams must use neither.
    if (c.Interlace) {
        EXPECT_GT(fieldMotion, 0);
        EXPECT_GT(fieldDCT, 0);
    } else {
        EXPECT_EQ(fieldMotion + fieldDCT, 0);
    }

    std::vector<TPlanarFrame> expected;
    // Built in display order 0..6, the order in which the decoder outputs frames.
    for (int n = 0; n < Frames; ++n) expected.push_back(ToPlanar(reconstruction[n], c.Width, c.Height));
    ASSERT_NO_FATAL_FAILURE(ExpectDecodesTo(file, expected, 1));
}

// Seven cases, each named by its Name field in the test output.
INSTANTIATE_TEST_SUITE_P(Motion, DecidedStreams,
                         testing::Values(TStreamCase{"MPEG1_Normal", false, 352, 240, false,
                                                     MPEGVideoEncoder_MotionSearchSpeed_Normal, 2.5, -1.5},
                                         TStreamCase{"MPEG1_HighCQ", false, 352, 240, false,
                                                     MPEGVideoEncoder_MotionSearchSpeed_HighCQ, -3.5, 2},
                                         TStreamCase{"MPEG2_Progressive_FastWide", true, 720, 480, false,
                                                     MPEGVideoEncoder_MotionSearchSpeed_FastWide, 3, 1.5},
                                         TStreamCase{"MPEG2_Progressive_Slow", true, 720, 480, false,
                                                     MPEGVideoEncoder_MotionSearchSpeed_Slow, -5.5, -2},
                                         TStreamCase{"MPEG2_Interlaced_Fast", true, 720, 480, true,
                                                     MPEGVideoEncoder_MotionSearchSpeed_Fast, 1.5, 0.5},
                                         TStreamCase{"MPEG2_Interlaced_Normal", true, 720, 480, true,
                                                     MPEGVideoEncoder_MotionSearchSpeed_Normal, 4, -1.5},
                                         TStreamCase{"MPEG2_Interlaced_HighCQ", true, 720, 480, true,
                                                     MPEGVideoEncoder_MotionSearchSpeed_HighCQ, -3, 2.5}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace

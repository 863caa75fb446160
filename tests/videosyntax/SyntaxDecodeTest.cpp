// Streams written by the syntax writer from hand-made macroblock decisions
// must decode without complaint in FFmpeg and libmpeg2 to what the writer
// reconstructed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "SyntaxTestUtil.h"
#include "support/TestFiles.h"

using namespace larkeen;
using namespace larkeen::test;

namespace {

// Quantisers over the whole scale, small ones included, so that levels need
// escapes and the quantiser changes from macroblock to macroblock.
int32_t SpreadQuantiser(int32_t index, int64_t) {
    // Maps the macroblock index to a code from 1 to 31 and ignores the second argument. Indices 0,
    // 1, 4 and 5 give 1, 8, 29 and 5. Because 7 and 31 share no factor, the codes repeat only
    // every 31 macroblocks.
    return 1 + (index * 7) % 31;
}

// One row of the intra suite. Name is returned by the instantiation's lambda as the test name
// suffix. Setup is turned both into encoder parameters and into the kernel choice.
struct TIntraCase {
    const char* Name;
    TStreamSetup Setup;
    bool FieldDCT = false; // every other macroblock with field DCT
};

class IntraStreams : public ::testing::TestWithParam<TIntraCase> {};

TEST_P(IntraStreams, DecodeToTheReconstruction) {
    const auto& c = GetParam();
    TScratchDir dir;
    const std::string file = dir.File("intra.m2v");
    TSyntaxTestStream stream(MakeParams(c.Setup), file, KernelsFor(c.Setup));
    std::vector<TPlanarFrame> expected;
    // Value-initialised records act as a template that each picture copies, so both pictures start
    // from the same decisions.
    std::vector<TMPEGVideoMacroblock> records(stream.MacroblockCount());
    // With FieldDCT set, only odd-indexed macroblocks take field DCT, so dct_type changes from one
    // macroblock to the next; otherwise every macroblock uses frame DCT.
    for (size_t i = 0; i < records.size(); ++i)
        records[i].DCTType = c.FieldDCT && (i & 1) ? MPEGVideoDCTType_Field : MPEGVideoDCTType_Frame;
    for (int n = 0; n < 2; ++n) {
        TMPEGVideoPicture picture;
        picture.Type = MPEGVideoPictureType_I;
        picture.DisplayFrameNumber = n;
        // Progressive sequences mark every frame progressive; interlaced ones code their frames
        // top field first.
        picture.ProgressiveFrame = !c.Setup.Interlace;
        picture.TopFieldFirst = c.Setup.Interlace;
        picture.Source = stream.NewImage();
        PaintPicture(picture.Source, n, 1.5, 0.5, uint32_t(n + 1), 12);
        // A copy is handed over, so whatever the writer records in the picture's macroblocks
        // leaves the template unchanged for the next picture.
        picture.Macroblocks = records;
        const auto result = stream.Code(picture, true, SpreadQuantiser);
        EXPECT_EQ(result.IntraMacroblocks, stream.MacroblockCount());
        // Taken at the setup's width and height, which is the size the decoded frames are compared
        // at.
        expected.push_back(ToPlanarFrame(picture.Reconstruction, c.Setup.Width, c.Setup.Height));
    }
    // Finish completes the stream before either decoder reads the file.
    stream.Finish();
    ExpectDecodesTo(file, expected, c.Setup.ChromaFormat);
}

// Fills a setup with the rate chosen by standard: 8 Mbit/s for MPEG-2 and 1.15 Mbit/s for MPEG-1.
// The suite passes chroma 1 and 2 for its 4:2:0 and 4:2:2 cases, and dc 0, 1 and 2 for the cases
// named DC8, DC9 and DC10.
TStreamSetup MakeSetup(bool mpeg2, int32_t width, int32_t height, int32_t chroma, bool interlace, int32_t dc,
                       bool floatDCT = false, bool portable = false) {
    TStreamSetup s;
    s.MPEG2 = mpeg2;
    s.Width = width;
    s.Height = height;
    s.ChromaFormat = chroma;
    s.Interlace = interlace;
    s.DCPrecision = dc;
    s.BitRate = mpeg2 ? 8000000 : 1150000;
    s.FloatDCT = floatDCT;
    s.PortableKernels = portable;
    return s;
}

// The lambda returns each case's Name as the parameter name, so names must be unique within the
// suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Writer, IntraStreams,
    ::testing::Values(
        TIntraCase{"MPEG1_352x240", MakeSetup(false, 352, 240, 1, false, 0)},
        TIntraCase{"MPEG2_420_Progressive_DC8", MakeSetup(true, 720, 480, 1, false, 0)},
        TIntraCase{"MPEG2_420_Progressive_DC9", MakeSetup(true, 720, 480, 1, false, 1)},
        TIntraCase{"MPEG2_420_FloatDCT_Portable", MakeSetup(true, 720, 480, 1, false, 0, true, true)},
        TIntraCase{"MPEG1_FloatDCT", MakeSetup(false, 352, 240, 1, false, 0, true)},
        TIntraCase{"MPEG2_420_Interlaced_DC10", MakeSetup(true, 720, 480, 1, true, 2), true},
        // 240 lines interlaced: macroblock rows in pairs, 256 lines coded.
        TIntraCase{"MPEG2_420_Interlaced_352x240", MakeSetup(true, 352, 240, 1, true, 0), true},
        TIntraCase{"MPEG2_422_Progressive_DC8", MakeSetup(true, 720, 480, 2, false, 0)},
        TIntraCase{"MPEG2_422_Interlaced_DC10", MakeSetup(true, 720, 480, 2, true, 2), true},
        // Beyond 2800 lines the slices carry a row extension.
        TIntraCase{"MPEG2_Tall_16x2816", MakeSetup(true, 16, 2816, 1, false, 0)}),
    [](const auto& info) { return std::string(info.param.Name); });

// The parameter checks refuse 4:4:4, but the writer lays its twelve blocks
// out as the standard does (libmpeg2 has no 4:4:4).
TEST(IntraStreams444, DecodeToTheReconstruction) {
    TScratchDir dir;
    const std::string file = dir.File("444.m2v");
    // The setup is declared interlaced 4:2:2, with High profile set below, so that CheckParams
    // accepts it.
    TStreamSetup setup = MakeSetup(true, 352, 240, 2, true, 1);
    TMPEGVideoEncoderParams params = MakeParams(setup);
    params.Profile = 1; // High
    const TMPEGVideoStreamValues values = CheckParams(params);
    // Switched to 4:4:4 only after the check, so the writer gets values computed for the checked
    // format together with the new one.
    params.YUVFormat = 3;
    TSyntaxTestStream stream(params, values, file);
    // A 4:4:4 macroblock has twelve blocks: four luma, four Cb and four Cr.
    ASSERT_EQ(stream.Writer().State().BlockCount, 12);
    std::vector<TMPEGVideoMacroblock> records(stream.MacroblockCount());
    // Raw values 0 and 1 alternate the DCT type from one macroblock to the next.
    for (size_t i = 0; i < records.size(); ++i) records[i].DCTType = uint8_t(i & 1);
    TMPEGVideoPicture picture;
    picture.Source = stream.NewImage();
    PaintPicture(picture.Source, 0);
    picture.Macroblocks = records;
    picture.ProgressiveFrame = false;
    stream.Code(picture, true, SpreadQuantiser);
    stream.Finish();
    // One frame is compared, with chroma format 3 so the chroma planes are taken at full size.
    ExpectDecodesTo(file, {ToPlanarFrame(picture.Reconstruction, 352, 240)}, 3);
}

// ---- P and B pictures -----------------------------------------------------------

constexpr double kDX = 1.5, kDY = 0.5; // content motion per frame, pixels

// One row of the motion suite. The matrix override applies only where SmallMatrices is set.
struct TMotionCase {
    const char* Name;
    TStreamSetup Setup;
    // MPEG-1 only: matrices of small weights, so that levels reach the
    // 28-bit escape and the top of the quantiser scale.
    bool SmallMatrices = false;
};

// The vector that follows the content from a reference `frames` away.
TMPEGVideoMotionVector TrueVector(double frames) {
    // Vectors are in half-pels, so the per-frame shift is doubled and then rounded. At 3 frames,
    // (1.5, 0.5) per frame gives (9, 3); at -2 frames it gives (-6, -2).
    return {int16_t(std::lround(2 * kDX * frames)), int16_t(std::lround(2 * kDY * frames))};
}

// Turns a macroblock index into the prediction fields of its record, so the P and B builders only
// have to choose the kind of prediction.
class TMotionBuilder {
public:
    TMotionBuilder(const TSyntaxTestStream& stream, bool interlaced)
        : format_(stream.Format()), mbWidth_(format_.Width / 16), interlaced_(interlaced) {}

    // Frame prediction from `frames` away in one direction.
    void Frame(TMPEGVideoMacroblock& mb, int index, int direction, TMPEGVideoMotionVector v) const {
        // The direction flag is ORed in, so one call per direction builds a bidirectional
        // macroblock.
        mb.Mode |= direction == 0 ? MacroblockFlag_Forward : MacroblockFlag_Backward;
        mb.MotionType = MPEGVideoMotionType_Frame;
        // FitVector is given the wanted vector, the macroblock's pixel position and the frame
        // size. Frame prediction uses slot 0 only.
        mb.Vector[direction][0] = FitVector(v, X(index), Y(index), format_.Width, format_.Height);
    }
    // Field prediction (frame prediction in progressive streams).
    void Field(TMPEGVideoMacroblock& mb, int index, int direction, TMPEGVideoMotionVector v,
               bool crossed) const {
        // Progressive streams have no field prediction, so the request falls back to a frame
        // vector.
        if (!interlaced_) return Frame(mb, index, direction, v);
        mb.Mode |= direction == 0 ? MacroblockFlag_Forward : MacroblockFlag_Backward;
        mb.MotionType = MPEGVideoMotionType_Field;
        for (int f = 0; f < 2; ++f) {
            // Uncrossed, each field predicts from the field of the same parity. Crossed, field 0
            // reads field 1 and field 1 reads field 0.
            mb.FieldSelect[direction][f] = uint8_t(crossed ? 1 - f : f);
            // Works in field coordinates: half the row position and half the frame height. The
            // second field's vertical component is one half-pel larger, so the two field vectors
            // differ.
            mb.Vector[direction][f] = FitVector({v.X, int16_t(v.Y + f)}, X(index), Y(index) / 2,
                                                format_.Width, format_.Height / 2, 8);
        }
    }
    // Raster position of a macroblock. With 45 macroblocks per row (720 wide), index 46 lies at x
    // 16, y 16.
    int X(int index) const { return index % mbWidth_ * 16; }
    int Y(int index) const { return index / mbWidth_ * 16; }
    int Column(int index) const { return index % mbWidth_; }

private:
    TYUVImageFormat format_;
    int mbWidth_;
    bool interlaced_;
};

// Every kind of P macroblock, by position.
void MakePRecords(std::vector<TMPEGVideoMacroblock>& records, const TMotionBuilder& b, double distance) {
    const TMPEGVideoMotionVector v = TrueVector(distance);
    for (int i = 0; i < int(records.size()); ++i) {
        TMPEGVideoMacroblock& mb = records[i];
        // Records are reused from the previous picture, so they are cleared first. Otherwise old
        // vectors, field selects or flags would carry over.
        mb = TMPEGVideoMacroblock{};
        mb.Mode = 0;
        // Codes run from 2 to 21: i 0 gives 2, i 1 gives 7, and i 4 gives 2 again.
        mb.QuantiserScaleCode = uint8_t(2 + (i * 5) % 20);
        // DCT type flips every three macroblocks, out of step with the eight kinds, so each kind
        // meets both types across the picture.
        mb.DCTType = uint8_t((i / 3) & 1);
        switch (i % 8) {
        case 0:
            mb.Mode = MacroblockFlag_Intra;
            break;
        case 1:
            b.Frame(mb, i, 0, v);
            break;
        case 2: // zero vector: coded without motion compensation when it has a residual
            b.Frame(mb, i, 0, {});
            break;
        case 3:
            b.Frame(mb, i, 0, v);
            mb.NoResidual = true;
            break;
        case 4:
            b.Field(mb, i, 0, v, false);
            break;
        case 5: // all four half-pel phases over the picture
            // Case-5 macroblocks sit at 5, 13, 21 and 29. Their offsets are (0,0), (1,0), (0,1)
            // and (1,1), which changes the half-pel parity of each component in turn.
            b.Frame(mb, i, 0, {int16_t(v.X + (i / 8) % 2), int16_t(v.Y + (i / 16) % 2)});
            break;
        case 6:
            b.Field(mb, i, 0, {int16_t(v.X + 1), int16_t(v.Y - 1)}, true);
            break;
        default:
            // Mirrored horizontally and three half-pels lower, so this vector differs from the
            // content motion.
            b.Frame(mb, i, 0, {int16_t(-v.X), int16_t(v.Y + 3)});
            break;
        }
    }
}

// Every kind of B macroblock; a band of columns repeats one prediction
// without residual, which the writer leaves out.
void MakeBRecords(std::vector<TMPEGVideoMacroblock>& records, const TMotionBuilder& b, double forward,
                  double backward) {
    // The backward vector points to the later reference, hence the negated distance. B1, whose
    // backward distance is 2, gets (-6, -2).
    const TMPEGVideoMotionVector vf = TrueVector(forward), vb = TrueVector(-backward);
    for (int i = 0; i < int(records.size()); ++i) {
        TMPEGVideoMacroblock& mb = records[i];
        mb = TMPEGVideoMacroblock{};
        mb.Mode = 0;
        // Codes run from 3 to 27.
        mb.QuantiserScaleCode = uint8_t(3 + (i * 3) % 25);
        mb.DCTType = uint8_t((i / 5) & 1);
        const int column = b.Column(i);
        // Columns 4 to 11 of every row are bidirectional with zero vectors and no residual. Each
        // repeats its left neighbour's prediction, which is what the skip count later depends on.
        // This needs pictures at least 12 macroblocks wide.
        if (column >= 4 && column < 12) {
            mb.Mode = MacroblockFlag_Forward | MacroblockFlag_Backward;
            mb.NoResidual = true;
            continue; // zero vectors everywhere in the band
        }
        // Nine kinds cycle outside the band, including bidirectional field prediction with mixed
        // parity.
        switch (i % 9) {
        case 0:
            mb.Mode = MacroblockFlag_Intra;
            break;
        case 1:
            b.Frame(mb, i, 0, vf);
            break;
        case 2:
            b.Frame(mb, i, 1, vb);
            break;
        case 3:
            b.Frame(mb, i, 0, vf);
            b.Frame(mb, i, 1, vb);
            break;
        case 4:
            b.Field(mb, i, 0, vf, false);
            break;
        case 5:
            b.Field(mb, i, 1, vb, true);
            break;
        case 6:
            b.Field(mb, i, 0, vf, true);
            b.Field(mb, i, 1, vb, false);
            break;
        case 7:
            // Both vectors are moved by a half-pel away from the true motion.
            b.Frame(mb, i, 0, {int16_t(vf.X + 1), int16_t(vf.Y + 1)});
            b.Frame(mb, i, 1, {int16_t(vb.X - 1), int16_t(vb.Y)});
            break;
        default:
            b.Frame(mb, i, 1, vb);
            mb.NoResidual = true;
            break;
        }
    }
}

class MotionStreams : public ::testing::TestWithParam<TMotionCase> {};

// I0 P3 B1 B2 | I6 B4 B5 in coding order: a closed and an open GOP.
TEST_P(MotionStreams, EveryMacroblockKindDecodes) {
    const auto& c = GetParam();
    TScratchDir dir;
    const std::string file = dir.File("motion.mpg");
    TMPEGVideoEncoderParams params = MakeParams(c.Setup);
    // Filled before the stream is constructed, because the stream takes its matrices from these
    // parameters.
    if (c.SmallMatrices) {
        params.QuantizeMatrix_Intra.fill(2);
        params.QuantizeMatrix_NonIntra.fill(1);
    }
    TSyntaxTestStream stream(params, file, KernelsFor(c.Setup));
    const TMotionBuilder builder(stream, c.Setup.Interlace);
    const bool mpeg2 = c.Setup.MPEG2;

    struct TCoded {
        int Display;
        uint8_t Type;
        int Forward, Backward; // display numbers of the references
    };
    // Coding order, with each picture's references given as display numbers. Every reference
    // appears earlier in the list, so reconstructed already holds it when needed.
    const TCoded order[] = {{0, MPEGVideoPictureType_I, -1, -1}, {3, MPEGVideoPictureType_P, 0, -1},
                            {1, MPEGVideoPictureType_B, 0, 3},   {2, MPEGVideoPictureType_B, 0, 3},
                            {6, MPEGVideoPictureType_I, -1, -1}, {4, MPEGVideoPictureType_B, 3, 6},
                            {5, MPEGVideoPictureType_B, 3, 6}};
    // Indexed by display number, so the vector ends up in display order for the final comparison.
    std::vector<TMPEGVideoEncoder_YUVImage> reconstructed(7);
    std::vector<TMPEGVideoMacroblock> records(stream.MacroblockCount());
    int skipped = 0;
    for (const auto& p : order) {
        TMPEGVideoPicture picture;
        picture.Type = p.Type;
        picture.DisplayFrameNumber = p.Display;
        picture.ProgressiveFrame = !c.Setup.Interlace;
        picture.TopFieldFirst = c.Setup.Interlace;
        picture.Source = stream.NewImage();
        PaintPicture(picture.Source, p.Display, kDX, kDY, uint32_t(p.Display + 7), 4);
        // Copies of earlier reconstructions; -1 means there is no reference in that direction.
        if (p.Forward >= 0) picture.Forward = reconstructed[p.Forward];
        if (p.Backward >= 0) picture.Backward = reconstructed[p.Backward];
        if (p.Type == MPEGVideoPictureType_I) {
            for (size_t i = 0; i < records.size(); ++i) {
                records[i] = TMPEGVideoMacroblock{};
                records[i].QuantiserScaleCode = uint8_t(1 + (i * 11) % 31);
                records[i].DCTType = uint8_t(i & 1);
            }
        } else if (p.Type == MPEGVideoPictureType_P) {
            // P3 predicts from I0, three frames away.
            MakePRecords(records, builder, p.Display - p.Forward);
        } else {
            // B1 has forward distance 1 and backward distance 2; B4 has 1 from P3 and 2 to I6.
            MakeBRecords(records, builder, p.Display - p.Forward, p.Backward - p.Display);
        }
        picture.Macroblocks = records;
        // f_codes are derived from the vectors just chosen, before coding.
        SetFCodes(picture, mpeg2);
        const auto result = stream.Code(picture);
        skipped += result.SkippedMacroblocks;
        // Stored by display number, so later pictures can take it as a reference.
        reconstructed[p.Display] = picture.Reconstruction;
    }
    stream.Finish();
    // At least one macroblock over the seven pictures must have been left out.
    EXPECT_GT(skipped, 0);

    std::vector<TPlanarFrame> expected;
    for (const auto& image : reconstructed)
        expected.push_back(ToPlanarFrame(image, c.Setup.Width, c.Setup.Height));
    ExpectDecodesTo(file, expected, c.Setup.ChromaFormat);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, MotionStreams,
    ::testing::Values(TMotionCase{"MPEG1_352x240", MakeSetup(false, 352, 240, 1, false, 0)},
                      TMotionCase{"MPEG1_SmallMatrices", MakeSetup(false, 352, 240, 1, false, 0), true},
                      TMotionCase{"MPEG1_SmallMatrices_Portable",
                                  MakeSetup(false, 352, 240, 1, false, 0, false, true), true},
                      TMotionCase{"MPEG2_420_Progressive", MakeSetup(true, 720, 480, 1, false, 0)},
                      TMotionCase{"MPEG2_420_Interlaced", MakeSetup(true, 720, 480, 1, true, 1)},
                      TMotionCase{"MPEG2_420_Interlaced_Portable",
                                  MakeSetup(true, 720, 480, 1, true, 1, false, true)},
                      TMotionCase{"MPEG2_422_Interlaced", MakeSetup(true, 720, 480, 2, true, 2)}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace

namespace {

// Below the nominal rate the gaps are filled with pictures that repeat their
// forward reference: P and B repeats decode to copies of the I pictures.
TEST(RepeatPictures, DecodeAsCopiesOfTheReference) {
    // Each standard gets its own file in its own scratch directory.
    for (bool mpeg2 : {false, true}) {
        SCOPED_TRACE(mpeg2);
        TScratchDir dir;
        const std::string file = dir.File("repeat.mpg");
        // MPEG-2 is coded interlaced at 720x480, MPEG-1 progressive at 352x240.
        TStreamSetup setup = MakeSetup(mpeg2, mpeg2 ? 720 : 352, mpeg2 ? 480 : 240, 1, mpeg2, 0);
        TSyntaxTestStream stream(MakeParams(setup), file);
        std::vector<TMPEGVideoMacroblock> records(stream.MacroblockCount());
        TMPEGVideoPicture picture;
        picture.Source = stream.NewImage();
        PaintPicture(picture.Source, 0);
        picture.Macroblocks = records;
        // I0 P3 B1 B2 | I6 B4 B5, every picture but the I ones a repeat.
        stream.Code(picture);
        // Repeats are written directly through the writer, with the slot given as display number
        // and 0xFFFF as the last argument each time.
        for (auto [type, slot] : {std::pair{MPEGVideoPictureType_P, 3}, std::pair{MPEGVideoPictureType_B, 1},
                                  std::pair{MPEGVideoPictureType_B, 2}})
            stream.Writer().WriteRepeatPicture(type, slot, 0xFFFF);
        picture.DisplayFrameNumber = 6;
        // Cleared, so this call fills in a fresh reconstruction.
        picture.Reconstruction = {};
        stream.Code(picture);
        for (int slot : {4, 5}) stream.Writer().WriteRepeatPicture(MPEGVideoPictureType_B, slot, 0xFFFF);
        stream.Finish();
        const TPlanarFrame frame = ToPlanarFrame(picture.Reconstruction, setup.Width, setup.Height);
        ExpectDecodesTo(file, std::vector<TPlanarFrame>(7, frame), 1);
    }
}

} // namespace

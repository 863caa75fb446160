// Headers parsed back field by field with the bit reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MPEGEncoder/stream/BitStreamReader.h"
#include "MPEGEncoder/video/SyntaxBlocks.h"
#include "SyntaxTestUtil.h"
#include "support/TestFiles.h"
#include "support/VectorStream.h"

using namespace larkeen;
using namespace larkeen::test;

namespace {

// Start codes as Next returns them, cut to 9 bits. Slice start codes follow from 0x101, one per
// macroblock row.
constexpr uint32_t kSequenceHeader = 0x1B3, kExtension = 0x1B5, kUserData = 0x1B2, kGroup = 0x1B8,
                   kPicture = 0x100, kSequenceEnd = 0x1B7;

// A written file, read with the bit reader.
class TParsedFile {
public:
    // The whole file is read into memory. stream_ is declared before reader_, so it outlives the
    // reader that reads from it.
    explicit TParsedFile(const std::string& fileName) {
        const std::string bytes = ReadWholeFile(fileName);
        stream_ = std::make_unique<TVectorStream>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        reader_ = std::make_unique<TLargeBitStreamReader>(*stream_);
    }
    TLargeBitStreamReader& R() { return *reader_; }
    // Masking to 9 bits keeps the 0x1 prefix of a start code; callers treat a result of 0 as the
    // end of the data.
    uint32_t Next() { return reader_->NextStartCode() & 0x1FF; }
    uint32_t Bits(int n) { return reader_->GetBits(n); }
    // Skips to the start code `code`, counting the others passed.
    int SkipTo(uint32_t code) {
        int passed = 0;
        // Returns -1 if the data runs out first, otherwise the number of other start codes passed
        // before code.
        for (uint32_t c = Next(); c != code; c = Next()) {
            if (c == 0) return -1;
            ++passed;
        }
        return passed;
    }
    std::vector<uint8_t> UserDataBytes() {
        std::vector<uint8_t> bytes;
        // Reads bytes until the next 0x000001 prefix or the end of the data, leaving the reader
        // just before that start code.
        while (reader_->PeekBits(24) != 1 && !reader_->EndOfData())
            bytes.push_back(uint8_t(reader_->GetBits(8)));
        return bytes;
    }

private:
    std::unique_ptr<TVectorStream> stream_;
    std::unique_ptr<TLargeBitStreamReader> reader_;
};

// One picture of intra macroblocks.
TMPEGVideoPicture IntraPicture(TSyntaxTestStream& stream, std::vector<TMPEGVideoMacroblock>& records,
                               int64_t display) {
    // Records are reset to their defaults, and the picture receives a copy of them.
    records.assign(stream.MacroblockCount(), TMPEGVideoMacroblock{});
    TMPEGVideoPicture picture;
    picture.Type = MPEGVideoPictureType_I;
    picture.DisplayFrameNumber = display;
    picture.Source = stream.NewImage();
    PaintPicture(picture.Source, double(display));
    picture.Macroblocks = records;
    return picture;
}

// A P or B picture that only repeats its references (cheap to code).
TMPEGVideoPicture CopyPicture(TSyntaxTestStream& stream, std::vector<TMPEGVideoMacroblock>& records,
                              uint8_t type, int64_t display, const TMPEGVideoEncoder_YUVImage& reference) {
    // Every macroblock predicts with zero vectors and no residual, from both directions in B
    // pictures. The picture therefore reconstructs as its reference.
    records.assign(stream.MacroblockCount(), TMPEGVideoMacroblock{});
    for (auto& mb : records) {
        mb.Mode = type == MPEGVideoPictureType_B ? MacroblockFlag_Forward | MacroblockFlag_Backward
                                                 : MacroblockFlag_Forward;
        mb.NoResidual = true;
    }
    TMPEGVideoPicture picture;
    picture.Type = type;
    picture.DisplayFrameNumber = display;
    // The source is the reference itself, so there is nothing to code beyond the prediction.
    picture.Source = reference;
    picture.Forward = reference;
    if (type == MPEGVideoPictureType_B) picture.Backward = reference;
    picture.Macroblocks = records;
    // f_codes are set from the record vectors and the writer's MPEG-2 flag.
    SetFCodes(picture, stream.Writer().State().MPEG2);
    return picture;
}

TEST(SyntaxHeaders, MPEG2ProgressiveStreamFieldByField) {
    TScratchDir dir;
    TStreamSetup setup; // MPEG-2 720x480 4:2:0, CBR 8 Mbit/s
    TSyntaxTestStream stream(MakeParams(setup), dir.File("a.m2v"));
    std::vector<TMPEGVideoMacroblock> records;
    TMPEGVideoPicture picture = IntraPicture(stream, records, 0);
    // A recognisable delay that must appear unchanged in the picture header.
    picture.VBVDelay = 0x1234;
    picture.TopFieldFirst = true; // meaningless without repetition in a progressive sequence
    stream.Code(picture);
    stream.Finish();
    const auto& v = stream.Values();

    TParsedFile f(dir.File("a.m2v"));
    ASSERT_EQ(f.Next(), kSequenceHeader);
    EXPECT_EQ(f.Bits(12), 720u);
    EXPECT_EQ(f.Bits(12), 480u);
    EXPECT_EQ(f.Bits(4), 2u);              // aspect_ratio_information
    EXPECT_EQ(f.Bits(4), 4u);              // frame_rate_code 29.97
    // bit_rate_value counts units of 400 bit/s: 8000000 / 400 gives 20000.
    EXPECT_EQ(f.Bits(18), 8000000u / 400); // bit_rate_value
    EXPECT_EQ(f.Bits(1), 1u);              // marker
    // vbv_buffer_size_value is the writer's buffer size divided by 2048.
    EXPECT_EQ(f.Bits(10), uint32_t(v.VBVBufferSize / 2048));
    EXPECT_EQ(f.Bits(1), 0u); // constrained_parameters_flag
    EXPECT_EQ(f.Bits(1), 0u); // default intra matrix
    EXPECT_EQ(f.Bits(1), 1u); // the configuration's non-intra matrix is not flat

    ASSERT_EQ(f.Next(), kExtension);
    // Extension id 1: the sequence extension.
    EXPECT_EQ(f.Bits(4), 1u);
    EXPECT_EQ(f.Bits(8), uint32_t(v.ProfileAndLevelIndication));
    // 0x48 is Main profile at Main level.
    EXPECT_EQ(v.ProfileAndLevelIndication, 0x48);
    EXPECT_EQ(f.Bits(1), 1u); // progressive_sequence
    EXPECT_EQ(f.Bits(2), 1u); // chroma_format 4:2:0
    EXPECT_EQ(f.Bits(2), 0u); // horizontal_size_extension
    EXPECT_EQ(f.Bits(2), 0u);
    EXPECT_EQ(f.Bits(12), 0u); // bit_rate_extension
    EXPECT_EQ(f.Bits(1), 1u);
    EXPECT_EQ(f.Bits(8), 0u); // vbv_buffer_size_extension
    EXPECT_EQ(f.Bits(1), 0u); // low_delay
    EXPECT_EQ(f.Bits(7), 0u); // frame_rate_extension_n, _d

    ASSERT_EQ(f.Next(), kExtension);
    // Extension id 2: the sequence display extension, with a colour description present.
    EXPECT_EQ(f.Bits(4), 2u);
    EXPECT_EQ(f.Bits(3), 2u); // video_format NTSC
    EXPECT_EQ(f.Bits(1), 1u);
    // Colour primaries, transfer characteristics and matrix coefficients are each written as 5.
    EXPECT_EQ(f.Bits(24), 0x050505u);
    // The display size equals the coded size, with a marker bit between the two values.
    EXPECT_EQ(f.Bits(14), 720u);
    EXPECT_EQ(f.Bits(1), 1u);
    EXPECT_EQ(f.Bits(14), 480u);

    // The rate twice (nominal, then CBR), in 15-bit halves with markers.
    for (uint32_t tag : {0x81u, 0x82u}) {
        ASSERT_EQ(f.Next(), kUserData);
        EXPECT_EQ(f.Bits(8), 0u);
        EXPECT_EQ(f.Bits(8), tag);
        // The low 15 bits come first, then the high ones: 8000000 splits into 4608 and 244.
        const uint32_t low = f.Bits(15);
        EXPECT_EQ(f.Bits(1), 1u);
        const uint32_t high = f.Bits(15);
        EXPECT_EQ(f.Bits(1), 1u);
        EXPECT_EQ(low | (high << 15), 8000000u);
    }
    // The default comment is empty: no third block.

    ASSERT_EQ(f.Next(), kGroup);
    // Hours, minutes, seconds and pictures are all zero; only the marker at bit 12 is set.
    EXPECT_EQ(f.Bits(25), 1u << 12); // 00:00:00:00 with the marker
    EXPECT_EQ(f.Bits(1), 1u);        // closed_gop
    EXPECT_EQ(f.Bits(1), 0u);        // broken_link

    ASSERT_EQ(f.Next(), kPicture);
    // temporal_reference 0, picture_coding_type 1 (I).
    EXPECT_EQ(f.Bits(10), 0u);
    EXPECT_EQ(f.Bits(3), 1u);
    EXPECT_EQ(f.Bits(16), 0x1234u);
    EXPECT_EQ(f.Bits(1), 0u); // extra_bit_picture

    ASSERT_EQ(f.Next(), kExtension);
    // Extension id 8: the picture coding extension.
    EXPECT_EQ(f.Bits(4), 8u);
    EXPECT_EQ(f.Bits(16), 0xFFFFu); // f_codes unused
    EXPECT_EQ(f.Bits(2), 0u);       // intra_dc_precision
    EXPECT_EQ(f.Bits(2), 3u);       // frame picture
    EXPECT_EQ(f.Bits(1), 0u);       // top_field_first
    EXPECT_EQ(f.Bits(1), 1u);       // frame_pred_frame_dct
    EXPECT_EQ(f.Bits(1), 0u);       // concealment_motion_vectors
    EXPECT_EQ(f.Bits(1), 1u);       // q_scale_type
    EXPECT_EQ(f.Bits(1), 1u);       // intra_vlc_format
    EXPECT_EQ(f.Bits(1), 0u);       // alternate_scan
    EXPECT_EQ(f.Bits(1), 0u);       // repeat_first_field
    EXPECT_EQ(f.Bits(1), 1u);       // chroma_420_type
    EXPECT_EQ(f.Bits(1), 1u);       // progressive_frame
    EXPECT_EQ(f.Bits(1), 0u);       // composite_display_flag

    // One slice per macroblock row.
    for (uint32_t row = 0; row < 30; ++row) {
        ASSERT_EQ(f.Next(), 0x101 + row);
        EXPECT_EQ(f.Bits(5), 8u); // the records' quantiser
        EXPECT_EQ(f.Bits(1), 0u);
    }
    // Next steps over the slice data, so the sequence end code must follow the last slice
    // directly.
    EXPECT_EQ(f.Next(), kSequenceEnd);
}

// Inputs of one case, then the bits the sequence header, sequence extension and picture coding
// extension must carry.
struct TExtensionCase {
    const char* Name;
    bool Interlace, PullDown;
    int32_t Chroma;
    bool TopFieldFirst, RepeatFirstField, ProgressiveFrame;
    // Expected fields.
    uint32_t ProgressiveSequence, FramePredFrameDCT, AlternateScan, TopFieldFirstBit, Chroma420Type,
        FrameRateCode;
};

class PictureCodingExtension : public ::testing::TestWithParam<TExtensionCase> {};

TEST_P(PictureCodingExtension, FlagsFollowTheSequence) {
    const auto& c = GetParam();
    TScratchDir dir;
    TStreamSetup setup;
    setup.Width = 64;
    setup.Height = 64;
    setup.Interlace = c.Interlace;
    setup.ChromaFormat = c.Chroma;
    // Pull-down cases start from frame-rate code 1, yet the PullDown row expects code 4 in the
    // header.
    setup.FrameRate = c.PullDown ? 1 : 4;
    TMPEGVideoEncoderParams params = MakeParams(setup);
    params.PullDown32 = c.PullDown;
    TSyntaxTestStream stream(params, dir.File("x.m2v"));
    std::vector<TMPEGVideoMacroblock> records;
    TMPEGVideoPicture picture = IntraPicture(stream, records, 0);
    picture.TopFieldFirst = c.TopFieldFirst;
    picture.RepeatFirstField = c.RepeatFirstField;
    picture.ProgressiveFrame = c.ProgressiveFrame;
    stream.Code(picture);
    stream.Finish();

    TParsedFile f(dir.File("x.m2v"));
    ASSERT_EQ(f.Next(), kSequenceHeader);
    // Skips the horizontal size, vertical size and aspect ratio.
    f.Bits(24 + 4);
    EXPECT_EQ(f.Bits(4), c.FrameRateCode);
    ASSERT_EQ(f.Next(), kExtension);
    // Skips the extension id and the profile and level byte.
    f.Bits(4 + 8);
    EXPECT_EQ(f.Bits(1), c.ProgressiveSequence);
    EXPECT_EQ(f.Bits(2), uint32_t(c.Chroma));
    ASSERT_GE(f.SkipTo(kPicture), 0);
    ASSERT_EQ(f.Next(), kExtension);
    // Skips the extension id, f_codes, intra_dc_precision and picture_structure.
    f.Bits(4 + 16 + 2 + 2);
    EXPECT_EQ(f.Bits(1), c.TopFieldFirstBit);
    EXPECT_EQ(f.Bits(1), c.FramePredFrameDCT);
    // Skips concealment_motion_vectors, q_scale_type and intra_vlc_format.
    f.Bits(3);
    EXPECT_EQ(f.Bits(1), c.AlternateScan);
    EXPECT_EQ(f.Bits(1), c.RepeatFirstField ? 1u : 0u);
    EXPECT_EQ(f.Bits(1), c.Chroma420Type);
    EXPECT_EQ(f.Bits(1), c.ProgressiveFrame ? 1u : 0u);
}

// Expected values in field order: progressive_sequence, frame_pred_frame_dct, alternate_scan,
// top_field_first, chroma_420_type, frame_rate_code. For 4:2:0 these rows expect chroma_420_type
// equal to progressive_frame, and 0 for 4:2:2. alternate_scan is 1 only for pictures that are not
// progressive frames.
INSTANTIATE_TEST_SUITE_P(
    Writer, PictureCodingExtension,
    ::testing::Values(
        // A progressive sequence without repetition writes top_field_first 0.
        TExtensionCase{"Progressive", false, false, 1, true, false, true, 1, 1, 0, 0, 1, 4},
        TExtensionCase{"Interlaced", true, false, 1, true, false, false, 0, 0, 1, 1, 0, 4},
        TExtensionCase{"InterlacedBottomFirst", true, false, 1, false, false, false, 0, 0, 1, 0, 0, 4},
        // 23.976 fps film coded at 29.97 with a repeated field.
        TExtensionCase{"PullDown", false, true, 1, true, true, true, 0, 1, 0, 1, 1, 4},
        // chroma_420_type belongs to 4:2:0 alone.
        TExtensionCase{"Interlaced422", true, false, 2, true, false, false, 0, 0, 1, 1, 0, 4}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TMPEG1Case {
    const char* Name;
    int32_t Width, Height;
    TMPEGVideoEncoder_RateControlMode Mode;
    int32_t VBV;
    uint32_t BitRateValue;
    uint32_t Constrained;
    int UserDataBlocks;
    uint32_t VBVDelay;
};

class MPEG1SequenceHeader : public ::testing::TestWithParam<TMPEG1Case> {};

TEST_P(MPEG1SequenceHeader, RateFlagsAndDelay) {
    const auto& c = GetParam();
    TScratchDir dir;
    TStreamSetup setup;
    setup.MPEG2 = false;
    setup.Width = c.Width;
    setup.Height = c.Height;
    setup.BitRate = 1150000;
    setup.Mode = c.Mode;
    setup.VBVBufferSize = c.VBV;
    TSyntaxTestStream stream(MakeParams(setup), dir.File("a.m1v"));
    std::vector<TMPEGVideoMacroblock> records;
    TMPEGVideoPicture picture = IntraPicture(stream, records, 0);
    picture.VBVDelay = 0x2345;
    stream.Code(picture);
    stream.Finish();

    TParsedFile f(dir.File("a.m1v"));
    ASSERT_EQ(f.Next(), kSequenceHeader);
    EXPECT_EQ(f.Bits(12), uint32_t(c.Width));
    EXPECT_EQ(f.Bits(12), uint32_t(c.Height));
    EXPECT_EQ(f.Bits(4), 12u);
    EXPECT_EQ(f.Bits(4), 4u);
    // 2875 is 1150000 / 400. The two-pass VBR row expects the all-ones value 0x3FFFF instead.
    EXPECT_EQ(f.Bits(18), c.BitRateValue);
    EXPECT_EQ(f.Bits(1), 1u);
    EXPECT_EQ(f.Bits(10), uint32_t(stream.Values().VBVBufferSize / 2048));
    // Among these rows, constrained_parameters_flag is 1 only for the constant-rate 352x240 ones.
    EXPECT_EQ(f.Bits(1), c.Constrained);
    // Start codes between the sequence header and the GOP header: two user data blocks for the
    // constant-rate rows, one for two-pass VBR.
    EXPECT_EQ(f.SkipTo(kGroup), c.UserDataBlocks);
    ASSERT_EQ(f.Next(), kPicture);
    // Skips temporal_reference and picture_coding_type.
    f.Bits(13);
    // The two-pass VBR row expects 0xFFFF rather than the picture's delay.
    EXPECT_EQ(f.Bits(16), c.VBVDelay);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, MPEG1SequenceHeader,
    ::testing::Values(
        TMPEG1Case{"CBR_VCD", 352, 240, MPEGVideoEncoder_RateControlMode_CBR, 40960, 2875, 1, 2, 0x2345},
        TMPEG1Case{"CBR_640x480", 640, 480, MPEGVideoEncoder_RateControlMode_CBR, 40960, 2875, 0, 2, 0x2345},
        TMPEG1Case{"RealtimeCBR", 352, 240, MPEGVideoEncoder_RateControlMode_Realtime_CBR, 40960, 2875, 1, 2,
                   0x2345},
        TMPEG1Case{"TwoPassVBR", 352, 240, MPEGVideoEncoder_RateControlMode_VBR_2PASS, 0, 0x3FFFF, 0, 1,
                   0xFFFF}),
    [](const auto& info) { return std::string(info.param.Name); });

// Loads distinct weights into both matrices and checks that they come out in zig-zag order.
TEST(SyntaxHeaders, LoadedMatricesInZigZagOrder) {
    TScratchDir dir;
    TStreamSetup setup;
    setup.MPEG2 = false;
    setup.Width = 64;
    setup.Height = 64;
    setup.BitRate = 1150000;
    TMPEGVideoEncoderParams params = MakeParams(setup);
    for (int i = 0; i < 64; ++i) {
        params.QuantizeMatrix_Intra[i] = uint8_t(10 + i);
        params.QuantizeMatrix_NonIntra[i] = uint8_t(i == 5 ? 0 : 100 + i);
    }
    TSyntaxTestStream stream(params, dir.File("m.m1v"));
    std::vector<TMPEGVideoMacroblock> records;
    TMPEGVideoPicture picture = IntraPicture(stream, records, 0);
    stream.Code(picture);
    stream.Finish();

    TParsedFile f(dir.File("m.m1v"));
    ASSERT_EQ(f.Next(), kSequenceHeader);
    // Skips every sequence header field up to and including constrained_parameters_flag.
    f.Bits(12 + 12 + 4 + 4 + 18 + 1 + 10 + 1);
    // Raster positions of the first eight entries in zig-zag order.
    const int zigzag[8] = {0, 1, 8, 16, 9, 2, 3, 10};
    ASSERT_EQ(f.Bits(1), 1u);
    std::vector<uint32_t> intra(64), nonIntra(64);
    for (auto& w : intra) w = f.Bits(8);
    ASSERT_EQ(f.Bits(1), 1u);
    for (auto& w : nonIntra) w = f.Bits(8);
    // Position 0 holds 10 in the loaded matrix, yet 8 is written.
    EXPECT_EQ(intra[0], 8u); // the intra DC weight is fixed
    for (int k = 1; k < 8; ++k) EXPECT_EQ(intra[k], uint32_t(10 + zigzag[k]));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(nonIntra[k], zigzag[k] == 5 ? 255u : uint32_t(100 + zigzag[k]));
    // The last zig-zag entry is raster position 63, so the weight loaded there comes out last.
    EXPECT_EQ(intra[63], 10u + 63);
}

TEST(SyntaxHeaders, TimeCodesClosedGOPsAndTemporalReferences) {
    TScratchDir dir;
    TStreamSetup setup;
    setup.Width = 32;
    setup.Height = 32;
    TSyntaxTestStream stream(MakeParams(setup), dir.File("g.m2v"));
    std::vector<TMPEGVideoMacroblock> records;
    // Coding order I0 P3 B1 B2 | I6 B4 B5: the second GOP is open.
    TMPEGVideoPicture i0 = IntraPicture(stream, records, 0);
    stream.Code(i0);
    // Every copy, including the B pictures after I6, predicts from I0's reconstruction.
    const auto anchor = i0.Reconstruction;
    for (auto [type, display] : {std::pair{MPEGVideoPictureType_P, 3}, std::pair{MPEGVideoPictureType_B, 1},
                                 std::pair{MPEGVideoPictureType_B, 2}}) {
        TMPEGVideoPicture p = CopyPicture(stream, records, type, display, anchor);
        stream.Code(p);
    }
    TMPEGVideoPicture i6 = IntraPicture(stream, records, 6);
    stream.Code(i6);
    for (int display : {4, 5}) {
        TMPEGVideoPicture b = CopyPicture(stream, records, MPEGVideoPictureType_B, display, anchor);
        stream.Code(b);
    }
    // A GOP after 1 h 1 min 1 s and 3 pictures at 29.97 fps (30 per second).
    stream.Writer().State().DisplayTime = (3661.0L * 30 + 3) / stream.Values().CodedFrameRate;
    // The display number is taken from the writer's picture count, so it follows on from the
    // pictures already coded.
    TMPEGVideoPicture late = IntraPicture(stream, records, stream.Writer().State().PictureCount);
    stream.Code(late);
    stream.Finish();

    TParsedFile f(dir.File("g.m2v"));
    // Finds the next GOP header, returns its 25-bit time code, stores closed_gop and checks that
    // broken_link is 0.
    auto gop = [&](uint32_t& closed) {
        EXPECT_EQ(f.SkipTo(kGroup) >= 0, true);
        const uint32_t tc = f.Bits(25);
        closed = f.Bits(1);
        EXPECT_EQ(f.Bits(1), 0u);
        return tc;
    };
    auto timeCode = [](uint32_t h, uint32_t m, uint32_t s, uint32_t p) {
        // Bit layout with drop_frame 0: hours from bit 19, minutes from 13, marker at 12, seconds
        // from 6 and pictures from 0. (1, 1, 1, 3) gives 0x83043.
        return (h << 19) | (m << 13) | (1u << 12) | (s << 6) | p;
    };
    auto temporalReference = [&]() {
        EXPECT_GE(f.SkipTo(kPicture), 0);
        return f.Bits(10);
    };
    uint32_t closed = 0;
    EXPECT_EQ(gop(closed), timeCode(0, 0, 0, 0));
    EXPECT_EQ(closed, 1u);
    // temporal_reference follows display order within the GOP, so the coding order I0 P3 B1 B2
    // reads 0, 3, 1, 2.
    for (uint32_t tr : {0u, 3u, 1u, 2u}) EXPECT_EQ(temporalReference(), tr);
    // The open GOP's time code belongs to B4, its first picture in display order.
    EXPECT_EQ(gop(closed), timeCode(0, 0, 0, 4));
    EXPECT_EQ(closed, 0u);
    // Counted from display 4: I6 is 2, B4 is 0 and B5 is 1.
    for (uint32_t tr : {2u, 0u, 1u}) EXPECT_EQ(temporalReference(), tr);
    EXPECT_EQ(gop(closed), timeCode(1, 1, 1, 3));
    // The late GOP is closed again and carries the moved time.
    EXPECT_EQ(closed, 1u);
}

TEST(SyntaxHeaders, SequenceHeaderRepeatsAtTheInterval) {
    TScratchDir dir;
    TStreamSetup setup;
    setup.Width = 16;
    setup.Height = 16;
    TMPEGVideoEncoderParams params = MakeParams(setup);
    // An interval of 2 on five one-picture GOPs puts a sequence header before the first, third and
    // fifth.
    params.GOP_SeqHeaderInterval = 2;
    TSyntaxTestStream stream(params, dir.File("s.m2v"));
    std::vector<TMPEGVideoMacroblock> records;
    for (int n = 0; n < 5; ++n) {
        TMPEGVideoPicture picture = IntraPicture(stream, records, n);
        stream.Code(picture);
    }
    stream.Finish();
    // Start codes before each GOP header: the header with two extensions and
    // two user data blocks, nothing, the header again, nothing, again.
    TParsedFile f(dir.File("s.m2v"));
    std::vector<int> headers;
    for (int n = 0; n < 5; ++n) {
        int sequenceHeaders = 0;
        // Counts the sequence headers among the start codes before the next GOP header; 0 means
        // the data ended too early.
        for (uint32_t c = f.Next(); c != kGroup; c = f.Next()) {
            ASSERT_NE(c, 0u);
            sequenceHeaders += c == kSequenceHeader;
        }
        headers.push_back(sequenceHeaders);
    }
    EXPECT_EQ(headers, (std::vector<int>{1, 0, 1, 0, 1}));
}

// 2816 lines exceed 2800, so every slice carries slice_vertical_position_extension.
TEST(SyntaxHeaders, TallPicturesExtendTheSliceRow) {
    TScratchDir dir;
    TStreamSetup setup;
    setup.Width = 16;
    setup.Height = 2816;
    TSyntaxTestStream stream(MakeParams(setup), dir.File("t.m2v"));
    std::vector<TMPEGVideoMacroblock> records;
    TMPEGVideoPicture picture = IntraPicture(stream, records, 0);
    stream.Code(picture);
    stream.Finish();
    TParsedFile f(dir.File("t.m2v"));
    ASSERT_GE(f.SkipTo(kPicture), 0);
    ASSERT_EQ(f.Next(), kExtension);
    // 176 rows. The start code holds the row modulo 128, plus 1, and the 3-bit extension holds the
    // row / 128. Row 130 gives 0x103 and 1, followed by the 5-bit quantiser.
    for (uint32_t row = 0; row < 176; ++row) {
        ASSERT_EQ(f.Next(), 0x101 + (row & 127));
        EXPECT_EQ(f.Bits(3), row >> 7);
        EXPECT_EQ(f.Bits(5), 8u);
    }
}

TEST(SyntaxHeaders, SuperVideoCDScanInformationAfterIPictures) {
    TScratchDir dir;
    TStreamSetup setup;
    setup.Width = 32;
    setup.Height = 32;
    TMPEGVideoEncoderParams params = MakeParams(setup);
    params.SuperVideoCD = true;
    params.Comment = "hello";
    TSyntaxTestStream stream(params, dir.File("v.m2v"));
    std::vector<TMPEGVideoMacroblock> records;
    TMPEGVideoPicture i0 = IntraPicture(stream, records, 0);
    stream.Code(i0);
    TMPEGVideoPicture p1 = CopyPicture(stream, records, MPEGVideoPictureType_P, 1, i0.Reconstruction);
    stream.Code(p1);
    stream.Finish();

    TParsedFile f(dir.File("v.m2v"));
    // The first user data is the nominal-rate block.
    ASSERT_GE(f.SkipTo(kUserData), 0);
    ASSERT_EQ(f.Next(), kUserData); // 0x82: CBR
    ASSERT_EQ(f.Next(), kUserData);
    // The comment is stored as its raw bytes.
    const auto comment = f.UserDataBytes();
    EXPECT_EQ(std::string(comment.begin(), comment.end()), "hello");
    ASSERT_GE(f.SkipTo(kPicture), 0);
    ASSERT_EQ(f.Next(), kExtension);
    ASSERT_EQ(f.Next(), kUserData);
    // Fourteen bytes, read up to the slice start code that follows them.
    EXPECT_EQ(f.UserDataBytes(),
              (std::vector<uint8_t>{0x10, 0x0E, 0, 0x80, 0x80, 0, 0x80, 0x80, 0, 0x80, 0x80, 0, 0x80, 0x80}));
    // The first slice starts straight after the block.
    EXPECT_EQ(f.Next(), 0x101u);
    ASSERT_GE(f.SkipTo(kPicture), 0);
    ASSERT_EQ(f.Next(), kExtension);
    EXPECT_EQ(f.Next(), 0x101u); // P pictures carry none
}

// Writes 3 bits, then stuffing and a sequence end, into memory through a bare bit writer.
TEST(SyntaxHeaders, StuffingIsWholeZeroBytesBeforeTheNextStartCode) {
    TStreamSetup setup;
    setup.Width = 16;
    setup.Height = 16;
    TMPEGVideoEncoderParams params = MakeParams(setup);
    const TMPEGVideoStreamValues values = CheckParams(params);
    TVectorStream out;
    TLargeBitStreamWriter bits(&out);
    TMPEGVideoSyntaxWriter writer(params, values, GetMPEGEncoderFuncSet(), &bits);
    bits.PutBits(0x5, 3); // '101' and five padding bits
    // The partial byte is padded to 0xA0, then a request of 100 yields 13 zero bytes, and the
    // sequence end code starts on a byte boundary.
    writer.WriteStuffing(100);
    writer.WriteSequenceEnd();
    std::vector<uint8_t> expected = {0xA0};
    expected.insert(expected.end(), 13, 0);
    for (uint8_t b : {0, 0, 1, 0xB7}) expected.push_back(b);
    EXPECT_EQ(out.Data(), expected);
}

// A row of a B picture: one macroblock, 40 left out, then a different one.
TEST(SyntaxHeaders, FortySkippedMacroblocksAreOneEscapeAndEight) {
    // One row of 45 macroblocks: 720 wide, 16 high.
    TScratchDir dir;
    TStreamSetup setup;
    setup.Width = 720;
    setup.Height = 16;
    TSyntaxTestStream stream(MakeParams(setup), dir.File("k.m2v"));
    std::vector<TMPEGVideoMacroblock> records;
    TMPEGVideoPicture i0 = IntraPicture(stream, records, 0);
    stream.Code(i0);
    TMPEGVideoPicture b = CopyPicture(stream, records, MPEGVideoPictureType_B, 1, i0.Reconstruction);
    // All forward with zero vectors and no residual, so macroblocks 1 to 40 repeat macroblock 0
    // and are left out.
    for (auto& mb : records) mb.Mode = MacroblockFlag_Forward;
    // Macroblocks 41 to 44 switch to backward. 41 starts the new run, 42 and 43 are left out, and
    // 44 is coded as the last of its row.
    for (int i = 41; i < 45; ++i) records[i].Mode = MacroblockFlag_Backward;
    // f_code 1 in both directions and both components.
    b.FCode[0][0] = b.FCode[0][1] = b.FCode[1][0] = b.FCode[1][1] = 1;
    const auto result = stream.Code(b);
    stream.Finish();
    EXPECT_EQ(result.SkippedMacroblocks, 40 + 2);
    for (int i = 1; i <= 40; ++i) EXPECT_TRUE(records[i].Skipped);
    EXPECT_FALSE(records[41].Skipped);
    EXPECT_FALSE(records[44].Skipped); // the last of a row is always coded

    TParsedFile f(dir.File("k.m2v"));
    ASSERT_GE(f.SkipTo(kPicture), 0);
    // The second picture header is the B picture's.
    ASSERT_GE(f.SkipTo(kPicture), 0);
    ASSERT_EQ(f.Next(), kExtension);
    ASSERT_EQ(f.Next(), 0x101u);
    // Skips quantiser_scale_code and extra_bit_slice.
    f.Bits(6);                        // quantiser and extra bit
    EXPECT_EQ(f.Bits(1), 1u);         // increment 1
    EXPECT_EQ(f.Bits(4), 0b0010u);    // forward, not coded
    EXPECT_EQ(f.Bits(2), 0b11u);      // both vector components unchanged
    // macroblock_escape adds 33, so the increment of 41 up to macroblock 41 is written as the
    // escape plus 8.
    EXPECT_EQ(f.Bits(11), 0x008u);    // macroblock_escape
    EXPECT_EQ(f.Bits(7), 0b0000111u); // and 8
    EXPECT_EQ(f.Bits(3), 0b010u);     // backward, not coded
    EXPECT_EQ(f.Bits(2), 0b11u);
}

TEST(SyntaxHeaders, QuantiserChangesOnlyWithCoefficientsToScale) {
    TScratchDir dir;
    TStreamSetup setup;
    setup.Width = 64;
    setup.Height = 16;
    TSyntaxTestStream stream(MakeParams(setup), dir.File("q.m2v"));
    std::vector<TMPEGVideoMacroblock> records;
    TMPEGVideoPicture picture = IntraPicture(stream, records, 0);
    // Macroblocks 1 and 2 are flat blocks of one value each: DC only.
    uint8_t* y = picture.Source.Y();
    // Luma columns 16 to 47 are macroblocks 1 and 2.
    for (int row = 0; row < 16; ++row)
        for (int col = 16; col < 48; ++col) y[row * 64 + col] = 90;
    for (int plane = 0; plane < 2; ++plane) {
        uint8_t* c = plane ? picture.Source.Cr() : picture.Source.Cb();
        // 4:2:0 chroma is half size: columns 8 to 23 of the 32-wide planes cover the same two
        // macroblocks.
        for (int row = 0; row < 8; ++row)
            for (int col = 8; col < 24; ++col) c[row * 32 + col] = 140;
    }
    // Macroblocks 1 and 2 ask for 9 and 12 but carry DC only, so no change is written and code 4
    // stays in force. Macroblock 3 has coefficients, so its 12 is written with the Quant flag.
    const int32_t codes[4] = {4, 9, 12, 12};
    stream.Code(picture, true, [&](int32_t index, int64_t) { return codes[index]; });
    stream.Finish();
    EXPECT_EQ(records[1].CodedFlags, MacroblockFlag_Intra);
    EXPECT_EQ(records[1].QuantiserScaleCode, 4); // the code in force stays
    EXPECT_EQ(records[2].CodedFlags, MacroblockFlag_Intra);
    EXPECT_EQ(records[3].CodedFlags, MacroblockFlag_Intra | MacroblockFlag_Quant);
    EXPECT_EQ(records[3].QuantiserScaleCode, 12);
    ExpectDecodesTo(dir.File("q.m2v"), {ToPlanarFrame(picture.Reconstruction, 64, 16)}, 1);
}

// The two MPEG-1 escape forms and the MPEG-2 one, bit for bit.
TEST(SyntaxHeaders, EscapeForms) {
    struct TCase {
        bool MPEG2;
        int Run, Level;
        uint32_t Bits;
        int Length;
    };
    // MPEG-1 writes the 6-bit escape, a 6-bit run and an 8-bit level, 20 bits in all. Beyond ±127
    // the 8-bit field holds 0x00 or 0x80 and the low byte follows, 28 bits in all. MPEG-2 writes
    // the escape, the run and a 12-bit two's-complement level, 24 bits in all; -2047 becomes
    // 0x801.
    const TCase cases[] = {
        {false, 0, 127, (1u << 14) | 0x7F, 20},
        {false, 3, -127, (1u << 14) | (3u << 8) | 0x81, 20},
        {false, 0, 128, (1u << 22) | (0x00 << 8) | 0x80, 28},
        {false, 0, -128, (1u << 22) | (0x80 << 8) | 0x80, 28},
        {false, 63, 255, (1u << 22) | (63u << 16) | (0x00 << 8) | 0xFF, 28},
        {false, 2, -255, (1u << 22) | (2u << 16) | (0x80 << 8) | 0x01, 28},
        {true, 0, 41, (1u << 18) | 41, 24},
        {true, 32, 1, (1u << 18) | (32u << 12) | 1, 24},
        {true, 5, -2047, (1u << 18) | (5u << 12) | 0x801, 24},
    };
    for (const auto& c : cases) {
        TVectorStream out;
        {
            // The writer's scope ends before the bytes are read back, so everything flushed has
            // reached out.
            TLargeBitStreamWriter w(&out);
            // Table zero is passed, and every case here is expected to come out as an escape.
            if (c.MPEG2)
                videosyntax::PutRunLevel<true>(w, DCTCoefficientLookupZero, c.Run, c.Level);
            else
                videosyntax::PutRunLevel<false>(w, DCTCoefficientLookupZero, c.Run, c.Level);
            // BitCount is checked before FlushBits pads the output to a byte.
            EXPECT_EQ(w.BitCount(), c.Length) << c.Run << "/" << c.Level;
            w.FlushBits();
        }
        TVectorStream in(out.Data());
        TLargeBitStreamReader r(in);
        EXPECT_EQ(r.GetBits(c.Length), c.Bits) << c.Run << "/" << c.Level;
    }
}

} // namespace

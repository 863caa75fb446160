// SSE2 kernel table: the portable table with the SSE2 kernels in place,
// including the float quantisation family.
#include "MPEGEncoder/dsp/Kernels_sse2.h"

namespace larkeen {

// Starts from the portable table and overrides only the entries given SSE2 kernels, so any entry
// not assigned here keeps its portable kernel, and the AVX2 table builds on this one in the same
// way.
TMPEGEncoderFuncSet GetFuncSet_SSE2() {
    using namespace sse2;
    TMPEGEncoderFuncSet s = GetFuncSet_Normal();

    // Phases 0 to 3 are full-pel, vertical half, horizontal half and both, for 16 and 8 rows; the
    // 48-wide form and the packed form are separate kernels.
    s.Sad16x16 = Sad16<16, 0>;
    s.Sad16x16HalfV = Sad16<16, 1>;
    s.Sad16x16HalfH = Sad16<16, 2>;
    s.Sad16x16HalfHV = Sad16<16, 3>;
    s.Sad16x8 = Sad16<8, 0>;
    s.Sad16x8HalfV = Sad16<8, 1>;
    s.Sad16x8HalfH = Sad16<8, 2>;
    s.Sad16x8HalfHV = Sad16<8, 3>;
    s.Sad48x16 = Sad48x16;
    s.Sad16x16Packed = Sad16x16Packed;

    // These take 16-bit samples with a stride counted in bytes, not elements, for blocks of 4x4,
    // 8x8 and 12x4.
    s.Ssd16bit4x4 = Ssd16bit4x4;
    s.Ssd16bit8x8 = Ssd16bit8x8;
    s.Ssd16bit12x4 = Ssd16bit12x4;
    // Ssd16x16Packed stays portable: compilers vectorise that loop as well as by hand.

    s.Sum4x4 = Sum4x4;
    // Sum4x2 covers two rows of four bytes, so its result is at most 2040.
    s.Sum4x2 = Sum4x2;
    s.SumRGB4x4 = SumRGB4x4;

    // Predict<Width, Phase, Into> fills the copy and average entries: Width 16 or 8, Phase as for
    // the SAD kernels, and Into true averages the sample into what dst already holds.
    s.Copy16 = Predict<16, 0, false>;
    s.AvgV16 = Predict<16, 1, false>;
    s.AvgH16 = Predict<16, 2, false>;
    s.AvgHV16 = Predict<16, 3, false>;
    s.Copy8 = Predict<8, 0, false>;
    s.AvgV8 = Predict<8, 1, false>;
    s.AvgH8 = Predict<8, 2, false>;
    s.AvgHV8 = Predict<8, 3, false>;
    s.AvgInto16 = Predict<16, 0, true>;
    s.AvgIntoV16 = Predict<16, 1, true>;
    s.AvgIntoH16 = Predict<16, 2, true>;
    s.AvgIntoHV16 = Predict<16, 3, true>;
    s.AvgInto8 = Predict<8, 0, true>;
    s.AvgIntoV8 = Predict<8, 1, true>;
    s.AvgIntoH8 = Predict<8, 2, true>;
    s.AvgIntoHV8 = Predict<8, 3, true>;

    // PackMacroblock and PackField produce the packed references that Sad16x16Packed and
    // DiffStatsPacked16/32 read.
    s.PackMacroblock = PackMacroblock;
    s.PackField = PackField;
    s.AverageBlocks = AverageBlocks;

    s.BlockVariance = BlockVariance;
    s.DiffStats = DiffStats;
    s.DiffStatsPacked16 = DiffStatsPacked16;
    s.DiffStatsPacked32 = DiffStatsPacked32;

    // The integer family takes int32 divisor and rounding tables, and the float family takes float
    // tables; both sets are replaced together.
    s.MinQuantizer = MinQuantizer;
    s.QuantizeIntra = QuantizeIntra;
    s.QuantizeNonIntra = QuantizeNonIntra;
    s.DequantIntra1 = DequantIntra1;
    s.DequantIntra2 = DequantIntra2;
    s.DequantNonIntra1 = DequantNonIntra1;
    s.DequantNonIntra2 = DequantNonIntra2;
    s.MinQuantizerFloat = MinQuantizerFloat;
    s.QuantizeFloat = QuantizeFloat;
    s.DequantIntra1Float = DequantIntra1Float;
    s.DequantIntra2Float = DequantIntra2Float;
    s.DequantNonIntra1Float = DequantNonIntra1Float;
    s.DequantNonIntra2Float = DequantNonIntra2Float;

    s.LoadBlock = LoadBlock;
    s.DiffBlock = DiffBlock;
    s.StoreBlock = StoreBlock;
    s.FillBlock = FillBlock;
    s.AddBlock = AddBlock;
    s.AddConstBlock = AddConstBlock;

    s.ForwardDCTInt = ForwardDCTInt;
    s.InverseDCT = InverseDCT;
    s.PictureDifference = PictureDifference;

    // RGBToYUV/YUVToRGB take bytes per pixel (3 or 4) and then chroma rows (2 for 4:2:0, 1 for
    // 4:2:2).
    s.RGB24ToYUV420 = RGBToYUV<3, 2>;
    s.RGB24ToYUV422 = RGBToYUV<3, 1>;
    s.YUV420ToRGB24 = YUVToRGB<3, 2>;
    s.YUV422ToRGB24 = YUVToRGB<3, 1>;
    s.RGB32ToYUV420 = RGBToYUV<4, 2>;
    s.RGB32ToYUV422 = RGBToYUV<4, 1>;
    s.YUV420ToRGB32 = YUVToRGB<4, 2>;
    s.YUV422ToRGB32 = YUVToRGB<4, 1>;
    // PackedToYUV/YUVToPacked take the luma byte offset first: 1 for UYVY, 0 for YUY2.
    s.UYVYToYUV420 = PackedToYUV<1, 2>;
    s.UYVYToYUV422 = PackedToYUV<1, 1>;
    s.YUV420ToUYVY = YUVToPacked<1, 2>;
    s.YUV422ToUYVY = YUVToPacked<1, 1>;
    s.YUY2ToYUV420 = PackedToYUV<0, 2>;
    s.YUY2ToYUV422 = PackedToYUV<0, 1>;
    s.YUV420ToYUY2 = YUVToPacked<0, 2>;
    s.YUV422ToYUY2 = YUVToPacked<0, 1>;
    return s;
}

} // namespace larkeen

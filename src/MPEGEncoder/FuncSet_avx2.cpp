// AVX2 kernel table: the SSE2 table with 256-bit kernels where they pay.
#include "MPEGEncoder/FuncSet_AVX2.h"

namespace larkeen {

TMPEGEncoderFuncSet GetFuncSet_AVX2() {
    using namespace avx2;
    // Starts from the SSE2 table, so any entry not replaced below keeps whatever GetFuncSet_SSE2
    // set.
    TMPEGEncoderFuncSet s = GetFuncSet_SSE2();
    s.EndSimd = EndSimd;

    // The second template argument picks the half-pel interpolation the field names pair with it:
    // 0 full-pel, 1 vertical, 2 horizontal, 3 both. The first is the block height, 16 or 8.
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
    s.Ssd16x16Packed = Ssd16x16Packed;

    // Predict16 takes the same interpolation selector; its bool chooses averaging into the
    // destination (the AvgInto entries) over plain writing.
    s.Copy16 = Predict16<0, false>;
    s.AvgV16 = Predict16<1, false>;
    s.AvgH16 = Predict16<2, false>;
    s.AvgHV16 = Predict16<3, false>;
    s.AvgInto16 = Predict16<0, true>;
    s.AvgIntoV16 = Predict16<1, true>;
    s.AvgIntoH16 = Predict16<2, true>;
    s.AvgIntoHV16 = Predict16<3, true>;
    s.AverageBlocks = AverageBlocks;

    s.MinQuantizer = MinQuantizer;
    s.QuantizeIntra = QuantizeIntra;
    s.QuantizeNonIntra = QuantizeNonIntra;
    s.DequantIntra1 = DequantIntra1;
    s.DequantIntra2 = DequantIntra2;
    s.DequantNonIntra1 = DequantNonIntra1;
    s.DequantNonIntra2 = DequantNonIntra2;

    s.ForwardDCTInt = ForwardDCTInt;
    s.InverseDCT = InverseDCT;

    // The first argument is bytes per pixel, 3 for RGB24 and 4 for RGB32; the second is 2 for the
    // 4:2:0 entries and 1 for the 4:2:2 ones.
    s.RGB24ToYUV420 = RGBToYUV<3, 2>;
    s.RGB24ToYUV422 = RGBToYUV<3, 1>;
    s.YUV420ToRGB24 = YUVToRGB<3, 2>;
    s.YUV422ToRGB24 = YUVToRGB<3, 1>;
    s.RGB32ToYUV420 = RGBToYUV<4, 2>;
    s.RGB32ToYUV422 = RGBToYUV<4, 1>;
    s.YUV420ToRGB32 = YUVToRGB<4, 2>;
    s.YUV422ToRGB32 = YUVToRGB<4, 1>;
    return s;
}

} // namespace larkeen

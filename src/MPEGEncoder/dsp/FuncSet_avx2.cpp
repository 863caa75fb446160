// AVX2 kernel table: the SSE2 table with 256-bit kernels where they pay.
#include "MPEGEncoder/dsp/Kernels_avx2.h"

namespace larkeen {

TMPEGEncoderFuncSet GetFuncSet_AVX2() {
    using namespace avx2;
    TMPEGEncoderFuncSet s = GetFuncSet_SSE2();
    s.EndSimd = EndSimd;

    // The full-pel 16x16 form halves the psadbw count with two-row registers
    // (a little faster, and its four-position form pays clearly); the other
    // full-pel and vertical forms only move data and keep their 128-bit
    // versions (two-row registers cost more to assemble than they save).
    s.Sad16x16 = Sad16<16, 0>;
    s.Sad16x16HalfH = Sad16<16, 2>;
    s.Sad16x16HalfHV = Sad16<16, 3>;
    s.Sad16x8HalfH = Sad16<8, 2>;
    s.Sad16x8HalfHV = Sad16<8, 3>;
    s.Sad48x16 = Sad48x16;
    s.Sad16x16Packed = Sad16x16Packed;
    s.Ssd16x16Packed = Ssd16x16Packed;

    s.AvgH16 = Predict16<2, false>;
    s.AvgHV16 = Predict16<3, false>;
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
    s.MinQuantizerFloat = MinQuantizerFloat;
    s.QuantizeFloat = QuantizeFloat;
    s.DequantIntra1Float = DequantIntra1Float;
    s.DequantIntra2Float = DequantIntra2Float;
    s.DequantNonIntra1Float = DequantNonIntra1Float;
    s.DequantNonIntra2Float = DequantNonIntra2Float;

    s.ForwardDCTInt = ForwardDCTInt;
    s.InverseDCT = InverseDCT;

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

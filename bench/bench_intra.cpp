// Intra coding speed of the video syntax writer: a 720x480 MPEG-2 4:2:0
// picture with texture, every macroblock intra at quantiser_scale_code 16,
// reconstructed as a reference would be, into a counting-only bit writer.
// Range argument: 0 the kernel set the processor gets, 1 the portable set.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "MPEGEncoder/video/Syntax.h"

using namespace larkeen;

namespace {

// Each plane mixes a sine pattern, a slight diagonal ramp, a ±40 checkerboard of 24-pixel squares
// and noise from the top 4 bits minus 8 (-8..7). Chroma uses scale 2, so its sine varies twice as
// fast per sample. The generator state is shared through the capture, so Cb and Cr get different
// noise.
void Paint(TMPEGVideoEncoder_YUVImage& image) {
    uint32_t noise = 12345;
    auto plane = [&](uint8_t* p, int w, int h, double scale) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                noise = noise * 1664525u + 1013904223u;
                double v = 128 + 50 * std::sin(x * scale * 0.09 + y * scale * 0.05) + 0.1 * (x - y) +
                           (((x / 24) ^ (y / 24)) & 1 ? 40 : -40) + int(noise >> 28) - 8;
                // Clamps to 0..255 before narrowing, since the sum can reach about 128 ± 98 plus
                // the ramp.
                p[y * w + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    };
    plane(image.Y(), image.Width(), image.Height(), 1);
    plane(image.Cb(), image.ChromaWidth(), image.ChromaHeight(), 2);
    plane(image.Cr(), image.ChromaWidth(), image.ChromaHeight(), 2);
}

void BM_IntraPicture(benchmark::State& state) {
    TMPEGVideoEncoderParams params;
    params.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    params.Width = 720;
    params.Height = 480;
    params.AspectRatio = 2;
    params.BitRate = 8000000;
    params.CheckProfile_and_Level = false;
    const TMPEGVideoStreamValues values = CheckParams(params);
    // Range 0 takes the kernel set chosen for this processor; 1 takes GetFuncSet_Normal.
    const TMPEGEncoderFuncSet funcs = state.range(0) == 0 ? GetMPEGEncoderFuncSet() : GetFuncSet_Normal();
    TLargeBitStreamWriter counter;
    TMPEGVideoSyntaxWriter writer(params, values, funcs, &counter);

    const TYUVImageFormat& format = writer.State().PictureFormat;
    std::vector<TMPEGVideoMacroblock> records(size_t(writer.State().MBWidth) * writer.State().MBHeight);
    // Every macroblock record carries quantiser_scale_code 16 before the picture takes a copy of
    // the records.
    for (auto& mb : records) mb.QuantiserScaleCode = 16;
    TMPEGVideoPicture picture;
    picture.Source = TMPEGVideoEncoder_YUVImage(format);
    picture.Reconstruction = TMPEGVideoEncoder_YUVImage(format);
    Paint(picture.Source);
    picture.Macroblocks = records;

    int64_t bits = 0;
    for (auto _ : state) {
        // The bits of each picture are summed into a per-picture average; FoldBitCount is called
        // once per pass on the counting writer.
        bits += writer.EncodePictureData(picture).Bits;
        counter.FoldBitCount();
    }
    // Items are macroblocks: MBWidth * MBHeight records per picture.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(records.size()));
    state.counters["bits/picture"] = double(bits) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_IntraPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The ghost, edge and noise filters and the colour machine on a 720x480
// picture, in frames per second, beside a plain byte look-up table over the
// same picture (the least any colour correction can cost). The noise kernels
// run with the portable code (isa 0) and with the best this processor has.
#include <benchmark/benchmark.h>

#include <random>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "filter/engine/ColorCorrectionMachine.h"
#include "filter/noise/GhostFilters.h"
#include "filter/noise/NoiseReduction.h"

using namespace larkeen;

namespace {

constexpr int32_t kWidth = 720, kHeight = 480;

// A diagonal ramp (pixel index + row) / 4 plus random 0..11 added to each byte; the seed picks the
// noise. Example: pixel 100 on row 20 starts from 30.
TDIB Picture(uint32_t seed) {
    TDIB image(kWidth, kHeight);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = image.ScanLine(y);
        for (int32_t i = 0; i < kWidth * 3; ++i) row[i] = uint8_t((i / 3 + y) / 4 + rng() % 12);
    }
    return image;
}

void Fps(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The table inverts every byte. It works in place, so successive passes flip the picture back and
// forth.
void BM_PlainTableLookup(benchmark::State& state) {
    TDIB image = Picture(1);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; ++y) {
            uint8_t* row = image.ScanLine(y);
            for (int32_t i = 0; i < kWidth * 3; ++i) row[i] = table[row[i]];
        }
        benchmark::DoNotOptimize(image.ScanLine(0));
    }
    Fps(state);
}
BENCHMARK(BM_PlainTableLookup);

// The fourth and fifth parameters are always 1 here.
TVideoFilter_ColorCorrectionEntry Entry(uint8_t space, uint8_t method, long double p1, long double p2,
                                        long double p3) {
    TVideoFilter_ColorCorrectionEntry e;
    e.ColorSpace = space;
    e.Method = method;
    e.Params = {p1, p2, p3, 1, 1};
    return e;
}

// 0: one gamma entry; 1: five entries over RGB and YUV (brightness, contrast,
// gamma, chroma, hue); 2: the same five with the YUV entries first.
void BM_ColorMachine(benchmark::State& state) {
    constexpr uint8_t kRGB = VideoFilter_ColorCorrection_ColorSpace_RGB;
    constexpr uint8_t kYUV = VideoFilter_ColorCorrection_ColorSpace_YUV;
    TColorCorrectionMachine machine;
    const auto gamma = Entry(kRGB, VideoFilter_ColorCorrection_Method_Gamma, 1.3L, 1.3L, 1.3L);
    const auto brightness = Entry(kRGB, VideoFilter_ColorCorrection_Method_Brightness, 1.05L, 1.05L, 1.05L);
    const auto contrast = Entry(kRGB, VideoFilter_ColorCorrection_Method_Contrast, 1.2L, 1.2L, 1.2L);
    const auto chroma = Entry(kYUV, VideoFilter_ColorCorrection_Method_Contrast, 1, 1.3L, 1.2L);
    const auto hue = Entry(kYUV, VideoFilter_ColorCorrection_Method_Hue, 1.05L, 1, 1);
    // The range argument picks one of the three step lists described above.
    switch (state.range(0)) {
    case 0:
        machine.AddStep(gamma);
        break;
    case 1:
        for (const auto& e : {brightness, contrast, gamma, chroma, hue}) machine.AddStep(e);
        break;
    default:
        for (const auto& e : {chroma, hue, brightness, contrast, gamma}) machine.AddStep(e);
        break;
    }
    // Compile runs once, after all AddStep calls and before any Run.
    machine.Compile();
    const TDIB source = Picture(2);
    TDIB image = source.Clone();
    for (auto _ : state) {
        // Works in place on the same image, so each pass starts from the previous pass's output.
        machine.Run(image, nullptr, nullptr, false, 0, nullptr);
        benchmark::DoNotOptimize(image.ScanLine(0));
    }
    Fps(state);
}
BENCHMARK(BM_ColorMachine)->Arg(0)->Arg(1)->Arg(2);

void BM_GhostLuminance(benchmark::State& state) {
    TDIB image = Picture(3);
    // Filters the same picture in place; the sign of the last argument follows the parity of
    // state.iterations().
    for (auto _ : state) GhostLuminance(image, 17, (state.iterations() & 1) ? 40 : -40);
    Fps(state);
}
BENCHMARK(BM_GhostLuminance);

void BM_GhostEdge(benchmark::State& state) {
    TDIB image = Picture(4);
    for (auto _ : state) GhostEdge(image, -23, (state.iterations() & 1) ? 40 : -40);
    Fps(state);
}
BENCHMARK(BM_GhostEdge);

void BM_EdgeEnhancement(benchmark::State& state) {
    TDIB image = Picture(5);
    for (auto _ : state) {
        GhostEdge(image, 1, 30);
        EdgeVertical(image, 30, false);
    }
    Fps(state);
}
BENCHMARK(BM_EdgeEnhancement);

// range, isa (0 = portable, 1 = best)
void BM_SpatialNoiseReduction(benchmark::State& state) {
    const TDIB source = Picture(6);
    TDIB target;
    // isa 1 passes every kernel ISA that EnabledKernelIsa reports; isa 0 passes 0, which selects
    // the portable kernels.
    const TNoiseKernels kernels = NoiseKernelsFor(state.range(1) ? KernelIsa_All & EnabledKernelIsa() : 0);
    TFilterRunContext run;
    // range(0), the first value of each Args pair (1 or 4), goes to the filter as its range
    // argument.
    for (auto _ : state) SpatialNoiseReduction(target, &source, 20, int32_t(state.range(0)), run, kernels);
    Fps(state);
}
BENCHMARK(BM_SpatialNoiseReduction)->Args({1, 0})->Args({1, 1})->Args({4, 0})->Args({4, 1});

// afterimage removal 0/1
void BM_TemporalNoiseReduction(benchmark::State& state) {
    const TDIB previous = Picture(7), current = Picture(8), next = Picture(9);
    TDIB target;
    TFilterRunContext run;
    for (auto _ : state)
        TemporalNoiseReduction(target, current, &previous, state.range(0) != 0, 20, &next, run);
    Fps(state);
}
BENCHMARK(BM_TemporalNoiseReduction)->Arg(0)->Arg(1);

} // namespace

// Fitting source pictures into a 720x480 frame ("Fit to frame") with each
// kernel path: plain, SSE2 and AVX2 (when the processor has it). Mpixel/s
// counts output pixels.
#include <benchmark/benchmark.h>

#include <random>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "app/job/ImageArrange.h"

using namespace larkeen;

namespace {

TDIB RandomPicture(int32_t width, int32_t height) {
    TDIB image(width, height);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image.ScanLine(y);
        for (int32_t i = 0; i < width * 3; ++i) row[i] = uint8_t((i / 3 + y) / 2 + rng() % 32);
    }
    return image;
}

void BM_FitToFrame(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const auto path = static_cast<TResizeKernelPath>(state.range(2));
    if (path > BestResizeKernelPath()) {
        state.SkipWithError("kernel path not available on this processor");
        return;
    }
    // The option bits choose the path, as they do for every kernel family.
    const uint32_t before = EnabledCPUFeatures();
    const uint32_t kBitsForPath[] = {0, CPUFeature_MMX, AvailableCPUFeatures()};
    SetRequestedCPUFeatures(kBitsForPath[state.range(2)]);
    TMPEGEncodeJob_Source_Video source;
    source.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_FullScreen;
    const TArrangeTarget target{720, 480, 2, true};
    TDIB image = RandomPicture(width, height), out;
    for (auto _ : state) {
        ClipAndArrangeFrame(image, false, source, target, out);
        benchmark::DoNotOptimize(out.ConstBits());
    }
    SetRequestedCPUFeatures(before);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(state.iterations()) * 720 * 480 / 1e6, benchmark::Counter::kIsRate);
    static const char* names[] = {"Scalar", "SSE2", "AVX2"};
    state.SetLabel(names[state.range(2)]);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (auto size : {std::pair{720, 576}, std::pair{1920, 1080}, std::pair{352, 240}})
        for (int path = 0; path < 3; ++path) b->Args({size.first, size.second, path});
    b->ArgNames({"w", "h", "path"})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_FitToFrame)->Apply(Sizes);

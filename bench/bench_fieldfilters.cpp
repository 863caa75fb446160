// The deinterlace types, the field reader's 2x-rate and telecine pictures,
// the inverse-telecine measures and the scene-change measure on 720x480
// pictures: frames per second with the portable kernels and with the ones
// the processor options choose.
#include <benchmark/benchmark.h>

#include <random>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "filter/deinterlace/Deinterlace.h"
#include "filter/deinterlace/FieldReader.h"
#include "filter/scene/SceneMeasure.h"
#include "filter/telecine/TelecineMeasure.h"

using namespace larkeen;

namespace {

constexpr int32_t kW = 720, kH = 480;

// Textured pictures with an edge moving 4 pixels a frame, rows of the two
// fields taken 2 pixels apart (so the motion combs).
TDIB Picture(int frame) {
    TDIB image(kW, kH);
    std::mt19937 rng(uint32_t(7 + frame));
    for (int32_t y = 0; y < kH; ++y) {
        uint8_t* row = image.ScanLine(y);
        const int32_t edge = 200 + 4 * frame + 2 * (y & 1);
        for (int32_t x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = uint8_t((x < edge ? 40 : 180) + (x + y) / 8 % 32 + rng() % 8);
    }
    return image;
}

struct TPictures {
    TDIB Previous = Picture(0), Current = Picture(1), Next = Picture(2);
};
const TPictures& Pictures() {
    static const TPictures p;
    return p;
}

const TFieldRowKernels& Kernels(int64_t vector) {
    return vector ? FieldRowKernels() : PortableFieldRowKernels();
}

void Fps(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Deinterlace(benchmark::State& state) {
    const auto type = uint8_t(state.range(0));
    const TFieldRowKernels& k = Kernels(state.range(1));
    const TPictures& p = Pictures();
    for (auto _ : state) {
        TDIB image = p.Current; // shares until the filter writes
        DeinterlaceFrame(type, image, &p.Previous, &p.Next, true, k);
        benchmark::DoNotOptimize(image.ConstBits());
    }
    Fps(state);
    state.SetLabel(k.Name);
}
BENCHMARK(BM_Deinterlace)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_FieldPosition(benchmark::State& state) {
    const auto type = uint8_t(state.range(0));
    const TPictures& p = Pictures();
    const TDIB frames[3] = {p.Previous, p.Current, p.Next};
    auto fetch = [&](int64_t n, TDIB& image) {
        image = frames[n];
        return true;
    };
    TVideoFilter filter;
    int64_t position = 2;
    for (auto _ : state) {
        TDIB image;
        ReadFieldPosition(fetch, 3, filter, type, image, position, true);
        position = position == 2 ? 3 : 2; // a whole frame and a woven one in turn
        benchmark::DoNotOptimize(image.ConstBits());
    }
    Fps(state);
}
BENCHMARK(BM_FieldPosition)->DenseRange(11, 16)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SceneMeasure(benchmark::State& state) {
    const TFieldRowKernels& k = Kernels(state.range(0));
    const TPictures& p = Pictures();
    int32_t area = 0;
    for (auto _ : state) benchmark::DoNotOptimize(SceneMeasure(p.Current, p.Next, area, k));
    Fps(state);
    state.SetLabel(k.Name);
}
BENCHMARK(BM_SceneMeasure)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One field position of the telecine analysis: comb energy and field difference.
void BM_TelecineMeasure(benchmark::State& state) {
    const TFieldRowKernels& k = Kernels(state.range(0));
    const TPictures& p = Pictures();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CombEnergy(p.Current, k));
        benchmark::DoNotOptimize(FieldDifference(p.Previous, p.Current, 1, k));
    }
    Fps(state);
    state.SetLabel(k.Name);
}
BENCHMARK(BM_TelecineMeasure)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

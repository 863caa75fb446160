// Speed of the kernels of every family for every processor variant this
// machine runs (the variants test_kernels checks), named "<kernel>/<variant>"
// so the ratios can be read off directly.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MPEGEncoder/audio/Filterbank.h"
#include "MPEGEncoder/audio/Psyc.h"
#include "MPEGEncoder/audio/PsycKernels.h"
#include "MPEGEncoder/dsp/ColorTables.h"
#include "MPEGEncoder/dsp/FuncSet.h"
#include "MPEGEncoder/dsp/QuantTables.h"
#include "MPEGEncoder/dsp/SadBatch.h"
#include "filter/resize/ResizeImage.h"

using namespace larkeen;

namespace {

// The stride equals the width, so rows are packed without padding.
constexpr int Width = 720, Height = 576;
constexpr ptrdiff_t Stride = Width;

// Built once and shared. Ref is Cur plus 0..8 per pixel, so block differences stay small, as
// between neighbouring frames.
struct TData {
    std::vector<uint8_t> Cur, Ref, RGB;
    // Macroblock positions to cycle through, as a motion search visits them.
    std::vector<std::pair<int, int>> Positions;
    std::vector<std::array<int16_t, 64>> Pixels, Coefs, Levels;
    std::unique_ptr<TQuantizerTables> Quant = std::make_unique<TQuantizerTables>();

    TData() : Cur(Width * Height), Ref(Width * Height), RGB(Width * Height * 3) {
        std::mt19937 rng(11);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const uint8_t v = uint8_t((x * 3 + y * 5) / 7 + rng() % 24);
                Cur[y * Stride + x] = v;
                Ref[y * Stride + x] = uint8_t(v + rng() % 9);
            }
        for (auto& b : RGB) b = uint8_t(rng());
        // 1024 seeded positions with x below Width - 17 and y below Height - 17.
        for (int i = 0; i < 1024; ++i)
            Positions.push_back({int(rng() % (Width - 17)), int(rng() % (Height - 17))});
        // The prepared blocks are made with GetFuncSet_Normal, so every variant is timed on the
        // same inputs.
        TMPEGEncoderFuncSet n = GetFuncSet_Normal();
        TQuantizerSettings s;
        s.MPEG2 = true;
        std::memset(s.IntraMatrix, 16, 64);
        std::memset(s.NonIntraMatrix, 16, 64);
        BuildQuantizerTables(*Quant, s);
        // Each of the first 256 positions feeds a chain: the difference from Ref one pixel to the
        // right gives Pixels, its forward DCT gives Coefs, and quantising that gives Levels. Each
        // stage's output is kept as the input for the kernels that consume it.
        for (int i = 0; i < 256; ++i) {
            const auto [x, y] = Positions[i];
            alignas(32) int16_t b[64];
            n.DiffBlock(b, &Cur[y * Stride + x], Stride, &Ref[y * Stride + x + 1], Stride);
            std::array<int16_t, 64> p;
            std::memcpy(p.data(), b, sizeof b);
            Pixels.push_back(p);
            n.ForwardDCTInt(b);
            std::memcpy(p.data(), b, sizeof b);
            Coefs.push_back(p);
            n.QuantizeNonIntra(b, Quant->NonIntraDiv[3], Quant->NonIntraRound);
            std::memcpy(p.data(), b, sizeof b);
            Levels.push_back(p);
        }
    }
};

// A function-local static, built on first use and shared by every benchmark. Each benchmark calls
// it before its timed loop, so construction is not timed.
const TData& Data() {
    static const TData data;
    return data;
}

// The pointer to member picks which SAD kernel of the set is timed. i & 1023 cycles through the
// 1024 positions, and the reference sits 3 pixels to the right.
void Sad(benchmark::State& state, TMPEGEncoderFuncSet set, TSadFunc TMPEGEncoderFuncSet::*fn) {
    const TData& d = Data();
    size_t i = 0;
    for (auto _ : state) {
        const auto [x, y] = d.Positions[i++ & 1023];
        benchmark::DoNotOptimize((set.*fn)(&d.Cur[y * Stride + x], &d.Ref[y * Stride + x + 3], Stride));
    }
    state.SetItemsProcessed(state.iterations());
}

// Four positions a step apart along a row, as a search walks a spiral ring:
// per call, so the figures compare with four Sad16x16 calls.
// rows 8: field blocks (every second row), as the predictive field search measures them.
void SadBatch(benchmark::State& state, TMPEGEncoderFuncSet set, uint32_t isa, int rows) {
    // Rows 16 pairs the 16x16 single and four-way kernels; rows 8 pairs the 16x8 ones.
    const TData& d = Data();
    const TSad16x16Batch batch(rows == 16 ? set.Sad16x16 : set.Sad16x8,
                               rows == 16 ? Sad16x16x4For(isa) : Sad16x8x4For(isa));
    // Rows 8 step two picture rows, so a block covers every second row, as in field blocks.
    const ptrdiff_t step = rows == 16 ? Stride : 2 * Stride;
    alignas(16) int32_t sads[4];
    size_t i = 0;
    for (auto _ : state) {
        const auto [x, y] = d.Positions[i++ & 1023];
        const uint8_t* r = &d.Ref[y * Stride + x];
        const uint8_t* refs[4] = {r, r + 1, r + 2, r + Stride};
        // One batch call for four references; items count 4 per call, matching SadFour.
        batch(&d.Cur[y * Stride + x], refs, 4, step, sads);
        benchmark::DoNotOptimize(sads);
    }
    state.SetItemsProcessed(4 * state.iterations());
}

// The same four references as SadBatch, each through a separate Sad16x16 call.
void SadFour(benchmark::State& state, TMPEGEncoderFuncSet set) {
    const TData& d = Data();
    size_t i = 0;
    for (auto _ : state) {
        const auto [x, y] = d.Positions[i++ & 1023];
        const uint8_t* r = &d.Ref[y * Stride + x];
        const uint8_t* c = &d.Cur[y * Stride + x];
        benchmark::DoNotOptimize(set.Sad16x16(c, r, Stride));
        benchmark::DoNotOptimize(set.Sad16x16(c, r + 1, Stride));
        benchmark::DoNotOptimize(set.Sad16x16(c, r + 2, Stride));
        benchmark::DoNotOptimize(set.Sad16x16(c, r + Stride, Stride));
    }
    state.SetItemsProcessed(4 * state.iterations());
}

void Pred(benchmark::State& state, TMPEGEncoderFuncSet set, TPredFunc TMPEGEncoderFuncSet::*fn) {
    const TData& d = Data();
    alignas(32) uint8_t dst[256];
    // Set once to 100, so kernels that average into dst always read defined bytes.
    std::memset(dst, 100, sizeof dst);
    size_t i = 0;
    for (auto _ : state) {
        const auto [x, y] = d.Positions[i++ & 1023];
        (set.*fn)(dst, 16, &d.Ref[y * Stride + x], Stride, 16);
        benchmark::DoNotOptimize(dst);
    }
    state.SetItemsProcessed(state.iterations());
}

// Transforms and quantisers run on a copy of one of 256 prepared blocks.
template <typename Body>
void OnBlocks(benchmark::State& state, const std::vector<std::array<int16_t, 64>>& blocks, Body body) {
    alignas(32) int16_t b[64];
    size_t i = 0;
    for (auto _ : state) {
        // Copies before each call, so in-place kernels always start from the prepared block. i &
        // 255 cycles through the 256 blocks.
        std::memcpy(b, blocks[i++ & 255].data(), sizeof b);
        body(b);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations());
}

void Transform(benchmark::State& state, TMPEGEncoderFuncSet set, TTransformFunc TMPEGEncoderFuncSet::*fn,
               bool inverse) {
    // The inverse transform runs on DCT coefficients and the forward ones on pixel differences.
    OnBlocks(state, inverse ? Data().Coefs : Data().Pixels, [&](int16_t* b) { (set.*fn)(b); });
}

void QuantizeNonIntra(benchmark::State& state, TMPEGEncoderFuncSet set) {
    const TQuantizerTables& q = *Data().Quant;
    OnBlocks(state, Data().Coefs, [&](int16_t* b) {
        benchmark::DoNotOptimize(set.QuantizeNonIntra(b, q.NonIntraDiv[3], q.NonIntraRound));
    });
}

void QuantizeIntra(benchmark::State& state, TMPEGEncoderFuncSet set) {
    const TQuantizerTables& q = *Data().Quant;
    OnBlocks(state, Data().Coefs, [&](int16_t* b) {
        benchmark::DoNotOptimize(set.QuantizeIntra(b, q.IntraDiv[3], q.IntraRound[3]));
    });
}

void QuantizeFloat(benchmark::State& state, TMPEGEncoderFuncSet set) {
    const TQuantizerTables& q = *Data().Quant;
    OnBlocks(state, Data().Coefs, [&](int16_t* b) {
        benchmark::DoNotOptimize(set.QuantizeFloat(b, q.NonIntraDivRecip[3], q.NonIntraRoundF));
    });
}

void Dequant(benchmark::State& state, TMPEGEncoderFuncSet set, TDequantFunc TMPEGEncoderFuncSet::*fn) {
    const TQuantizerTables& q = *Data().Quant;
    // Dequantisers run on the quantised levels, the output of the non-intra quantiser.
    OnBlocks(state, Data().Levels, [&](int16_t* b) { (set.*fn)(b, q.NonIntraMul[3]); });
}

void DequantNonIntra2Float(benchmark::State& state, TMPEGEncoderFuncSet set) {
    const TQuantizerTables& q = *Data().Quant;
    OnBlocks(state, Data().Levels, [&](int16_t* b) { set.DequantNonIntra2Float(b, q.NonIntraMulF[3]); });
}

// The six luma and chroma blocks of a macroblock, as the coding loop asks.
void MinQuantizerFloat(benchmark::State& state, TMPEGEncoderFuncSet set) {
    const TQuantizerTables& q = *Data().Quant;
    alignas(32) int16_t blocks[6][64];
    // The six blocks are contiguous in one array, so passing blocks[0] with count 6 covers them
    // all.
    for (int k = 0; k < 6; ++k) std::memcpy(blocks[k], Data().Coefs[k].data(), sizeof blocks[k]);
    for (auto _ : state) benchmark::DoNotOptimize(set.MinQuantizerFloat(blocks[0], q.NonIntraLimitRecip, 6));
    state.SetItemsProcessed(state.iterations());
}

void RGB24ToYUV420(benchmark::State& state, TMPEGEncoderFuncSet set) {
    const TData& d = Data();
    // The 4:2:0 chroma planes are a quarter of the luma size, with a stride of Width / 2.
    std::vector<uint8_t> y(Width * Height), cb(Width * Height / 4), cr(Width * Height / 4);
    const TYUVPlanes planes{y.data(), cb.data(), cr.data(), Width, Width / 2};
    for (auto _ : state) {
        set.RGB24ToYUV420(planes, d.RGB.data(), Width * 3, Width, Height, false, &ColorTables_StudioRange());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(d.RGB.size()));
}

// One granule of audio (1152 samples) through the analysis filterbank.
void Filterbank(benchmark::State& state, TMPEGEncoderFuncSet, uint32_t isa) {
    const mpegaudio::TFilterbankFunc filter = mpegaudio::AnalysisFilterbankFor(isa);
    std::vector<float> in(1152);
    std::mt19937 rng(13);
    for (float& x : in) x = float(int(rng() % 65536) - 32768);
    mpegaudio::TPolyphaseState st;
    // 36 rows of 32 subband samples account for all 1152 input samples of one call.
    alignas(32) float out[36][32];
    for (auto _ : state) {
        filter(st, in.data(), 36, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 1152);
}

// The psychoacoustic FFT, and one Layer II frame of analysis (two blocks).
void PsycFFT(benchmark::State& state, TMPEGEncoderFuncSet, uint32_t isa) {
    const mpegaudio::TPsycKernels& k = mpegaudio::PsycKernelsFor(isa);
    std::vector<float> in(1024);
    std::mt19937 rng(19);
    for (float& x : in) x = float(int(rng() % 65536) - 32768);
    // 513 bins, as from a real 1024-point transform.
    alignas(32) float re[513], im[513];
    for (auto _ : state) {
        k.RealFFT1024(in.data(), re, im);
        benchmark::DoNotOptimize(re);
    }
}

void PsycLayer2Frame(benchmark::State& state, TMPEGEncoderFuncSet, uint32_t isa) {
    TPsycAnalyzer_Layer12 psyc(44100, 2, mpegaudio::PsycKernelsFor(isa));
    // Eight frames of sine plus noise, used in turn, so the analyser does not see the same frame
    // on every call.
    std::vector<float> in(1152 * 8);
    std::mt19937 rng(23);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(12000 * std::sin(0.031 * double(i)) + int(rng() % 4096) - 2048);
    // The window buffer takes its length from the analyser, not from a fixed constant.
    std::vector<float> window(psyc.BufferLength());
    float smr[32];
    size_t frame = 0;
    for (auto _ : state) {
        psyc.Analyze(in.data() + 1152 * (frame++ % 8), window.data(), smr, 0);
        benchmark::DoNotOptimize(smr);
    }
    state.SetItemsProcessed(state.iterations() * 1152);
}

// The resampler's rows: a 720x576 picture to 352x288 with Lanczos-3.
void ResizeRows(benchmark::State& state, TMPEGEncoderFuncSet, uint32_t isa) {
    std::vector<uint8_t> source(720 * 576 * 3), dest(352 * 288 * 3);
    std::mt19937 rng(17);
    for (auto& b : source) b = uint8_t(rng());
    const TConstImageView from{720, 576, source.data(), 720 * 3};
    const TImageView to{352, 288, dest.data(), 352 * 3};
    const TResizeFilterInfo& lanczos = ResizeFilter(ResizeFilter_Lanczos3);
    for (auto _ : state) {
        // The shared resizer is reused on every iteration; ResizeKernelPathFor(isa) picks the row
        // kernels of this variant.
        SharedResizeImage().Resample(to, from, lanczos, lanczos, ResizeKernelPathFor(isa));
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(state.iterations() * 352 * 288);
}

// The namespace-scope registrar runs its constructor during static initialisation, so every kernel
// of every available variant is registered before the benchmarks run.
struct TRegistrar {
    TRegistrar() {
        using S = TMPEGEncoderFuncSet;
        for (const TFuncSetVariant& v : AvailableFuncSetVariants()) {
            const S set = v.Set;
            // Names each benchmark "<kernel>/<variant>" and passes this variant's set, followed by
            // any extra arguments, to the benchmark function.
            auto reg = [&](const std::string& name, auto fn, auto... args) {
                benchmark::RegisterBenchmark((name + "/" + v.Name).c_str(), fn, set, args...);
            };
            reg("Sad16x16", Sad, &S::Sad16x16);
            reg("Sad16x16Four", SadFour);
            reg("Sad16x16x4", SadBatch, v.Isa, 16);
            reg("Sad16x8x4", SadBatch, v.Isa, 8);
            reg("Sad16x16HalfV", Sad, &S::Sad16x16HalfV);
            reg("Sad16x16HalfH", Sad, &S::Sad16x16HalfH);
            reg("Sad16x16HalfHV", Sad, &S::Sad16x16HalfHV);
            reg("Sad16x8", Sad, &S::Sad16x8);
            reg("Sad16x8HalfHV", Sad, &S::Sad16x8HalfHV);
            reg("Copy16", Pred, &S::Copy16);
            reg("AvgV16", Pred, &S::AvgV16);
            reg("AvgH16", Pred, &S::AvgH16);
            reg("AvgHV16", Pred, &S::AvgHV16);
            reg("AvgIntoHV16", Pred, &S::AvgIntoHV16);
            reg("AvgHV8", Pred, &S::AvgHV8);
            reg("ForwardDCTInt", Transform, &S::ForwardDCTInt, false);
            reg("ForwardDCTFloat", Transform, &S::ForwardDCTFloat, false);
            reg("InverseDCT", Transform, &S::InverseDCT, true);
            reg("QuantizeIntra", QuantizeIntra);
            reg("QuantizeNonIntra", QuantizeNonIntra);
            // These members are registered only when the variant supplies them, since some sets
            // leave them empty.
            if (set.QuantizeFloat) reg("QuantizeFloat", QuantizeFloat);
            if (set.MinQuantizerFloat) reg("MinQuantizerFloat", MinQuantizerFloat);
            if (set.DequantNonIntra2Float) reg("DequantNonIntra2Float", DequantNonIntra2Float);
            reg("DequantNonIntra2", Dequant, &S::DequantNonIntra2);
            reg("RGB24ToYUV420_720x576", RGB24ToYUV420);
            reg("AnalysisFilterbank", Filterbank, v.Isa);
            reg("PsycFFT1024", PsycFFT, v.Isa);
            reg("PsycLayer2Frame", PsycLayer2Frame, v.Isa);
            reg("ResizeRows_720x576_to_352x288", ResizeRows, v.Isa);
        }
    }
} registrar;

} // namespace

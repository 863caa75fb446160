// Analysis time of one 720x480 picture: building its search buffer and
// deciding every macroblock, for each motion-search speed, progressive and
// interlaced, P and B pictures. The pictures are real footage converted with
// ffmpeg when the sample clip and ffmpeg are there (the interlaced pictures
// weave two consecutive frames), else a synthetic panning scene with moving
// objects. Range arguments: speed (0 Fast .. 4 HighCQ), interlaced, B picture,
// and 1 to use the portable kernels instead of the processor's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "MPEGEncoder/dsp/SadBatch.h"
#include "MPEGEncoder/video/MotionDecision.h"

using namespace larkeen;

namespace {

// Width and Height are multiples of 16, so the record count below is exact: 45 x 30 = 1350
// macroblocks, and one planar 4:2:0 frame is 720 * 480 * 3 / 2 = 518400 bytes.
constexpr int32_t Width = 720;
constexpr int32_t Height = 480;
// Each interlaced picture weaves two source frames, so 2 * Frames = 16 source frames are loaded or
// made; the pictures used here read indices up to 2 * 3 + 1 = 7.
constexpr int Frames = 8;
const char* const Clip = "/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4";

// Source frames shared by every benchmark through Sequence(); Real says whether they came from
// footage and chooses the benchmark label.
struct TSequence {
    std::vector<std::vector<uint8_t>> Frames; // planar 4:2:0, Width x Height
    bool Real = false;
};

// Frames 1 s into the clip, scaled to 720x480.
bool LoadFootage(TSequence& s) {
    // Without the sample clip this returns false and Sequence falls back to the synthetic scene.
    if (!std::filesystem::exists(Clip)) return false;
    // ffmpeg writes raw frames to a temporary file, which is read back and then removed.
    const std::string raw = (std::filesystem::temp_directory_path() / "larkeen_bench_motion.yuv").string();
    const std::string command = std::string("ffmpeg -v error -y -ss 1 -i '") + Clip + "' -frames:v " +
                                std::to_string(2 * Frames) +
                                " -vf scale=720:480 -pix_fmt yuv420p -f rawvideo '" + raw + "' 2>/dev/null";
    // A nonzero status from the shell, such as ffmpeg failing or not being found, counts as no
    // footage.
    if (std::system(command.c_str()) != 0) return false;
    const size_t size = size_t(Width) * Height * 3 / 2;
    std::FILE* f = std::fopen(raw.c_str(), "rb");
    if (!f) return false;
    for (int n = 0; n < 2 * Frames; ++n) {
        std::vector<uint8_t> frame(size);
        // A short read stops the loop, so a clip with fewer than 16 frames leaves Real false and
        // Sequence discards the partial frames.
        if (std::fread(frame.data(), 1, size, f) != size) break;
        s.Frames.push_back(std::move(frame));
    }
    std::fclose(f);
    std::filesystem::remove(raw);
    s.Real = s.Frames.size() == size_t(2 * Frames);
    return s.Real;
}

// A panning scene of soft blobs with grain, and two objects crossing it.
void Synthesize(TSequence& s) {
    // Integer mix of a seed and a position, giving repeatable pseudo-random bits per cell or pixel
    // so every run builds the same scene.
    auto hash = [](uint32_t a, int32_t x, int32_t y) {
        uint32_t h = a * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA6Bu ^ uint32_t(y) * 0xC2B2AE35u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        return h ^ (h >> 12);
    };
    auto scene = [&](double x, double y) {
        double v = 128;
        // Two blob layers: 48-pixel cells with radius 16 and contrast 200, then 12-pixel cells
        // with radius 4 and contrast 90; each cell holds one blob whose offset, sign and strength
        // come from different bits of its hash.
        for (const auto& [cell, radius, contrast] : {std::tuple{48.0, 16.0, 200.0}, {12.0, 4.0, 90.0}}) {
            const int cx = int(std::floor(x / cell)), cy = int(std::floor(y / cell));
            // The 5x5 block of neighbouring cells covers blobs centred up to two cells away, and
            // the d2 < 9 cutoff (three radii) drops blobs whose weight exp(-d2) would be below
            // about 0.0001.
            for (int j = cy - 2; j <= cy + 2; ++j)
                for (int i = cx - 2; i <= cx + 2; ++i) {
                    const uint32_t h = hash(uint32_t(cell), i, j);
                    const double bx = (i + (h & 255) / 255.0) * cell,
                                 by = (j + ((h >> 8) & 255) / 255.0) * cell;
                    const double d2 = ((x - bx) * (x - bx) + (y - by) * (y - by)) / (radius * radius);
                    if (d2 < 9) v += (((h >> 16) & 255) / 255.0 - 0.5) * contrast * std::exp(-d2);
                }
        }
        return v;
    };
    for (int n = 0; n < 2 * Frames; ++n) {
        // Chroma stays at 128 (grey); only luma carries the scene.
        std::vector<uint8_t> frame(size_t(Width) * Height * 3 / 2, 128);
        // Example: source frame n = 6 gives t = 3, so the background is sampled 9 pixels right and
        // 3 down.
        const double t = n * 0.5; // two samples per frame for the woven fields
        for (int32_t y = 0; y < Height; ++y)
            for (int32_t x = 0; x < Width; ++x) {
                double v = scene(x + 3.0 * t, y + 1.0 * t);
                // Objects moving against the pan.
                const double ox = 200 - 6 * t, oy = 240 + 2 * t, px = 500 + 4 * t, py = 120 - 3 * t;
                if ((x - ox) * (x - ox) + (y - oy) * (y - oy) < 60 * 60)
                    v = scene(x - ox + 2000, y - oy) * 0.8;
                if (std::abs(x - px) < 50 && std::abs(y - py) < 35) v = scene(x - px + 4000, y - py + 500);
                // Grain of -4..4 from hash % 9 - 4, reseeded by frame number so it does not move
                // with the scene.
                v += int(hash(uint32_t(n) + 99, x, y) % 9) - 4;
                frame[size_t(y) * Width + x] = uint8_t(std::clamp(int(v), 0, 255));
            }
        s.Frames.push_back(std::move(frame));
    }
}

const TSequence& Sequence() {
    static const TSequence s = [] {
        TSequence seq;
        if (!LoadFootage(seq)) {
            // Discards any partial frames left by a failed load before synthesising.
            seq = {};
            Synthesize(seq);
        }
        return seq;
    }();
    return s;
}

// Frame n of the sequence as an encoder picture; interlaced pictures weave
// source frames 2n (top field) and 2n + 1 (bottom field).
TMPEGVideoEncoder_YUVImage Picture(int n, bool interlaced) {
    // For progressive pictures a and b are the same frame, so the weave below copies one frame
    // unchanged.
    const TSequence& s = Sequence();
    TMPEGVideoEncoder_YUVImage image(MakeYUVImageFormat(1, Width, Height, interlaced));
    const std::vector<uint8_t>& a = s.Frames[size_t(2 * n)];
    const std::vector<uint8_t>& b = s.Frames[size_t(interlaced ? 2 * n + 1 : 2 * n)];
    // Even lines from a, odd from b: interlaced picture 3 takes its top field from source frame 6
    // and its bottom field from frame 7.
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(image.Y() + size_t(y) * Width, ((y & 1) ? b : a).data() + size_t(y) * Width, Width);
    const size_t chroma = size_t(Width / 2) * (Height / 2);
    // Chroma always comes from the first frame a and is not woven.
    std::memcpy(image.Cb(), a.data() + size_t(Width) * Height, chroma);
    std::memcpy(image.Cr(), a.data() + size_t(Width) * Height + chroma, chroma);
    return image;
}

void BM_MotionAnalysis(benchmark::State& state) {
    // range(4), added by Speeds, chooses the Adaptive rate model.
    const auto speed = TMPEGVideoEncoder_MotionSearchSpeed(state.range(0));
    const bool interlaced = state.range(1) != 0;
    const bool bPicture = state.range(2) != 0;
    const bool portable = state.range(3) != 0;
    // Portable runs use the plain function set and ISA 0 for the batched SAD kernels, so both
    // kernel families switch together.
    const TMPEGEncoderFuncSet funcs = portable ? GetFuncSet_Normal() : GetMPEGEncoderFuncSet();
    const uint32_t isa = portable ? 0u : EnabledKernelIsa();
    TMPEGVideoEncoderParams params;
    params.RateModel =
        state.range(4) != 0 ? MPEGVideoEncoder_RateModel_Adaptive : MPEGVideoEncoder_RateModel_Standard;
    params.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    params.Width = Width;
    params.Height = Height;
    params.Interlace = interlaced;
    params.MotionSearchSpeed = speed;
    params.MotionSearch_AlwaysHalfPel = true;
    // The decision object is built before the timed loop, so its setup is not measured.
    const TMPEGVideoMacroblockDecision decision(params,
                                                TMotionKernels(funcs, Sad16x16x4For(isa), Sad16x8x4For(isa)));

    // P picture 3 from anchor 0; B picture 1 between anchors 0 and 3.
    const auto forward = decision.CreateBuffer(Picture(0, interlaced), false);
    const auto backward = decision.CreateBuffer(Picture(3, interlaced), false);
    // P pictures use picture 3 with anchor 0; B pictures use picture 1 between anchors 0 and 3.
    // The anchor buffers are built once, and the backward one is built but left unused for P.
    const TMPEGVideoEncoder_YUVImage current = Picture(bPicture ? 1 : 3, interlaced);
    std::vector<TMPEGVideoMacroblock> records(size_t(Width / 16) * (Height / 16));

    int64_t intra = 0, moving = 0;
    for (auto _ : state) {
        // The current picture's buffer is rebuilt each iteration, because the measured time is
        // buffer building plus deciding; the B flag is passed here while the anchors pass false.
        const auto buffer = decision.CreateBuffer(current, bPicture);
        TMPEGVideoDecisionPicture p;
        p.Type = bPicture ? MPEGVideoPictureType_B : MPEGVideoPictureType_P;
        p.Current = buffer.get();
        p.Forward = forward.get();
        p.Backward = bPicture ? backward.get() : nullptr;
        p.Macroblocks = records;
        const TMPEGVideoPictureAnalysis a = decision.Decide(p);
        intra += a.IntraMacroblocks;
        moving += a.MovingMacroblocks;
        // Keeps the compiler from treating the record storage as unused.
        benchmark::DoNotOptimize(records.data());
    }
    const double n = double(state.iterations());
    // Counters are per-picture averages: totals divided by the iteration count.
    state.counters["intra MBs"] = double(intra) / n;
    state.counters["moving MBs"] = double(moving) / n;
    state.counters["pictures/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.SetLabel(Sequence().Real ? "footage" : "synthetic");
}

void BM_MotionSearchBuffer(benchmark::State& state) {
    const auto speed = TMPEGVideoEncoder_MotionSearchSpeed(state.range(0));
    const bool interlaced = state.range(1) != 0;
    const TMPEGEncoderFuncSet funcs = GetMPEGEncoderFuncSet();
    const TMPEGVideoEncoder_YUVImage picture = Picture(0, interlaced);
    const TMotionSearchBufferKind kind = MotionSearchBufferKind(speed, interlaced);
    for (auto _ : state) benchmark::DoNotOptimize(CreateMotionSearchBuffer(kind, picture, false, funcs));
}

// Registers 2 x 2 x 2 x 5 = 40 combinations of rate model, interlace, picture type and speed, then
// three portable runs at speed 2 to compare with the processor kernels.
void Speeds(benchmark::internal::Benchmark* b) {
    // adaptive: the Adaptive rate model's predictive search.
    b->ArgNames({"speed", "interlaced", "B", "portable", "adaptive"});
    for (int adaptive = 0; adaptive < 2; ++adaptive)
        for (int interlaced = 0; interlaced < 2; ++interlaced)
            for (int bPicture = 0; bPicture < 2; ++bPicture)
                for (int speed = 0; speed <= 4; ++speed) b->Args({speed, interlaced, bPicture, 0, adaptive});
    // The portable kernels, for the gain of the processor's.
    b->Args({2, 0, 0, 1, 0});
    b->Args({2, 1, 1, 1, 0});
    b->Args({2, 0, 0, 1, 1});
}

} // namespace

BENCHMARK(BM_MotionAnalysis)->Apply(Speeds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionSearchBuffer)
    ->ArgNames({"speed", "interlaced"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

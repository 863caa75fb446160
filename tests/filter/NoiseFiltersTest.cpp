// Ghost reduction, edge enhancement and noise reduction against pictures
// computed by hand from the formulas, the automatic ghost setting on a
// planted ghost, and noise reduction on real footage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "filter/engine/GhostAutoSet.h"
#include "filter/noise/GhostFilters.h"
#include "filter/noise/NoiseReduction.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen {
namespace {

// A grey picture: values[y][x] on all three bytes.
TDIB Grey(const std::vector<std::vector<int>>& values) {
    TDIB image(int32_t(values[0].size()), int32_t(values.size()));
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            for (int c = 0; c < 3; ++c) image.ScanLine(y)[3 * x + c] = uint8_t(values[y][x]);
    return image;
}

// The grey values back; fails when the three bytes of a pixel differ.
std::vector<std::vector<int>> GreyOf(const TDIB& image) {
    std::vector<std::vector<int>> v(image.Height(), std::vector<int>(image.Width()));
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x) {
            const uint8_t* p = image.ScanLine(y) + 3 * x;
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
            v[y][x] = p[0];
        }
    return v;
}

using TRows = std::vector<std::vector<int>>;

TEST(GhostFilters, HandComputedRows) {
    const TRows ramp{{10, 20, 30, 40, 50, 60}};
    struct TCase {
        const char* Name;
        void (*Kernel)(TDIB&, int32_t, int32_t);
        int32_t Offset, Scale;
        TRows In, Out;
    };
    const TCase cases[] = {
        // 200 + 200 × -64 >> 8 from x = 3 to width - 2.
        {"brightness +3, -64",
         GhostLuminance,
         3,
         -64,
         {{200, 200, 200, 200, 200, 200, 200, 200}},
         {{200, 200, 200, 150, 150, 150, 150, 200}}},
        // x = 0 .. 2 take in(x + 2) × 64 >> 8: 30 -> 7, 40 -> 10, 50 -> 12.
        {"brightness -2, 64", GhostLuminance, -2, 64, ramp, {{17, 30, 42, 40, 50, 60}}},
        // x = 2 .. 4 take (in(x - 1) - in(x - 2)) × -128 >> 8 = -5.
        {"edge +2, -128", GhostEdge, 2, -128, ramp, {{10, 20, 25, 35, 45, 60}}},
        // Edge enhancement: (in(x) - in(x - 1)) × 127 >> 8 = 4, × -100 >> 8 = -4.
        {"sharpen", GhostEdge, 1, 127, ramp, {{10, 24, 34, 44, 54, 60}}},
        {"soften", GhostEdge, 1, -100, ramp, {{10, 16, 26, 36, 46, 60}}},
        // Intensities beyond the byte range act as 127 and -128.
        {"scale 128 is 127", GhostEdge, 1, 128, ramp, {{10, 24, 34, 44, 54, 60}}},
        {"scale -129 is -128", GhostEdge, 2, -129, ramp, {{10, 20, 25, 35, 45, 60}}},
        // Sums are clamped.
        {"clamped", GhostLuminance, 1, 127, {{250, 250, 250, 250, 250}}, {{250, 255, 255, 255, 250}}},
        {"offset 0", GhostLuminance, 0, 50, ramp, ramp},
        {"scale 0", GhostEdge, 2, 0, ramp, ramp},
        {"offset width - 1", GhostLuminance, 5, 50, ramp, ramp},
        {"offset -(width - 1)", GhostEdge, -5, 50, ramp, ramp},
        {"offset far out", GhostEdge, std::numeric_limits<int32_t>::min(), 50, ramp, ramp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDIB image = Grey(c.In);
        c.Kernel(image, c.Offset, c.Scale);
        EXPECT_EQ(GreyOf(image), c.Out);
    }
}

TEST(GhostFilters, VerticalEdgesLeaveTheTopRows) {
    const TRows column{{10}, {20}, {40}, {80}, {160}};
    TDIB image = Grey(column);
    EdgeVertical(image, 64, false); // rows 2..4 add (in(r) - in(r - 1)) / 4
    EXPECT_EQ(GreyOf(image), (TRows{{10}, {20}, {45}, {90}, {180}}));
    image = Grey(column);
    EdgeVertical(image, 64, true); // rows 3, 4 from two rows up
    EXPECT_EQ(GreyOf(image), (TRows{{10}, {20}, {40}, {95}, {190}}));
    image = Grey(column);
    EdgeVertical(image, 0, false);
    EXPECT_EQ(GreyOf(image), column);
}

TEST(GhostFilters, RoughnessStaysInsideNarrowRows) {
    // x = 0, 1: D(0, 10) + D(0, 20) = 300 + 1200, D(10, 20) + D(10, 30) = 1500; x = 2 has no x + 2.
    EXPECT_EQ(GhostRoughness(Grey({{0, 10, 20, 30}})), 30u);
    EXPECT_EQ(GhostRoughness(Grey({{0, 255}})), 0u);
    // Wide rows count their first 100 pixels only.
    std::vector<int> row(150, 0);
    for (size_t x = 0; x < row.size(); x += 2) row[x] = 10;
    // Each of 100 pixels: D to the next (300) + D two on (0).
    EXPECT_EQ(GhostRoughness(Grey({row, row})), 2u * 100 * 300 / 100);
}

TFilterRunContext Context(bool interlaced = false) {
    TFilterRunContext run;
    run.InterlaceImage = interlaced;
    return run;
}

TEST(NoiseReduction, SpatialHandComputed) {
    // w = 200. Centre 104: weights 152 (100), 200 + 200 (itself), 92 (110):
    // (200·104 + 152·100 + 200·104 + 92·110) / 644 = 103.
    TDIB image = Grey({{100, 104, 110}});
    auto run = Context();
    SpatialNoiseReduction(image, nullptr, 20, 1, run);
    EXPECT_EQ(GreyOf(image), (TRows{{101, 103, 108}}));
    EXPECT_EQ(run.Position, 1);

    // Flat pictures and pixels far from all their neighbours keep their values.
    const TRows spot{{50, 50, 50}, {50, 90, 50}, {50, 50, 50}};
    for (const int32_t range : {1, 4, 10}) {
        TDIB s = Grey(spot);
        SpatialNoiseReduction(s, nullptr, 40, range, run); // D = 4800 ≥ 400
        EXPECT_EQ(GreyOf(s), spot);
    }
    // Strength 0 (or below) passes the picture through.
    TDIB z = Grey({{100, 104, 110}});
    SpatialNoiseReduction(z, nullptr, 0, 1, run);
    EXPECT_EQ(GreyOf(z), (TRows{{100, 104, 110}}));

    // Fields of 100 and 104: mixed when progressive, never when interlaced.
    const TRows fields{{100, 100}, {104, 104}, {100, 100}, {104, 104}};
    TDIB progressive = Grey(fields), interlaced = Grey(fields);
    auto runI = Context(true);
    SpatialNoiseReduction(progressive, nullptr, 20, 2, run);
    SpatialNoiseReduction(interlaced, nullptr, 20, 2, runI);
    EXPECT_NE(GreyOf(progressive), fields);
    EXPECT_EQ(GreyOf(interlaced), fields);

    // A separate source.
    const TDIB source = Grey({{100, 104, 110}});
    TDIB target(1, 1);
    SpatialNoiseReduction(target, &source, 20, 1, run);
    EXPECT_EQ(GreyOf(target), (TRows{{101, 103, 108}}));
}

TEST(NoiseReduction, TemporalHandComputed) {
    auto run = Context();
    TDIB out;
    // w = 200: the previous pixel (D = 48) weighs 152, the next (D = 30000) nothing:
    // (200·100 + 152·104) / 352 = 101.
    const TDIB cur = Grey({{100}}), prev = Grey({{104}}), next = Grey({{200}});
    TemporalNoiseReduction(out, cur, &prev, false, 20, &next, run);
    EXPECT_EQ(GreyOf(out), (TRows{{101}}));
    TemporalNoiseReduction(out, cur, nullptr, false, 20, &next, run);
    EXPECT_EQ(GreyOf(out), (TRows{{100}}));
    TemporalNoiseReduction(out, cur, nullptr, false, 20, nullptr, run);
    EXPECT_EQ(GreyOf(out), (TRows{{100}}));
    TemporalNoiseReduction(out, cur, &prev, false, 0, &next, run);
    EXPECT_EQ(GreyOf(out), (TRows{{100}}));

    // The afterimage guard takes the largest distance of the 5 × 5 window.
    const TDIB row = Grey({{100, 100, 100, 100, 100}}), moved = Grey({{104, 104, 104, 104, 200}});
    TemporalNoiseReduction(out, row, &moved, false, 20, nullptr, run);
    EXPECT_EQ(GreyOf(out), (TRows{{101, 101, 101, 101, 100}}));
    TemporalNoiseReduction(out, row, &moved, true, 20, nullptr, run);
    EXPECT_EQ(GreyOf(out), (TRows{{101, 101, 100, 100, 100}}));

    // Interlaced: the window holds rows of the pixel's field only.
    const TDIB column = Grey({{100}, {100}, {100}, {100}, {100}}),
               odd = Grey({{104}, {200}, {104}, {104}, {104}});
    auto runI = Context(true);
    TemporalNoiseReduction(out, column, &odd, true, 20, nullptr, runI);
    EXPECT_EQ(GreyOf(out), (TRows{{101}, {100}, {101}, {100}, {101}}));
    TemporalNoiseReduction(out, column, &odd, true, 20, nullptr, run);
    EXPECT_EQ(GreyOf(out), (TRows{{100}, {100}, {100}, {100}, {101}}));
}

TEST(NoiseReduction, ProgressEverySixteenRows) {
    TDIB image(8, 40);
    std::vector<int32_t> reported;
    TFilterRunContext run;
    run.Maximum = 80;
    run.OnProgress = [&](int32_t position, int32_t) { reported.push_back(position); };
    SpatialNoiseReduction(image, nullptr, 10, 1, run);
    TDIB out;
    TemporalNoiseReduction(out, image, &image, false, 10, nullptr, run);
    EXPECT_EQ(reported, (std::vector<int32_t>{0, 16, 32, 40, 56, 72}));
    EXPECT_EQ(run.Position, 80);
}

// A random texture (a ghost of it shows in every pixel difference).
TDIB Texture(int32_t width, int32_t height) {
    std::mt19937 rng(77);
    TRows rows(height, std::vector<int>(width));
    for (auto& r : rows)
        for (auto& v : r) v = 60 + int(rng() % 140);
    return Grey(rows);
}

TEST(GhostAutoSet, FindsAPlantedGhost) {
    for (const auto method :
         {VideoFilter_GhostReduction_Method_Lum, VideoFilter_GhostReduction_Method_Edge}) {
        SCOPED_TRACE(int(method));
        const TDIB clean = Texture(160, 8);
        // The ghost: a faint negative copy 23 pixels to the right.
        TDIB ghosted = clean.Clone();
        if (method == VideoFilter_GhostReduction_Method_Lum)
            GhostLuminance(ghosted, 23, -40);
        else
            GhostEdge(ghosted, 31, -56);
        TVideoFilter_GhostReductionList entries{{1, VideoFilter_GhostReduction_Method_Edge, 0, 0},
                                                {0, uint8_t(method), 0, 0}};
        int steps = 0;
        const auto result = AutoSetGhostEntry(ghosted, entries, 1, [&] { ++steps; });
        EXPECT_EQ(entries[1].Enabled, 1);
        EXPECT_EQ(entries[1].Offset, result.Offset);
        EXPECT_EQ(entries[1].Scale, result.Scale);
        EXPECT_EQ(result.Offset, method == VideoFilter_GhostReduction_Method_Lum ? 23 : 31);
        if (method == VideoFilter_GhostReduction_Method_Lum) {
            EXPECT_EQ(result.Scale, 40);
        }
        EXPECT_LT(result.Roughness, GhostRoughness(ghosted));
        EXPECT_EQ(steps, 41 + 5 + 1); // coarse offsets, fine scales that are multiples of 4, the end
    }
    TVideoFilter_GhostReductionList none;
    EXPECT_THROW(AutoSetGhostEntry(Texture(120, 2), none, 0), EConvertError);
}

// ---- Real footage ----------------------------------------------------------------------

double Psnr(const TDIB& a, const TDIB& b) {
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t i = 0; i < a.Width() * 3; ++i, ++n) {
            const double d = double(a.ScanLine(y)[i]) - b.ScanLine(y)[i];
            sum += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Frames of balle-jbart.mp4 (Debian package python3-mecavideo) as 24-bit pictures.
std::vector<TDIB> Footage(int32_t width, int32_t height, int frames) {
    const std::string clip = "/usr/share/pymecavideo/data/video/balle-jbart.mp4";
    if (!std::ifstream(clip) || !test::HaveFFmpeg()) return {};
    test::TScratchDir dir;
    const std::string raw = dir.Path() + "footage.bgr";
    const auto r =
        test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-ss", "2", "-i", clip, "-vf",
                          "scale=" + std::to_string(width) + ":" + std::to_string(height), "-frames:v",
                          std::to_string(frames), "-pix_fmt", "bgr24", "-f", "rawvideo", "-y", raw});
    if (r.ExitCode != 0) return {};
    const std::string bytes = test::ReadWholeFile(raw);
    std::vector<TDIB> out;
    const size_t size = size_t(width) * height * 3;
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        TDIB image(width, height);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(image.ScanLine(y), bytes.data() + at + size_t(y) * width * 3, size_t(width) * 3);
        out.push_back(std::move(image));
    }
    return out;
}

TDIB WithNoise(const TDIB& image, std::mt19937& rng, double sigma) {
    std::normal_distribution<double> noise(0, sigma);
    TDIB out = image.Clone();
    for (int32_t y = 0; y < out.Height(); ++y)
        for (int32_t i = 0; i < out.Width() * 3; ++i)
            out.ScanLine(y)[i] =
                uint8_t(std::clamp<long>(std::lround(out.ScanLine(y)[i] + noise(rng)), 0, 255));
    return out;
}

TEST(NoiseReduction, RealFootageWithGaussianNoise) {
    const auto clean = Footage(360, 288, 5);
    if (clean.size() < 5)
        GTEST_SKIP() << "needs balle-jbart.mp4 of the Debian package python3-mecavideo and ffmpeg";
    std::mt19937 rng(5);
    std::vector<TDIB> noisy;
    for (const auto& f : clean) noisy.push_back(WithNoise(f, rng, 5));
    // The default strength is 20 (w = 200): with sigma 5 two noisy samples are
    // D ≈ 150 apart on average, so a neighbour frame weighs little against
    // the pixel's own 200; the spatial window has eight neighbours to make up
    // for it, the temporal filter two. From strength 50 on the temporal gain
    // passes 3 dB.
    struct TCase {
        int32_t Strength;
        double SpatialGain, TemporalGain;
    };
    for (const TCase c : {TCase{20, 2.0, 1.0}, TCase{50, 5.0, 3.0}}) {
        double before = 0, spatial = 0, temporal = 0;
        for (int i = 1; i + 1 < int(clean.size()); ++i) {
            auto run = Context();
            TDIB s = noisy[i].Clone();
            SpatialNoiseReduction(s, nullptr, c.Strength, 1, run);
            TDIB t;
            TemporalNoiseReduction(t, noisy[i], &noisy[i - 1], false, c.Strength, &noisy[i + 1], run);
            before += Psnr(noisy[i], clean[i]);
            spatial += Psnr(s, clean[i]);
            temporal += Psnr(t, clean[i]);
        }
        const double n = double(clean.size() - 2);
        before /= n, spatial /= n, temporal /= n;
        std::printf("strength %d: PSNR noisy %.2f dB, spatial %.2f dB (%+.2f), temporal %.2f dB (%+.2f)\n",
                    c.Strength, before, spatial, spatial - before, temporal, temporal - before);
        EXPECT_GE(spatial - before, c.SpatialGain) << c.Strength;
        EXPECT_GE(temporal - before, c.TemporalGain) << c.Strength;
    }
}

TEST(NoiseReduction, NoAfterimageOnAMovingEdge) {
    // A bright bar moving 6 pixels a frame over a dark ground.
    const auto frame = [](int at) {
        TRows rows(12, std::vector<int>(64, 30));
        for (auto& r : rows)
            for (int x = at; x < at + 10; ++x) r[x] = 220;
        return Grey(rows);
    };
    const TDIB prev = frame(10), cur = frame(16), next = frame(22);
    for (const bool guard : {false, true}) {
        auto run = Context();
        TDIB out;
        TemporalNoiseReduction(out, cur, &prev, guard, 20, &next, run);
        EXPECT_EQ(GreyOf(out), GreyOf(cur)) << guard;
    }
    // With noise on top, the bar's old and new places stay within the noise of the current frame.
    std::mt19937 rng(9);
    const TDIB np = WithNoise(prev, rng, 5), nc = WithNoise(cur, rng, 5), nn = WithNoise(next, rng, 5);
    auto run = Context();
    TDIB out;
    TemporalNoiseReduction(out, nc, &np, true, 20, &nn, run);
    for (int32_t y = 0; y < out.Height(); ++y)
        for (int32_t x = 0; x < out.Width(); ++x) {
            const int expected = cur.ScanLine(y)[3 * x];
            EXPECT_LE(std::abs(out.ScanLine(y)[3 * x] - expected), 25) << x << "," << y;
        }
}

} // namespace
} // namespace larkeen

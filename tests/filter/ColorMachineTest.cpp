// The colour-correction machine: expansion of entries, hand-computed pixels
// for each colour step, 100 random programs against the plain per-pixel
// evaluation, and the evaluation of image-processing steps around frames.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "filter/ColorReference.h"
#include "filter/engine/ColorCorrectionMachine.h"
#include "filter/engine/VideoFilter.h"
#include "filter/noise/GhostFilters.h"
#include "filter/noise/NoiseReduction.h"

namespace larkeen {
namespace {

// Short names for the colour-space codes used to build entries.
constexpr uint8_t kRGB = VideoFilter_ColorCorrection_ColorSpace_RGB;
constexpr uint8_t kYUV = VideoFilter_ColorCorrection_ColorSpace_YUV;
constexpr uint8_t kCMYK = VideoFilter_ColorCorrection_ColorSpace_CMYK;
constexpr uint8_t kEasy = VideoFilter_ColorCorrection_ColorSpace_Easy;
constexpr uint8_t kFilter = VideoFilter_ColorCorrection_ColorSpace_Filter;

// Fields not set here, such as Enabled, keep the defaults of TVideoFilter_ColorCorrectionEntry.
TVideoFilter_ColorCorrectionEntry Entry(uint8_t space, uint8_t method, std::array<long double, 5> p) {
    TVideoFilter_ColorCorrectionEntry e;
    e.ColorSpace = space;
    e.Method = method;
    e.Params = p;
    return e;
}

// (B, G, R) of pixel x in row 0.
std::array<int, 3> PixelOf(const TDIB& image, int32_t x, int32_t y = 0) {
    // Each pixel is three bytes in B, G, R order.
    const uint8_t* p = image.ScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// All pixels get the same colour. The bytes are written as B, G, R.
TDIB OnePixelRow(int32_t width, uint8_t r, uint8_t g, uint8_t b) {
    TDIB image(width, 1);
    for (int32_t x = 0; x < width; ++x) {
        image.ScanLine(0)[3 * x] = b;
        image.ScanLine(0)[3 * x + 1] = g;
        image.ScanLine(0)[3 * x + 2] = r;
    }
    return image;
}

// Runs with no progress callback and no neighbouring frames, so only per-picture steps act. The
// caller's picture is taken by value and returned processed.
TDIB RunProgram(const TVideoFilter_ColorCorrectionList& entries, TDIB image, bool preview = false) {
    TColorCorrectionMachine machine;
    machine.PreviewMode = preview;
    for (const auto& e : entries) machine.AddStep(e);
    machine.Compile();
    machine.Run(image, nullptr, nullptr, false, 0, nullptr);
    return image;
}

// AddStep keeps each raw entry in Steps() and appends its expansion to Program(). The first seven
// entries are each expected to add nothing.
TEST(ColorMachine, ExpandsEntriesAndLeavesIdentitiesOut) {
    TColorCorrectionMachine m;
    // The fourth and fifth values are not RGB channels.
    m.AddStep(Entry(kRGB, VideoFilter_ColorCorrection_Method_Brightness, {1, 1, 1.0005L, 7, 7})); // identity
    m.AddStep(Entry(kYUV, VideoFilter_ColorCorrection_Method_Hue, {1, 1, 1, 3, 3}));              // identity
    // An edge-power entry with all strengths at or near zero.
    m.AddStep(Entry(kFilter, VideoFilter_ColorCorrection_Method_Filter_EdgePower, {0, 0, 0.0009L, 0, 0}));
    m.AddStep(Entry(kRGB, VideoFilter_ColorCorrection_Method_Easy, {2, 2, 2, 2, 2}));        // wrong space
    m.AddStep(Entry(kEasy, VideoFilter_ColorCorrection_Method_Brightness, {2, 2, 2, 2, 2})); // wrong method
    auto disabled = Entry(kRGB, VideoFilter_ColorCorrection_Method_Gamma, {2, 2, 2, 1, 1});
    disabled.Enabled = 0;
    m.AddStep(disabled);
    m.AddStep(Entry(7, VideoFilter_ColorCorrection_Method_Gamma, {2, 2, 2, 1, 1})); // unknown space
    EXPECT_TRUE(m.Program().empty());
    EXPECT_FALSE(m.HasProgram());
    EXPECT_EQ(m.Steps().size(), 7u); // as handed over

    // The Easy values expand as follows. 1.5 becomes an RGB brightness, and the contrast of 1 is
    // dropped. 0.5 becomes an RGB gamma. The fourth and fifth values (1.25, 0.75) become the V and
    // U gains of a YUV contrast.
    m.AddStep(Entry(kEasy, VideoFilter_ColorCorrection_Method_Easy, {1.5L, 1, 0.5L, 1.25L, 0.75L}));
    // RGB chroma 0.5 becomes a YUV contrast that scales U and V by 0.5 and leaves Y at 1.
    m.AddStep(Entry(kRGB, VideoFilter_ColorCorrection_Method_Chroma, {0.5L, 9, 9, 9, 9}));
    // Hue moves to YUV with its turn value 1.25 kept. The other parameters become 1.
    m.AddStep(Entry(kRGB, VideoFilter_ColorCorrection_Method_Hue, {1.25L, 1, 1, 9, 9}));
    // Descale makes two entries from the excess 0.5 of the first value: a Y brightness of 1 −
    // 0.5·16/255, then a black-based contrast. That contrast has Y gain 255/(0.5·36 + 219) and U
    // and V gains of 255/224. The second value leaves no trace in the expected expansion.
    m.AddStep(Entry(kYUV, VideoFilter_ColorCorrection_Method_DescaleCCIR601, {1.5L, 2, 1, 1, 1}));
    const TVideoFilter_ColorCorrectionList expected{
        Entry(kRGB, VideoFilter_ColorCorrection_Method_Brightness, {1.5L, 1.5L, 1.5L, 1, 1}),
        // Contrast 1 is an identity and left out.
        Entry(kRGB, VideoFilter_ColorCorrection_Method_Gamma, {0.5L, 0.5L, 0.5L, 1, 1}),
        Entry(kYUV, VideoFilter_ColorCorrection_Method_Contrast, {1, 0.75L, 1.25L, 1, 1}),
        Entry(kYUV, VideoFilter_ColorCorrection_Method_Contrast, {1, 0.5L, 0.5L, 1, 1}),
        Entry(kYUV, VideoFilter_ColorCorrection_Method_Hue, {1.25L, 1, 1, 1, 1}),
        Entry(kYUV, VideoFilter_ColorCorrection_Method_Brightness, {1 - 0.5L * 16 / 255, 1, 1, 1, 1}),
        Entry(kYUV, VideoFilter_ColorCorrection_Method_Contrast_0,
              {255 / (0.5L * 36 + 219), 255.0L / 224, 255.0L / 224, 1, 1}),
    };
    ASSERT_EQ(m.Program().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.Program()[i].ColorSpace, expected[i].ColorSpace);
        EXPECT_EQ(m.Program()[i].Method, expected[i].Method);
        for (int p = 0; p < 5; ++p)
            EXPECT_NEAR(double(m.Program()[i].Params[p]), double(expected[i].Params[p]), 1e-15);
    }
    m.Compile();
    // All seven expanded entries are colour steps, so compiling joins them into one run. That run
    // ends at program index 6.
    ASSERT_EQ(m.CompiledSteps().size(), 1u); // one run of colour entries
    EXPECT_EQ(m.CompiledSteps()[0].LastEntry, 6);
}

TEST(ColorMachine, HandComputedPixels) {
    struct TCase {
        const char* Name;
        TVideoFilter_ColorCorrectionList Program;
        std::array<uint8_t, 3> In; // R, G, B
        std::array<int, 3> Out;    // B, G, R
    };
    const long double contrast2 = 2;
    const TCase cases[] = {
        // Y = (76R + 150G + 29B) >> 8 = 15825 for (200, 100, 50) × 128; U = V = 0.
        {"YUV contrast (1, 0, 0) gives grey Y",
         {Entry(kYUV, VideoFilter_ColorCorrection_Method_Contrast, {1, 0, 0})},
         {200, 100, 50},
         {123, 123, 123}},
        // Gain 512 clamps to 511 around the grey pivot 16384.
        {"grey contrast 2: mid grey",
         {Entry(kRGB, VideoFilter_ColorCorrection_Method_Contrast, {contrast2, 2, 2})},
         {128, 192, 64},
         {0, 255, 128}},
        // sqrt(8192 / 32767) × 32768 = 16384.25.
        {"gamma 2",
         {Entry(kRGB, VideoFilter_ColorCorrection_Method_Gamma, {2, 2, 2})},
         {64, 64, 64},
         {128, 128, 128}},
        // A full turn: c = 256, s = 0; only the YUV round trip shows (RGB -> YUV -> RGB).
        {"hue full turn",
         {Entry(kYUV, VideoFilter_ColorCorrection_Method_Hue, {1, 2, 1})},
         {200, 100, 50},
         {50, 99, 199}},
        // d = trunc(10 / 255 × 32768) = 1285; (12800 + 1285) >> 7 = 110.
        {"brightness +10",
         {Entry(kRGB, VideoFilter_ColorCorrection_Method_Brightness, {1 + 10.0L / 255, 1, 1 - 10.0L / 255})},
         {100, 100, 100},
         {89, 100, 110}},
        // e = 0.2: (16384 / 32767 - 0.2) × 1.2 × 32768 = 11797 -> 92; 6400 / 32767 < 0.2 -> 0;
        // (32640 / 32767 - 0.2) × 1.2 × 32768 = 31304 -> 244.
        {"black point 1.2",
         {Entry(kRGB, VideoFilter_ColorCorrection_Method_DarkDown, {1.2L, 1.2L, 1.2L})},
         {128, 50, 255},
         {244, 0, 92}},
        // C' = 7167, M' = 19967, Y' = 26367, K = 7167, plus 16384 on K: R = 32767 - 23551.
        {"CMYK black +0.5",
         {Entry(kCMYK, VideoFilter_ColorCorrection_Method_Brightness, {1, 1, 1, 1.5L})},
         {200, 100, 50},
         {0, 0, 72}},
        // Black-based: (12800 × 128) >> 8 = 6400; white-based around 32640.
        {"contrast black/white based",
         {Entry(kRGB, VideoFilter_ColorCorrection_Method_Contrast_0, {0.5L, 1, 1}),
          Entry(kRGB, VideoFilter_ColorCorrection_Method_Contrast_1, {1, 0.5L, 1})},
         {100, 100, 100},
         {100, 177, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The row is five pixels wide because the next test shows a four-pixel row passing through
        // unchanged.
        const TDIB out = RunProgram(c.Program, OnePixelRow(5, c.In[0], c.In[1], c.In[2]));
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(PixelOf(out, x), c.Out);
    }
}

TEST(ColorMachine, NarrowPicturesAndEmptyProgramsPassThrough) {
    // Contrast 0 puts every RGB channel on the 16384 pivot. 16384 >> 7 = 128.
    const TVideoFilter_ColorCorrectionList invert{
        Entry(kRGB, VideoFilter_ColorCorrection_Method_Contrast, {0, 0, 0})};
    // Four pixels wide: the row comes back untouched.
    const TDIB narrow = RunProgram(invert, OnePixelRow(4, 10, 20, 30));
    EXPECT_EQ(PixelOf(narrow, 0), (std::array<int, 3>{30, 20, 10}));
    const TDIB wide = RunProgram(invert, OnePixelRow(5, 10, 20, 30));
    EXPECT_EQ(PixelOf(wide, 4), (std::array<int, 3>{128, 128, 128}));
    // Brightness 1 is an identity in both spaces, so the program is empty and the pixels pass
    // through.
    const TDIB none = RunProgram({Entry(kRGB, VideoFilter_ColorCorrection_Method_Brightness, {1, 1, 1}),
                                  Entry(kYUV, VideoFilter_ColorCorrection_Method_Brightness, {1, 1, 1})},
                                 OnePixelRow(8, 1, 2, 3));
    EXPECT_EQ(PixelOf(none, 7), (std::array<int, 3>{3, 2, 1}));
}

// Dialog values as the filter converts them, now and then exactly 0.
long double RandomParam(std::mt19937& rng, uint8_t method) {
    std::uniform_int_distribution<int> value(-255, 255);
    // About one draw in five gives exactly 0, so identity entries occur.
    const int v = rng() % 5 == 0 ? 0 : value(rng);
    // DarkDown always gets 1 or more. Hue is divided by 1024, so it stays between 1 − 255/1024 and
    // 1 + 255/1024 turns.
    if (method == VideoFilter_ColorCorrection_Method_DarkDown) return std::abs(v) / 255.0L + 1;
    return v / (method == VideoFilter_ColorCorrection_Method_Hue ? 1024.0L : 255.0L) + 1;
}

// Each of 100 programs has 1 to 6 entries and preview mode about one time in three. The result is
// compared byte for byte with the reference run on a clone.
TEST(ColorMachine, RandomProgramsEqualThePlainEvaluation) {
    // The seed is fixed, so a failing program number can be repeated.
    std::mt19937 rng(2461);
    const uint8_t methods[] = {
        VideoFilter_ColorCorrection_Method_Brightness,    VideoFilter_ColorCorrection_Method_Contrast,
        VideoFilter_ColorCorrection_Method_Gamma,         VideoFilter_ColorCorrection_Method_Chroma,
        VideoFilter_ColorCorrection_Method_Hue,           VideoFilter_ColorCorrection_Method_DarkDown,
        VideoFilter_ColorCorrection_Method_Contrast_0,    VideoFilter_ColorCorrection_Method_Contrast_1,
        VideoFilter_ColorCorrection_Method_DescaleCCIR601};
    const uint8_t spaces[] = {kRGB, kYUV, kCMYK};
    for (int program = 0; program < 100; ++program) {
        SCOPED_TRACE(program);
        TColorCorrectionMachine machine;
        machine.PreviewMode = rng() % 3 == 0;
        const int entries = 1 + int(rng() % 6);
        for (int i = 0; i < entries; ++i) {
            TVideoFilter_ColorCorrectionEntry e;
            // Easy entries are built separately because the Easy method is only paired with the
            // Easy space.
            if (rng() % 6 == 0) {
                e.ColorSpace = kEasy;
                e.Method = VideoFilter_ColorCorrection_Method_Easy;
            } else {
                e.ColorSpace = spaces[rng() % 3];
                e.Method = methods[rng() % std::size(methods)];
            }
            for (auto& p : e.Params) p = RandomParam(rng, e.Method);
            machine.AddStep(e);
        }
        machine.Compile();
        // Width 37 gives 111-byte rows padded to 112. The comparison below covers only Width × 3
        // bytes.
        TDIB image(37, 7);
        for (int32_t y = 0; y < image.Height(); ++y)
            for (int32_t i = 0; i < image.Width() * 3; ++i) {
                const uint32_t r = rng();
                // Bits 8 and 9 choose the value. 00 gives 0, 01 gives 255, and otherwise the low
                // byte is used. About half the bytes therefore sit on the clamp limits.
                image.ScanLine(y)[i] = (r & 0x300) == 0 ? 0 : (r & 0x300) == 0x100 ? 255 : uint8_t(r);
            }
        TDIB expected = image.Clone();
        // The reference gets the expanded Program(), not the raw Steps().
        test::ApplyReferenceProgram(expected, machine.Program(), machine.PreviewMode);
        machine.Run(image, nullptr, nullptr, false, 0, nullptr);
        for (int32_t y = 0; y < image.Height(); ++y)
            ASSERT_EQ(0, std::memcmp(image.ScanLine(y), expected.ScanLine(y), size_t(image.Width()) * 3))
                << "row " << y << ", " << machine.Program().size() << " entries";
    }
}

TEST(ColorMachine, TablesAreSharedAndDroppedWhenUnused) {
    TColorCorrectionMachine m;
    m.AddStep(Entry(kRGB, VideoFilter_ColorCorrection_Method_Gamma, {2, 2, 1.5L}));
    // 2.0005 is expected to use the same table as 2. Channels at 1 need no table.
    m.AddStep(Entry(kYUV, VideoFilter_ColorCorrection_Method_Gamma, {2.0005L, 1, 1}));
    m.Compile();
    EXPECT_EQ(m.TableCount(), 2u); // 2 (shared by three channels) and 1.5
    // After Clear and a rebuild with only 1.5, one table is left, so the table for 2 was released.
    m.Clear();
    m.AddStep(Entry(kRGB, VideoFilter_ColorCorrection_Method_Gamma, {1.5L, 1, 1}));
    m.Compile();
    EXPECT_EQ(m.TableCount(), 1u);
    m.PreviewMode = true;
    m.Compile();
    EXPECT_EQ(m.TableCount(), 1u); // the full table went, a preview one came
}

// An image-processing entry. Only the first three parameters are used.
TVideoFilter_ColorCorrectionEntry Filter(uint8_t method, long double p1, long double p2, long double p3 = 0) {
    return Entry(kFilter, method, {p1, p2, p3, 0, 0});
}

// Every byte lies between 100 and 111. Different seeds give different frames.
TDIB Noise(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    TDIB image(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width * 3; ++i) image.ScanLine(y)[i] = uint8_t(100 + rng() % 12);
    return image;
}

// Only Width × 3 bytes of each row are compared, so row padding is ignored.
bool Same(const TDIB& a, const TDIB& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0) return false;
    return true;
}

TEST(ColorMachine, ImageProcessingStepsRunInProgramOrder) {
    const auto brighter = Entry(kRGB, VideoFilter_ColorCorrection_Method_Brightness, {1.2L, 1.2L, 1.2L});
    const TDIB cur = Noise(23, 9, 1), prev = Noise(23, 9, 2), next = Noise(23, 9, 3);
    TColorCorrectionMachine m;
    m.AddStep(brighter);
    m.AddStep(Filter(VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum, 3, -64));
    m.AddStep(Filter(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction, 20, 1));
    m.AddStep(Filter(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D, 20, 1));
    m.AddStep(Filter(VideoFilter_ColorCorrection_Method_Filter_EdgePower, 30, -20, 1));
    m.Compile();
    // One colour run plus four filter steps.
    EXPECT_EQ(m.CompiledSteps().size(), 5u);

    // By hand: the steps before the temporal one on all three frames, then it, then edges.
    TFilterRunContext run;
    // The steps that come before the temporal one, applied to a single frame.
    auto early = [&](TDIB image) {
        test::ApplyReferenceProgram(image, {brighter}, false);
        GhostLuminance(image, 3, -64);
        SpatialNoiseReduction(image, nullptr, 20, 1, run);
        return image;
    };
    // The neighbours must pass through the same earlier steps before temporal reduction reads
    // them.
    const TDIB c = early(cur), p = early(prev), n = early(next);
    TDIB expected;
    TemporalNoiseReduction(expected, c, &p, true, 20, &n, run);
    // The edge step becomes a horizontal pass with strength 30 and field unit 1, then a vertical
    // pass with −20.
    GhostEdge(expected, 1, 30);
    EdgeVertical(expected, -20, true);

    TDIB image = cur.Clone();
    int32_t position = 0, maximum = 0, calls = 0;
    // The callback keeps the last position and maximum and counts its calls.
    m.Run(
        image,
        [&](TColorCorrectionMachine&, int32_t pos, int32_t max) {
            position = pos;
            maximum = max;
            ++calls;
        },
        &prev, false, 10, &next);
    EXPECT_TRUE(Same(image, expected));
    // Spatial passes on three frames and one temporal pass, 9 rows each, reported every 16th row.
    EXPECT_EQ(maximum, 4 * 9);
    EXPECT_EQ(calls, 4);
    // Each pass has 9 rows, so the last report comes at row 27, the start of the fourth pass.
    EXPECT_EQ(position, 3 * 9);

    // No neighbour: the temporal step leaves what the earlier steps made.
    TDIB alone = cur.Clone();
    // Run without neighbours.
    m.Run(alone, nullptr, nullptr, false, 100, nullptr);
    // c already holds the brightness, ghost and spatial results for the current frame.
    TDIB expectedAlone = c;
    GhostEdge(expectedAlone, 1, 30);
    EdgeVertical(expectedAlone, -20, true);
    EXPECT_TRUE(Same(alone, expectedAlone));
}

TEST(ColorMachine, TemporalCacheFollowsTheFramesGiven) {
    TColorCorrectionMachine m;
    m.AddStep(Filter(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction, 20, 1));
    m.AddStep(Filter(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D, 30, 0));
    m.Compile();
    // A new machine each time, so nothing is kept from earlier calls.
    const auto fresh = [](const TDIB& cur, const TDIB* prev, const TDIB* next, uint32_t frame) {
        TColorCorrectionMachine other;
        other.AddStep(Filter(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction, 20, 1));
        other.AddStep(Filter(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D, 30, 0));
        TDIB image = cur.Clone();
        other.Run(image, nullptr, prev, false, frame, next);
        return image;
    };
    TDIB frames[6];
    for (uint32_t i = 0; i < 6; ++i) frames[i] = Noise(17, 6, 10 + i);
    // Consecutive frames reuse kept results; the output is what a fresh machine makes.
    for (uint32_t f = 1; f < 5; ++f) {
        TDIB image = frames[f].Clone();
        m.Run(image, nullptr, &frames[f - 1], false, f, &frames[f + 1]);
        EXPECT_TRUE(Same(image, fresh(frames[f], &frames[f - 1], &frames[f + 1], f))) << f;
    }
    // Another source with the same frame numbers: nothing old shows.
    TDIB other[3] = {Noise(17, 6, 90), Noise(17, 6, 91), Noise(17, 6, 92)};
    TDIB image = other[1].Clone();
    // Frame number 3 again, but with other pictures. The output must match a fresh machine, not
    // anything kept from the first source.
    m.Run(image, nullptr, &other[0], false, 3, &other[2]);
    EXPECT_TRUE(Same(image, fresh(other[1], &other[0], &other[2], 3)));
    // The first frame of a source: only the next one is used.
    image = other[0].Clone();
    // The frame number goes back to 2, with no previous frame.
    m.Run(image, nullptr, nullptr, false, 2, &other[1]);
    EXPECT_TRUE(Same(image, fresh(other[0], nullptr, &other[1], 2)));
}

TEST(ColorMachine, TheVideoFilterRunsItsSettingsThroughTheMachine) {
    TVideoFilter filter;
    filter.SetGhostReductionEnabled(true);
    filter.SetGhostReductionList({{1, VideoFilter_GhostReduction_Method_Lum, 3, -64}});
    // The filter settings are turned into a chain: ghost reduction, temporal reduction, horizontal
    // edge power, then colour correction.
    filter.SetNoiseReduction3D(20);
    filter.SetEdgePowerX(30);
    filter.SetColorCorrectionEnabled(true);
    // An Easy brightness of 10 is expected to become 1 + 10/255 on all three RGB channels.
    auto easy = Entry(kEasy, VideoFilter_ColorCorrection_Method_Easy, {10, 0, 0, 0, 0});
    filter.SetColorCorrectionList({easy});
    const TDIB cur = Noise(21, 6, 40), prev = Noise(21, 6, 41), next = Noise(21, 6, 42);

    TFilterRunContext run;
    auto ghost = [](TDIB image) {
        GhostLuminance(image, 3, -64);
        return image;
    };
    TDIB expected;
    // Only the ghost step comes before temporal reduction in this chain. No spatial reduction is
    // set.
    const TDIB c = ghost(cur), p = ghost(prev), n = ghost(next);
    TemporalNoiseReduction(expected, c, &p, false, 20, &n, run);
    // Only the X edge power is set, so there is no vertical pass.
    GhostEdge(expected, 1, 30);
    // Colour correction comes last, after the image filters.
    test::ApplyReferenceProgram(expected,
                                {Entry(kRGB, VideoFilter_ColorCorrection_Method_Brightness,
                                       {1 + 10.0L / 255, 1 + 10.0L / 255, 1 + 10.0L / 255, 1, 1})},
                                false);

    TDIB image = cur.Clone();
    TVideoFilter_Request request;
    request.FrameNumber = 8;
    request.Previous = &prev;
    request.Next = &next;
    filter.Apply(image, request);
    EXPECT_TRUE(Same(image, expected));
}

} // namespace
} // namespace larkeen

/*
 * Tests the video frame pipeline in four areas: how output frame numbers map to source frame
 * numbers across frame-rate ratios, field-rate deinterlace, inverse telecine and 3:2 pulldown; how
 * neighbouring frames are fetched only when the scene measure needs them; how the filter is
 * configured from the source settings; and how forced-picture items reach each frame's settings.
 * Fixture tests read through a scripted plugin whose pixels come from test::ScriptedPixel, so an
 * expected picture can be rebuilt with ArrangedFrame and compared byte for byte. The other tests
 * pass a null reader, which exercises mapping and settings on their own.
 */
#include "app/job/VideoFramePipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ScriptedReader.h"
#include "app/job/DataReaderError.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

using test::Script;

// Size and length of the scripted source. SetUp writes the same values into the scripted stream
// info, and the fixture tests pass kFrames to PipelineSetup, so the pipeline and the reader agree
// on the frame count.
constexpr int kWidth = 6;
constexpr int kHeight = 4;
constexpr int kFrames = 10;

// The source picture of scripted frame `frame`, arranged as the pipeline arranges it.
TDIB ArrangedFrame(int64_t frame, const TMPEGEncodeJob_Source_Video& source, const TArrangeTarget& target) {
    // Builds the 24-bit picture the scripted reader yields for this frame, at 3 bytes per pixel
    // with channel c of pixel x at byte x*3+c. It is then arranged with the same free function the
    // pipeline is expected to use, so a comparison checks only which source frame was chosen.
    TDIB image(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) image.ScanLine(y)[x * 3 + c] = test::ScriptedPixel(frame, x, y, c);
    TDIB out;
    ClipAndArrangeFrame(image, source.InterlaceImage, source, target, out);
    return out;
}

// Compares the size and the first Width*3 bytes of each scanline. Any bytes past those on a row
// are ignored.
bool SamePicture(const TDIB& a, const TDIB& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0) return false;
    return true;
}

// Returns true only when every colour byte of every row is zero, which is how the failed-read
// tests recognise a black frame.
bool IsBlack(const TDIB& image) {
    for (int y = 0; y < image.Height(); ++y)
        for (int i = 0; i < image.Width() * 3; ++i)
            if (image.ScanLine(y)[i] != 0) return false;
    return true;
}

// Sets the output count to the source count. Tests that need a different conversion change only
// the rates or a single field of the returned setup.
TVideoFramePipelineSetup PipelineSetup(long double sourceRate, int64_t sourceFrames, long double outputRate) {
    TVideoFramePipelineSetup setup;
    setup.SourceFrameRate = sourceRate;
    setup.SourceFrameCount = sourceFrames;
    setup.OutputFrameRate = outputRate;
    setup.OutputFrameCount = sourceFrames;
    setup.Target = {kWidth, kHeight, 1, false};
    return setup;
}

// A source with nothing switched on that looks at neighbours.
TMPEGEncodeJob_Source_Video QuietSource() {
    // With AutoForceIPict off and nothing else enabled, tests expect a frame cache capacity of 1
    // unless some other setting asks for neighbours.
    TMPEGEncodeJob_Source_Video v;
    v.AutoForceIPict = false;
    v.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_Center;
    return v;
}

class VideoFramePipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugins_ = test::MakeScriptedPluginList();
        // Declares kFrames frames at 25/1 with 24 bits per pixel. The reader is opened afterwards
        // on a file in the scratch directory, so it sees this stream info.
        Script().Video = TCX_StreamInfo{kCX_StreamInfoSize, kFrames, 25, 1, {kWidth}, {kHeight}, {24}};
        const std::string path = dir_.File("source.scr");
        test::WriteWholeFile(path, "x");
        reader_ = std::make_unique<TVideoReader>(path, false, *plugins_);
    }

    // Declared before reader_, so it is destroyed after it and the source file outlives the
    // reader.
    test::TScratchDir dir_;
    // The reader takes the plugin list by reference. Because this is declared before reader_, the
    // list is destroyed after the reader.
    std::shared_ptr<TCXPluginList> plugins_;
    std::unique_ptr<TVideoReader> reader_;
};

// Top-field deinterlace and zero 3D noise reduction work on one frame alone. The cache therefore
// holds one frame, reading frame 5 reads only source frame 5, and both measures stay at -1 because
// nothing was measured.
TEST_F(VideoFramePipelineTest, NoNeighboursAreFetchedWhenNothingNeedsThem) {
    auto source = QuietSource();
    source.EnableDeinterlace = true;
    source.Deinterlace = VideoFilter_Deinterlace_TopField; // works on the frame alone
    source.EnableNoiseReduction = true;
    source.NoiseReduction3D = 0;
    const auto setup = PipelineSetup(25, kFrames, 25);
    TVideoFramePipeline pipeline(reader_.get(), source, setup);
    EXPECT_EQ(pipeline.FrameCacheCapacity(), 1);

    Script().FramesRead.clear();
    TDIB out;
    TVideoFrameSettings settings;
    pipeline.ReadFrame(5, out, settings);
    EXPECT_EQ(Script().FramesRead, std::vector<int64_t>{5});
    EXPECT_TRUE(settings.Available);
    EXPECT_EQ(settings.MeasureToPrevious, -1);
    EXPECT_EQ(settings.MeasureToNext, -1);
    EXPECT_EQ(out.Width(), kWidth);
    EXPECT_EQ(out.Height(), kHeight);
}

TEST_F(VideoFramePipelineTest, NeighboursAreFetchedOnceAndPassedToTheFilter) {
    auto source = QuietSource();
    source.AutoForceIPict = true;
    auto setup = PipelineSetup(25, kFrames, 25);
    TVideoFramePipeline pipeline(reader_.get(), source, setup);
    EXPECT_EQ(pipeline.FrameCacheCapacity(), 3);

    std::vector<std::pair<int, int>> measured; // (image's first byte, neighbour's first byte)
    // Replaces the scene measure so each result can be traced. It records the first byte of each
    // picture and reports a block area of 2 with a measure of 40. The first call compares the
    // current frame with the previous one, the second with the next.
    pipeline.Filter().SetSceneMeasureHook([&](const TDIB& image, const TDIB& neighbour, int32_t& blockArea) {
        measured.push_back({image.ScanLine(0)[0], neighbour.ScanLine(0)[0]});
        blockArea = 2;
        return 40;
    });
    Script().FramesRead.clear();
    TDIB out;
    TVideoFrameSettings settings;
    pipeline.ReadFrame(5, out, settings);
    EXPECT_EQ(Script().FramesRead, (std::vector<int64_t>{4, 5, 6}));
    EXPECT_EQ(settings.MeasureToPrevious, 40);
    EXPECT_EQ(settings.MeasureToNext, 40);
    EXPECT_EQ(settings.BlockArea, 2);
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_EQ(measured[0],
              std::make_pair(int(test::ScriptedPixel(5, 0, 0, 0)), int(test::ScriptedPixel(4, 0, 0, 0))));
    EXPECT_EQ(measured[1],
              std::make_pair(int(test::ScriptedPixel(5, 0, 0, 0)), int(test::ScriptedPixel(6, 0, 0, 0))));

    // The cache still holds 5 and 6, so only 7 is read. Only one new measure is taken, from 6 to
    // 7, and measured grows from 2 to 3.
    pipeline.ReadFrame(6, out, settings); // 5 and 6 are still held
    EXPECT_EQ(Script().FramesRead, (std::vector<int64_t>{4, 5, 6, 7}));
    EXPECT_EQ(measured.size(), 3u); // the measure to frame 5 is the previous call's

    // The first and last frames have no neighbour on one side; nothing outside
    // the source is read (the reader would repeat its first or last frame).
    Script().FramesRead.clear();
    // Frame 0 has no previous frame and frame 9 has no next one, so the measure on that side stays
    // at -1 and no read goes outside 0..9.
    pipeline.ReadFrame(0, out, settings);
    EXPECT_EQ(settings.MeasureToPrevious, -1);
    pipeline.ReadFrame(kFrames - 1, out, settings);
    EXPECT_EQ(settings.MeasureToNext, -1);
    for (const int64_t f : Script().FramesRead) {
        EXPECT_GE(f, 0);
        EXPECT_LT(f, kFrames);
    }
}

// On a bottom-field-first source, the requested top-field type reaches the deinterlace hook as the
// bottom-field type, and it is reached only once for the frame.
TEST_F(VideoFramePipelineTest, TopFieldTypeOnABottomFieldFirstSourceActsAsTheBottomFieldType) {
    auto source = QuietSource();
    source.InterlaceImage = true;
    source.TopFieldFirst = false;
    source.EnableDeinterlace = true;
    source.Deinterlace = VideoFilter_Deinterlace_TopField;
    TVideoFramePipeline pipeline(reader_.get(), source, PipelineSetup(25, kFrames, 25));
    std::vector<int> types;
    pipeline.Filter().SetDeinterlaceHook(
        [&](uint8_t type, TDIB&, const TDIB*, const TDIB*, bool) { types.push_back(type); });
    TDIB out;
    TVideoFrameSettings settings;
    pipeline.ReadFrame(2, out, settings);
    EXPECT_EQ(types, std::vector<int>{VideoFilter_Deinterlace_BottomField});
}

TEST_F(VideoFramePipelineTest, OutputPastTheEndRepeatsTheLastSourceFrame) {
    const auto source = QuietSource();
    const auto setup = PipelineSetup(25, kFrames, 25);
    TVideoFramePipeline pipeline(reader_.get(), source, setup);
    TDIB out;
    TVideoFrameSettings settings;
    // With equal rates and 10 source frames, output 3 shows 3, while 9, 10 and 17 all clamp to the
    // last source frame, 9. Every read still counts as available.
    for (const int64_t n : {int64_t{3}, int64_t{kFrames - 1}, int64_t{kFrames}, int64_t{kFrames + 7}}) {
        const int64_t expected = std::min<int64_t>(n, kFrames - 1);
        EXPECT_EQ(pipeline.SourceFrameFor(n), expected);
        pipeline.ReadFrame(n, out, settings);
        EXPECT_TRUE(settings.Available);
        EXPECT_TRUE(SamePicture(out, ArrangedFrame(expected, source, setup.Target))) << n;
    }
}

// A failed read marks the frame as unavailable and replaces the output with a black picture at the
// target size of 16 by 8.
TEST_F(VideoFramePipelineTest, UnreadableFramesAreBlackAtTheOutputSize) {
    auto source = QuietSource();
    auto setup = PipelineSetup(25, kFrames, 25);
    setup.Target = {16, 8, 1, false};
    Script().FailVideo = true;
    TVideoFramePipeline pipeline(reader_.get(), source, setup);
    // Filled beforehand with a 3 by 3 picture and one non-zero byte, to show the read resizes and
    // clears the output rather than leaving old contents behind.
    TDIB out(3, 3);
    out.ScanLine(0)[0] = 200;
    TVideoFrameSettings settings;
    pipeline.ReadFrame(4, out, settings);
    EXPECT_FALSE(settings.Available);
    EXPECT_EQ(out.Width(), 16);
    EXPECT_EQ(out.Height(), 8);
    EXPECT_TRUE(IsBlack(out));

    // Without a reader every frame is black, and the settings still apply.
    source.EnableForceIPict = true;
    // A P-type item on frame 2. Even with a null reader and a black picture, the forced type still
    // reaches the settings.
    auto& item = source.ForceIPict.Add();
    item.FrameNumber = 2;
    item.PictType = MPEGVideoEncoder_PictType_P;
    TVideoFramePipeline none(nullptr, source, setup);
    none.ReadFrame(2, out, settings);
    EXPECT_FALSE(settings.Available);
    EXPECT_TRUE(IsBlack(out));
    EXPECT_TRUE(settings.ForcePicture);
    EXPECT_EQ(settings.PictType, MPEGVideoEncoder_PictType_P);
}

// Ratios close to an integer or to the reciprocal of one snap to it exactly. The cases show that a
// 0.02 % difference snaps (4.0008 against 4) while a 0.1 % difference (30000/1001 against 30)
// stays as it is.
TEST(FrameRateSnapTest, NearIntegerAndNearReciprocalRatiosSnap) {
    struct TCase {
        long double Ratio, Expected;
    };
    const TCase cases[] = {
        {29.97L / (30000.0L / 1001), 1},                  // header rounding of NTSC
        {23.976L / (24000.0L / 1001), 1},                 //
        {59.94L / (30000.0L / 1001), 2},                  //
        {(30000.0L / 1001) / 59.94L, 0.5L},               //
        {3.0004L, 3},                                     // within the tolerance of 3
        {1 / 4.0008L, 0.25L},                             //
        {(30000.0L / 1001) / 30, (30000.0L / 1001) / 30}, // 0.1 %: a real rate difference
        {25 / (30000.0L / 1001), 25 / (30000.0L / 1001)}, //
        {1.5L, 1.5L},                                     //
        {0, 0},                                           // nonsense stays as it is
        {-2, -2},                                         //
    };
    // EXPECT_EQ on long double demands exact equality. A snapped ratio must therefore be exactly
    // the integer or reciprocal, and an unsnapped one must come back unchanged.
    for (const auto& c : cases) EXPECT_EQ(SnapFrameRateRatio(c.Ratio), c.Expected) << double(c.Ratio);
    // NaN is passed through and checked with isnan, because NaN never compares equal to itself.
    EXPECT_TRUE(std::isnan(SnapFrameRateRatio(NAN)));
}

TEST(FrameMappingTest, IntegerAndReciprocalRatiosNeitherDoubleNorDropFrames) {
    // 2997/100 over 30000/1001 gives 0.999999. At n = 1,100,000, n times that ratio is 1099998.9,
    // which rounds to 1099999, one frame short. Snapping the ratio to 1 is what keeps n mapped to
    // n.
    constexpr int64_t kMany = 1100000; // ten hours at 29.97: past where rounding alone slips
    struct TCase {
        const char* Name;
        long double Source, Output;
        bool NoConvert;
        std::function<int64_t(int64_t)> Expected;
    };
    const auto same = [](int64_t n) { return n; };
    const TCase cases[] = {
        {"29.97 as 2997/100 -> 30000/1001", 2997.0L / 100, 30000.0L / 1001, false, same},
        {"30000/1001 -> 29.97 as 2997/100", 30000.0L / 1001, 2997.0L / 100, false, same},
        {"23.976 as 23976/1000 -> 24000/1001", 23976.0L / 1000, 24000.0L / 1001, false, same},
        {"59.94 as 5994/100 -> 30000/1001", 5994.0L / 100, 30000.0L / 1001, false,
         [](int64_t n) { return 2 * n; }},
        {"30000/1001 -> 60000/1001", 30000.0L / 1001, 60000.0L / 1001, false,
         [](int64_t n) { return n / 2; }},
        {"29.97 -> 59.94 as decimals", 29.97L, 59.94L, false, [](int64_t n) { return n / 2; }},
        {"50 -> 25", 50, 25, false, [](int64_t n) { return 2 * n; }},
        {"25 -> 75", 25, 75, false, [](int64_t n) { return n / 3; }},
        {"equal rates", 25, 25, false, same},
        {"no conversion", 25, 30, true, same},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto source = QuietSource();
        source.NoConvertFrameRate = c.NoConvert;
        TVideoFramePipeline pipeline(nullptr, source, PipelineSetup(c.Source, kMany * 3, c.Output));
        for (int64_t n = 0; n < kMany; ++n)
            if (pipeline.SourceFrameFor(n) != c.Expected(n)) {
                ADD_FAILURE() << "output frame " << n << " shows " << pipeline.SourceFrameFor(n);
                break;
            }
    }
}

// Ratios that do not snap round n times the ratio. For 25 to 30000/1001 the ratio is about 0.8342:
// output 3 gives 2.5025 and output 4 gives 3.337, so both show source 3.
TEST(FrameMappingTest, OtherRatiosRoundToTheNearestSourceFrame) {
    struct TCase {
        long double Source, Output;
    };
    for (const auto& c : {TCase{25, 30000.0L / 1001}, TCase{30000.0L / 1001, 30}, TCase{30000.0L / 1001, 25},
                          TCase{24000.0L / 1001, 30000.0L / 1001}}) {
        SCOPED_TRACE(double(c.Source / c.Output));
        // A million source frames keep the 20000 checked outputs clear of the clamp.
        TVideoFramePipeline pipeline(nullptr, QuietSource(), PipelineSetup(c.Source, 1000000, c.Output));
        const long double r = c.Source / c.Output;
        for (int64_t n = 0; n < 20000; ++n) {
            const int64_t s = pipeline.SourceFrameFor(n);
            ASSERT_EQ(s, std::llroundl(n * r)) << n;
            // A slower source repeats frames but never skips one.
            if (r < 1 && n > 0) {
                ASSERT_LE(s - pipeline.SourceFrameFor(n - 1), 1) << n;
            }
        }
    }
}

// 50 to 25 gives a ratio of 2, so output 4 shows 8. Output 5 would be 10, but it clamps to the
// last source frame, 9. The extreme inputs also land in 0..9.
TEST(FrameMappingTest, ClampsToTheSourceFrames) {
    TVideoFramePipeline pipeline(nullptr, QuietSource(), PipelineSetup(50, 10, 25));
    EXPECT_EQ(pipeline.SourceFrameFor(-3), 0);
    EXPECT_EQ(pipeline.SourceFrameFor(4), 8);
    EXPECT_EQ(pipeline.SourceFrameFor(5), 9);
    EXPECT_EQ(pipeline.SourceFrameFor(INT64_MAX), 9);
    EXPECT_EQ(pipeline.SourceFrameFor(INT64_MIN), 0);
    // 25 to 30 takes the rounding path rather than a snapped ratio, yet INT64_MAX still lands on
    // the last frame, 9.
    TVideoFramePipeline fractional(nullptr, QuietSource(), PipelineSetup(25, 10, 30));
    EXPECT_EQ(fractional.SourceFrameFor(INT64_MAX), 9);
    TVideoFramePipeline empty(nullptr, QuietSource(), PipelineSetup(25, 0, 25));
    // With no source frames the mapping returns 0 rather than a negative index.
    EXPECT_EQ(empty.SourceFrameFor(3), 0);
    // No video: the output rate stands in for the source rate.
    TVideoFramePipeline noVideo(nullptr, QuietSource(), PipelineSetup(0, 100, 25));
    EXPECT_EQ(noVideo.SourceFrameFor(42), 42);
}

// Each case starts from 8 pictures at 24. A field-rate type doubles the rate to 48 and gives 15
// positions, one fewer than twice 8. The same type with deinterlace off changes nothing. Inverse
// telecine 4:5 gives 24*4/5 = 19.2. Pulldown gives 24*5/4 = 30 and 10 pictures.
TEST(FrameMappingTest, FieldRateTelecineAndPulldownChangeTheMappedPictures) {
    struct TCase {
        const char* Name;
        std::function<void(TMPEGEncodeJob_Source_Video&)> Configure;
        long double Rate;
        int64_t Count;
    };
    const TCase cases[] = {
        {"plain", [](auto&) {}, 24, 8},
        {"2x fps",
         [](auto& v) {
             v.EnableDeinterlace = true;
             v.Deinterlace = VideoFilter_Deinterlace_Field_TopBottomField;
         },
         48, 15},
        {"2x fps type while deinterlace is off",
         [](auto& v) { v.Deinterlace = VideoFilter_Deinterlace_Field_Double; }, 24, 8},
        {"inverse telecine",
         [](auto& v) {
             v.EnableDeinterlaceEx = true;
             v.DeinterlaceEx_FrameRate1 = 4;
             v.DeinterlaceEx_FrameRate2 = 5;
             for (int i = 0; i < 6; ++i) v.DeinterlaceEx.Add({i * 2, 0, 0});
         },
         19.2L, 8}, // no reader: the list is not consulted
        {"3:2 pulldown of 8 pictures", [](auto& v) { v.Enable32Pulldown = true; }, 30, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto source = QuietSource();
        c.Configure(source);
        TVideoFramePipeline pipeline(nullptr, source, PipelineSetup(24, 8, 24));
        EXPECT_NEAR(double(pipeline.MappedSourceFrameRate()), double(c.Rate), 1e-9);
        EXPECT_EQ(pipeline.MappedSourceFrameCount(), c.Count);
    }

    // Pulldown ends with the picture that shows the last source picture whole.
    for (const auto& [pictures, count] :
         std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {8, 10}, {9, 11}}) {
        auto source = QuietSource();
        source.Enable32Pulldown = true;
        TVideoFramePipeline pipeline(nullptr, source, PipelineSetup(24, pictures, 30));
        EXPECT_EQ(pipeline.MappedSourceFrameCount(), count) << pictures;
        // Output past the end clamps to the last pulldown picture, count-1. Here SourceFrameFor
        // returns a pulldown picture index.
        EXPECT_EQ(pipeline.SourceFrameFor(count + 3), count - 1);
        // 24 -> 30 with pulldown is one pulldown picture per output frame.
        EXPECT_EQ(pipeline.SourceFrameFor(count - 1), count - 1);
    }
}

// With a reader, the mapped count is the list's 6 entries and the rate is 25*4/5 = 20. Outputting
// at 20 makes the ratio 1, so output 3 shows 3 and output 9 clamps to 5.
TEST_F(VideoFramePipelineTest, InverseTelecineCountsTheListsEntries) {
    auto source = QuietSource();
    source.EnableDeinterlaceEx = true;
    source.DeinterlaceEx_FrameRate1 = 4;
    source.DeinterlaceEx_FrameRate2 = 5;
    for (const int position : {0, 2, 5, 7, 8, 10}) source.DeinterlaceEx.Add({position, 0, 0});
    TVideoFramePipeline pipeline(reader_.get(), source, PipelineSetup(25, kFrames, 20));
    EXPECT_EQ(pipeline.MappedSourceFrameCount(), 6);
    EXPECT_NEAR(double(pipeline.MappedSourceFrameRate()), 20.0, 1e-9);
    EXPECT_EQ(pipeline.SourceFrameFor(3), 3);
    EXPECT_EQ(pipeline.SourceFrameFor(9), 5);
    TDIB out;
    TVideoFrameSettings settings;
    pipeline.ReadFrame(9, out, settings);
    // A read of a clamped output frame still reads a picture successfully.
    EXPECT_TRUE(settings.Available);
}

// Every deinterlace type is tried with deinterlace enabled, together with either inverse telecine
// or pulldown. Only types numbered 11 and above throw, and the message begins with the type's
// display text.
TEST(FramePipelineRefusalTest, FieldTypesRefuseInverseTelecineAndPulldown) {
    for (int type = 0; type < kVideoFilter_DeinterlaceTypeCount; ++type)
        for (const bool telecine : {false, true}) {
            auto source = QuietSource();
            source.EnableDeinterlace = true;
            source.Deinterlace = static_cast<TVideoFilter_DeinterlaceType>(type);
            source.EnableDeinterlaceEx = telecine;
            source.Enable32Pulldown = !telecine;
            const std::string name(DisplayText(source.Deinterlace));
            const std::string expected =
                type >= 11 ? name + (telecine ? " cannot be used together with inverse telecine."
                                              : " cannot be used together with 3:2 pulldown.")
                           : "";
            // Stays empty when the constructor does not throw, so an expected empty string means
            // no refusal.
            std::string message;
            try {
                TVideoFramePipeline pipeline(nullptr, source, PipelineSetup(25, 10, 25));
            } catch (const EMPEGEncodeJobDataReaderError& e) {
                message = e.what();
            }
            EXPECT_EQ(message, expected) << type << " " << telecine;
        }
    // A field type that is switched off refuses nothing.
    auto source = QuietSource();
    source.Deinterlace = VideoFilter_Deinterlace_Field_Double;
    source.EnableDeinterlaceEx = true;
    // EnableDeinterlace is still off from QuietSource.
    EXPECT_NO_THROW(TVideoFramePipeline(nullptr, source, PipelineSetup(25, 10, 25)));
}

// While the enable flags are off, the filter receives zeros and no deinterlace, although
// InterlaceImage and TopFieldFirst pass through either way. Once enabled, each value is copied
// across. Basic color correction becomes one Easy entry whose parameters are brightness, contrast,
// gamma, red and blue in that order.
TEST(FramePipelineFilterTest, FilterIsConfiguredFromTheSourceSettings) {
    auto v = QuietSource();
    v.NoiseReduction = 9;
    v.NoiseReductionRange = 3;
    v.NoiseReduction3D = 4;
    v.NoiseReduction3DHiCQ = true;
    v.EdgePowerX = 5;
    v.EdgePowerY = 6;
    v.EdgePowerField = true;
    v.InterlaceImage = true;
    v.TopFieldFirst = true;
    v.Deinterlace = VideoFilter_Deinterlace_DoubleEx;
    {
        TVideoFramePipeline p(nullptr, v, PipelineSetup(25, 10, 25));
        auto& f = p.Filter();
        EXPECT_EQ(f.NoiseReduction(), 0);
        EXPECT_EQ(f.NoiseReduction3D(), 0);
        EXPECT_EQ(f.EdgePowerX(), 0);
        EXPECT_EQ(f.EdgePowerY(), 0);
        EXPECT_EQ(f.Deinterlace, VideoFilter_Deinterlace_None);
        EXPECT_TRUE(f.InterlaceImage);
        EXPECT_TRUE(f.TopFieldFirst);
        EXPECT_FALSE(f.ColorCorrectionEnabled());
        EXPECT_FALSE(f.GhostReductionEnabled());
    }
    v.EnableNoiseReduction = true;
    v.EnableEdgePower = true;
    v.EnableDeinterlace = true;
    v.EnableGhostReduction = true;
    auto& ghost = v.GhostReduction.Add();
    ghost.Method = VideoFilter_GhostReduction_Method_Lum;
    ghost.Offset = 2;
    ghost.Scale = 30;
    v.ColorCorrection.Enabled = true;
    v.ColorCorrection.Brightness = 10;
    v.ColorCorrection.Contrast = 20;
    v.ColorCorrection.Gamma = 30;
    v.ColorCorrection.RedContrast = 40;
    v.ColorCorrection.BlueContrast = 50;
    v.ColorCorrection.EnableCustom = true; // the basic settings win
    v.ColorCorrection.Customs.Add();
    {
        TVideoFramePipeline p(nullptr, v, PipelineSetup(25, 10, 25));
        auto& f = p.Filter();
        EXPECT_EQ(f.NoiseReduction(), 9);
        EXPECT_EQ(f.NoiseReductionRange(), 3);
        EXPECT_EQ(f.NoiseReduction3D(), 4);
        EXPECT_TRUE(f.NoiseReduction3DHiCQ());
        EXPECT_EQ(f.EdgePowerX(), 5);
        EXPECT_EQ(f.EdgePowerY(), 6);
        EXPECT_TRUE(f.EdgePowerField());
        EXPECT_EQ(f.Deinterlace, VideoFilter_Deinterlace_DoubleEx);
        // DoubleEx looks at neighbours, so the cache holds 3 frames even though AutoForceIPict is
        // off.
        EXPECT_EQ(p.FrameCacheCapacity(), 3);
        EXPECT_TRUE(f.GhostReductionEnabled());
        ASSERT_EQ(f.GhostReductionList().size(), 1u);
        // The ghost item's offset and scale appear as the last two fields of the filter entry.
        EXPECT_EQ(f.GhostReductionList()[0], (TVideoFilter_GhostReductionEntry{1, 1, 2, 30}));
        EXPECT_TRUE(f.ColorCorrectionEnabled());
        ASSERT_EQ(f.ColorCorrectionList().size(), 1u);
        const auto& e = f.ColorCorrectionList()[0];
        EXPECT_EQ(e.ColorSpace, VideoFilter_ColorCorrection_ColorSpace_Easy);
        EXPECT_EQ(e.Method, VideoFilter_ColorCorrection_Method_Easy);
        EXPECT_EQ(e.Params, (std::array<long double, 5>{10, 20, 30, 40, 50}));
    }
    // With basic correction off and a custom list enabled, the customs are copied one for one.
    // Param1 to Param5 fill Params 0 to 4, and an entry whose own Enabled is false is still
    // copied, with Enabled set to 0.
    v.ColorCorrection.Enabled = false;
    auto& custom = v.ColorCorrection.Customs[0];
    custom.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_YUV;
    custom.Method = VideoFilter_ColorCorrection_Method_Hue;
    custom.Enabled = false;
    custom.Param1 = -7;
    custom.Param5 = 9;
    v.ColorCorrection.Customs.Add().Param2 = 3;
    v.Deinterlace = VideoFilter_Deinterlace_Field_DoubleEx; // read as fields, not filtered again
    {
        TVideoFramePipeline p(nullptr, v, PipelineSetup(25, 10, 25));
        auto& f = p.Filter();
        EXPECT_EQ(f.Deinterlace, VideoFilter_Deinterlace_None);
        EXPECT_TRUE(f.ColorCorrectionEnabled());
        ASSERT_EQ(f.ColorCorrectionList().size(), 2u);
        const auto& e = f.ColorCorrectionList()[0];
        EXPECT_EQ(e.Enabled, 0);
        EXPECT_EQ(e.ColorSpace, VideoFilter_ColorCorrection_ColorSpace_YUV);
        EXPECT_EQ(e.Method, VideoFilter_ColorCorrection_Method_Hue);
        EXPECT_EQ(e.Params, (std::array<long double, 5>{-7, 0, 0, 0, 9}));
        EXPECT_EQ(f.ColorCorrectionList()[1].Params[1], 3);
    }
}

TEST(FramePipelineFilterTest, SceneMeasuresOnlyWhereAutomaticIPicturesCanHelp) {
    struct TCase {
        bool Auto, ForceList, GOPHasPOrB;
        TMPEGVideoEncoder_RateControlMode Mode;
        bool Feeds, Expected;
    };
    const auto cbr = MPEGVideoEncoder_RateControlMode_CBR;
    const TCase cases[] = {
        {true, false, true, cbr, true, true},
        {false, false, true, cbr, true, false},
        {true, false, false, cbr, true, false}, // only I pictures anyway
        {true, true, false, cbr, true, true},
        {true, false, true, MPEGVideoEncoder_RateControlMode_Realtime_CBR, true, false},
        {true, false, true, MPEGVideoEncoder_RateControlMode_Realtime_CQ, true, false},
        {true, false, true, MPEGVideoEncoder_RateControlMode_VBR_Auto, true, true},
        {true, false, true, cbr, false, false},
    };
    for (const auto& c : cases) {
        auto v = QuietSource();
        v.AutoForceIPict = c.Auto;
        v.EnableForceIPict = c.ForceList;
        auto setup = PipelineSetup(25, 10, 25);
        setup.GOPHasPOrB = c.GOPHasPOrB;
        setup.RateControlMode = c.Mode;
        setup.FeedsVideoEncoder = c.Feeds;
        TVideoFramePipeline p(nullptr, v, setup);
        EXPECT_EQ(p.Filter().AutoForceIPict, c.Expected)
            << c.Auto << c.ForceList << c.GOPHasPOrB << int(c.Mode) << c.Feeds;
        EXPECT_EQ(p.FrameCacheCapacity(), c.Expected ? 3 : 1);
    }
}

// Each Read builds a fresh pipeline with a null reader over 100 source frames, so only the item
// list and the mapping decide the result.
class ForcedPictureTest : public ::testing::Test {
protected:
    ForcedPictureTest() {
        source_ = QuietSource();
        source_.EnableForceIPict = true;
    }
    TMPEGEncodeJob_Source_Video_ForceIPictItem& Add(int frame) {
        auto& item = source_.ForceIPict.Add();
        item.FrameNumber = frame;
        return item;
    }
    TVideoFrameSettings Read(int64_t n, long double sourceRate = 25, long double outputRate = 25,
                             TMPEGVideoEncoder_RateControlMode mode = MPEGVideoEncoder_RateControlMode_CBR) {
        auto setup = PipelineSetup(sourceRate, 100, outputRate);
        setup.RateControlMode = mode;
        TVideoFramePipeline pipeline(nullptr, source_, setup);
        TDIB out;
        TVideoFrameSettings settings;
        // Starting from 99 shows that a read resets the quality rather than keeping the caller's
        // value.
        settings.Quality = 99; // cleared by the read
        pipeline.ReadFrame(n, out, settings);
        return settings;
    }
    TMPEGEncodeJob_Source_Video source_;
};

// The first item for frame 3 sets P and still image. Bit rate, quality and matrix are left
// cleared. Frame 4 has no item, and turning off EnableForceIPict ignores every item.
TEST_F(ForcedPictureTest, ItemsForceTheirPictureType) {
    auto& item = Add(3);
    item.PictType = MPEGVideoEncoder_PictType_P;
    item.IPStillImage = true;
    Add(3).PictType = MPEGVideoEncoder_PictType_B; // only the first item for a frame counts

    auto s = Read(3);
    EXPECT_TRUE(s.ForcePicture);
    EXPECT_EQ(s.PictType, MPEGVideoEncoder_PictType_P);
    EXPECT_TRUE(s.StillImage);
    EXPECT_EQ(s.BitRate, 0);
    EXPECT_EQ(s.Quality, 0);
    EXPECT_FALSE(s.ForceMatrix);

    s = Read(4);
    EXPECT_FALSE(s.ForcePicture);
    EXPECT_FALSE(s.StillImage);

    source_.EnableForceIPict = false;
    EXPECT_FALSE(Read(3).ForcePicture);
}

TEST_F(ForcedPictureTest, ARepeatOfThePreviousOutputFrameBecomesABCopy) {
    auto& item = Add(3);
    item.PictType = MPEGVideoEncoder_PictType_I;
    // 12.5 -> 25: output frames 6 and 7 both show source frame 3.
    auto first = Read(6, 12.5L, 25);
    EXPECT_TRUE(first.ForcePicture);
    EXPECT_EQ(first.PictType, MPEGVideoEncoder_PictType_I);
    auto repeat = Read(7, 12.5L, 25);
    EXPECT_TRUE(repeat.ForcePicture);
    EXPECT_EQ(repeat.PictType, MPEGVideoEncoder_PictType_B);
    EXPECT_FALSE(repeat.StillImage);
    item.IPStillImage = true;
    EXPECT_TRUE(Read(7, 12.5L, 25).StillImage);
    // Output frame 0 has no previous frame.
    Add(0);
    // Output 0 keeps the item's type even though output 1 repeats source 0 and becomes a B copy.
    EXPECT_EQ(Read(0, 12.5L, 25).PictType, MPEGVideoEncoder_PictType_I);
    EXPECT_EQ(Read(1, 12.5L, 25).PictType, MPEGVideoEncoder_PictType_B);
}

TEST_F(ForcedPictureTest, ManualVBRBitRateForcesAnIPictureWithTheOverride) {
    auto& item = Add(5);
    item.PictType = MPEGVideoEncoder_PictType_P;
    item.BitRate = 4000000;
    item.BitRateType = MPEGVideoEncoder_RateControlMode_CQ;
    item.IPStillImage = true;

    auto s = Read(5, 25, 25, MPEGVideoEncoder_RateControlMode_VBR_Manual);
    EXPECT_TRUE(s.ForcePicture);
    EXPECT_EQ(s.PictType, MPEGVideoEncoder_PictType_I);
    EXPECT_EQ(s.BitRate, 4000000);
    EXPECT_EQ(s.BitRateType, MPEGVideoEncoder_RateControlMode_CQ);
    EXPECT_FALSE(s.StillImage);

    // Other rate-control modes take the picture type.
    s = Read(5, 25, 25, MPEGVideoEncoder_RateControlMode_CBR);
    EXPECT_EQ(s.PictType, MPEGVideoEncoder_PictType_P);
    EXPECT_EQ(s.BitRate, 0);
    EXPECT_TRUE(s.StillImage);
}

// Quality and matrices apply even without a forced type. Setting quality to 0 and turning the
// matrix flag off clears both.
TEST_F(ForcedPictureTest, QualityAndMatricesApplyWithoutAForcedType) {
    auto& item = Add(2);
    item.ForcePictType = false;
    item.FrameQuality = 37.5;
    item.ForceQuantizeMatrix = true;
    for (int i = 0; i < 64; ++i) {
        item.QuantizeMatrix_Intra[i] = uint8_t(i + 1);
        item.QuantizeMatrix_NonIntra[i] = uint8_t(100 + i);
    }
    const auto s = Read(2);
    EXPECT_FALSE(s.ForcePicture);
    EXPECT_EQ(s.Quality, 37.5);
    EXPECT_TRUE(s.ForceMatrix);
    EXPECT_EQ(s.IntraMatrix, item.QuantizeMatrix_Intra);
    EXPECT_EQ(s.NonIntraMatrix, item.QuantizeMatrix_NonIntra);

    item.FrameQuality = 0;
    item.ForceQuantizeMatrix = false;
    const auto none = Read(2);
    EXPECT_EQ(none.Quality, 0);
    EXPECT_FALSE(none.ForceMatrix);
}

TEST_F(ForcedPictureTest, FieldRateItemsCountSourceFrames) {
    source_.EnableDeinterlace = true;
    source_.Deinterlace = VideoFilter_Deinterlace_Field_Double;
    Add(3).PictType = MPEGVideoEncoder_PictType_P;
    // 25 -> 50 with 2x fps: output frame n is field position n.
    EXPECT_TRUE(Read(6, 25, 50).ForcePicture);
    EXPECT_FALSE(Read(3, 25, 50).ForcePicture);
    EXPECT_FALSE(Read(7, 25, 50).ForcePicture);
}

TEST_F(ForcedPictureTest, PulldownItemsApplyToWholePicturesOnly) {
    source_.Enable32Pulldown = true;
    Add(2).PictType = MPEGVideoEncoder_PictType_P; // source picture C: pulldown picture 3
    Add(1).PictType = MPEGVideoEncoder_PictType_P; // B appears only mixed (pictures 1 and 2)
    Add(4).PictType = MPEGVideoEncoder_PictType_P; // E: pulldown picture 5
    std::vector<int> forced;
    // After pulldown the mapped rate is 30, so output n is pulldown picture n and only pictures 3
    // and 5 show a forced source picture whole.
    for (int n = 0; n < 10; ++n)
        if (Read(n, 24, 30).ForcePicture) forced.push_back(n);
    EXPECT_EQ(forced, (std::vector<int>{3, 5}));
}

} // namespace
} // namespace larkeen

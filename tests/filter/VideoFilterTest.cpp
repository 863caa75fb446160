/*
 * Tests the video filter, which compiles its settings into a colour-correction program, runs it on
 * each image, and handles deinterlacing and scene measuring around that run. A setter marks the
 * program dirty only when it changes a value, and the next Apply rebuilds the program.
 * TRecordingMachine stands in for the machine to capture the compiled steps and each run. Hooks
 * replace deinterlacing and scene measuring, so tests can see which type is applied, which
 * neighbour frames are passed on, and when measures are reused between consecutive frames.
 */
#include "filter/engine/VideoFilter.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace larkeen {
namespace {

// A machine that says it has a program and records every run.
class TRecordingMachine : public TColorCorrectionMachine {
public:
    // Arguments of one Run call, kept for later checks.
    struct TRun {
        const TDIB* Previous;
        bool Interlaced;
        uint32_t FrameNumber;
        const TDIB* Next;
    };
    // The filter sees a program only once compiled steps exist.
    bool HasProgram() const override { return !Steps().empty(); }
    void Run(TDIB& image, const TColorCorrectionMachine_ProgressEvent& onProgress, const TDIB* previous,
             bool interlaced, uint32_t frameNumber, const TDIB* next) override {
        Runs.push_back({previous, interlaced, frameNumber, next});
        // Raises the progress event once per run, so a test can count calls or throw from the
        // handler.
        if (onProgress) onProgress(*this, 1, 2);
    }
    std::vector<TRun> Runs;
};

// Builds one colour-correction list entry, enabled by default.
TVideoFilter_ColorCorrectionEntry Entry(uint8_t space, uint8_t method, std::array<long double, 5> params,
                                        uint8_t enabled = 1) {
    TVideoFilter_ColorCorrectionEntry e;
    e.Enabled = enabled;
    e.ColorSpace = space;
    e.Method = method;
    e.Params = params;
    return e;
}

constexpr uint8_t kFilter = VideoFilter_ColorCorrection_ColorSpace_Filter;

// For each setting, setting the value it already holds leaves the program clean, and Apply
// compiles nothing. A new value marks the program dirty, the next Apply compiles exactly once, and
// repeating the new value leaves it clean.
TEST(VideoFilterTest, SettersMarkTheProgramOnlyOnARealChange) {
    TVideoFilter filter;
    TDIB image(4, 4);
    TVideoFilter_Request request;
    EXPECT_TRUE(filter.Dirty()); // a new filter builds its program on first use
    filter.Apply(image, request);
    EXPECT_FALSE(filter.Dirty());
    EXPECT_EQ(filter.Machine().CompileCount(), 1);

    const TVideoFilter_ColorCorrectionList colours{Entry(VideoFilter_ColorCorrection_ColorSpace_RGB,
                                                         VideoFilter_ColorCorrection_Method_Gamma,
                                                         {1, 2, 3, 0, 0})};
    const TVideoFilter_GhostReductionList ghosts{{1, VideoFilter_GhostReduction_Method_Lum, 4, 5}};
    struct TCase {
        const char* Name;
        std::function<void(TVideoFilter&)> Same, Change;
    };
    // Each Same sets its own setting's default value, which the earlier cases left untouched; each
    // Change sets a different value.
    const TCase cases[] = {
        {"preview", [](auto& f) { f.EnablePreviewMode(false); }, [](auto& f) { f.EnablePreviewMode(true); }},
        {"colour enabled", [](auto& f) { f.SetColorCorrectionEnabled(false); },
         [](auto& f) { f.SetColorCorrectionEnabled(true); }},
        {"ghost enabled", [](auto& f) { f.SetGhostReductionEnabled(false); },
         [](auto& f) { f.SetGhostReductionEnabled(true); }},
        {"noise", [](auto& f) { f.SetNoiseReduction(0); }, [](auto& f) { f.SetNoiseReduction(3); }},
        {"noise range", [](auto& f) { f.SetNoiseReductionRange(0); },
         [](auto& f) { f.SetNoiseReductionRange(2); }},
        {"noise 3D", [](auto& f) { f.SetNoiseReduction3D(0); }, [](auto& f) { f.SetNoiseReduction3D(7); }},
        {"HiCQ", [](auto& f) { f.SetNoiseReduction3DHiCQ(false); },
         [](auto& f) { f.SetNoiseReduction3DHiCQ(true); }},
        {"edge X 0->0 / 0->1", [](auto& f) { f.SetEdgePowerX(0); }, [](auto& f) { f.SetEdgePowerX(1); }},
        {"edge Y", [](auto& f) { f.SetEdgePowerY(0); }, [](auto& f) { f.SetEdgePowerY(-1); }},
        {"edge field", [](auto& f) { f.SetEdgePowerField(false); },
         [](auto& f) { f.SetEdgePowerField(true); }},
        {"colour list", [](auto& f) { f.SetColorCorrectionList({}); },
         [&](auto& f) { f.SetColorCorrectionList(colours); }},
        {"ghost list", [](auto& f) { f.SetGhostReductionList({}); },
         [&](auto& f) { f.SetGhostReductionList(ghosts); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int32_t compiles = filter.Machine().CompileCount();
        c.Same(filter);
        EXPECT_FALSE(filter.Dirty());
        filter.Apply(image, request);
        EXPECT_EQ(filter.Machine().CompileCount(), compiles);
        c.Change(filter);
        EXPECT_TRUE(filter.Dirty());
        filter.Apply(image, request);
        EXPECT_FALSE(filter.Dirty());
        EXPECT_EQ(filter.Machine().CompileCount(), compiles + 1);
        c.Change(filter); // the same value again
        EXPECT_FALSE(filter.Dirty());
    }

    // Lists compare by length and contents.
    auto longer = colours;
    longer.push_back(colours[0]);
    filter.SetColorCorrectionList(longer);
    EXPECT_TRUE(filter.Dirty());
    filter.Apply(image, request);
    auto changed = longer;
    // Changing a single parameter of the second entry counts as a change.
    changed[1].Params[4] = 0.5L;
    filter.SetColorCorrectionList(changed);
    EXPECT_TRUE(filter.Dirty());
    filter.Apply(image, request);
    filter.SetColorCorrectionList(changed);
    EXPECT_FALSE(filter.Dirty());
    auto ghosts2 = ghosts;
    ghosts2[0].Scale = 6;
    filter.SetGhostReductionList(ghosts2);
    EXPECT_TRUE(filter.Dirty());

    // The plain fields never rebuild the program.
    filter.Apply(image, request);
    filter.Deinterlace = VideoFilter_Deinterlace_Double;
    filter.InterlaceImage = true;
    filter.TopFieldFirst = true;
    filter.AutoForceIPict = true;
    EXPECT_FALSE(filter.Dirty());
}

// Expected order: enabled ghost entries as filter steps with their two values unchanged (the
// disabled one is dropped), then noise reduction (strength, range), then 3D noise (strength, HiCQ
// as 1), then edge power from X and Y even at 0, then the colour list. Colour values are
// converted: the Easy values match 1 + p/255 (51 gives 1.2, -255 gives 0), and the Hue values
// match 1 + p/1024 (-512 gives 0.5). A disabled colour entry is kept with Enabled 0, and a
// filter-space entry keeps its values.
TEST(VideoFilterTest, BuildsTheProgramInOrderWithConvertedParameters) {
    auto machine = std::make_unique<TRecordingMachine>();
    TRecordingMachine* m = machine.get();
    TVideoFilter filter(std::move(machine));
    filter.EnablePreviewMode(true);
    filter.SetGhostReductionEnabled(true);
    filter.SetGhostReductionList({{1, VideoFilter_GhostReduction_Method_Lum, 3, 40},
                                  {0, VideoFilter_GhostReduction_Method_Edge, 9, 9}, // disabled: left out
                                  {1, VideoFilter_GhostReduction_Method_Edge, -2, 70}});
    filter.SetNoiseReduction(5);
    filter.SetNoiseReductionRange(2);
    filter.SetNoiseReduction3D(8);
    filter.SetNoiseReduction3DHiCQ(true);
    filter.SetEdgePowerX(0);
    filter.SetEdgePowerY(0);
    filter.SetColorCorrectionEnabled(true);
    filter.SetColorCorrectionList({
        Entry(VideoFilter_ColorCorrection_ColorSpace_Easy, VideoFilter_ColorCorrection_Method_Easy,
              {255, -255, 0, 51, 102}),
        Entry(VideoFilter_ColorCorrection_ColorSpace_YUV, VideoFilter_ColorCorrection_Method_Hue,
              {1024, -512, 0, 0, 0}, 0),
        Entry(kFilter, VideoFilter_ColorCorrection_Method_Filter_EdgePower, {3, 4, 1, 0, 0}),
    });
    TDIB image(8, 8);
    TVideoFilter_Request request;
    // Frame number 5*2^32 + 7: the machine receives only the low 32 bits, 7.
    request.FrameNumber = (int64_t{5} << 32) + 7;
    filter.InterlaceImage = true;
    int progressCalls = 0;
    filter.OnProgress = [&](TColorCorrectionMachine&, int32_t, int32_t) { ++progressCalls; };
    filter.Apply(image, request);

    EXPECT_TRUE(m->PreviewMode);
    const TVideoFilter_ColorCorrectionList expected{
        Entry(kFilter, VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum, {3, 40, 0, 0, 0}),
        Entry(kFilter, VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge, {-2, 70, 0, 0, 0}),
        Entry(kFilter, VideoFilter_ColorCorrection_Method_Filter_NoiseReduction, {5, 2, 0, 0, 0}),
        Entry(kFilter, VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D, {8, 1, 0, 0, 0}),
        Entry(kFilter, VideoFilter_ColorCorrection_Method_Filter_EdgePower, {0, 0, 0, 0, 0}),
        Entry(VideoFilter_ColorCorrection_ColorSpace_Easy, VideoFilter_ColorCorrection_Method_Easy,
              {2, 0, 1, 1.2L, 1.4L}),
        Entry(VideoFilter_ColorCorrection_ColorSpace_YUV, VideoFilter_ColorCorrection_Method_Hue,
              {2, 0.5L, 1, 1, 1}, 0),
        Entry(kFilter, VideoFilter_ColorCorrection_Method_Filter_EdgePower, {3, 4, 1, 0, 0}),
    };
    ASSERT_EQ(m->Steps().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m->Steps()[i].ColorSpace, expected[i].ColorSpace);
        EXPECT_EQ(m->Steps()[i].Method, expected[i].Method);
        EXPECT_EQ(m->Steps()[i].Enabled, expected[i].Enabled);
        for (int p = 0; p < 5; ++p)
            EXPECT_NEAR(static_cast<double>(m->Steps()[i].Params[p]),
                        static_cast<double>(expected[i].Params[p]), 1e-12);
    }
    EXPECT_EQ(m->CompileCount(), 1);
    ASSERT_EQ(m->Runs.size(), 1u);
    EXPECT_TRUE(m->Runs[0].Interlaced);
    EXPECT_EQ(m->Runs[0].FrameNumber, 7u); // the low 32 bits
    EXPECT_EQ(progressCalls, 1);

    // Colour steps only while colour correction is on; ghost steps likewise.
    filter.SetColorCorrectionEnabled(false);
    filter.SetGhostReductionEnabled(false);
    filter.SetNoiseReduction(0);
    filter.SetNoiseReduction3D(0);
    filter.Apply(image, request);
    // With colour, ghost and both noise reductions off, only the edge-power step remains, even at
    // power 0.
    ASSERT_EQ(m->Steps().size(), 1u);
    EXPECT_EQ(m->Steps()[0].Method, VideoFilter_ColorCorrection_Method_Filter_EdgePower);
}

// The progress handler throws EAbort during the machine run, which ends Apply before the
// deinterlace hook is reached.
TEST(VideoFilterTest, ProgressAbortLeavesApplyAtOnce) {
    auto machine = std::make_unique<TRecordingMachine>();
    TVideoFilter filter(std::move(machine));
    int deinterlaced = 0;
    filter.SetDeinterlaceHook([&](uint8_t, TDIB&, const TDIB*, const TDIB*, bool) { ++deinterlaced; });
    filter.Deinterlace = VideoFilter_Deinterlace_Double;
    filter.OnProgress = [](TColorCorrectionMachine&, int32_t, int32_t) { throw EAbort(); };
    TDIB image(4, 4);
    TVideoFilter_Request request;
    EXPECT_THROW(filter.Apply(image, request), EAbort);
    EXPECT_EQ(deinterlaced, 0);
}

// Previous and next frames are needed only for the adaptive types listed, except 13. The request
// form, which reads DeinterlaceOverride, and the filter's own form, which reads Deinterlace, must
// agree for every type.
TEST(VideoFilterTest, NeighbourNeedsFollowTheRequestsOwnType) {
    TVideoFilter filter;
    for (int type = 0; type < kVideoFilter_DeinterlaceTypeCount; ++type) {
        const bool adaptive = type == 2 || type == 3 || type == 4 || type == 6 || type == 7 || type == 8 ||
                              type == 10 || type >= 12;
        const bool adaptiveField = adaptive && type != 13;
        TVideoFilter_Request request;
        request.DeinterlaceOverride = static_cast<uint8_t>(type);
        filter.GetNeighbourNeeds(request);
        EXPECT_EQ(request.NeedsPrevious, adaptiveField) << type;
        EXPECT_EQ(request.NeedsNext, adaptiveField) << type;
        filter.Deinterlace = static_cast<uint8_t>(type);
        EXPECT_EQ(filter.NeedsPrevious(), adaptiveField) << type;
        EXPECT_EQ(filter.NeedsNext(), adaptiveField) << type;
    }
    // The request's type is tested, not Deinterlace.
    filter.Deinterlace = VideoFilter_Deinterlace_TopFieldEx;
    TVideoFilter_Request plain;
    plain.DeinterlaceOverride = VideoFilter_Deinterlace_None;
    filter.GetNeighbourNeeds(plain);
    EXPECT_FALSE(plain.NeedsPrevious);

    // 3D noise reduction or AutoForceIPict alone makes both neighbours needed, whatever the
    // deinterlace type.
    filter.Deinterlace = VideoFilter_Deinterlace_TopField;
    EXPECT_FALSE(filter.NeedsPrevious());
    filter.SetNoiseReduction3D(1);
    EXPECT_TRUE(filter.NeedsPrevious());
    EXPECT_TRUE(filter.NeedsNext());
    filter.SetNoiseReduction3D(0);
    filter.AutoForceIPict = true;
    EXPECT_TRUE(filter.NeedsPrevious());
    EXPECT_TRUE(filter.NeedsNext());
}

// With TopFieldFirst false, types 1 to 4 map to 5 to 8, 5 maps to 1, and 6 to 8 map to 2 to 4; 9
// and 10 stay as they are. A non-zero Override replaces Deinterlace before mapping, so (false, 9,
// 1) applies 5. Types 0, 11, 16 and 200 and override 13 apply nothing.
TEST(VideoFilterTest, DeinterlaceTypesFollowTheSourcesFieldOrder) {
    TVideoFilter filter;
    std::vector<int> applied;
    const TDIB* seenPrevious = nullptr;
    const TDIB* seenNext = nullptr;
    filter.SetDeinterlaceHook([&](uint8_t type, TDIB&, const TDIB* previous, const TDIB* next, bool) {
        applied.push_back(type);
        seenPrevious = previous;
        seenNext = next;
    });
    TDIB image(4, 4), previous(4, 4), next(4, 4);
    struct TCase {
        bool TopFieldFirst;
        uint8_t Deinterlace, Override;
        int Applied; // -1: nothing applied
    };
    const TCase cases[] = {
        {true, 1, 0, 1},    {false, 1, 0, 5},  {false, 5, 0, 1},   {false, 2, 0, 6},  {false, 3, 0, 7},
        {false, 4, 0, 8},   {false, 6, 0, 2},  {false, 7, 0, 3},   {false, 8, 0, 4},  {false, 9, 0, 9},
        {false, 10, 0, 10}, {true, 6, 0, 6},   {true, 1, 9, 9},    {false, 9, 1, 5},  {true, 0, 0, -1},
        {false, 0, 0, -1},  {true, 11, 0, -1}, {false, 16, 0, -1}, {true, 0, 13, -1}, {true, 200, 0, -1},
    };
    for (const auto& c : cases) {
        applied.clear();
        filter.TopFieldFirst = c.TopFieldFirst;
        filter.Deinterlace = c.Deinterlace;
        TVideoFilter_Request request;
        request.DeinterlaceOverride = c.Override;
        request.Previous = &previous;
        request.Next = &next;
        filter.Apply(image, request);
        if (c.Applied < 0) {
            EXPECT_TRUE(applied.empty()) << int(c.Deinterlace) << "/" << int(c.Override);
        } else {
            EXPECT_EQ(applied, std::vector<int>{c.Applied}) << int(c.Deinterlace) << "/" << int(c.Override);
            EXPECT_EQ(seenPrevious, &previous);
            EXPECT_EQ(seenNext, &next);
        }
    }

    // A neighbour of another size is not handed on.
    TDIB small(2, 2);
    filter.TopFieldFirst = true;
    filter.Deinterlace = VideoFilter_Deinterlace_TopFieldEx;
    TVideoFilter_Request request;
    request.Previous = &small;
    request.Next = &next;
    filter.Apply(image, request);
    // The 2x2 previous frame differs in size from the image, so null is passed for it, while the
    // same-size next frame is passed on.
    EXPECT_EQ(seenPrevious, nullptr);
    EXPECT_EQ(seenNext, &next);
}

// The measure hook records each call, sets the block area to 12 and returns 100 plus the number of
// calls so far, so the first measure is 101 and the second 102.
class SceneMeasureTest : public ::testing::Test {
protected:
    void SetUp() override {
        filter_.AutoForceIPict = true;
        filter_.SetSceneMeasureHook([this](const TDIB& image, const TDIB& neighbour, int32_t& blockArea) {
            calls_.push_back({&image, &neighbour});
            blockArea = 12;
            return static_cast<int32_t>(100 + calls_.size());
        });
    }
    // Frame f with both neighbours.
    TVideoFilter_Request Filter(int64_t f, bool withPrevious = true, bool withNext = true) {
        TVideoFilter_Request request;
        request.FrameNumber = f;
        request.Previous = withPrevious ? &previous_ : nullptr;
        request.Next = withNext ? &next_ : nullptr;
        // Apply stores the measures and the block area in the request, which is returned by value.
        filter_.Apply(image_, request);
        return request;
    }

    struct TCall {
        const TDIB* Image;
        const TDIB* Neighbour;
    };
    TVideoFilter filter_;
    TDIB image_{8, 8}, previous_{8, 8}, next_{8, 8};
    std::vector<TCall> calls_;
};

// Frame 10 measures towards both neighbours (101, 102). Frame 11 reuses 102, frame 10's measure to
// next, as its measure to previous and measures only towards next (103). A jump, a step back or a
// repeated frame measures both sides again.
TEST_F(SceneMeasureTest, ConsecutiveFramesReuseThePreviousCallsMeasureToNext) {
    const auto r10 = Filter(10);
    ASSERT_EQ(calls_.size(), 2u); // to previous and to next
    EXPECT_EQ(calls_[0].Neighbour, &previous_);
    EXPECT_EQ(calls_[1].Neighbour, &next_);
    EXPECT_EQ(r10.MeasureToPrevious, 101);
    EXPECT_EQ(r10.MeasureToNext, 102);
    EXPECT_EQ(r10.BlockArea, 12);

    const auto r11 = Filter(11);
    ASSERT_EQ(calls_.size(), 3u); // only towards the next frame
    EXPECT_EQ(calls_[2].Neighbour, &next_);
    EXPECT_EQ(r11.MeasureToPrevious, 102);
    EXPECT_EQ(r11.MeasureToNext, 103);

    const auto r12 = Filter(12);
    ASSERT_EQ(calls_.size(), 4u);
    EXPECT_EQ(r12.MeasureToPrevious, 103);
    EXPECT_EQ(r12.MeasureToNext, 104);
    EXPECT_EQ(r12.BlockArea, 12);

    // A jump measures both sides again, and so does a step back.
    Filter(20);
    EXPECT_EQ(calls_.size(), 6u);
    Filter(19);
    EXPECT_EQ(calls_.size(), 8u);
    // The same frame again is no consecutive frame either.
    Filter(19);
    EXPECT_EQ(calls_.size(), 10u);
}

// With no next frame, MeasureToNext is -1 and no call is made. Frame 31 then has nothing to reuse,
// so it measures both sides (102, 103). Frame 0 without a previous frame gets -1 towards it.
TEST_F(SceneMeasureTest, MissingNeighboursAreNotMeasured) {
    const auto last = Filter(30, true, false);
    EXPECT_EQ(last.MeasureToPrevious, 101);
    EXPECT_EQ(last.MeasureToNext, -1);
    // The previous call had no next frame: nothing to reuse.
    const auto after = Filter(31, true, true);
    EXPECT_EQ(calls_.size(), 3u);
    EXPECT_EQ(after.MeasureToPrevious, 102);

    const auto first = Filter(0, false, true);
    EXPECT_EQ(first.MeasureToPrevious, -1);
    EXPECT_EQ(first.MeasureToNext, 104);
}

// Switching AutoForceIPict off skips measuring and drops the remembered measure, so frame 12
// measures both sides. A rebuilt program after SetEdgePowerX also prevents reuse at frame 13.
TEST_F(SceneMeasureTest, NothingIsMeasuredWhenSwitchedOffAndTheMemoryIsForgotten) {
    Filter(10);
    filter_.AutoForceIPict = false;
    const auto off = Filter(11);
    EXPECT_EQ(off.MeasureToPrevious, -1);
    EXPECT_EQ(off.MeasureToNext, -1);
    EXPECT_EQ(calls_.size(), 2u);
    filter_.AutoForceIPict = true;
    Filter(12); // frame 11 was not measured: both sides are computed
    EXPECT_EQ(calls_.size(), 4u);

    // A rebuilt program changes the pictures: no reuse across it.
    filter_.SetEdgePowerX(3);
    Filter(13);
    EXPECT_EQ(calls_.size(), 6u);
}

} // namespace
} // namespace larkeen

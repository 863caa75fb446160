// Scene changes: the block measure and the decision on their own, then the
// scan and an encode of a clip joined from real clips, whose cuts must come
// out as I pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "app/cli/EncodeCommand.h"
#include "app/driver/EncodeDriver.h"
#include "app/job/FilterAnalysis.h"
#include "filter/scene/SceneMeasure.h"
#include "support/Process.h"
#include "support/RealFrames.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"

namespace larkeen {
namespace {

TDIB Flat(int w, int h, uint8_t v) {
    TDIB image(w, h);
    for (int y = 0; y < h; ++y) std::memset(image.ScanLine(y), v, size_t(w) * 3);
    return image;
}

TEST(SceneMeasure, BlocksThresholdAndSmallPictures) {
    int32_t area = -1;
    // A uniform change of 16 or less on every byte measures 0.
    EXPECT_EQ(SceneMeasure(Flat(64, 48, 100), Flat(64, 48, 116), area), 0);
    EXPECT_EQ(area, 16 * 12);
    // 17 on every byte: 17² × 3 bytes × 16 pixels a row × 12 rows ÷ 128 in every block.
    EXPECT_EQ(SceneMeasure(Flat(64, 48, 100), Flat(64, 48, 117), area), 17 * 17 * 3 * 16 * 12 / 128);
    // A change in one block only: the smallest block decides.
    TDIB local = Flat(64, 48, 100);
    for (int y = 0; y < 12; ++y) std::memset(local.ScanLine(y), 250, 16 * 3);
    EXPECT_EQ(SceneMeasure(Flat(64, 48, 100), local, area), 0);
    // Pictures narrower or lower than 4 pixels have no blocks.
    for (auto [w, h] : {std::pair{3, 40}, std::pair{40, 3}, std::pair{0, 0}}) {
        EXPECT_EQ(SceneMeasure(Flat(w, h, 0), Flat(w, h, 255), area), 0) << w << "x" << h;
        EXPECT_EQ(area, 0);
    }
}

// A state whose level has decayed to the quiet difference of 20.
TSceneChangeState QuietState(int32_t area, int32_t sensitivity, int64_t frames = 80) {
    TSceneChangeState s;
    for (int64_t n = 1; n < frames; ++n) EXPECT_FALSE(s.Decide(n, 20, 20, area, sensitivity)) << n;
    EXPECT_EQ(s.Level(), 20);
    return s;
}

TEST(SceneDecision, LevelsAndRestarts) {
    TSceneChangeState s;
    // The first frame of a sequence never reports (level = 8 × P), and the
    // level decays by 0.8 a frame but never below P.
    EXPECT_FALSE(s.Decide(1, 5000, 10, 100, 100));
    EXPECT_EQ(s.Level(), 32000);
    s = QuietState(100, 100);
    // A large difference to the previous frame and a small one to the next is a cut.
    EXPECT_TRUE(s.Decide(80, 5000, 20, 100, 100));
    // Without a next frame nothing is reported.
    s = QuietState(100, 100);
    EXPECT_FALSE(s.Decide(80, 5000, -1, 100, 100));
    // Going back in frame numbers restarts the state.
    s = QuietState(100, 100);
    EXPECT_FALSE(s.Decide(10, 5000, 20, 100, 100));
    EXPECT_EQ(s.Level(), 32000);
    // The sensitivity sets how far 2P − N must exceed the block area: (6 − 4h/100) × A.
    s = QuietState(1000, 0);
    EXPECT_FALSE(s.Decide(80, 2500, 20, 1000, 0)); // 4980 <= 6000
    s = QuietState(1000, 100);
    EXPECT_TRUE(s.Decide(80, 2500, 20, 1000, 100)); // 4980 > 2000
    s = QuietState(1000, 400);                      // clamped to 150: 0 × A
    EXPECT_TRUE(s.Decide(80, 200, 20, 1000, 400));
}

// ---- Real clips -----------------------------------------------------------------

constexpr int kW = 352, kH = 288, kSegment = 16;

class SceneFootage : public ::testing::Test {
protected:
    void SetUp() override {
        test::InitializeReadersOnce();
        for (const char* clip : {test::kBallClip, test::kPhoneClip, test::kHelloClip})
            if (const std::string why = test::RealClipMissing(clip); !why.empty()) GTEST_SKIP() << why;
    }
    test::TScratchDir dir_;
};

TMPEGEncodeJob JobFor(const std::string& avi) {
    TMPEGEncodeJob job;
    job.Source().Video.SourceFileName = avi;
    return job;
}

std::vector<int64_t> Scan(const std::string& avi) {
    const TSceneScan scan = ScanSceneChanges(JobFor(avi), 100, nullptr);
    EXPECT_TRUE(scan.Completed);
    return scan.Frames;
}

// The picture types in display order, as ffprobe reports them.
std::string PictureTypes(const std::string& file) {
    const test::TProcessResult r =
        test::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=pict_type", "-of", "csv=p=0", file});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string types;
    for (char c : r.Stdout)
        if (c == 'I' || c == 'P' || c == 'B') types += c;
    return types;
}

TEST_F(SceneFootage, TheCutsOfJoinedClipsAreFoundAndEncodedAsIPictures) {
    // forensics-samples-files' phone clip, python3-mecavideo's ball clip,
    // forensics-samples-files' screen clip, then the phone clip again: three cuts.
    std::vector<TDIB> frames;
    for (auto [clip, first] : {std::pair{test::kPhoneClip, 0}, std::pair{test::kBallClip, 40},
                               std::pair{test::kHelloClip, 100}, std::pair{test::kPhoneClip, 24}}) {
        const auto part = test::DecodeRealFrames(clip, kW, kH, first, kSegment);
        ASSERT_EQ(part.size(), size_t(kSegment)) << clip;
        frames.insert(frames.end(), part.begin(), part.end());
    }
    const std::string avi = dir_.File("joined.avi");
    test::WriteFramesAVI(avi, frames, 25, 1);
    EXPECT_EQ(Scan(avi), (std::vector<int64_t>{0, kSegment, 2 * kSegment, 3 * kSegment}));

    if (!test::HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    TCliEncodeArgs args;
    args.Video = avi;
    args.Template = "VideoCD_PAL";
    args.Output = dir_.File("joined.mpg");
    TMPEGEncodeJob job = BuildCliEncodeJob(args);
    ASSERT_TRUE(job.Source().Video.AutoForceIPict);
    THeadlessEncodeDriverHost host;
    EncodeJob(job, job.OutputFileType, host);
    const std::string types = PictureTypes(args.Output);
    ASSERT_EQ(types.size(), frames.size()) << types;
    for (int cut : {kSegment, 2 * kSegment, 3 * kSegment})
        EXPECT_EQ(types[size_t(cut)], 'I') << "frame " << cut << " of " << types;
    RecordProperty("picture_types", types);
    const auto ff = test::DecodeWithFFmpeg(args.Output, kW, kH, 1);
    EXPECT_TRUE(ff.Ok) << ff.Diagnostics;
    if (test::HaveMpeg2dec()) {
        const auto m2 = test::DecodeWithMpeg2dec(args.Output, kW, kH, 1);
        EXPECT_TRUE(m2.Ok) << m2.Diagnostics;
    }
}

TEST_F(SceneFootage, ASlowPanIsNoCut) {
    // A window moving two pixels a frame across a still of the phone clip.
    const auto still = test::DecodeRealFrames(test::kPhoneClip, 2 * kW, 2 * kH, 0, 1);
    ASSERT_EQ(still.size(), 1u);
    std::vector<TDIB> frames;
    for (int i = 0; i < 40; ++i) {
        TDIB f(kW, kH);
        for (int y = 0; y < kH; ++y) std::memcpy(f.ScanLine(y), still[0].ScanLine(y + i) + 3 * 2 * i, kW * 3);
        frames.push_back(std::move(f));
    }
    const std::string avi = dir_.File("pan.avi");
    test::WriteFramesAVI(avi, frames, 25, 1);
    EXPECT_EQ(Scan(avi), std::vector<int64_t>{0});
}

} // namespace
} // namespace larkeen

// larkeen-cli analyze telecine|scenes|peak on a project as a script runs
// them: the printed results, the cache file and what --write stores.
#include <gtest/gtest.h>

#include <cmath>

#include "app/job/MPEGEncodeJob.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "support/MediaTestFiles.h"
#include "support/Process.h"
#include "support/RealFrames.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

// Each test gets a fresh scratch folder holding a pulled-down film clip, a one-second stereo wave
// and a project file naming both; the CLI is then run against that project.
class AnalyzeCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileExists(Cli())) GTEST_SKIP() << "larkeen-cli is not built beside the tests";
        if (const std::string why = test::RealClipMissing(test::kBallClip); !why.empty()) GTEST_SKIP() << why;
        // Ball clip frames (python3-mecavideo) pulled down from film to video.
        const auto film = test::DecodeRealFrames(test::kBallClip, 320, 240, 40, 12, 2);
        // Phase 1 of the pulldown, written at 30000/1001 frames per second, so the film frames sit
        // in a 29.97 fps video.
        test::WriteFramesAVI(dir_.File("pulldown.avi"), test::PullDown(film, 1), 30000, 1001);
        std::vector<uint8_t> samples;
        // 44100 stereo sample pairs, one second, as a sine of amplitude 600; only left sample 500
        // is -1000, so the loudest magnitude anywhere is exactly 1000.
        for (int i = 0; i < 44100; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                const int16_t s =
                    int16_t(i == 500 && ch == 0 ? -1000 : std::lround(600 * std::sin(i * 0.02)));
                // Low byte first, then the high byte: 16-bit little-endian PCM as the wave format
                // expects.
                samples.push_back(uint8_t(s));
                samples.push_back(uint8_t(uint16_t(s) >> 8));
            }
        test::WriteWholeFile(dir_.File("quiet.wav"),
                             test::MakeWaveFile(test::MakePCMWaveFormat(2, 44100, 16), samples));
        TMPEGEncodeJob job;
        job.Source().Video.SourceFileName = dir_.File("pulldown.avi");
        job.Source().Video.TopFieldFirst = true;
        job.Source().Audio.SourceFileName = dir_.File("quiet.wav");
        project_ = dir_.File("film.lkj");
        job.SaveToFile(project_);
    }

    static std::string Cli() { return ProgramFolder() + "../larkeen-cli"; }

    // Config and cache homes are pointed into the scratch folder, so no run touches the user's
    // settings and the cache file lands under dir_/cache.
    test::TProcessResult Run(std::vector<std::string> words) {
        words.insert(words.begin(), {"env", "XDG_CONFIG_HOME=" + dir_.File("config"),
                                     "XDG_CACHE_HOME=" + dir_.File("cache"), Cli(), "analyze"});
        return test::RunProcess(words, dir_.Path());
    }

    // Reads the project back from disk, showing only what a --write run actually saved.
    TMPEGEncodeJob Reload() const {
        TMPEGEncodeJob job;
        job.LoadFromFile(project_);
        return job;
    }

    test::TScratchDir dir_;
    std::string project_;
};

TEST_F(AnalyzeCommand, TelecineFindsThePatternStoresTheListAndKeepsTheMeasures) {
    const auto r = Run({"telecine", project_, "--write"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(r.Stdout.find("Pattern: "), std::string::npos) << r.Stdout;
    EXPECT_NE(r.Stdout.find("No errors found."), std::string::npos) << r.Stdout;
    EXPECT_NE(r.Stdout.find("stored in"), std::string::npos) << r.Stdout;
    const TMPEGEncodeJob job = Reload();
    EXPECT_TRUE(job.Source().Video.EnableDeinterlaceEx);
    // The stored cadence keeps 4 of every 5 video frames.
    EXPECT_EQ(job.Source().Video.DeinterlaceEx_FrameRate1, 4);
    EXPECT_EQ(job.Source().Video.DeinterlaceEx_FrameRate2, 5);
    // 12 film frames less the one the phase cut short.
    EXPECT_GE(job.Source().Video.DeinterlaceEx.Count(), 11);
    bool cache = false;
    // Either cache name passes; the test does not pin which range end goes into the name.
    for (const auto& name : {std::string("24fps-pulldown-0-13.dat"), std::string("24fps-pulldown-0-14.dat")})
        cache = cache || FileExists(dir_.File("cache/larkeen/Cache/" + name));
    EXPECT_TRUE(cache);
    // The second run reads the measures back.
    const auto again = Run({"telecine", project_, "-q"});
    EXPECT_NE(again.Stdout.find("read from"), std::string::npos) << again.Stdout;
}

TEST_F(AnalyzeCommand, ScenesAndPeak) {
    auto r = Run({"scenes", project_, "--write", "-q", "--sensitivity", "120"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(r.Stdout.find("Sensitivity: 120%"), std::string::npos) << r.Stdout;
    TMPEGEncodeJob job = Reload();
    EXPECT_TRUE(job.Source().Video.EnableForceIPict);
    ASSERT_GE(job.Source().Video.ForceIPict.Count(), 1);
    EXPECT_EQ(job.Source().Video.ForceIPict[0].FrameNumber, 0);

    r = Run({"peak", project_, "--percent", "50", "--write"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    // The 1000 here is the single -1000 spike planted in SetUp.
    EXPECT_NE(r.Stdout.find("Peak: 1000 of 32768"), std::string::npos) << r.Stdout;
    job = Reload();
    EXPECT_TRUE(job.Source().Audio.Effect.Enabled);
    EXPECT_TRUE(job.Source().Audio.Effect.EnableVolume);
    // --percent 50 of 32768 is 16384; divided by the peak of 1000 that gives a gain of 16.384.
    EXPECT_NEAR(job.Source().Audio.Effect.Volume, 16.384, 1e-9);
}

TEST_F(AnalyzeCommand, MistakesAreReported) {
    // One mistake per entry: an unknown subcommand, a percent above 100, an unknown method, no
    // project, and a project file that does not exist.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"shapes", project_},
                                                  {"peak", project_, "--percent", "120"},
                                                  {"telecine", project_, "--method", "magic"},
                                                  {"scenes"},
                                                  {"telecine", dir_.File("none.lkj")}}) {
        const auto r = Run(words);
        // Each entry must fail with a non-zero exit and a message on stderr; words[0] labels the
        // failing case.
        EXPECT_NE(r.ExitCode, 0) << words[0];
        EXPECT_FALSE(r.Stderr.empty()) << words[0];
    }
}

} // namespace
} // namespace larkeen

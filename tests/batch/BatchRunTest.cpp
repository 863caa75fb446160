// Batch runs through the encode driver: the results list, stops, failures,
// jobs added during a run, shards, and the shut-down rules.
#include "app/driver/BatchRun.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/driver/AppInit.h"
#include "batch/BatchTestSupport.h"
#include "platform/Files.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen::test {
namespace {

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture initialises the encoding modules, then makes one clip that every job in a
        // test encodes.
        InitializeForEncodes();
        clip_ = MakeBatchClip(dir_, "clip.avi");
    }

    void AddJob(TBatchEncodeList& list, const std::string& output) {
        list.Add().SetJob(MakeTemplateJob(clip_, "VideoCD_NTSC", dir_.File(output)));
    }

    // A fixed clock that moves 7 seconds a reading.
    static TBatchRunOptions FixedClock(TBatchRunOptions o = {}) {
        // The shared counter lets every copy of the lambda advance the same clock. The first
        // reading is 1007.
        auto t = std::make_shared<double>(1000);
        o.Now = [t] { return *t += 7; };
        // Dates print as T followed by whole seconds, which makes log lines predictable.
        o.DateText = [](double s) { return "T" + std::to_string(static_cast<int>(s)); };
        return o;
    }

    static std::vector<std::string> Statuses(const TBatchRunResult& r) {
        std::vector<std::string> s;
        for (const std::string& line : r.Log)
            if (line.rfind("  Status: ", 0) == 0) s.push_back(line.substr(10));
        return s;
    }

    TScratchDir dir_;
    std::string clip_;
    THeadlessEncodeDriverHost host_;
};

TEST(BatchRunRules, DurationsCountdownAndShutDown) {
    // 3725 s is 1:02:05. Hours do not wrap at 24 (90061 s is 25:01:01), and fractions are cut, so
    // 59.9 s shows 59.
    EXPECT_EQ(FormatBatchDuration(3725), "1:02:05");
    EXPECT_EQ(FormatBatchDuration(90061), "25:01:01");
    EXPECT_EQ(FormatBatchDuration(59.9), "0:00:59");
    // The label counts down from 30 and reads 0 at 60 without going negative. Only a value past 60
    // makes the countdown run out.
    EXPECT_EQ(ShutdownCountdownLabel(1), "29 sec remaining");
    EXPECT_EQ(ShutdownCountdownLabel(60), "0 sec remaining");
    EXPECT_FALSE(ShutdownCountdownRunsOut(60));
    EXPECT_TRUE(ShutdownCountdownRunsOut(61));

    TBatchRunResult r;
    r.Succeeded = 3;
    EXPECT_TRUE(ShouldShutDownAfterBatch(r));
    r.Failed = 1; // an error must be seen: no shut-down
    EXPECT_FALSE(ShouldShutDownAfterBatch(r));
    r.Failed = 0;
    // A stopped run does not shut down either, even with no failures.
    r.Stopped = true;
    EXPECT_FALSE(ShouldShutDownAfterBatch(r));
}

TEST_F(BatchRun, AStopEndsTheRunAndTheRestIsNotExecuted) {
    TBatchEncodeList list;
    AddJob(list, "a.mpg");
    AddJob(list, "b.mpg");
    AddJob(list, "c.mpg");
    // The third job has no audio source, which its log block shows as "(none)".
    list.Items(2).Job.SourceList.Items(0).Audio.SourceFileName.clear();
    int job = 0;
    TBatchRunOptions options = FixedClock();
    options.OnJobStarted = [&](const TBatchEncodeItem&, int) { ++job; };
    // The stop is requested five frames into the second job.
    host_.OnFrames = [&](int64_t done, int64_t) {
        if (job == 2 && done >= 5) host_.RequestStop();
    };
    const TBatchRunResult r = RunBatch(list, host_, options);

    EXPECT_EQ(Statuses(r),
              (std::vector<std::string>{"Normal completion", "Interrupted by user", "Not executed"}));
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.Succeeded, 1);
    EXPECT_TRUE(list.Items(0).Encoded);
    EXPECT_FALSE(list.Items(1).Encoded);
    EXPECT_EQ(list.Items(2).InfomationText, "Not executed");
    // Six clock readings are taken: the run start, each of the first two jobs' start and end, and
    // the run end. That gives 1007 to 1042, 35 s in total and 7 s per job, while the unexecuted
    // job takes no reading.
    EXPECT_EQ(r.Log[0], "Started: T1007");
    EXPECT_EQ(r.Log[1], "Ended: T1042");
    EXPECT_EQ(r.Log[2], "Total time: 0:00:35");
    EXPECT_EQ(std::count(r.Log.begin(), r.Log.end(), "  Processing time: 0:00:07"), 2);
    // The third block: no processing time, and no audio source.
    const auto third = std::find(r.Log.begin(), r.Log.end(), "  Status: Not executed");
    ASSERT_NE(third, r.Log.end());
    EXPECT_EQ(*(third - 2), "  Input audio file: (none)");
    EXPECT_EQ(*(third + 1), std::string(61, '-')); // the closing separator follows at once
    ExpectCleanDecode(dir_.File("a.mpg"), 352, 240, kBatchClipFrames, dir_);
}

TEST_F(BatchRun, FailuresEndTheRunUnlessTheRunGoesOn) {
    // Each pass builds a fresh list, so the two settings are judged independently.
    for (const bool goOn : {false, true}) {
        SCOPED_TRACE(goOn);
        TBatchEncodeList list;
        AddJob(list, "ok1.mpg");
        AddJob(list, "bad.mpg");
        list.Items(1).Job.SourceList.Items(0).Video.SourceFileName = dir_.File("missing.avi");
        AddJob(list, "ok2.mpg");
        // Deleting ok2.mpg before each pass makes its existence show whether the third job ran in
        // that pass.
        DeleteFile(dir_.File("ok2.mpg"));
        TBatchRunOptions options = FixedClock();
        options.ContinueOnError = goOn;
        const TBatchRunResult r = RunBatch(list, host_, options);
        const std::vector<std::string> s = Statuses(r);
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[0], "Normal completion");
        EXPECT_NE(s[1].find("missing.avi"), std::string::npos) << s[1];
        EXPECT_EQ(s[2], goOn ? "Normal completion" : "Not executed");
        // The failing job counts once whether or not the run goes on.
        EXPECT_EQ(r.Failed, 1);
        EXPECT_EQ(FileExists(dir_.File("ok2.mpg")), goOn);
    }
    ExpectCleanDecode(dir_.File("ok2.mpg"), 352, 240, kBatchClipFrames, dir_);
}

TEST_F(BatchRun, EncodedJobsAreSkippedAndJobsAddedDuringTheRunAreRun) {
    TBatchEncodeList list;
    AddJob(list, "done.mpg");
    list.Items(0).Encoded = true;
    AddJob(list, "first.mpg");
    TBatchRunOptions options = FixedClock();
    options.OnJobStarted = [&](const TBatchEncodeItem&, int remaining) {
        EXPECT_EQ(remaining, 0);
        // The job is added only while the list holds two, so exactly one job is added.
        if (list.Count() == 2) AddJob(list, "added.mpg");
    };
    const TBatchRunResult r = RunBatch(list, host_, options);
    EXPECT_EQ(r.Succeeded, 2);
    // The job already marked encoded is skipped, so its output is never written.
    EXPECT_FALSE(FileExists(dir_.File("done.mpg")));
    EXPECT_TRUE(list.Items(2).Encoded);
    ExpectCleanDecode(dir_.File("added.mpg"), 352, 240, kBatchClipFrames, dir_);
}

TEST_F(BatchRun, ShardsTakeEveryNthJob) {
    TBatchEncodeList list;
    for (int i = 0; i < 5; ++i) AddJob(list, "s" + std::to_string(i) + ".mpg");
    TBatchRunOptions options = FixedClock();
    // Shard 2 of 2 takes the 2nd and 4th of the five jobs, which is zero-based i = 1 and 3, so two
    // succeed.
    options.ShardIndex = 2;
    options.ShardCount = 2;
    const TBatchRunResult r = RunBatch(list, host_, options);
    EXPECT_EQ(r.Succeeded, 2);
    EXPECT_EQ(r.NotExecuted, 0); // other shards' jobs are not reported here
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(FileExists(dir_.File("s" + std::to_string(i) + ".mpg")), i % 2 == 1) << i;
}

} // namespace
} // namespace larkeen::test

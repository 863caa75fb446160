// larkeen-cli batch, settings and project as scripts run them: a list with
// failing jobs, shards run side by side, the shut-down rule, settings that
// round-trip, and projects made and changed from the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "app/driver/AppInit.h"
#include "app/job/BatchEncodeList.h"
#include "batch/BatchTestSupport.h"
#include "platform/Files.h"
#include "support/Process.h"

namespace larkeen::test {
namespace {

// Each test runs the built larkeen-cli as a child process, with a private configuration folder
// inside the scratch directory.
class BatchPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        const char* argv[] = {"test_batch"};
        InitializeModules(1, argv);
        // The tests are skipped, not failed, when the program is absent.
        if (!FileExists(BuiltProgram("larkeen-cli")))
            GTEST_SKIP() << "larkeen-cli is not built beside the tests";
        clip_ = MakeBatchClip(dir_, "clip.avi");
        // The configuration folder is created up front. Later checks read larkeen.ini and the
        // shard result logs from it.
        ForceDirectories(dir_.File("config/larkeen"));
    }

    // larkeen-cli with the scratch folder as its configuration folder.
    TProcessResult Cli(std::vector<std::string> words, const std::string& extraEnv = "") {
        // The two inserts give the command env XDG_CONFIG_HOME=… [extraEnv] larkeen-cli words….
        // extraEnv goes at position 1 and so is also read by env as an assignment.
        words.insert(words.begin(), BuiltProgram("larkeen-cli"));
        words.insert(words.begin(), {"env", "XDG_CONFIG_HOME=" + dir_.File("config")});
        if (!extraEnv.empty()) words.insert(words.begin() + 1, extraEnv);
        // The program runs in the scratch folder, so relative names such as list.lkb resolve
        // there.
        return RunProcess(words, dir_.Path());
    }

    std::string Project(const std::string& name, const std::string& output) {
        const std::string file = dir_.File(name);
        MakeTemplateJob(clip_, "VideoCD_NTSC", output).SaveToFile(file);
        return file;
    }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The result blocks without their timing lines, in a fixed order.
    static std::vector<std::string> Blocks(const std::string& log) {
        // Lines up to the first separator belong to no block and are dropped. Timing lines are
        // skipped because they differ between runs.
        std::vector<std::string> blocks;
        for (const std::string& line : Lines(log)) {
            if (line.rfind("Started:", 0) == 0 || line.rfind("Ended:", 0) == 0 ||
                line.rfind("Total time:", 0) == 0 || line.rfind("  Processing time:", 0) == 0)
                continue;
            if (line == std::string(61, '-'))
                blocks.emplace_back();
            else if (!blocks.empty())
                blocks.back() += line + "\n";
        }
        // Erasing empty blocks and sorting the rest makes logs from separate shards comparable to
        // one whole run.
        std::erase(blocks, "");
        std::sort(blocks.begin(), blocks.end());
        return blocks;
    }

    TScratchDir dir_;
    std::string clip_;
};

TEST_F(BatchPrograms, AListWithFailingJobsRunsToTheEnd) {
    // The clip's project is saved, and the clip is then deleted, so this job fails on a missing
    // source.
    const std::string missingClip = MakeBatchClip(dir_, "gone.avi");
    std::vector<std::string> projects = {
        Project("p1.lkj", dir_.File("out1.mpg")),
        Project("p2.lkj", dir_.File("out2.mpg")),
        Project("p3.lkj", "/dev/full"),
        Project("p4.lkj", dir_.File("out4.mpg")),
    };
    MakeTemplateJob(missingClip, "VideoCD_NTSC", dir_.File("out5.mpg")).SaveToFile(dir_.File("p5.lkj"));
    // The list order becomes p1, p5, p2, p3, p4, which puts /dev/full fourth in the listing below.
    projects.insert(projects.begin() + 1, dir_.File("p5.lkj"));
    DeleteFile(missingClip);

    std::vector<std::string> add = {"batch", "--add", "list.lkb"};
    add.insert(add.end(), projects.begin(), projects.end());
    ASSERT_EQ(Cli(add).ExitCode, 0);
    const TProcessResult listed = Cli({"batch", "--list", "list.lkb"});
    EXPECT_EQ(listed.ExitCode, 0);
    EXPECT_NE(listed.Stdout.find("4. /dev/full"), std::string::npos) << listed.Stdout;

    // The shut-down command only creates a file, so an actual shut-down would show up as that
    // file.
    const TProcessResult r =
        Cli({"batch", "list.lkb", "--continue-on-error", "-q", "--shutdown", "--result-log", "results.txt"},
            "LARKEEN_SHUTDOWN_COMMAND=touch " + dir_.File("powered-off"));
    // p1, p2 and p4 succeed. p5 fails on its missing clip and p3 on the full device, and any
    // failure gives exit code 1.
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_NE(r.Stderr.find("3 succeeded, 2 failed"), std::string::npos) << r.Stderr;
    // Failures prevent the shut-down, so the marker file must not appear.
    EXPECT_NE(r.Stderr.find("Not shutting down"), std::string::npos) << r.Stderr;
    EXPECT_FALSE(FileExists(dir_.File("powered-off")));
    const std::string log = ReadWholeFile(dir_.File("results.txt"));
    EXPECT_EQ(log + "\n", r.Stdout + "\n") << "the log file and the printed results differ";
    EXPECT_NE(log.find("  Status: Error writing to file /dev/full (No space left on device)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("gone.avi"), std::string::npos) << log;
    const std::vector<std::string> lines = Lines(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "  Status: Normal completion"), 3);
    for (const char* out : {"out1.mpg", "out2.mpg", "out4.mpg"})
        ExpectCleanDecode(dir_.File(out), 352, 240, kBatchClipFrames, dir_);

    // Only five jobs exist, so removing job 9 must fail and name the count.
    const TProcessResult removed = Cli({"batch", "--remove", "list.lkb", "9"});
    EXPECT_NE(removed.ExitCode, 0);
    EXPECT_NE(removed.Stderr.find("holds 5 jobs"), std::string::npos) << removed.Stderr;
}

TEST_F(BatchPrograms, TwoShardsSideBySideMatchOneRun) {
    std::vector<std::string> add = {"batch", "--add", "list.lkb"};
    for (int i = 0; i < 6; ++i) {
        MakeBatchClip(dir_, "c" + std::to_string(i) + ".avi", 20 * i);
        MakeTemplateJob(dir_.File("c" + std::to_string(i) + ".avi"), "VideoCD_NTSC",
                        dir_.File("o" + std::to_string(i) + ".mpg"))
            .SaveToFile(dir_.File("j" + std::to_string(i) + ".lkj"));
        add.push_back(dir_.File("j" + std::to_string(i) + ".lkj"));
    }
    ASSERT_EQ(Cli(add).ExitCode, 0);
    // The single run's outputs are kept as reference and then deleted, so the shard runs must
    // write every file anew.
    ASSERT_EQ(Cli({"batch", "list.lkb", "-q", "--result-log", "whole.txt"}).ExitCode, 0);
    std::vector<std::string> whole;
    for (int i = 0; i < 6; ++i) {
        whole.push_back(ReadWholeFile(dir_.File("o" + std::to_string(i) + ".mpg")));
        DeleteFile(dir_.File("o" + std::to_string(i) + ".mpg"));
    }

    TProcessResult first, second;
    // Shard 2 runs on another thread while shard 1 runs here, and join waits for it before
    // anything is checked.
    std::thread other([&] { second = Cli({"batch", "list.lkb", "-q", "--shard", "2/2"}); });
    first = Cli({"batch", "list.lkb", "-q", "--shard", "1/2"});
    other.join();
    EXPECT_EQ(first.ExitCode, 0) << first.Stderr;
    EXPECT_EQ(second.ExitCode, 0) << second.Stderr;
    // Each output must be byte-identical to the one made by the single run.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(ReadWholeFile(dir_.File("o" + std::to_string(i) + ".mpg")) == whole[i])
            << "job " << i + 1;
    // Without --result-log, each shard writes its log as ResultLog-k-of-n.txt in the configuration
    // folder.
    const std::string shards = ReadWholeFile(dir_.File("config/larkeen/ResultLog-1-of-2.txt")) +
                               ReadWholeFile(dir_.File("config/larkeen/ResultLog-2-of-2.txt"));
    EXPECT_EQ(Blocks(shards), Blocks(ReadWholeFile(dir_.File("whole.txt"))));
    // The six result blocks, split over two logs, must together match the single run's.
    EXPECT_EQ(Blocks(shards).size(), 6u);
    ExpectCleanDecode(dir_.File("o5.mpg"), 352, 240, kBatchClipFrames, dir_);
}

TEST_F(BatchPrograms, AListWhoseJobsAreAllEncodedRunsOnlyWhenAsked) {
    TBatchEncodeList list;
    list.Add().SetJob(MakeTemplateJob(clip_, "VideoCD_NTSC", dir_.File("again.mpg")));
    // Marking the only job as encoded leaves nothing to run unless --rerun is given.
    list.Items(0).Encoded = true;
    list.SaveToFile(dir_.File("done.lkb"));
    const TProcessResult nothing = Cli({"batch", "done.lkb", "-q"});
    // With nothing to run, the result is exit code 1 and no output file.
    EXPECT_EQ(nothing.ExitCode, 1);
    EXPECT_NE(nothing.Stderr.find("There is nothing to run"), std::string::npos) << nothing.Stderr;
    EXPECT_FALSE(FileExists(dir_.File("again.mpg")));
    // --rerun encodes the job again despite its encoded mark.
    EXPECT_EQ(Cli({"batch", "done.lkb", "-q", "--rerun", "--result-log", "r.txt"}).ExitCode, 0);
    ExpectCleanDecode(dir_.File("again.mpg"), 352, 240, kBatchClipFrames, dir_);
}

TEST_F(BatchPrograms, SettingsAndProjectsFromTheCommandLine) {
    // A bare key and a section-qualified key are both accepted. The bare SaveEncodeLog is read
    // back under Option/.
    ASSERT_EQ(Cli({"settings", "--set", "SaveEncodeLog=1", "Tools.24fps/PatternTextCount=1"}).ExitCode, 0);
    EXPECT_EQ(Cli({"settings", "--get", "Option/SaveEncodeLog"}).Stdout, "1\n");
    const std::string ini = ReadWholeFile(dir_.File("config/larkeen/larkeen.ini"));
    ASSERT_EQ(Cli({"settings", "--set", "SaveEncodeLog=1"}).ExitCode, 0);
    // Setting a value it already holds leaves the ini byte-identical.
    EXPECT_EQ(ReadWholeFile(dir_.File("config/larkeen/larkeen.ini")), ini);
    const TProcessResult bad = Cli({"settings", "--set", "PreviewFrequency=often"});
    // A non-numeric value for a numeric setting gives exit code 2.
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_NE(bad.Stderr.find("takes a number"), std::string::npos) << bad.Stderr;

    ASSERT_EQ(Cli({"project", "new", "-o", "p.lkj", "--video", clip_, "-t", "VideoCD_NTSC"}).ExitCode, 0);
    // Project fields are addressed by dotted paths, with SourceList indexed like an array.
    ASSERT_EQ(Cli({"project", "set", "p.lkj", "Job.MPEG.Video.CBR_BitRate=1000000",
                   "SourceList[0].Video.Deinterlace=VideoFilter_Deinterlace_Double"})
                  .ExitCode,
              0);
    const TProcessResult shown = Cli({"project", "show", "p.lkj"});
    EXPECT_NE(shown.Stdout.find("Job.MPEG.Video.CBR_BitRate = 1000000"), std::string::npos) << shown.Stdout;
    EXPECT_NE(shown.Stdout.find("VideoFilter_Deinterlace_Double"), std::string::npos);
    // A non-numeric value for a numeric field is refused, and the error names the field.
    const TProcessResult refused = Cli({"project", "set", "p.lkj", "MPEG.Video.Width=wide"});
    EXPECT_NE(refused.ExitCode, 0);
    EXPECT_NE(refused.Stderr.find("MPEG.Video.Width"), std::string::npos) << refused.Stderr;

    // The settings reach the encode: the log is saved beside the output.
    ASSERT_EQ(Cli({"encode", "-q", "p.lkj"}).ExitCode, 0);
    // project new named the output p.mpg, so the saved log sits beside it as p.log.
    EXPECT_TRUE(FileExists(dir_.File("p.log")));
    ExpectCleanDecode(dir_.File("p.mpg"), 352, 240, kBatchClipFrames, dir_);
}

} // namespace
} // namespace larkeen::test

// The encode commands of both programs, run as a user or a script runs them:
// larkeen-cli encode with a project or a template, and larkeen -encode
// [-close] with its project rules.
#include <gtest/gtest.h>

#include <cstring>

#include "app/cli/EncodeCommand.h"
#include "app/driver/AppInit.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/Process.h"
#include "support/TestFiles.h"

namespace larkeen::test {
namespace {

// The programs are built beside the folder of the test programs.
std::string Program(const std::string& name) {
    return ProgramFolder() + "../" + name;
}

class EncodePrograms : public ::testing::Test {
protected:
    void SetUp() override {
        const char* argv[] = {"test_encode"};
        InitializeModules(1, argv);
        if (!FileExists(Program("larkeen-cli")) || !FileExists(Program("larkeen")))
            GTEST_SKIP() << "the programs are not built beside the tests";
        TTestAVIWriter avi;
        const int v = avi.AddStream(MakeVideoStream(352, 240, 24, 0, 30000, 1001));
        const int a = avi.AddStream(MakePCMAudioStream(2, 44100, 16));
        for (int i = 0; i < 15; ++i) {
            avi.AddChunk(v, MakeRGBFrame(i, 352, 240, 3));
            avi.AddChunk(a, std::vector<uint8_t>(1471 * 4, 0));
        }
        source_ = dir_.File("clip.avi");
        WriteWholeFile(source_, avi.Finish());
        ForceDirectories(dir_.File("config/larkeen"));
    }

    // A project encoding the clip with the Video-CD template into output.
    std::string SaveProject(const std::string& name, const std::string& output) {
        TCliEncodeArgs args;
        args.Video = source_;
        args.Template = "VideoCD_NTSC";
        args.Output = output;
        const std::string file = dir_.File(name);
        BuildCliEncodeJob(args).SaveToFile(file);
        return file;
    }

    // Runs a program with the scratch folder as its configuration folder.
    TProcessResult Run(std::vector<std::string> words) {
        words.insert(words.begin(), {"env", "XDG_CONFIG_HOME=" + dir_.File("config")});
        return RunProcess(words, dir_.Path());
    }

    TScratchDir dir_;
    std::string source_;
};

TEST_F(EncodePrograms, CommandLineEncodesAProjectAndDescribesIt) {
    const std::string project = SaveProject("p.lkj", dir_.File("p.mpg"));
    const TProcessResult r = Run({Program("larkeen-cli"), "encode", project, "--info"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(r.Stdout.find("encoded by Larkeen"), std::string::npos) << r.Stdout;
    EXPECT_NE(r.Stdout.find("MPEG-1 Video 352x240 29.97fps"), std::string::npos) << r.Stdout;
    EXPECT_NE(r.Stderr.find("frames 15/15"), std::string::npos) << "plain progress lines without a terminal";

    // -o overrides the project's output; a relative name lands in the current folder.
    const TProcessResult o = Run({Program("larkeen-cli"), "encode", "-q", project, "-o", "other.mpg"});
    EXPECT_EQ(o.ExitCode, 0) << o.Stderr;
    EXPECT_TRUE(FileExists(dir_.File("other.mpg")));

    const TProcessResult bad =
        Run({Program("larkeen-cli"), "encode", "--video", source_, "-t", "NoSuchTemplate", "-o", "x.mpg"});
    EXPECT_NE(bad.ExitCode, 0);
    EXPECT_NE(bad.Stderr.find("There is no configuration template \"NoSuchTemplate\""), std::string::npos)
        << bad.Stderr;
}

TEST_F(EncodePrograms, DesktopProgramEncodesOnStartUpAndEnds) {
    const std::string project = SaveProject("p.lkj", dir_.File("gui.mpg"));
    const TProcessResult r = Run({Program("larkeen"), "-encode", "-close", project});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_GT(ReadWholeFile(dir_.File("gui.mpg")).size(), 0u);

    // A project that cannot be loaded: with -close nothing is encoded...
    SaveProject("config/larkeen/CurrentCfg.lkj", dir_.File("current.mpg"));
    const TProcessResult closed = Run({Program("larkeen"), "-encode", "-close", dir_.File("missing.lkj")});
    EXPECT_NE(closed.ExitCode, 0);
    EXPECT_FALSE(FileExists(dir_.File("current.mpg")));
    // ...without it the last session's project is encoded instead.
    const TProcessResult current = Run({Program("larkeen"), "-encode", dir_.File("missing.lkj")});
    EXPECT_EQ(current.ExitCode, 0) << current.Stderr;
    EXPECT_TRUE(FileExists(dir_.File("current.mpg")));
}

} // namespace
} // namespace larkeen::test

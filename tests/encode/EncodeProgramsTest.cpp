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
#include "support/VideoDecodeCheck.h"

namespace larkeen::test {
namespace {

// The programs are built beside the folder of the test programs.
std::string Program(const std::string& name) {
    // Joins the strings with no separator, so the result goes one folder up from ProgramFolder()
    // only if that folder name ends in a separator.
    return ProgramFolder() + "../" + name;
}

class EncodePrograms : public ::testing::Test {
protected:
    // Skips the whole fixture when either program is missing. Otherwise it writes a 15-frame clip
    // that every test starts from.
    void SetUp() override {
        const char* argv[] = {"test_encode"};
        InitializeModules(1, argv);
        if (!FileExists(Program("larkeen-cli")) || !FileExists(Program("larkeen")))
            GTEST_SKIP() << "the programs are not built beside the tests";
        TTestAVIWriter avi;
        // 30000/1001 is the 29.97 fps rate that the encoded stream is later described with.
        const int v = avi.AddStream(MakeVideoStream(352, 240, 24, 0, 30000, 1001));
        const int a = avi.AddStream(MakePCMAudioStream(2, 44100, 16));
        // Each chunk holds 1471 stereo 16-bit samples (1471 * 4 bytes). 44100 * 1001 / 30000 is
        // about 1471.47, so 1471 keeps the sound no longer than the 15 video frames.
        for (int i = 0; i < 15; ++i) {
            avi.AddChunk(v, MakeRGBFrame(i, 352, 240, 3));
            avi.AddChunk(a, std::vector<uint8_t>(1471 * 4, 0));
        }
        source_ = dir_.File("clip.avi");
        WriteWholeFile(source_, avi.Finish());
        // The desktop test saves CurrentCfg.lkj into this folder. Run points XDG_CONFIG_HOME at
        // dir_/config, so the programs read their configuration from here.
        ForceDirectories(dir_.File("config/larkeen"));
    }

    // A project encoding the clip with the Video-CD template into output.
    std::string SaveProject(const std::string& name, const std::string& output) {
        // These fields match what larkeen-cli encode takes as --video, -t and -o.
        // BuildCliEncodeJob turns them into the job that is saved as a project file.
        TCliEncodeArgs args;
        args.Video = source_;
        args.Template = "VideoCD_NTSC";
        args.Output = output;
        const std::string file = dir_.File(name);
        BuildCliEncodeJob(args).SaveToFile(file);
        return file;
    }

    // A few frames of a 1280x720 clip at 29.97 fps, with sound.
    std::string LargeSource() {
        TTestAVIWriter avi;
        const int v = avi.AddStream(MakeVideoStream(1280, 720, 24, 0, 30000, 1001));
        const int a = avi.AddStream(MakePCMAudioStream(2, 48000, 16));
        // The tests that use this clip expect exactly 6 decoded frames. Each chunk holds 1600
        // samples, below 48000 * 1001 / 30000 = 1601.6 per frame.
        for (int i = 0; i < 6; ++i) {
            avi.AddChunk(v, MakeRGBFrame(i, 1280, 720, 3));
            avi.AddChunk(a, std::vector<uint8_t>(1600 * 4, 0)); // not beyond the video
        }
        const std::string file = dir_.File("clip720.avi");
        WriteWholeFile(file, avi.Finish());
        return file;
    }

    // Runs a program with the scratch folder as its configuration folder.
    TProcessResult Run(std::vector<std::string> words) {
        // env sets the variable for the child process alone. RunProcess starts it in the scratch
        // folder, so relative output names such as other.mpg land there.
        words.insert(words.begin(), {"env", "XDG_CONFIG_HOME=" + dir_.File("config")});
        return RunProcess(words, dir_.Path());
    }

    TScratchDir dir_;
    std::string source_;
};

// The project uses the VideoCD_NTSC template and the clip's 30000/1001 frame rate, which is why
// the stream is described as 29.97fps. Progress goes to stderr and the description to stdout, so
// each part is checked on its own stream.
TEST_F(EncodePrograms, CommandLineEncodesAProjectAndDescribesIt) {
    const std::string project = SaveProject("p.lkj", dir_.File("p.mpg"));
    const TProcessResult r = Run({Program("larkeen-cli"), "encode", project, "--info"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    // A Video-CD stream carries only the user data the disc format defines.
    EXPECT_EQ(r.Stdout.find("encoded by Larkeen"), std::string::npos) << r.Stdout;
    EXPECT_NE(r.Stdout.find("MPEG-1 Video 352x240 29.97fps"), std::string::npos) << r.Stdout;
    EXPECT_NE(r.Stderr.find("frames 15/15"), std::string::npos) << "plain progress lines without a terminal";

    // -o overrides the project's output; a relative name lands in the current folder.
    const TProcessResult o = Run({Program("larkeen-cli"), "encode", "-q", project, "-o", "other.mpg"});
    EXPECT_EQ(o.ExitCode, 0) << o.Stderr;
    EXPECT_TRUE(FileExists(dir_.File("other.mpg")));

    // An unknown template is reported by name on stderr with a nonzero exit code.
    const TProcessResult bad =
        Run({Program("larkeen-cli"), "encode", "--video", source_, "-t", "NoSuchTemplate", "-o", "x.mpg"});
    EXPECT_NE(bad.ExitCode, 0);
    EXPECT_NE(bad.Stderr.find("There is no configuration template \"NoSuchTemplate\""), std::string::npos)
        << bad.Stderr;
}

// -encode encodes the named project at start-up, and -close makes the program exit when it is
// done, so the exit code reports the result.
TEST_F(EncodePrograms, DesktopProgramEncodesOnStartUpAndEnds) {
    const std::string project = SaveProject("p.lkj", dir_.File("gui.mpg"));
    const TProcessResult r = Run({Program("larkeen"), "-encode", "-close", project});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_GT(ReadWholeFile(dir_.File("gui.mpg")).size(), 0u);

    // A project that cannot be loaded: with -close nothing is encoded...
    SaveProject("config/larkeen/CurrentCfg.lkj", dir_.File("current.mpg"));
    // With -close, a project that cannot be loaded ends the run with a nonzero exit code and no
    // encode.
    const TProcessResult closed = Run({Program("larkeen"), "-encode", "-close", dir_.File("missing.lkj")});
    EXPECT_NE(closed.ExitCode, 0);
    EXPECT_FALSE(FileExists(dir_.File("current.mpg")));
    // ...without it the last session's project is encoded instead.
    const TProcessResult current = Run({Program("larkeen"), "-encode", dir_.File("missing.lkj")});
    EXPECT_EQ(current.ExitCode, 0) << current.Stderr;
    EXPECT_TRUE(FileExists(dir_.File("current.mpg")));
}

// ffmpeg (-err_detect explode) and mpeg2dec decode every frame of an MPEG-2
// program stream without a complaint; the frame count when both agree.
int ExpectEveryFrameDecodes(const std::string& file) {
    const TProcessResult ffmpeg = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-err_detect",
                                              "explode", "-i", file, "-f", "framecrc", "-"});
    EXPECT_EQ(ffmpeg.ExitCode, 0) << ffmpeg.Stderr;
    // With -v error, any text at all on stderr means ffmpeg found a decoding error.
    EXPECT_EQ(ffmpeg.Stderr, "");
    int frames = 0;
    // framecrc writes one line per packet, and stream 0 lines begin with "0,". Each such line
    // follows a newline, because the output opens with header lines. ++at moves past the current
    // match.
    for (size_t at = 0; (at = ffmpeg.Stdout.find("\n0,", at)) != std::string::npos; ++at) ++frames;
    if (!HaveMpeg2dec()) {
        ADD_FAILURE()
            << "mpeg2dec is not installed (Debian package mpeg2dec); every written stream must be decoded";
        return frames;
    }
    const TProcessResult mpeg2dec = RunProcess({"mpeg2dec", "-s", "-o", "md5", file});
    EXPECT_EQ(mpeg2dec.ExitCode, 0) << mpeg2dec.Stderr;
    int pictures = 0;
    // Every ".pgm" in mpeg2dec's output is counted as one picture.
    for (size_t at = 0; (at = mpeg2dec.Stdout.find(".pgm", at)) != std::string::npos; ++at) ++pictures;
    EXPECT_EQ(pictures, frames) << "mpeg2dec and ffmpeg decode the same frames";
    return frames;
}

// A refusal by the encoder exits with 1, while a malformed option (see the MPEG-1 test) exits with
// 2. The output file must not be left behind.
TEST_F(EncodePrograms, LargeSourceRefusedByTheLevelGetsAdviceThatWorks) {
    const std::string clip = LargeSource();
    const TProcessResult r =
        Run({Program("larkeen-cli"), "encode", "-q", "--video", clip, "-t", "MPEG2", "-o", "refused.mpg"});
    EXPECT_EQ(r.ExitCode, 1);
    // The encoder's message, unchanged, between the two kinds of advice.
    EXPECT_NE(
        r.Stderr.find("larkeen-cli: 1280x720 is larger than Main Level allows (720x576): --template "
                      "MPEG2_HD720 encodes it in high definition, --size 720x480 fits it into Main Level.\n"
                      "larkeen-cli: This image size is not allowed at the selected level.\n"
                      "  High-1440 Level is the smallest level that admits 1280x720 at 29.97fps: add --set "
                      "Video.Level=6.\n"
                      "  --size 720x480 fits the picture into Main Level.\n"),
        std::string::npos)
        << r.Stderr;
    EXPECT_FALSE(FileExists(dir_.File("refused.mpg")));

    // Each way out encodes.
    const std::vector<std::vector<std::string>> ways = {{"-t", "MPEG2", "--set", "Video.Level=6"},
                                                        {"-t", "MPEG2", "--size", "720x480"},
                                                        {"-t", "MPEG2_HD720"}};
    for (const auto& way : ways) {
        // The last word names the attempt in failure messages: Video.Level=6, 720x480 or
        // MPEG2_HD720.
        SCOPED_TRACE(way.back());
        std::vector<std::string> words = {
            Program("larkeen-cli"), "encode", "-q", "--video", clip, "-o", "ok.mpg"};
        words.insert(words.end(), way.begin(), way.end());
        const TProcessResult ok = Run(words);
        // ASSERT ends the test before the decode check can read an ok.mpg that was never written.
        ASSERT_EQ(ok.ExitCode, 0) << ok.Stderr;
        EXPECT_EQ(ok.Stderr, "");
        EXPECT_EQ(ExpectEveryFrameDecodes(dir_.File("ok.mpg")), 6);
    }
}

// The warning's numbers follow from 1150 kbit/s: 1150000 / (1280*720*29.97) ≈ 0.042 bits per
// pixel, and 1150000 / (352*240*29.97) ≈ 0.454. 12600 kbit/s gives 1280x720 about 0.456. A warning
// leaves the exit code at 0.
TEST_F(EncodePrograms, MPEG1OfALargeSourceWarnsOfItsBitRate) {
    const std::string clip = LargeSource();
    const TProcessResult r =
        Run({Program("larkeen-cli"), "encode", "-q", "--video", clip, "-t", "MPEG1", "-o", "warned.mpg"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(
        r.Stderr,
        "larkeen-cli: warning: 1280x720 at 1150 kbit/s gets 0.042 bits per pixel, far below the 0.454 this "
        "configuration gives 352x240; raise the rate (--video-bitrate 12600) or fit the picture (--size "
        "352x240), or encode MPEG-2 in high definition (--template MPEG2_HD720).\n");
    EXPECT_EQ(ExpectEveryFrameDecodes(dir_.File("warned.mpg")), 6);

    // The rate it proposes is taken and silences it.
    const TProcessResult quiet = Run({Program("larkeen-cli"), "encode", "-q", "--video", clip, "-t", "MPEG1",
                                      "--video-bitrate", "12600", "-o", "quiet.mpg", "--info"});
    ASSERT_EQ(quiet.ExitCode, 0) << quiet.Stderr;
    EXPECT_EQ(quiet.Stderr, "");
    EXPECT_NE(quiet.Stdout.find("MPEG-1 Video 1280x720 29.97fps 12600kbps"), std::string::npos)
        << quiet.Stdout;
    // Unlike the Video-CD stream in the first test, this MPEG-1 output carries the "encoded by
    // Larkeen" text.
    EXPECT_NE(quiet.Stdout.find("encoded by Larkeen"), std::string::npos) << quiet.Stdout;
    EXPECT_EQ(ExpectEveryFrameDecodes(dir_.File("quiet.mpg")), 6);

    // A malformed setting is a usage error.
    const TProcessResult bad = Run({Program("larkeen-cli"), "encode", "--video", clip, "-t", "MPEG1", "--set",
                                    "Video.Levels=6", "-o", "bad.mpg"});
    // Exit code 2 marks a usage error, as opposed to the 1 of a refused encode.
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_NE(bad.Stderr.find("larkeen-cli encode: there is no setting \"Video.Levels\""), std::string::npos)
        << bad.Stderr;
}

// The high-definition templates on real camera and phone clips of the Debian
// package forensics-samples-files, as a user runs them.
TEST_F(EncodePrograms, HighDefinitionTemplatesTakeRealClips) {
    struct Case {
        const char* source;
        const char* templateName;
        const char* size;
        const char* level; // as ffprobe names it
    } cases[] = {
        {"/usr/share/forensics-samples/original-files/movie2/movie-hello.mp4", "MPEG2_HD720", "1280x720",
         "6"},
        {"/usr/share/forensics-samples/original-files/movie1/VID_20191220_170832.mp4", "MPEG2_HD1080",
         "1920x1080", "4"},
    };
    // Without ffprobe the test is skipped rather than failed.
    if (!HaveProgram("ffprobe")) GTEST_SKIP() << "needs ffprobe (Debian package ffmpeg)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateName);
        // GTEST_SKIP returns from the whole test. A missing first clip therefore also skips the
        // second one, and a missing second clip keeps the checks already made on the first.
        if (!FileExists(c.source))
            GTEST_SKIP() << "needs " << c.source << " of the Debian package forensics-samples-files";
        const std::string out = dir_.File(std::string(c.templateName) + ".mpg");
        // --save-log writes a log named after the output beside it, for example MPEG2_HD720.log,
        // which is read below.
        const TProcessResult r = Run({Program("larkeen-cli"), "encode", "-q", "--save-log", "--video",
                                      c.source, "-t", c.templateName, "-o", out});
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_EQ(r.Stderr, "");
        const std::string log = ReadWholeFile(dir_.File(std::string(c.templateName) + ".log"));
        EXPECT_NE(log.find("Video encoding complete."), std::string::npos);
        // The log may not contain the word VBV at all.
        EXPECT_EQ(log.find("VBV"), std::string::npos) << "the buffer holds throughout";
        const TProcessResult probe = RunProcess(
            {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,profile,level,width,height,display_aspect_ratio", "-of", "compact", out});
        EXPECT_EQ(probe.ExitCode, 0) << probe.Stderr;
        std::string size = c.size;
        // "1280x720" becomes "1280|height=720". After the "width=" prefix it matches ffprobe's
        // compact form "width=1280|height=720".
        size.replace(size.find('x'), 1, "|height=");
        // The trailing "|" after the level makes the match exact, so level "4" does not also match
        // a longer number.
        for (const std::string& field : {std::string("codec_name=mpeg2video|profile=Main|width=") + size,
                                         std::string("display_aspect_ratio=16:9|level=") + c.level + "|"})
            EXPECT_NE(probe.Stdout.find(field), std::string::npos) << field << " in " << probe.Stdout;
        const size_t at = log.find("Encoded frame count = ");
        ASSERT_NE(at, std::string::npos);
        // 22 is the length of "Encoded frame count = ". atoi reads the number that follows it.
        EXPECT_EQ(ExpectEveryFrameDecodes(out), std::atoi(log.c_str() + at + 22));
    }
}

} // namespace
} // namespace larkeen::test

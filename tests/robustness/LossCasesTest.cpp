// Nothing is lost when a job fails: each writer (encode, mux, mux --two-pass,
// demux, join, cut) writes beside its target and replaces it only when the
// job succeeded. Each case keeps an old target, makes the job fail, and
// checks the exit code, the message (it names the file and the cause), that
// the old bytes are still there and that no unfinished file is left.
#include <sys/mount.h>

#include "robustness/CliFixture.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {
namespace {

const std::string kOldBytes = "the previous output, which must survive\n";

// A tmpfs of a few hundred KiB mounted on a folder of the scratch folder, so
// that writes run out of space; skipped where mounting is not allowed.
class TSmallDisk {
public:
    explicit TSmallDisk(const std::string& folder) : folder_(folder) {
        ForceDirectories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~TSmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    // Takes all the room that is left but `spare` bytes.
    void Fill(size_t spare) {
        const std::string filler = folder_ + "/filler";
        std::FILE* f = std::fopen(filler.c_str(), "wb");
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
        // Give back what was asked for.
        const int64_t size = FileSizeOf(filler);
        if (spare > 0 && size > static_cast<int64_t>(spare)) ::truncate(filler.c_str(), size - spare);
    }

private:
    static int64_t FileSizeOf(const std::string& name) {
        struct stat st {};
        return ::stat(name.c_str(), &st) == 0 ? st.st_size : 0;
    }
    std::string folder_;
    bool mounted_ = false;
};

class LossCases : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (IsSkipped()) return;
        clip_ = MakeClip(dir_.File("clip.avi"), 30);
        // A finished system stream and its elementary streams to multiplex.
        const TProcessResult r =
            Cli({"encode", "-q", "--video", clip_, "-t", "VideoCD_NTSC", "-o", "good.mpg"});
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        // A clip whose frames 10..19 hold fewer bytes than their header says.
        TTestAVIWriter avi;
        const int v = avi.AddStream(MakeVideoStream(64, 48, 24, 0, 30000, 1001));
        for (int i = 0; i < 30; ++i) {
            std::vector<uint8_t> frame = MakeRGBFrame(i, 64, 48, 3);
            if (i >= 10 && i < 20) frame.resize(frame.size() / 2);
            avi.AddChunk(v, frame);
        }
        WriteWholeFile(dir_.File("short.avi"), avi.Finish());
        // A project with a value its property cannot take.
        const TProcessResult p = Cli({"project", "new", "-o", "bad.lkj", "--video", clip_, "-t",
                                      "VideoCD_NTSC", "--output", dir_.File("out.mpg"), "--text"});
        ASSERT_EQ(p.ExitCode, 0) << p.Stderr;
        std::string text = ReadWholeFile(dir_.File("bad.lkj"));
        const std::string mode = "MPEG.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_CBR";
        ASSERT_NE(text.find(mode), std::string::npos) << text;
        text.replace(text.find(mode), mode.size(), "MPEG.Video.RateControlMode = 42");
        WriteWholeFile(dir_.File("bad.lkj"), text);
        const TProcessResult d = Cli({"demux", "good.mpg", "good"});
        ASSERT_EQ(d.ExitCode, 0) << d.Stderr;
        ASSERT_TRUE(FileExists(dir_.File("good.m1v")));
        ASSERT_TRUE(FileExists(dir_.File("good.mp2")));
    }

    std::string clip_;
};

struct TLossCase {
    const char* Name;
    bool FullDisk;                  // the target's folder is a small, full tmpfs
    std::string Target;             // relative to the scratch folder
    std::vector<std::string> Words; // after "larkeen-cli"; "@T" is the target, "@D" the scratch folder
    int ExitCode;
    std::vector<std::string> Says; // in standard error
    bool NamesTarget = true;       // the message is about the target and names it
};

TEST_F(LossCases, OldTargetSurvivesEveryFailure) {
    const TLossCase cases[] = {
        // A check made after the output was opened: the level refuses the size.
        {"encode refused by a check",
         false,
         "out.mpg",
         {"encode", "-q", "--video", "@D/clip.avi", "-t", "MPEG2", "--size", "1920x1080", "-o", "@T"},
         1,
         {"This image size is not allowed at the selected level"},
         false},
        {"encode of a project with a nonsense value",
         false,
         "out.mpg",
         {"encode", "-q", "@D/bad.lkj"},
         1,
         {"bad.lkj: invalid value 42 for Job.MPEG.Video.RateControlMode"},
         false},
        {"strict encode of a clip with unreadable frames",
         false,
         "out.mpg",
         {"encode", "-q", "--strict", "--video", "@D/short.avi", "-t", "MPEG1", "-o", "@T"},
         1,
         {"short.avi: 10 of 30 frames could not be read and were encoded as black pictures"},
         false},
        {"encode with a failing external audio encoder",
         false,
         "out.mpg",
         {"encode", "-q", "--video", "@D/clip.avi", "-t", "VideoCD_NTSC", "--audio-encoder", "/bin/false",
          "-o", "@T"},
         1,
         {"false cannot be used as an external encoder"},
         false},
        {"encode onto a full disk",
         true,
         "disk/out.mpg",
         {"encode", "-q", "--video", "@D/clip.avi", "-t", "VideoCD_NTSC", "-o", "@T"},
         1,
         {"No space left on device"}},
        {"mux of a file that is no stream",
         false,
         "out.mpg",
         {"mux", "-q", "-o", "@T", "@D/clip.avi"},
         1,
         {"clip.avi is not an MPEG"},
         false},
        {"mux onto a full disk",
         true,
         "disk/out.mpg",
         {"mux", "-q", "-o", "@T", "@D/good.m1v", "@D/good.mp2"},
         1,
         {"No space left on device"}},
        {"two-pass mux onto a full disk",
         true,
         "disk/out.mpg",
         {"mux", "-q", "--two-pass", "-o", "@T", "@D/good.m1v", "@D/good.mp2"},
         1,
         {"No space left on device"}},
        {"demux onto a full disk",
         true,
         "disk/out.m1v",
         {"demux", "@D/good.mpg", "@D/disk/out"},
         1,
         {"No space left on device"}},
        {"join onto a full disk",
         true,
         "disk/out.mpg",
         {"join", "-q", "-o", "@T", "@D/good.mpg", "@D/good.mpg"},
         1,
         {"No space left on device"}},
        {"cut of a missing file",
         false,
         "out.mpg",
         {"cut", "-q", "@D/missing.mpg", "0", "1", "-o", "@T"},
         1,
         {"missing.mpg (No such file or directory)"},
         false},
    };
    for (const TLossCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = dir_.File(c.Target);
        std::unique_ptr<TSmallDisk> disk;
        if (c.FullDisk) {
            disk = std::make_unique<TSmallDisk>(dir_.File("disk"));
            if (!disk->Mounted()) {
                std::printf("[ SKIPPED  ] %s: a tmpfs cannot be mounted here (needs root)\n", c.Name);
                continue;
            }
        }
        WriteWholeFile(target, kOldBytes);
        if (disk) disk->Fill(0);
        std::vector<std::string> words;
        for (std::string w : c.Words) {
            if (w == "@T") w = target;
            if (w.rfind("@D", 0) == 0) w = dir_.Path() + w.substr(3);
            words.push_back(w);
        }
        const TProcessResult r = Cli(words);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Stderr;
        for (const std::string& s : c.Says) EXPECT_NE(r.Stderr.find(s), std::string::npos) << r.Stderr;
        if (c.NamesTarget) EXPECT_NE(r.Stderr.find(ExtractFileName(target)), std::string::npos) << r.Stderr;
        EXPECT_EQ(ReadWholeFile(target), kOldBytes);
        EXPECT_EQ(PartialFiles(ExtractFilePath(target)), std::vector<std::string>{});
        EXPECT_EQ(PartialFiles(dir_.Path()), std::vector<std::string>{});
        disk.reset();
        DeleteFile(target);
    }
}

// Without --strict the made-up pictures are counted in a warning; the
// encode is kept.
TEST_F(LossCases, UnreadableFramesAreCounted) {
    const TProcessResult r =
        Cli({"encode", "-q", "--video", dir_.File("short.avi"), "-t", "MPEG1", "-o", dir_.File("black.mpg")});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr,
              "larkeen-cli: note: the output is a video elementary stream, not a system stream with "
              "video and audio as the configuration says, because the source has no sound.\n"
              "larkeen-cli: warning: " +
                  dir_.File("short.avi") +
                  ": 10 of 30 frames could not be read and were encoded as black pictures\n");
    ExpectDecodesSilently(dir_.File("black.mpg"));
}

// A system stream given to mux goes in whole: video and audio.
TEST_F(LossCases, MuxOfASystemStreamKeepsEveryStream) {
    const TProcessResult r = Cli({"mux", "-o", dir_.File("again.mpg"), dir_.File("good.mpg")});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(r.Stderr.find("good.mpg holds 2 streams: all of them are multiplexed."), std::string::npos)
        << r.Stderr;
    const TProbeResult probe = ProbeStreams(dir_.File("again.mpg"));
    EXPECT_EQ(probe.Codecs, (std::vector<std::string>{"mpeg1video", "mp2"}));
    ExpectDecodesSilently(dir_.File("again.mpg"));
    const TProcessResult twoPass =
        Cli({"mux", "--two-pass", "-o", dir_.File("again.mpg"), dir_.File("good.mpg")});
    EXPECT_EQ(twoPass.ExitCode, 1);
    EXPECT_NE(twoPass.Stderr.find("good.mpg holds 2 streams; --two-pass takes elementary streams only"),
              std::string::npos)
        << twoPass.Stderr;
}

// The temporary folder of a two-pass multiplex runs full: the output stays.
TEST_F(LossCases, FullTemporaryFolderLeavesTheOutputAlone) {
    TSmallDisk disk(dir_.File("tmp"));
    if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    disk.Fill(0);
    const std::string target = dir_.File("out.mpg");
    WriteWholeFile(target, kOldBytes);
    const TProcessResult r = Cli({"mux", "-q", "--two-pass", "--temp", dir_.File("tmp"), "-o", target,
                                  dir_.File("good.m1v"), dir_.File("good.mp2")});
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_NE(r.Stderr.find("No space left on device"), std::string::npos) << r.Stderr;
    EXPECT_EQ(ReadWholeFile(target), kOldBytes);
    EXPECT_EQ(PartialFiles(dir_.Path()), std::vector<std::string>{});
}

// Outputs that are not plain files are written directly and never removed.
TEST_F(LossCases, DevicesAreWrittenDirectly) {
    const TProcessResult r =
        Cli({"mux", "-q", "-o", "/dev/null", dir_.File("good.m1v"), dir_.File("good.mp2")});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    const TProcessResult full =
        Cli({"mux", "-q", "-o", "/dev/full", dir_.File("good.m1v"), dir_.File("good.mp2")});
    EXPECT_EQ(full.ExitCode, 1);
    EXPECT_NE(full.Stderr.find("Error writing to file /dev/full (No space left on device)"),
              std::string::npos)
        << full.Stderr;
    EXPECT_TRUE(FileExists("/dev/full"));
    EXPECT_TRUE(FileExists("/dev/null"));
}

} // namespace
} // namespace larkeen::test

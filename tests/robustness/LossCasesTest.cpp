// Nothing is lost when a job fails: each writer (encode, mux, mux --two-pass,
// demux, join, cut) writes beside its target and replaces it only when the
// job succeeded. Each case keeps an old target, makes the job fail, and
// checks the exit code, the message (it names the file and the cause), that
// the old bytes are still there and that no unfinished file is left.
// Sources that deliver less than they promise (an AVI cut short, an MP4 whose
// sound cannot be decoded) are named in a warning, and --strict fails on them.
#include <sys/mount.h>

#include <map>
#include <sstream>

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

// The byte ranges (position, size) of the audio packets of a media file, as
// ffprobe lists them.
std::vector<std::pair<size_t, size_t>> AudioPacketRanges(const std::string& file) {
    const TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                         "packet=pos,size", "-of", "compact=p=0", file});
    std::vector<std::pair<size_t, size_t>> ranges;
    std::istringstream lines(r.Stdout);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');)
            if (const size_t eq = part.find('='); eq != std::string::npos)
                fields[part.substr(0, eq)] = part.substr(eq + 1);
        if (fields.count("pos") && fields.count("size") && fields["pos"] != "N/A")
            ranges.emplace_back(std::stoul(fields["pos"]), std::stoul(fields["size"]));
    }
    return ranges;
}

// An MP4 (MPEG-4 part 2 video, AAC sound) of two seconds, made by ffmpeg.
bool MakeMP4(const std::string& file) {
    const TProcessResult r = RunProcess({"ffmpeg", "-v",    "error", "-y",
                                         "-f",     "lavfi", "-i",    "testsrc=size=64x48:rate=25",
                                         "-f",     "lavfi", "-i",    "sine=frequency=440:sample_rate=44100",
                                         "-t",     "2",     "-c:v",  "mpeg4",
                                         "-c:a",   "aac",   "-ac",   "2",
                                         file});
    return r.ExitCode == 0;
}

// The MP4 with every byte of its audio packets overwritten: the decoder
// refuses each of them.
void DamageAudioPackets(const std::string& from, const std::string& to) {
    std::string bytes = ReadWholeFile(from);
    const auto ranges = AudioPacketRanges(from);
    ASSERT_FALSE(ranges.empty());
    for (const auto& [pos, size] : ranges) {
        ASSERT_LE(pos + size, bytes.size());
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), size, '\xFF');
    }
    WriteWholeFile(to, bytes);
}

// The MP4 with the AAC set-up bytes (the decoder-specific information in the
// "esds" box of the "mp4a" entry) zeroed: the stream has no channels and no
// decoder opens it.
void DamageAudioSetUp(const std::string& from, const std::string& to) {
    std::string bytes = ReadWholeFile(from);
    size_t at = bytes.find("mp4a");
    ASSERT_NE(at, std::string::npos);
    at = bytes.find("esds", at);
    ASSERT_NE(at, std::string::npos);
    // Tag 5 (DecSpecificInfo), a length of 0x80-continued bytes, then the data.
    size_t p = at + 4;
    while (p + 2 < bytes.size() && !(bytes[p] == 5 && (bytes[p + 1] == 2 || uint8_t(bytes[p + 1]) == 0x80)))
        ++p;
    ASSERT_LT(p + 8, bytes.size());
    ++p;
    while (uint8_t(bytes[p]) & 0x80) ++p;
    p += 1;
    bytes[p] = 0;
    bytes[p + 1] = 0;
    WriteWholeFile(to, bytes);
}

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
        // The clip cut in half, and cut where its frames begin.
        const std::string whole = ReadWholeFile(clip_);
        WriteWholeFile(dir_.File("half.avi"), whole.substr(0, whole.size() / 2));
        const size_t movi = whole.find("movi");
        ASSERT_NE(movi, std::string::npos);
        WriteWholeFile(dir_.File("headers.avi"), whole.substr(0, movi + 4));
        // MP4 files whose sound is damaged, where ffmpeg can make them.
        haveFFmpeg_ = HaveProgram("ffmpeg") && HaveProgram("ffprobe") && MakeMP4(dir_.File("clip.mp4"));
        if (haveFFmpeg_) {
            DamageAudioPackets(dir_.File("clip.mp4"), dir_.File("noise.mp4"));
            DamageAudioSetUp(dir_.File("clip.mp4"), dir_.File("nosound.mp4"));
        }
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
    bool haveFFmpeg_ = false;
};

struct TLossCase {
    const char* Name;
    bool FullDisk;                  // the target's folder is a small, full tmpfs
    std::string Target;             // relative to the scratch folder
    std::vector<std::string> Words; // after "larkeen-cli"; "@T" is the target, "@D" the scratch folder
    int ExitCode;
    std::vector<std::string> Says; // in standard error
    bool NamesTarget = true;       // the message is about the target and names it
    bool NeedsFFmpeg = false;      // the input is made by ffmpeg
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
        {"strict encode of a clip cut in half",
         false,
         "out.mpg",
         {"encode", "-q", "--strict", "--video", "@D/half.avi", "-t", "VideoCD_NTSC", "-o", "@T"},
         1,
         {"half.avi: the header promises 30 frames, 15 can be read"},
         false},
        {"strict encode of a clip with no frame data",
         false,
         "out.mpg",
         {"encode", "-q", "--strict", "--video", "@D/headers.avi", "-t", "VideoCD_NTSC", "-o", "@T"},
         1,
         {"headers.avi: the header promises 30 frames, 0 can be read"},
         false},
        {"strict encode of an MP4 whose audio packets cannot be decoded",
         false,
         "out.mpg",
         {"encode", "-q", "--strict", "--video", "@D/noise.mp4", "-t", "VideoCD_NTSC", "-o", "@T"},
         1,
         {"noise.mp4: ", "packets of the audio stream #1 (aac)", "could not be decoded"},
         false,
         true},
        {"strict encode of an MP4 whose audio stream cannot be opened",
         false,
         "out.mpg",
         {"encode", "-q", "--strict", "--video", "@D/nosound.mp4", "-t", "VideoCD_NTSC", "-o", "@T"},
         1,
         {"nosound.mp4: the audio stream #1 (aac) cannot be decoded"},
         false,
         true},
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
        if (c.NeedsFFmpeg && !haveFFmpeg_) {
            std::printf("[ SKIPPED  ] %s: ffmpeg (Debian package ffmpeg) is needed to make the input\n",
                        c.Name);
            continue;
        }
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
        if (c.NamesTarget) {
            EXPECT_NE(r.Stderr.find(ExtractFileName(target)), std::string::npos) << r.Stderr;
        }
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

// Without --strict each source that delivers less than it promises is named
// in a warning that says what was expected and what came; the encode is kept
// and decodes cleanly.
TEST_F(LossCases, ShortSourcesAreTold) {
    struct TCase {
        const char* Name;
        const char* Input;
        bool NeedsFFmpeg;
        std::vector<std::string> Says;
    };
    const TCase cases[] = {
        {"a clip cut in half",
         "half.avi",
         false,
         {"warning: @I: the header promises 30 frames, 15 can be read",
          "warning: @I: the header promises 1.00 s of sound, "}},
        {"a clip with no frame data",
         "headers.avi",
         false,
         {"warning: @I: the header promises 30 frames, 0 can be read",
          "warning: @I: 1 of 1 frames could not be read and were encoded as black pictures"}},
        {"an MP4 whose audio packets cannot be decoded",
         "noise.mp4",
         true,
         {"warning: @I: ",
          "packets of the audio stream #1 (aac), 2.00 s of its 2.00 s, could not be decoded (",
          ") and became silence"}},
        {"an MP4 whose audio stream cannot be opened",
         "nosound.mp4",
         true,
         {"warning: @I: the audio stream #1 (aac) cannot be decoded (no channel count or sampling rate)"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsFFmpeg && !haveFFmpeg_) {
            std::printf("[ SKIPPED  ] %s: ffmpeg (Debian package ffmpeg) is needed to make the input\n",
                        c.Name);
            continue;
        }
        const std::string input = dir_.File(c.Input);
        const std::string output = dir_.File("told.mpg");
        const TProcessResult r = Cli({"encode", "-q", "--video", input, "-t", "VideoCD_NTSC", "-o", output});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        for (std::string s : c.Says) {
            if (const size_t at = s.find("@I"); at != std::string::npos) s.replace(at, 2, input);
            EXPECT_NE(r.Stderr.find(s), std::string::npos) << s << "\n" << r.Stderr;
        }
        ExpectDecodesSilently(output);
        DeleteFile(output);
    }
    // A whole clip and a whole MP4 give no word.
    const TProcessResult whole =
        Cli({"encode", "-q", "--video", clip_, "-t", "VideoCD_NTSC", "-o", dir_.File("whole.mpg")});
    EXPECT_EQ(whole.ExitCode, 0);
    EXPECT_EQ(whole.Stderr, "");
    if (haveFFmpeg_) {
        const TProcessResult mp4 = Cli({"encode", "-q", "--video", dir_.File("clip.mp4"), "-t",
                                        "VideoCD_NTSC", "-o", dir_.File("whole.mpg")});
        EXPECT_EQ(mp4.ExitCode, 0);
        EXPECT_EQ(mp4.Stderr, "");
    }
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

// The command line as users meet it: help for every command, the template
// list, the description as JSON, the short forms of common settings and the
// notice when the sources change the stream type.
#include "app/cli/Command.h"
#include "robustness/CliFixture.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {
namespace {

// Each test runs larkeen-cli as a separate process through CliFixture, which skips the test when
// the program is not built.
class CommandLine : public CliFixture {};

TEST_F(CommandLine, EveryCommandTakesHelp) {
    for (const TCliCommand& c : CliCommands()) {
        SCOPED_TRACE(c.Name);
        const TProcessResult r = Cli({c.Name, "--help"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        // rfind from position 0 tests only whether stdout begins with the usage line of this
        // command.
        EXPECT_EQ(r.Stdout.rfind("usage: larkeen-cli " + c.Usage + "\n", 0), 0u) << r.Stdout;
    }
}

TEST_F(CommandLine, TemplatesAndJsonDescription) {
    const TProcessResult t = Cli({"templates"});
    EXPECT_EQ(t.ExitCode, 0) << t.Stderr;
    // The template list shows the file name without .mcf, padded to a column, followed by the
    // configuration's summary text.
    EXPECT_NE(t.Stdout.find("VideoCD_NTSC       Video-CD (NTSC) (MPEG-1 352x240 29.97fps CBR 1150kbps)\n"),
              std::string::npos)
        << t.Stdout;

    const std::string clip = MakeClip(dir_.File("clip.avi"), 15);
    // 15 pictures at 30000/1001 fps last 15 × 1001 / 30000 = 0.5005 s. The JSON below expects
    // 0.500, and MPEG-1 video without a stream type is stored as m1v.
    const TProcessResult e =
        Cli({"encode", "-q", "--video", clip, "-t", "MPEG1", "--rate-mode", "cbr", "--video-bitrate", "1500",
             "--audio-bitrate", "192", "--speed", "fast", "--threads", "2", "-o", dir_.File("out.mpg")});
    ASSERT_EQ(e.ExitCode, 0) << e.Stderr;
    ExpectDecodesSilently(dir_.File("out.mpg"));
    const TProcessResult j = Cli({"info", "--json", dir_.File("out.mpg")});
    EXPECT_EQ(j.ExitCode, 0) << j.Stderr;
    EXPECT_NE(j.Stdout.find("\"kind\":\"video\",\"description\":\"MPEG-1 Video 64x48 29.97fps 1500kbps\","
                            "\"extension\":\"m1v\",\"width\":64,\"height\":48,\"frame_rate\":29.97,"
                            "\"bit_rate\":1500000,\"mpeg2\":false,\"duration\":0.500}"),
              std::string::npos)
        << j.Stdout;
    EXPECT_NE(j.Stdout.find("\"kind\":\"audio\",\"description\":\"MPEG-1 Audio Layer-2 44100Hz 192kbps\""),
              std::string::npos)
        << j.Stdout;
    // Durations: the audio covers the 15 pictures to within a Layer II frame
    // (26 ms), and the file's agrees with ffprobe's reckoning.
    auto number = [&](const std::string& text, const std::string& after) {
        // find returns the first match, so "\"duration\":" picks the file's duration ahead of the
        // streams' own. A missing key gives -1, which fails the EXPECT_NEAR checks that follow.
        const size_t at = text.find(after);
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + after.size()));
    };
    const double audio = number(j.Stdout, "\"layer\":2,\"duration\":");
    const double file = number(j.Stdout, "\"duration\":"); // the file's comes first
    // 0.027 allows one Layer II frame of 1152 samples at 44.1 kHz, about 26.1 ms.
    EXPECT_NEAR(audio, 15 * 1001 / 30000.0, 0.027) << j.Stdout;
    // The file must last at least as long as its longer stream, with the video's 0.5005 s as the
    // floor.
    EXPECT_NEAR(file, std::max(audio, 0.5005), 0.027) << j.Stdout;
    if (HaveProgram("ffprobe")) {
        const TProcessResult probe = RunProcess({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                                 "-of", "csv=p=0", dir_.File("out.mpg")});
        EXPECT_NEAR(std::stod(probe.Stdout), file, 0.03) << probe.Stdout;
    }
    // An elementary stream has its own.
    const TProcessResult d = Cli({"demux", dir_.File("out.mpg"), dir_.File("out")});
    ASSERT_EQ(d.ExitCode, 0) << d.Stderr;
    const TProcessResult es = Cli({"info", "--json", dir_.File("out.m1v")});
    EXPECT_EQ(es.ExitCode, 0) << es.Stderr;
    EXPECT_NE(es.Stdout.find("\"duration\":0.500,\"streams\""), std::string::npos) << es.Stdout;
    // Python's parser takes it, where there is one.
    if (HaveProgram("python3")) {
        WriteWholeFile(dir_.File("info.json"), j.Stdout);
        const TProcessResult parsed = RunProcess(
            {"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", dir_.File("info.json")});
        EXPECT_EQ(parsed.ExitCode, 0) << parsed.Stderr;
    }

    const TProcessResult missing = Cli({"info", dir_.File("missing.mpg")});
    // Exit code 1 is for a failure while running, and 2 is for a rejected command line, as the
    // option tests below expect.
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_EQ(missing.Stderr,
              "larkeen-cli: Cannot open file " + dir_.File("missing.mpg") + " (No such file or directory)\n");
}

// --rate-model picks the video rate model; both models' streams decode cleanly.
TEST_F(CommandLine, RateModelOption) {
    const std::string clip = MakeClip(dir_.File("clip.avi"), 20);
    std::string streams[2];
    // "Adaptive" differs in case from the "adaptive" in the error text and must still be accepted.
    const char* models[] = {"standard", "Adaptive"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(models[i]);
        const std::string out = dir_.File(std::string(models[i]) + ".mpg");
        const TProcessResult r =
            Cli({"encode", "-q", "--video", clip, "-t", "MPEG1", "--rate-model", models[i], "-o", out});
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        ExpectDecodesSilently(out);
        if (HaveMpeg2dec()) {
            const TDecodedVideo d = DecodeWithMpeg2dec(out, 64, 48, 1);
            EXPECT_TRUE(d.Ok) << d.Diagnostics;
        }
        streams[i] = ReadWholeFile(out);
    }
    // Identical files would mean the option never reached the encoder.
    EXPECT_NE(streams[0], streams[1]) << "the model reaches the encoder";
    const TProcessResult bad =
        Cli({"encode", "-q", "--video", clip, "-t", "MPEG1", "--rate-model", "turbo", "-o", "x.mpg"});
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_NE(bad.Stderr.find("--rate-model needs one of standard, adaptive, not \"turbo\""),
              std::string::npos)
        << bad.Stderr;
}

// --size takes exactly what the video encoder takes: multiples of 8 from 8 to 4088.
TEST_F(CommandLine, FrameSizesAgreeWithTheEncoder) {
    const std::string clip = MakeClip(dir_.File("clip.avi"), 5);
    // These are refused in turn: 17 is not a multiple of 8, 4095 is above 4088, 0 is below 8, and
    // "720x" has no height.
    for (const char* size : {"17x16", "4095x4095", "0x0", "720x"}) {
        SCOPED_TRACE(size);
        const TProcessResult r =
            Cli({"encode", "-q", "--video", clip, "-t", "MPEG1", "--size", size, "-o", "x.mpg"});
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_NE(r.Stderr.find("--size needs WIDTHxHEIGHT, each a multiple of 8 from 8 to 4088"),
                  std::string::npos)
            << r.Stderr;
    }
    // 8x8 is the smallest size taken; 360 and 200 are multiples of 8 inside the range. Each is
    // written to its own file.
    for (const char* size : {"8x8", "360x200"}) {
        SCOPED_TRACE(size);
        const std::string out = dir_.File(std::string(size) + ".mpg");
        const TProcessResult r =
            Cli({"encode", "-q", "--video", clip, "-t", "MPEG1", "--size", size, "-o", out});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        ExpectDecodesSilently(out);
    }
}

// A DVD template wants video and audio; a silent source gives another stream
// type, and the command says which and why.
TEST_F(CommandLine, StreamTypeChangeIsAnnounced) {
    // A source with only a video stream, so the DVD template's video-and-audio output cannot be
    // made as it stands.
    TTestAVIWriter avi;
    const int v = avi.AddStream(MakeVideoStream(64, 48, 24, 0, 30000, 1001));
    for (int i = 0; i < 15; ++i) avi.AddChunk(v, MakeRGBFrame(i, 64, 48, 3));
    WriteWholeFile(dir_.File("silent.avi"), avi.Finish());
    const TProcessResult r = Cli(
        {"encode", "-q", "--video", dir_.File("silent.avi"), "-t", "DVD_NTSC", "-o", dir_.File("dvd.mpg")});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    // The note may name any stream type; only its wording and its reason are fixed here.
    EXPECT_NE(r.Stderr.find("larkeen-cli: note: the output is "), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("because the source has no sound."), std::string::npos) << r.Stderr;
    ExpectDecodesSilently(dir_.File("dvd.mpg"));
}

} // namespace
} // namespace larkeen::test

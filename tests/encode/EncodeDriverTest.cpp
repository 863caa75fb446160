// End-to-end encodes through the encode driver: generated sources through
// every kind of configuration template, checked with FFmpeg, mpeg2dec,
// ffprobe and vcdimager; stops, refusals and clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "MPEGEncoder/audio/AudioEncoder.h"
#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Headers.h"
#include "MPEGEncoder/system/SystemEncoder.h"
#include "app/cli/Command.h"
#include "app/cli/EncodeCommand.h"
#include "app/driver/AppInit.h"
#include "app/driver/EncodeDriver.h"
#include "app/job/DataReader.h"
#include "platform/Files.h"
#include "source/plugin/CXPluginList.h"
#include "support/AVIWriter.h"
#include "support/MediaTestFiles.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/VideoDecodeCheck.h"
#include "system/MuxTestSupport.h"

namespace larkeen::test {
namespace {

// Sixty frames at 30000/1001 fps last exactly 2.002 s, and every frame count and duration the
// tests expect is derived from these three values.
constexpr int kWidth = 352, kHeight = 240, kFrames = 60; // 2 s at 29.97 fps
// Sample rate of the generated wave file; MakeSources sizes the sine so it ends with the last
// video frame at this rate.
constexpr int kSampleRate = 44100;

// A smooth moving picture: diagonal colour ramps and a bright square.
std::vector<uint8_t> MovingFrame(int frame) {
    // Each 24-bit row is padded to a multiple of 4 bytes: 352 × 3 = 1056 is already a multiple, so
    // the stride here is 1056, but the mask keeps the rule for other widths.
    const size_t stride = (kWidth * 3 + 3) & ~3;
    std::vector<uint8_t> data(stride * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        // y counts from the top of the picture, so picture row 0 is written at the last row in
        // memory.
        uint8_t* row = data.data() + stride * (kHeight - 1 - y); // bottom-up
        for (int x = 0; x < kWidth; ++x) {
            // The square is 60 × 60 and moves 3 pixels right per frame; at frame 59 it spans x 217
            // to 276, still inside the 352-pixel width.
            const bool square = x >= 40 + frame * 3 && x < 100 + frame * 3 && y >= 60 && y < 120;
            // Each channel is a slow ramp, so motion search has smooth detail to follow; here at x
            // 351 and frame 59 the value is 64 + 469 / 3 = 220, so the cast never wraps past 255.
            row[3 * x] = square ? 240 : static_cast<uint8_t>(64 + (x + frame * 2) / 3);
            // Largest value is 32 + 239 / 2 + 59 = 210 at the bottom row of the last frame, again
            // inside a byte.
            row[3 * x + 1] = square ? 240 : static_cast<uint8_t>(32 + y / 2 + frame);
            // Smallest value is 200 − (351 + 239) / 4 = 53, so this channel never goes below zero.
            row[3 * x + 2] = square ? 240 : static_cast<uint8_t>(200 - (x + y) / 4);
        }
    }
    return data;
}

// Builds interleaved 16-bit stereo PCM, 4 bytes per sample frame, with a 440 Hz tone at amplitude
// 8000 on both channels.
std::vector<uint8_t> SineSamples(int64_t frames, int rate) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4);
    for (int64_t i = 0; i < frames; ++i) {
        const auto v =
            static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
        // The same 16-bit value is copied byte for byte into the left and then the right channel
        // slot.
        std::memcpy(&bytes[size_t(i) * 4], &v, 2);
        std::memcpy(&bytes[size_t(i) * 4 + 2], &v, 2);
    }
    return bytes;
}

// Paths of the two generated source files, filled by MakeSources and used by every template job.
struct TSources {
    std::string Video, Audio;
};

// A 24-bit AVI of the moving picture at 29.97 fps and a 44.1 kHz stereo wave file.
TSources MakeSources(const TScratchDir& dir) {
    TTestAVIWriter avi;
    // A 24-bit video stream at 30000/1001 fps; each chunk added next is one bottom-up frame from
    // MovingFrame.
    const int s = avi.AddStream(MakeVideoStream(kWidth, kHeight, 24, 0, 30000, 1001));
    for (int i = 0; i < kFrames; ++i) avi.AddChunk(s, MovingFrame(i));
    TSources sources{dir.File("source.avi"), dir.File("source.wav")};
    WriteWholeFile(sources.Video, avi.Finish());
    // The sample count is 44100 × 60 × 1001 / 30000 = 88288.2, truncated to 88288, so the sound
    // ends within one sample of the video's 2.002 s.
    WriteWholeFile(
        sources.Audio,
        MakeWaveFile(MakePCMWaveFormat(2, kSampleRate, 16),
                     SineSamples(static_cast<int64_t>(kSampleRate * kFrames * 1001.0 / 30000), kSampleRate)));
    return sources;
}

// A host that remembers what the driver showed.
class TRecordingHost : public THeadlessEncodeDriverHost {
public:
    // Records every frame count in call order and keeps the latest total; when StopAt is set, it
    // asks for a stop from inside the driver's own progress callback once that frame is reached.
    void ShowFrames(int64_t done, int64_t total) override {
        Frames.push_back(done);
        Total = total;
        if (StopAt > 0 && done >= StopAt) RequestStop();
    }
    // Keeps only the latest gauge values; StopAtGauge lets a test stop while only the gauge moves,
    // as in the two-pass analysis test.
    void ShowGauge(int64_t position, int64_t maximum) override {
        GaugePosition = position;
        GaugeMax = maximum;
        if (StopAtGauge > 0 && position >= StopAtGauge) RequestStop();
    }
    // Counts previews; the flag latches true as soon as one preview arrives off the main thread or
    // with a picture that tests false, so later good calls cannot hide it.
    void ShowPreview(const TMPEGVideoEncoder_YUVImage& picture, int64_t) override {
        ++Previews;
        PreviewOffMainThread |= !OnMainThread() || !picture;
    }
    // Every done value in the order shown; tests read back() as the final report.
    std::vector<int64_t> Frames;
    int Previews = 0;
    bool PreviewOffMainThread = false;
    // Zero means no stop is requested on the gauge.
    int64_t StopAtGauge = 0;
    // StopAt of zero likewise means no stop on frames; the other three hold the latest values the
    // driver showed.
    int64_t Total = 0, StopAt = 0, GaugePosition = 0, GaugeMax = 0;
};

// Everything a stream holds from its current position.
std::string StreamText(TLargeStream& stream) {
    // Reads 64 KiB at a time until Read returns zero or less, so a failed read ends the text as if
    // the stream had ended.
    std::string text;
    char buffer[65536];
    for (int32_t got; (got = stream.Read(buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    return text;
}

// A duration of −1 marks a stream kind ffprobe did not report; Text keeps ffprobe's whole output
// for failure messages.
struct TDurations {
    double Video = -1, Audio = -1;
    std::string Text;
};

TDurations ProbeDurations(const std::string& file) {
    TDurations d;
    // Compact output gives one line per stream carrying its codec_type and duration fields.
    const TProcessResult r = RunProcess(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "compact", file});
    d.Text = r.Stdout + r.Stderr;
    std::istringstream lines(r.Stdout);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("duration=");
        if (at == std::string::npos) continue;
        // atof starts just after the nine characters of "duration=" and stops at the next field
        // separator; a value that is not a number reads as 0.
        const double value = std::atof(line.c_str() + at + 9);
        // A line naming neither kind is ignored, and with several streams of one kind the last
        // line wins.
        if (line.find("codec_type=video") != std::string::npos) d.Video = value;
        if (line.find("codec_type=audio") != std::string::npos) d.Audio = value;
    }
    return d;
}

// The file's first video stream as an elementary stream file.
std::string DemuxVideo(const std::string& file, const std::string& out) {
    // Stream index 0 of the video kind, read through the demultiplexer from the file's start.
    TMPEGDemultiplexorStream video(file, MPEGStreamKind_Video, 0);
    WriteWholeFile(out, StreamText(video));
    return out;
}

// Runs ExpectDecodesSilently first, then, where mpeg2dec is present, decodes the demultiplexed
// video at the job's size and pixel format and requires exactly the expected number of pictures.
void ExpectDecodes(const std::string& file, const TMPEGEncodeJob& job, int64_t frames,
                   const TScratchDir& dir) {
    ExpectDecodesSilently(file);
    // A missing second decoder only prints a note, so the test still passes on machines without
    // it.
    if (!HaveMpeg2dec()) {
        std::printf("mpeg2dec is not installed: second decoder skipped\n");
        return;
    }
    const std::string es = DemuxVideo(file, dir.File("video.es"));
    const TDecodedVideo decoded =
        DecodeWithMpeg2dec(es, job.MPEG.Video.Width, job.MPEG.Video.Height, job.MPEG.Video.YUVFormat);
    EXPECT_TRUE(decoded.Ok) << decoded.Diagnostics;
    EXPECT_EQ(static_cast<int64_t>(decoded.Frames.size()), frames);
}

// vcdimager builds a disc image of the file. It warns about user data that is
// not one of its tags: the "encoded by" text every encode carries is allowed.
void ExpectDiscImage(const std::string& file, const char* discType, const std::string& folder) {
    // As with mpeg2dec, a missing vcdimager skips this check instead of failing the test.
    if (!HaveProgram("vcdimager")) {
        std::printf("vcdimager is not installed: disc image check skipped\n");
        return;
    }
    // Runs inside the scratch folder, so the cue and bin files and anything else vcdimager writes
    // stay there.
    const TProcessResult image = RunProcess(
        {"vcdimager", "-t", discType, "-c", folder + "disc.cue", "-b", folder + "disc.bin", file}, folder);
    EXPECT_EQ(image.ExitCode, 0) << image.Stdout << image.Stderr;
    std::istringstream lines(image.Stdout + image.Stderr);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines about unknown user data tags are passed over; every other line that contains WARN
        // or ERROR adds its own failure.
        if (line.find("unknown user data tag") != std::string::npos) continue;
        EXPECT_EQ(line.find("WARN"), std::string::npos) << line;
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    }
}

// Each test gets a fresh scratch folder holding the two generated sources.
class EncodeDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* argv[] = {"test_encode"};
        // Module start-up has to run before the plugin list is read in the loop below.
        InitializeModules(1, argv);
        // The plugin-manager tests build readers that take any file into the
        // plugin folder beside this program; encodes here see only the real ones.
        for (const auto& item : TCXPluginList::GetPluginList().AllItems())
            if (item->Kind() == TCXPluginKind::Library) item->SetEnabled(false);
        // The skip comes before the sources are made, so a skipped test writes nothing.
        if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not available";
        sources_ = MakeSources(dir_);
    }

    // Builds the job through the command-line path, so template lookup and source opening are the
    // same as for a real command.
    TMPEGEncodeJob TemplateJob(const std::string& name, const std::string& output) {
        TCliEncodeArgs args;
        args.Video = sources_.Video;
        args.Audio = sources_.Audio;
        args.Template = name;
        args.Output = output;
        return BuildCliEncodeJob(args);
    }

    TScratchDir dir_;
    TSources sources_;
};

// One template run: the template name as given on the command line and the disc type passed to
// vcdimager.
struct TTemplateCase {
    const char* Template;
    const char* DiscType; // vcdimager's, or null
};

class EncodeTemplates : public EncodeDriverTest, public ::testing::WithParamInterface<TTemplateCase> {};

// Encodes with one template, then checks progress, the log, both decoders, the stream durations
// and, for disc templates, the disc image.
TEST_P(EncodeTemplates, DecodesWithEqualDurationsAndDiscToolsAccept) {
    const TTemplateCase& c = GetParam();
    const std::string out = dir_.File("out.mpg");
    TMPEGEncodeJob job = TemplateJob(c.Template, out);
    TRecordingHost host;
    // Makes the driver write out.log beside the output; its completion line is checked below.
    host.Options.SaveEncodeLog = true;
    ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
    ASSERT_TRUE(FileExists(out));
    EXPECT_GT(host.Total, 0);
    // The last progress report must be the total, and the gauge must end full.
    EXPECT_EQ(host.Frames.back(), host.Total);
    EXPECT_EQ(host.GaugePosition, host.GaugeMax);
    EXPECT_NE(ReadWholeFile(dir_.File("out.log")).find("Video encoding complete."), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(ExpectDecodes(out, job, host.Total, dir_));
    const TDurations d = ProbeDurations(out);
    // Heights of 288 and 576 are taken as 25 fps; every other template is timed at 29.97 fps.
    const double frameTime =
        1.0 / (job.MPEG.Video.Height == 288 || job.MPEG.Video.Height == 576 ? 25 : 29.97);
    // The video must last the reported frame count times the frame time, within 10 ms.
    EXPECT_NEAR(d.Video, host.Total * frameTime, 0.01) << d.Text;
    // The audio may differ from the video by at most one frame time.
    EXPECT_NEAR(d.Audio, d.Video, frameTime) << d.Text;
    if (c.DiscType) ExpectDiscImage(out, c.DiscType, dir_.Path());
}

// The list mixes names with and without ".mcf", so both ways of naming a template are encoded.
INSTANTIATE_TEST_SUITE_P(
    Templates, EncodeTemplates,
    ::testing::Values(TTemplateCase{"VideoCD_NTSC", "vcd2"}, TTemplateCase{"VideoCD_PAL", "vcd2"},
                      TTemplateCase{"SuperVideoCD_NTSC", "svcd"}, TTemplateCase{"DVD_NTSC", nullptr},
                      TTemplateCase{"MPEG1", nullptr}, TTemplateCase{"MPEG2.mcf", nullptr},
                      TTemplateCase{"MPEG2_HD720", nullptr}, TTemplateCase{"MPEG2_HD1080", nullptr}),
    [](const auto& info) {
        // Parameter names drop everything from the first dot, so "MPEG2.mcf" runs as "MPEG2";
        // googletest does not accept a dot in the name.
        std::string name = info.param.Template;
        return name.substr(0, name.find('.'));
    });

TEST_F(EncodeDriverTest, StopHalfWayLeavesAFinishedFileWithAudioCoveringTheVideo) {
    const std::string out = dir_.File("stopped.mpg");
    TMPEGEncodeJob job = TemplateJob("VideoCD_NTSC", out);
    TRecordingHost host;
    // The host asks for a stop once frame 25 has been shown, well before the 60 source frames.
    host.StopAt = kFrames / 2 - 5;
    ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
    EXPECT_TRUE(host.StopRequested());
    // The last report stays below the total when the encode stops early.
    EXPECT_LT(host.Frames.back(), host.Total) << "a stopped encode does not fill the progress";

    // The video goes on to the end of the ten-frame audio chunk under way.
    const TDurations d = ProbeDurations(out);
    // Converts the probed length back to frames; for example, if the video runs on to 30 frames,
    // 30 / 29.97 ≈ 1.001 s rounds back to 30.
    const int64_t frames = std::llround(d.Video * 29.97);
    EXPECT_EQ(frames % 10, 0) << d.Text;
    // The stopped file must hold at least the frames up to the stop point and fewer than the whole
    // source.
    EXPECT_GE(frames, host.StopAt);
    EXPECT_LT(frames, kFrames);
    EXPECT_NEAR(d.Audio, d.Video, 1 / 29.97) << d.Text;
    // Both decoders must find exactly the frame count read from the probed duration.
    ASSERT_NO_FATAL_FAILURE(ExpectDecodes(out, job, frames, dir_));
}

TEST_F(EncodeDriverTest, TwoPassRunsTheAnalysisFirstWithEncoderThreads) {
    const std::string out = dir_.File("twopass.mpg");
    TMPEGEncodeJob job = TemplateJob("MPEG2", out);
    // Two-pass VBR makes the driver run an analysis pass before coding, which doubles the gauge
    // range checked below.
    job.MPEG.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    TRecordingHost host;
    // Pipeline threads report coded pictures and log lines from their own
    // threads: they reach the host through its queues.
    host.Options.EnableVideoPipeline = true;
    host.Options.EnableVideoAnalyzePipeline = true;
    host.Options.ProcessorCount = 2;
    // Previews are requested so the main-thread check on ShowPreview has calls to look at.
    host.Options.PreviewFrequency = 1;
    int lines = 0;
    // Every log line must arrive on the main thread even though the pipeline threads produce them;
    // the count proves some arrived.
    host.OnLogLine = [&](const std::string&) {
        EXPECT_TRUE(host.OnMainThread());
        ++lines;
    };
    ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
    // The gauge counts each frame once per pass, so for 60 frames it runs to 120.
    EXPECT_EQ(host.GaugeMax, 2 * host.Total);
    EXPECT_EQ(host.GaugePosition, host.GaugeMax);
    EXPECT_EQ(host.Frames.back(), host.Total);
    EXPECT_GT(lines, 0);
    EXPECT_GT(host.Previews, 0);
    EXPECT_FALSE(host.PreviewOffMainThread);
    ASSERT_NO_FATAL_FAILURE(ExpectDecodes(out, job, host.Total, dir_));
}

TEST_F(EncodeDriverTest, StopDuringTheAnalysisEndsCleanly) {
    const std::string out = dir_.File("analysis.mpg");
    TMPEGEncodeJob job = TemplateJob("MPEG2", out);
    job.MPEG.Video.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    TRecordingHost host;
    // Stopping at gauge 20 lands in the analysis pass, which fills the first Total steps of the
    // gauge.
    host.StopAtGauge = 20;
    ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
    EXPECT_TRUE(host.StopRequested());
    // A final gauge position below Total shows the stop took effect before coding began.
    EXPECT_LT(host.GaugePosition, host.Total);
    // Nothing was coded: the output is either gone or a valid empty stream.
    if (FileExists(out)) ExpectDecodesSilently(out);
}

// Encodes once, then feeds the result back through the demultiplexer and requires both elementary
// streams to come out unchanged.
TEST_F(EncodeDriverTest, AlreadyCodedStreamsAreMultiplexedAsTheyAre) {
    const std::string first = dir_.File("first.mpg");
    TMPEGEncodeJob job = TemplateJob("VideoCD_NTSC", first);
    TRecordingHost host;
    ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));

    // Both streams of the first file, read through the demultiplexer.
    TCliEncodeArgs args;
    // Only the video is named; the check below shows the job takes its audio from the same
    // multiplexed file.
    args.Video = "mux://" + first;
    args.Template = "VideoCD_NTSC";
    args.Output = dir_.File("again.mpg");
    const TMPEGEncodeJob again = BuildCliEncodeJob(args);
    EXPECT_EQ(again.Source().Audio.SourceFileName, "mux://" + first);
    TRecordingHost host2;
    ASSERT_NO_THROW(EncodeJob(again, again.OutputFileType, host2));
    // Each kind is compared as elementary bytes, so any re-encoding of either stream would show.
    for (int32_t kind : {MPEGStreamKind_Video, MPEGStreamKind_Audio}) {
        TMPEGDemultiplexorStream a(first, kind, 0), b(args.Output, kind, 0);
        const std::string original = StreamText(a), copy = StreamText(b);
        EXPECT_FALSE(original.empty());
        // Comparing with == keeps a mismatch from printing both whole streams into the test log.
        EXPECT_TRUE(original == copy) << "stream kind " << kind;
    }
    ExpectDecodesSilently(args.Output);
}

TEST_F(EncodeDriverTest, OtherOutputTypesRefuseMPEGSourcesAndMissingNames) {
    const std::string mpeg = dir_.File("source.mpg");
    TMPEGEncodeJob first = TemplateJob("VideoCD_NTSC", mpeg);
    TRecordingHost host;
    ASSERT_NO_THROW(EncodeJob(first, first.OutputFileType, host));

    // coded reads both streams from the multiplexed file; plain keeps first's settings unchanged,
    // so its refusals depend only on the requested output type.
    TMPEGEncodeJob coded = first, plain = first;
    coded.Source().Video.SourceFileName = coded.Source().Audio.SourceFileName = "mux://" + mpeg;
    struct TCase {
        const TMPEGEncodeJob* Job;
        TMPEGEncodeJob_OutputFileType Type;
        const char* Message;
    };
    // Each case pairs a job and an output type with the exact message the driver must give.
    const TCase cases[] = {
        {&coded, MPEGEncodeJob_OutputFileType_AVI, "This video source cannot output to AVI"},
        {&coded, MPEGEncodeJob_OutputFileType_WAVE, "This audio source cannot output to wave files"},
        {&coded, MPEGEncodeJob_OutputFileType_Graphic, "This video source cannot output to bitmap files"},
        {&first, MPEGEncodeJob_OutputFileType_Graphic, "The output file name does not include a path name"},
        {&plain, MPEGEncodeJob_OutputFileType_AVI, "No output file name was specified"},
        {&plain, MPEGEncodeJob_OutputFileType_WAVE, "No output file name was specified"},
    };
    // Each case must throw EMPEGEncodeDriverError with exactly that text; finishing without a
    // throw is a failure, and any other exception type escapes and fails the test.
    for (const TCase& c : cases) {
        try {
            EncodeJob(*c.Job, c.Type, host);
            ADD_FAILURE() << c.Message;
        } catch (const EMPEGEncodeDriverError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST_F(EncodeDriverTest, AudioOnlyOutputShowsProgressFromTheAudioLoop) {
    const std::string out = dir_.File("audio.mp2");
    TMPEGEncodeJob job = TemplateJob("MPEG1", out);
    // Only audio is written, so the frame reports must come from the audio loop.
    job.MPEG.OutputStreamType = MPEG_OutputStreamType_AudioOnly;
    TRecordingHost host;
    ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
    // Every tenth frame and the last, then the total when done.
    EXPECT_EQ(host.Frames, (std::vector<int64_t>{0, 0, 10, 20, 30, 40, 50, 59, 60}));
    ExpectDecodesSilently(out);
    const TDurations d = ProbeDurations(out);
    // The audio must follow the 60 source frames, 60 / 29.97 ≈ 2.002 s, within one frame time.
    EXPECT_NEAR(d.Audio, kFrames / 29.97, 1 / 29.97) << d.Text;
}

TEST_F(EncodeDriverTest, RefusalsLeaveNoFilesBehind) {
    struct TCase {
        std::string Output;
        std::string Message;
    };
    // An empty name, a bare name with no folder, and a folder that does not exist; with the log
    // turned on, the last fails when the driver tries to create out.log.
    const TCase cases[] = {
        {"", "No output file name was specified"},
        {"out.mpg", "The output file name does not include a path name"},
        {dir_.File("missing/out.mpg"),
         "Cannot create file " + dir_.File("missing/out.log") + " (No such file or directory)"},
    };
    for (const TCase& c : cases) {
        // Each job is built for x.mpg and then renamed, so x.mpg must still not exist at the end.
        TMPEGEncodeJob job = TemplateJob("VideoCD_NTSC", dir_.File("x.mpg"));
        job.OutputFileName = c.Output;
        TRecordingHost host;
        host.Options.SaveEncodeLog = true;
        try {
            EncodeJob(job, job.OutputFileType, host);
            ADD_FAILURE() << "encoded to \"" << c.Output << "\"";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
    // Layer III needs an external encoder; the output made for it goes again.
    TMPEGEncodeJob job = TemplateJob("VideoCD_NTSC", dir_.File("layer3.mpg"));
    // Asking for Layer III makes the driver refuse after it has prepared the output; the checks
    // below require that output and its log to be removed again.
    job.MPEG.Audio.StreamType = MPEGAudioEncoder_StreamType_MPEG1_Layer3;
    TRecordingHost host;
    host.Options.SaveEncodeLog = true;
    try {
        EncodeJob(job, job.OutputFileType, host);
        ADD_FAILURE() << "Layer III encoded";
    } catch (const EMPEGEncodeDriverError& e) {
        EXPECT_STREQ(e.what(), "Layer III is not supported.  Please use an external encoder.");
    }
    EXPECT_FALSE(FileExists(dir_.File("layer3.mpg")));
    EXPECT_FALSE(FileExists(dir_.File("layer3.log")));
    EXPECT_FALSE(FileExists(dir_.File("x.mpg")));

    // An output that is not a plain file always reads as empty: it must stay.
    job.OutputFileName = "/dev/null";
    TRecordingHost quiet;
    EXPECT_THROW(EncodeJob(job, job.OutputFileType, quiet), EMPEGEncodeDriverError);
    struct stat st {};
    ASSERT_EQ(::lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A full disk stops the encode with the system's reason in the message.
TEST_F(EncodeDriverTest, FullDiskSaysSo) {
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Every write to /dev/full fails with ENOSPC, and the driver's message must carry the system's
    // text for it.
    TMPEGEncodeJob job = TemplateJob("VideoCD_NTSC", "/dev/full");
    TRecordingHost host;
    try {
        EncodeJob(job, job.OutputFileType, host);
        ADD_FAILURE() << "an encode onto a full disk succeeded";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Error writing to file /dev/full (No space left on device)");
    }
    // The failed encode must not remove the device.
    EXPECT_TRUE(FileExists("/dev/full"));
}

TEST_F(EncodeDriverTest, UnreadableSourceGivesAMessageAndNoOutput) {
    const std::string broken = dir_.File("broken.avi");
    // The file opens with a RIFF tag but holds no AVI structure after it.
    WriteWholeFile(broken, "RIFF\x10\x00\x00\x00"
                           "AVI garbage, not a movie");
    TMPEGEncodeJob job = TemplateJob("VideoCD_NTSC", dir_.File("out.mpg"));
    job.Source().Video.SourceFileName = broken;
    // Clearing the audio leaves the video source as the only thing that can fail.
    job.Source().Audio.SourceFileName = "";
    TRecordingHost host;
    try {
        EncodeJob(job, job.OutputFileType, host);
        ADD_FAILURE() << "a broken source was encoded";
    } catch (const std::exception& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
        std::printf("unreadable source: %s\n", e.what());
    }
    EXPECT_FALSE(FileExists(dir_.File("out.mpg")));

    // Through the command line the file is refused when it is chosen.
    TCliEncodeArgs args;
    args.Video = broken;
    args.Template = "VideoCD_NTSC";
    args.Output = dir_.File("cli.mpg");
    try {
        // Building the command-line job opens the source, so the broken file is refused before any
        // encode starts.
        BuildCliEncodeJob(args);
        ADD_FAILURE() << "a broken source was chosen";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The image source is unavailable: " + broken + " (not a recognised media file)");
    }
}

TEST_F(EncodeDriverTest, ExternalAudioEncoderOutputIsMultiplexed) {
    // The stand-in encoder copies a Layer II stream made beforehand.
    const std::string fixed = dir_.File("fixed.mp2");
    {
        // The inner scope closes the stream after Finish, so fixed.mp2 is complete before the
        // script copies it.
        TLargeFileStream out(fixed, fmCreate);
        TMPEGAudioEncoderParams params;
        TMPEGAudioEncoder enc(out, params);
        // Two seconds of tone at 44.1 kHz is 88200 sample frames, passed in a single block.
        const std::vector<uint8_t> samples = SineSamples(kSampleRate * 2, kSampleRate);
        enc.EncodeSamples(
            TAudioSampleBlock{AudioFormat_PCM16, kSampleRate, 2, samples.data(), kSampleRate * 2});
        enc.Finish();
    }
    const std::string script = dir_.File("fakeenc.sh");
    // The script fails unless its first argument is a non-empty file, then copies the prepared
    // stream to its second argument, so the driver must hand it a written wave file.
    WriteWholeFile(script, "#!/bin/sh\ntest -s \"$1\" || exit 1\ncp \"" + fixed + "\" \"$2\"\n");
    chmod(script.c_str(), 0755);
    const std::string acf = dir_.File("Larkeen.acf");
    // The definition registers the script under the name Fake; its parameter lines map format
    // strings to the source name, the destination name and the CRC option.
    WriteWholeFile(acf, "[info]\nfakeenc.sh=Fake\n[Fake:info]\nSupportTypes=2\n[Fake:param]\n"
                        "\"%s\":SrcFileName\n\" %s\":DestFileName\n\" -crc\":CalcCRC\n");

    TCliEncodeArgs args;
    args.Video = sources_.Video;
    args.Audio = sources_.Audio;
    args.Template = "VideoCD_NTSC";
    args.Output = dir_.File("external.mpg");
    args.AudioEncoder = script;
    args.EncoderDefinition = acf;
    // A dedicated temporary folder lets the final listing show that it is empty.
    args.TempFolder = dir_.File("temp");
    ForceDirectories(args.TempFolder);
    const TMPEGEncodeJob job = BuildCliEncodeJob(args);
    TRecordingHost host;
    // The host's options come from the same arguments, so the external encoder and temporary
    // folder reach the driver as they would from a command.
    host.Options = CliEncodeOptions(args, job);
    ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));

    TMPEGDemultiplexorStream audio(args.Output, MPEGStreamKind_Audio, 0);
    // The multiplexed audio must be exactly the bytes the script copied.
    EXPECT_TRUE(StreamText(audio) == ReadWholeFile(fixed));
    ExpectDecodesSilently(args.Output);
    // The temporary wave and audio files are gone.
    EXPECT_EQ(RunProcess({"ls", "-A", args.TempFolder}).Stdout, "");
}

// The processor options pick every kernel family's variant; none of them may
// change a byte of the stream: resized RGB video (MPEG-1) and interlaced
// MPEG-2 with field search, each with sound.
TEST_F(EncodeDriverTest, ProcessorOptionsGiveTheSameStream) {
    // The current feature set is saved so each encode can restore it.
    const uint32_t before = EnabledCPUFeatures();
    const struct {
        const char* Name;
        uint32_t Bits;
    } options[] = {
        {"portable", CPUFeature_MultiProcessor},
        {"SSE2", CPUFeature_MultiProcessor | CPUFeature_MMX},
        {"everything", AvailableCPUFeatures()},
    };
    for (const char* name : {"VideoCD_PAL", "DVD_NTSC"}) {
        SCOPED_TRACE(name);
        std::string first;
        for (const auto& o : options) {
            SCOPED_TRACE(o.Name);
            // Features are restored right after the encode and before any ASSERT, so a fatal
            // failure cannot leave a changed set for later tests.
            SetRequestedCPUFeatures(o.Bits);
            const std::string out = dir_.File(std::string("options-") + o.Name + ".mpg");
            TMPEGEncodeJob job = TemplateJob(name, out);
            TRecordingHost host;
            EXPECT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
            SetRequestedCPUFeatures(before);
            ASSERT_TRUE(FileExists(out));
            const std::string bytes = ReadWholeFile(out);
            // The first option's output is decoded and becomes the reference; every later option
            // must match it byte for byte. first starts empty again for each template.
            if (first.empty()) {
                ASSERT_NO_FATAL_FAILURE(ExpectDecodes(out, job, host.Total, dir_));
                first = bytes;
            } else {
                EXPECT_TRUE(bytes == first) << "the stream differs from the portable one";
            }
        }
    }
}

TEST_F(EncodeDriverTest, RealFootageEncodes) {
    // python3-mecavideo ships a short 720x576 H.264 clip with AAC sound.
    const std::string clip = "/usr/share/pymecavideo/data/video/balle-jbart.mp4";
    if (!FileExists(clip)) GTEST_SKIP() << clip << " is missing (Debian package python3-mecavideo)";
    TCliEncodeArgs args;
    args.Video = clip;
    args.Template = "VideoCD_PAL";
    args.Output = dir_.File("balle.mpg");
    TMPEGEncodeJob job = BuildCliEncodeJob(args);
    // Both sources are cut to 1 to 3 s, two seconds that at PAL's 25 fps give about 50 frames.
    for (TMPEGEncodeJob_Source_Range* range :
         {&job.Source().Video.SourceRange, &job.Source().Audio.SourceRange}) {
        range->Enabled = true;
        range->StartTime = 1;
        range->EndTime = 3;
    }
    TRecordingHost host;
    ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
    EXPECT_NEAR(static_cast<double>(host.Total), 50, 1);
    ASSERT_NO_FATAL_FAILURE(ExpectDecodes(args.Output, job, host.Total, dir_));
    const TDurations d = ProbeDurations(args.Output);
    EXPECT_NEAR(d.Audio, d.Video, 1 / 25.0) << d.Text;
    ExpectDiscImage(args.Output, "vcd2", dir_.Path());
}

// ---- Audio and multiplexing on their own thread ----------------------------------------

// Wraps the Layer II encoder: notes the threads its samples arrive on and,
// when asked, fails once FailAfter sample frames have arrived.
class TWatchedAudioEncoder : public TMPEGBaseAudioEncoder {
public:
    // Shared by the factory and every encoder it makes; the lock guards the thread set because
    // samples may arrive on another thread. A FailAfter of −1 never fails.
    struct TWatch {
        std::mutex Lock;
        std::set<std::thread::id> Threads;
        int64_t FailAfter = -1;
    };
    // Takes ownership of the real encoder and forwards every call except EncodeSamples to it
    // unchanged.
    TWatchedAudioEncoder(std::unique_ptr<TMPEGBaseAudioEncoder> inner, TWatch& watch)
        : inner_(std::move(inner)), watch_(watch) {}
    void GetParams(TMPEGAudioEncoderParams& dest) override { inner_->GetParams(dest); }
    int32_t FrameCount() override { return inner_->FrameCount(); }
    long double FrameRate() override { return inner_->FrameRate(); }
    void Start() override { inner_->Start(); }
    void Finish() override { inner_->Finish(); }
    // Notes the calling thread under the lock, adds the block to a running count of sample frames,
    // and throws before forwarding once the count passes FailAfter, so the failing block is never
    // encoded.
    void EncodeSamples(const TAudioSampleBlock& block) override {
        {
            std::lock_guard lock(watch_.Lock);
            watch_.Threads.insert(std::this_thread::get_id());
        }
        samples_ += block.Count;
        if (watch_.FailAfter >= 0 && samples_ > watch_.FailAfter)
            throw EMPEGAudioEncoderError("The audio encoder gave up for this test");
        inner_->EncodeSamples(block);
    }

private:
    std::unique_ptr<TMPEGBaseAudioEncoder> inner_;
    TWatch& watch_;
    int64_t samples_ = 0;
};

// Installs the watched encoder for the life of the object.
class TWatchedAudioFactory {
public:
    // Each audio encoder made while this object lives wraps the default encoder and reports to
    // Watch; the object must outlive the encode that uses it.
    TWatchedAudioFactory() {
        SetMPEGAudioEncoderFactory([this](TLargeStream& output, const TMPEGAudioEncoderParams& params) {
            return std::make_unique<TWatchedAudioEncoder>(CreateDefaultMPEGAudioEncoder(output, params),
                                                          Watch);
        });
    }
    // Clears the installed factory, so no encoder made later refers to this object's Watch after
    // it is destroyed.
    ~TWatchedAudioFactory() { SetMPEGAudioEncoderFactory({}); }
    // True when any sample block reached a watched encoder on the given thread.
    bool RanOn(std::thread::id id) {
        std::lock_guard lock(Watch.Lock);
        return Watch.Threads.count(id) != 0;
    }
    TWatchedAudioEncoder::TWatch Watch;
};

// One name per line from ls -A, which leaves out "." and ".." and sorts the names, so two listings
// of the same folder compare equal.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::istringstream lines(RunProcess({"ls", "-A", folder}).Stdout);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

// One run of the identity test: case name, template, output stream type, whether the real clip is
// the source, and whether the video encoder threads are used.
struct TThreadCase {
    const char* Name;
    const char* Template;
    TMPEGConfig_OutputStreamType Type;
    bool FromClip = false;     // balle-jbart.mp4 with its own sound, 2 s of it
    bool VideoThreads = false; // the video encoder's analysis and coding threads
};

class AudioThreadIdentity : public EncodeDriverTest, public ::testing::WithParamInterface<TThreadCase> {};

// The thread changes when the work is done, never what is written: the same
// job gives the same bytes with the audio and multiplexing on their own
// thread and with both done between frames.
TEST_P(AudioThreadIdentity, SameBytesWithAndWithoutTheThread) {
    const TThreadCase& c = GetParam();
    const std::string clip = "/usr/share/pymecavideo/data/video/balle-jbart.mp4";
    if (c.FromClip && !FileExists(clip))
        GTEST_SKIP() << clip << " is missing (Debian package python3-mecavideo)";
    // The template job from the generated sources, replaced below when the case uses the clip.
    TMPEGEncodeJob job = TemplateJob(c.Template, dir_.File("x"));
    if (c.FromClip) {
        TCliEncodeArgs args;
        args.Video = clip;
        args.Template = c.Template;
        args.Output = dir_.File("x");
        job = BuildCliEncodeJob(args);
        for (TMPEGEncodeJob_Source_Range* range :
             {&job.Source().Video.SourceRange, &job.Source().Audio.SourceRange}) {
            range->Enabled = true;
            range->StartTime = 1;
            range->EndTime = 3;
        }
    }
    // The case's output stream type overrides the template's.
    job.MPEG.OutputStreamType = c.Type;
    std::string bytes[2];
    TRecordingHost threadedHost;
    // The threaded run comes first (1), then the serial one (0); bytes is indexed by the same
    // value.
    for (int threaded = 1; threaded >= 0; --threaded) {
        SCOPED_TRACE(threaded ? "threaded" : "serial");
        // A new factory for each run, so each run's thread set starts empty.
        TWatchedAudioFactory factory;
        job.OutputFileName = dir_.File(std::string(threaded ? "threaded" : "serial") + ".mpg");
        TRecordingHost host;
        // Turning this on moves audio and multiplexing to their own thread; turned off, both run
        // between frames on the driver's thread.
        host.Options.EnableFetchAudio = threaded != 0;
        if (c.VideoThreads) {
            host.Options.EnableVideoPipeline = true;
            host.Options.EnableVideoAnalyzePipeline = true;
            host.Options.ProcessorCount = 2;
        }
        ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
        // Outputs without audio never call the encoder, so there is no thread to check.
        if (OutputStreamHasAudio(c.Type)) {
            // The samples reach the encoder on the driver's thread only when serial.
            EXPECT_EQ(factory.RanOn(std::this_thread::get_id()), threaded == 0);
        }
        bytes[threaded] = ReadWholeFile(job.OutputFileName);
        ASSERT_FALSE(bytes[threaded].empty());
        // threadedHost only carries the threaded run's total to the decode check at the end.
        if (threaded) threadedHost.Total = host.Total;
    }
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the threaded output differs from the serial one ("
                                      << bytes[1].size() << " and " << bytes[0].size() << " bytes)";
    const std::string threadedFile = dir_.File("threaded.mpg");
    // Outputs with video are checked for their frame count; the others only have to decode.
    if (OutputStreamHasVideo(c.Type))
        ExpectDecodes(threadedFile, job, threadedHost.Total, dir_);
    else
        ExpectDecodesSilently(threadedFile);
}

// Covers each output stream type, plus a case with the video encoder's threads and one from the
// real clip.
INSTANTIATE_TEST_SUITE_P(
    Outputs, AudioThreadIdentity,
    ::testing::Values(
        TThreadCase{"VideoCD", "VideoCD_NTSC", MPEG_OutputStreamType_System_VideoAudio},
        TThreadCase{"Program", "DVD_NTSC", MPEG_OutputStreamType_System_VideoAudio},
        TThreadCase{"ProgramVideoThreads", "DVD_NTSC", MPEG_OutputStreamType_System_VideoAudio, false, true},
        TThreadCase{"SuperVideoCD", "SuperVideoCD_NTSC", MPEG_OutputStreamType_System_VideoAudio},
        TThreadCase{"ClipVideoCD", "VideoCD_PAL", MPEG_OutputStreamType_System_VideoAudio, true},
        TThreadCase{"SystemVideoOnly", "MPEG1", MPEG_OutputStreamType_System_VideoOnly},
        TThreadCase{"VideoElementary", "MPEG2", MPEG_OutputStreamType_VideoOnly},
        TThreadCase{"AudioElementary", "MPEG1", MPEG_OutputStreamType_AudioOnly},
        TThreadCase{"SystemAudioOnly", "MPEG1", MPEG_OutputStreamType_System_AudioOnly}),
    [](const auto& info) { return std::string(info.param.Name); });

// A failure of the audio encoder ends the encode with its own message, on the
// thread or not: nothing is left in the output's folder and the old target
// stays as it was.
TEST_F(EncodeDriverTest, AudioFailureEndsTheEncodeWithItsMessageAndNoOutput) {
    const std::string out = dir_.File("out.mpg");
    // An existing target with known content, which must survive the failed encodes.
    WriteWholeFile(out, "the old target");
    // The folder listing before the encodes: the two sources and this target.
    const std::vector<std::string> before = FolderEntries(dir_.Path());
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "serial");
        TWatchedAudioFactory factory;
        // The encoder throws on the first block that takes the total past 44100 sample frames,
        // partway through the 2.002 s of sound.
        factory.Watch.FailAfter = kSampleRate; // about a second into the sound
        TMPEGEncodeJob job = TemplateJob("VideoCD_NTSC", out);
        TRecordingHost host;
        host.Options.EnableFetchAudio = threaded;
        try {
            EncodeJob(job, job.OutputFileType, host);
            ADD_FAILURE() << "the encode went on after the audio encoder failed";
        } catch (const EMPEGAudioEncoderError& e) {
            EXPECT_STREQ(e.what(), "The audio encoder gave up for this test");
        }
        // Samples reach the encoder on the test's thread in the serial run and never in the
        // threaded one.
        EXPECT_EQ(factory.RanOn(std::this_thread::get_id()), !threaded);
        EXPECT_EQ(ReadWholeFile(out), "the old target");
        // Neither a partial output nor any temporary file may remain beside the sources.
        EXPECT_EQ(FolderEntries(dir_.Path()), before);
    }
}

// A stop half way gives the same finished file with the thread as without it.
TEST_F(EncodeDriverTest, StopGivesTheSameFileWithAndWithoutTheAudioThread) {
    for (const char* name : {"VideoCD_NTSC", "DVD_NTSC"}) {
        SCOPED_TRACE(name);
        std::string bytes[2];
        for (int threaded = 0; threaded < 2; ++threaded) {
            TMPEGEncodeJob job = TemplateJob(name, dir_.File(threaded ? "threaded.mpg" : "serial.mpg"));
            TRecordingHost host;
            host.Options.EnableFetchAudio = threaded != 0;
            // The same stop point as the single stop test: frame 25 of 60.
            host.StopAt = kFrames / 2 - 5;
            ASSERT_NO_THROW(EncodeJob(job, job.OutputFileType, host));
            EXPECT_TRUE(host.StopRequested());
            bytes[threaded] = ReadWholeFile(job.OutputFileName);
        }
        ASSERT_FALSE(bytes[1].empty());
        // Stopping at the same frame must give identical files whether or not the audio thread is
        // used.
        EXPECT_TRUE(bytes[0] == bytes[1]) << "the stopped encodes differ";
        const TDurations d = ProbeDurations(dir_.File("threaded.mpg"));
        EXPECT_NEAR(d.Audio, d.Video, 1 / 29.97) << d.Text;
        ExpectDecodesSilently(dir_.File("threaded.mpg"));
    }
    // Both templates write the same two names, so the folder ends with exactly the two outputs and
    // the sources, and no logs or temporaries.
    EXPECT_EQ(FolderEntries(dir_.Path()),
              (std::vector<std::string>{"serial.mpg", "source.avi", "source.wav", "threaded.mpg"}));
}

// ---- The driver's rules on their own --------------------------------------------------

TEST(EncodeDriverRules, ClockAndRemainingTime) {
    // Seconds are shown as hours, minutes and seconds: 3725 s is 1 h 2 min 5 s.
    EXPECT_EQ(FormatClockTime(0), "00:00:00");
    EXPECT_EQ(FormatClockTime(3725), "01:02:05");
    // e = whole seconds + 1 = 3; 3 / 30 x 70 = 7 seconds left.
    EXPECT_EQ(RemainingSeconds(2999, 30, 100), 7);
    // With nothing elapsed, e = 1; one frame of three done leaves 2, and 1 / 1 × 2 = 2 seconds.
    EXPECT_EQ(RemainingSeconds(0, 1, 3), 2);
    // With no frames done, the result is 0 rather than a division by zero.
    EXPECT_EQ(RemainingSeconds(5000, 0, 100), 0);
}

TEST(EncodeDriverRules, ParameterRecordGetsPipelineWordsAndSignature) {
    TMPEGVideoEncoderParams p;
    TEncodeDriverOptions o;
    o.EnableVideoPipeline = true;
    o.EnableVideoAnalyzePipeline = true;
    o.ProcessorCount = 4;
    p.Comment = "My film";
    // With the pipeline on and four processors, the parameters get the pipeline and four analysis
    // threads, and the comment gains a blank line and the encoded-by text.
    ApplyDriverVideoParams(p, o);
    EXPECT_TRUE(p.UseEncodePipeline);
    EXPECT_EQ(p.AnalysisThreadCount, 4);
    EXPECT_EQ(p.Comment, "My film\r\n\r\n" + EncodedByText());

    TMPEGVideoEncoderParams q;
    // Turning off UseMultiProcessor disables both even though the pipeline flags are still set.
    o.UseMultiProcessor = false;
    q.Comment = std::string(300, 'x');
    ApplyDriverVideoParams(q, o);
    EXPECT_FALSE(q.UseEncodePipeline);
    EXPECT_EQ(q.AnalysisThreadCount, 0);
    // The 300-character comment with its added text is cut to 255 characters.
    EXPECT_EQ(q.Comment.size(), 255u);

    TMPEGVideoEncoderParams empty;
    ApplyDriverVideoParams(empty, TEncodeDriverOptions{});
    // An empty comment gets only the encoded-by text, with no blank line before it.
    EXPECT_EQ(empty.Comment, EncodedByText());
    EXPECT_TRUE(EncodedByText().starts_with("encoded by Larkeen "));
}

TEST(EncodeDriverRules, FrameDescriptionCarriesThePerFrameSettings) {
    TDIB bitmap(16, 8);
    TMPEGEncodeJob_FrameRecord r;
    // With a bitmap, the image points at the bitmap's own bits rather than a copy, and here the
    // third argument shows up as FullRange.
    TFrameSource f = DescribeFrame(r, bitmap, true);
    EXPECT_EQ(f.Image.PixelFormat, PixelFormat_RGB24);
    EXPECT_EQ(f.Image.Width, 16);
    EXPECT_EQ(f.Image.Stride, TDIB::StrideFor(16));
    EXPECT_EQ(f.Image.Data, bitmap.ConstBits());
    EXPECT_TRUE(f.Image.FullRange);
    EXPECT_FALSE(f.Forced);
    EXPECT_FALSE(f.NewSection);

    r.SceneChange = true;
    f = DescribeFrame(r, bitmap, false);
    EXPECT_TRUE(f.Forced);
    EXPECT_EQ(f.ForcedType, MPEGVideoPictureType_I);

    // An explicit forced type wins over the scene change; a still image sets Copy, and a bit rate
    // opens a new section of the bit-rate kind.
    r.Settings.ForcePicture = true;
    r.Settings.PictType = MPEGVideoEncoder_PictType_B;
    r.Settings.StillImage = true;
    r.Settings.BitRate = 3000000;
    f = DescribeFrame(r, bitmap, false);
    EXPECT_EQ(f.ForcedType, MPEGVideoPictureType_B);
    EXPECT_TRUE(f.Copy);
    EXPECT_TRUE(f.NewSection);
    EXPECT_EQ(f.SectionKind, MPEGVideoSectionKind_BitRate);
    EXPECT_EQ(f.SectionValue, 3000000);

    // Switching the frame's rate control to CQ changes the section to quality and carries the
    // quality value instead of the bit rate.
    r.Settings.BitRateType = MPEGVideoEncoder_RateControlMode_CQ;
    r.Settings.Quality = 70;
    f = DescribeFrame(r, bitmap, false);
    EXPECT_EQ(f.SectionKind, MPEGVideoSectionKind_Quality);
    EXPECT_EQ(f.SectionValue, 70);

    // When the record carries a ready YUV picture and the bitmap is empty, the description shares
    // that picture's buffer and leaves the image format null.
    r.Picture = TMPEGVideoEncoder_YUVImage(MakeYUVImageFormat(1, 16, 16, false));
    f = DescribeFrame(r, TDIB(), false);
    EXPECT_TRUE(f.Picture.SharesBufferWith(r.Picture));
    EXPECT_TRUE(f.Image.PixelFormat.IsNull());
}

TEST(EncodeCommandLine, ArgumentsAndTemplates) {
    // Long and short options may be mixed; --info is a flag with no value.
    const TCliEncodeArgs a = ParseCliEncodeArgs(
        {"--video", "v.avi", "--audio", "a.wav", "-t", "VideoCD_NTSC", "-o", "x.mpg", "--info"});
    EXPECT_EQ(a.Video, "v.avi");
    EXPECT_EQ(a.Audio, "a.wav");
    EXPECT_EQ(a.Output, "x.mpg");
    EXPECT_TRUE(a.Info);
    // A single bare argument is taken as a project file.
    EXPECT_EQ(ParseCliEncodeArgs({"p.lkj"}).Project, "p.lkj");
    // Refused are: no arguments, a missing template or output, a project mixed with sources, an
    // unknown option, an option without its value, malformed sizes, and a well-formed size that is
    // still rejected.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{},
                                               {"--video", "v.avi", "-o", "x.mpg"},
                                               {"--video", "v.avi", "-t", "MPEG1"},
                                               {"p.lkj", "--video", "v.avi"},
                                               {"p.lkj", "--bogus"},
                                               {"--video"},
                                               {"p.lkj", "--size", "720"},
                                               {"p.lkj", "--size", "720x480x2"},
                                               {"p.lkj", "--size", "20x16"}})
        EXPECT_THROW(ParseCliEncodeArgs(bad), ECliUsageError);
    const TCliEncodeArgs sized = ParseCliEncodeArgs({"p.lkj", "--size", "720x480"});
    EXPECT_EQ(sized.Width, 720);
    EXPECT_EQ(sized.Height, 480);
    // A template name resolves to the same file with or without ".mcf", that file exists, and an
    // absolute path is returned unchanged.
    EXPECT_EQ(CliTemplateFile("VideoCD_NTSC"), CliTemplateFile("VideoCD_NTSC.mcf"));
    EXPECT_TRUE(FileExists(CliTemplateFile("VideoCD_NTSC")));
    EXPECT_EQ(CliTemplateFile("/x/y.mcf"), "/x/y.mcf");
}

} // namespace
} // namespace larkeen::test
